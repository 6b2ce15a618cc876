// A line run from a job: kvz load, program and epv --job on a simulated
// station; the store handshake before E.P.V (what a store holds when it is not
// the job's, and that such a programmer is never started), --load, and the board
// IDs of a run with their refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "job/handshake.h"
#include "job/image_file.h"
#include "journal/journal.h"
#include "operations/settings.h"
#include "sim/station.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"
#include "support/srecord_file.h"
#include "support/succeeded.h"
#include "support/test_station.h"

namespace {

using testing_support::KvzRun;

constexpr const char* kId = "00112233445566";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class JobRunTest : public testing::Test {
protected:
    void MakeStation(int count) {
        ASSERT_TRUE(testing_support::Succeeded(station.Create(count, "OV10A116SP")));
        testing_support::WriteMcuFile(folder, {"OV10A116SP", "OV10D116FP"});
        testing_support::WriteSettings(folder, testing_support::SettingsText());
        for (int n = 1; n <= count; ++n) Set(n, "target_id=00112233445566");  // kId
        std::ofstream(idFile) << kId << "\n";
        ::chmod(idFile.c_str(), 0600);
    }
    void Set(int number, const std::string& assignment) {
        auto config = station.LoadOne(number);
        ASSERT_TRUE(config) << config.error().Message();
        ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, assignment)));
        ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    }
    KvzRun Run(const std::string& command, std::vector<std::string> args, bool json = false,
               const char* input = nullptr, bool yes = false) {
        return testing_support::Kvz({folder, folder, &clock, false, input}, command,
                                    std::move(args), json, yes);
    }
    // A job of `image`; its path.
    std::string Job(const std::string& name, const std::string& revision, const std::string& image,
                    std::vector<std::string> more = {}) {
        const std::string path = folder + name + "-" + revision + ".kvzjob";
        std::vector<std::string> args{
            "create", path,        "--image", image,    "--product", "OV10A116SP", "--power",
            "5",      "--id-file", idFile,    "--name", name,        "--revision", revision};
        args.insert(args.end(), more.begin(), more.end());
        const KvzRun made = Run("job", args);
        EXPECT_EQ(made.exit, 0) << made.err;
        return path;
    }
    std::string Check(const std::string& file) { return Run("sim", {"check", folder, file}).out; }
    bool TargetHolds(int line, const std::string& file) {
        return Has(Check(file), "programmer " + std::to_string(line) + " (VB00000" +
                                    std::to_string(line) + "): the target holds");
    }
    std::vector<journal::Record> Records() {
        return journal::Read(journal::JournalPath(folder)).records;
    }

    testing_support::TempFolder temp;
    std::string folder = temp.path();
    std::string idFile = folder + "id";
    sim::Station station{folder};
    base::VirtualClock clock;
    std::string app = testing_support::WritePagesMot(folder + "app.mot", {0xC0, 0xC1, 0xC2});
    std::string other = testing_support::WritePagesMot(folder + "other.mot", {0xC4});
};

// Five programmers: one holds the job; the others hold another revision of it,
// the same file loaded by hand, a load that failed since, another job. Only the
// first is started; each other line says what it holds, its target stays as it
// was, and the run fails. --load then loads the job where it is missing and runs.
TEST_F(JobRunTest, OnlyAStoreHoldingTheJobIsStartedAndLoadMendsTheOthers) {
    MakeStation(5);
    const std::string doorA = Job("Door", "A", app);
    const std::string doorB = Job("Door", "B", app);
    const std::string gate = Job("Gate", "A", other);
    ASSERT_EQ(Run("load", {"--job", doorA, "--programmers", "all"}).exit, 0);
    ASSERT_EQ(Run("load", {"--job", doorB, "--programmer", "2"}).exit, 0);
    const KvzRun byHand = Run(
        "load", {app, "--programmer", "3", "--product", "OV10A116SP", "--power", "5", "--id", kId},
        false, nullptr, true);
    ASSERT_EQ(byHand.exit, 0) << byHand.err;
    Set(4, "faults=load-refused");
    ASSERT_NE(Run("load", {"--job", doorA, "--programmer", "4"}).exit, 0);
    Set(4, "faults=");
    ASSERT_EQ(Run("load", {"--job", gate, "--programmer", "5"}).exit, 0);

    const KvzRun run = Run("epv", {"--job", doorA}, true);
    EXPECT_EQ(run.exit, 1) << run.err;
    const auto rows = nlohmann::json::parse(run.out);
    ASSERT_EQ(rows.size(), 5u) << run.out;
    EXPECT_EQ(rows[0]["taking_part"], true);
    EXPECT_EQ(rows[0]["result_code"], 0);
    // The refused load left the store empty.
    const char* holds[] = {nullptr, "loaded from job Door revision B", "loaded without a job",
                           "holds no image", "loaded from job Gate revision A"};
    for (size_t i = 1; i < 5; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(rows[i]["taking_part"], false);
        const std::string reason = rows[i]["reason"];
        EXPECT_TRUE(Has(reason, holds[i])) << reason;
        EXPECT_TRUE(Has(reason, "not job Door revision A")) << reason;
        EXPECT_FALSE(TargetHolds(static_cast<int>(i + 1), app));
    }
    EXPECT_TRUE(TargetHolds(1, app));
    EXPECT_FALSE(TargetHolds(5, other));
    // Only the programmer that took part has an E.P.V record, with the job in it.
    int epvRecords = 0;
    for (const auto& r : Records()) {
        if (r.operation != "epv") continue;
        ++epvRecords;
        EXPECT_EQ(r.serial, "VB000001");
        ASSERT_TRUE(r.job);
        EXPECT_EQ(r.job->name, "Door");
        EXPECT_EQ(r.job->revision, "A");
        ASSERT_TRUE(r.image);
        EXPECT_EQ(r.image->name, "app.mot");
        EXPECT_FALSE(r.image->sha256.empty());
    }
    EXPECT_EQ(epvRecords, 1);

    const KvzRun mended = Run("epv", {"--job", doorA, "--load"});
    EXPECT_EQ(mended.exit, 0) << mended.out << mended.err;
    for (int line = 1; line <= 5; ++line) EXPECT_TRUE(TargetHolds(line, app)) << line;
    // The loads it made are recorded as the job's, so the next run needs none.
    const KvzRun again = Run("epv", {"--job", doorA});
    EXPECT_EQ(again.exit, 0) << again.out << again.err;
    EXPECT_FALSE(Has(again.err, "loading")) << again.err;
}

// What the store shows against what the journal knows, case by case.
TEST(JobHandshake, AStoreHoldsTheJobOnlyAsItsLastSuccessfulLoadOfItLeftIt) {
    job::Job door;
    door.name = "Door";
    door.revision = "A";
    door.product = "OV10A116SP";
    door.power = 0x50;
    door.idCode = kId;
    door.sha256 = std::string(64, 'd');
    door.image.file = "app.mot";
    door.image.sha256 = std::string(64, 'a');
    // The store as that load left it.
    plink::InfoRecord store = plink::InfoRecord::Empty();
    store.bytes[plink::InfoRecord::kTypeCode] = 3;
    store.bytes[plink::InfoRecord::kPowerCode] = 0x50;
    const operations::IdInput id = operations::ParseIdInput(kId, false);
    for (size_t i = 0; i < id.bytes.size(); ++i)
        store.bytes[plink::InfoRecord::kIdCode + i] = id.bytes[i];
    const std::string text = "OV10A116SP  app";
    for (size_t i = 0; i < 28; ++i)
        store.bytes[plink::InfoRecord::kProductNumber + i] =
            i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
    const std::string stamp = "261218070000";
    for (size_t i = 0; i < 12; ++i)
        store.bytes[plink::InfoRecord::kModifyTime + i] = static_cast<uint8_t>(stamp[i]);
    store.SetFileSize(1932);
    store.SetPageCount(3);

    journal::Record load;
    load.operation = "load";
    load.serial = "VB1";
    load.job = journal::JobRef{"Door", "A", door.sha256};
    load.image = journal::Image{"app.mot", door.image.sha256, 1932, 3, stamp};
    const auto factsWith = [](const journal::Record& last) {
        job::JournalFacts facts;
        facts.lastStoreChange[last.serial] = last;
        return facts;
    };
    ASSERT_EQ(job::WhyStoreLacksJob(door, "VB1", store, factsWith(load)), "");

    struct Case {
        const char* what;
        std::function<void(plink::InfoRecord&, journal::Record&, job::JournalFacts&)> change;
        const char* why;
    };
    const Case cases[] = {
        {"empty store", [](auto& s, auto&, auto&) { s = plink::InfoRecord::Empty(); },
         "holds no image"},
        {"other product",
         [](auto& s, auto&, auto&) { s.bytes[plink::InfoRecord::kProductNumber + 5] = 'X'; },
         "not the job's OV10A116SP"},
        {"other power",
         [](auto& s, auto&, auto&) { s.bytes[plink::InfoRecord::kPowerCode] = 0x30; },
         "another power output"},
        {"other ID code",
         [](auto& s, auto&, auto&) { s.bytes[plink::InfoRecord::kIdCode + 6] ^= 1; },
         "another ID code"},
        {"stamp differs",
         [](auto& s, auto&, auto&) { s.bytes[plink::InfoRecord::kModifyTime + 11] = '9'; },
         "not what this station last loaded"},
        {"size differs", [](auto& s, auto&, auto&) { s.SetFileSize(1933); },
         "not what this station last loaded"},
        {"pages differ", [](auto& s, auto&, auto&) { s.SetPageCount(4); },
         "not what this station last loaded"},
        {"title differs",
         [](auto& s, auto&, auto&) { s.bytes[plink::InfoRecord::kProductNumber + 12] = 'b'; },
         "not what this station last loaded"},
        {"self-test since", [](auto&, auto& r, auto&) { r.operation = "selftest"; },
         "a self-test ran"},
        {"failed load since", [](auto&, auto& r, auto&) { r.result_code = 0x40; },
         "its last load failed"},
        {"load ended without a code", [](auto&, auto& r, auto&) { r.result_code = -1; },
         "its last load failed"},
        {"loaded without a job", [](auto&, auto& r, auto&) { r.job.reset(); },
         "loaded without a job"},
        {"another revision", [](auto&, auto& r, auto&) { r.job->sha256[0] = 'e'; },
         "another job of that name"},
        {"no load known", [](auto&, auto&, auto& f) { f.lastStoreChange.clear(); },
         "no load of it is recorded"},
        {"journal unreadable", [](auto&, auto&, auto& f) { f.unreadable = true; },
         "can not be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plink::InfoRecord s = store;
        journal::Record r = load;
        job::JournalFacts facts;
        c.change(s, r, facts);
        job::JournalFacts used = factsWith(r);
        if (facts.unreadable) used.unreadable = true;
        if (std::string(c.what) == "no load known") used.lastStoreChange.clear();
        const std::string why = job::WhyStoreLacksJob(door, "VB1", s, used);
        EXPECT_TRUE(Has(why, c.why)) << why;
    }
    // Another programmer's load says nothing about this one.
    EXPECT_TRUE(Has(job::WhyStoreLacksJob(door, "VB2", store, factsWith(load)), "no load"));
}

// The job's image as a file for the load's steps: its own folder, the job's name
// for it and the job's time as its modify time, gone with the object.
TEST(JobImageFile, IsTheJobsTextUnderItsNameAndTimeAndGoesAway) {
    job::Job door;
    door.image.file = "door.mot";
    door.image.text = "S00600004844521B\n";
    door.time = "2026-12-15T09:30:07.000Z";
    std::string folder;
    {
        auto file = job::ImageFile::Write(door, "door.kvzjob");
        ASSERT_TRUE(file) << file.error().Message();
        const std::string path = (*file)->path();
        EXPECT_EQ(std::filesystem::path(path).filename(), "door.mot");
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), door.image.text);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1797327007);  // 2026-12-15T09:30:07Z
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        folder = std::filesystem::path(path).parent_path();
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    for (const std::string name : {"", ".", "..", "../door.mot", "a/b.mot"}) {
        door.image.file = name;
        const auto refused = job::ImageFile::Write(door, "door.kvzjob");
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().kind, base::ErrorKind::kRefused);
    }
}

// A board ID is the whole of what the scanner typed: the pattern matches all of
// it, anchored or not.
TEST(JobBoardIds, AnIdMustMatchThePatternWholeAndBePlainText) {
    job::Job door;
    door.board = job::BoardRule{true, "DU-[0-9]{4}"};
    const struct {
        std::string id;
        const char* why;  // nullptr: taken
    } cases[] = {
        {"DU-0417", nullptr},           {"XDU-0417", "does not match"},
        {"DU-04170", "does not match"}, {"", "empty"},
        {" DU-0417", "blank"},          {std::string(65, 'D'), "longer than 64"},
        {"DU-04\t7", "not printable"},  {"DU-0417\xc3\xa9", "not printable"},
    };
    for (const auto& c : cases) {
        const std::string why = job::WhyBoardIdRefused(door, c.id);
        if (!c.why)
            EXPECT_EQ(why, "") << c.id;
        else
            EXPECT_TRUE(Has(why, c.why)) << c.id << ": " << why;
    }
    door.board.reset();  // no rule: any plain ID, still no blank at its ends
    EXPECT_EQ(job::WhyBoardIdRefused(door, "any ID 7"), "");
    EXPECT_TRUE(Has(job::WhyBoardIdRefused(door, "DU-1 "), "blank"));
}

// Board IDs: every refusal names what is wrong, exits 2 and sends nothing; a
// list from standard input runs, each record names its board, and a board that
// passed the job is refused unless --again.
TEST_F(JobRunTest, BoardIdsAreCheckedBeforeAnythingIsSent) {
    MakeStation(3);
    const std::string door =
        Job("Door", "A", app, {"--board-pattern", "^DU-[0-9]{4}$", "--board-required"});
    ASSERT_EQ(Run("load", {"--job", door, "--programmers", "all"}).exit, 0);
    const size_t before = Records().size();
    const struct {
        std::string boards;
        const char* why;
    } cases[] = {
        {"1=DU-0001,2=DU-0002,3=DU-0003,9=DU-0009", "socket 9 takes no part"},
        {"1=DU-0001,2=DU-0001,3=DU-0003", "board ID DU-0001 is given to socket 1 too"},
        {"1=DU-0001,2=,3=DU-0003", "the board ID is empty"},
        {"1=DU-0001,2=DU-00\x1b"
         "2,3=DU-0003",
         "not printable"},
        {"1=DU-0001,2=XX-0002,3=DU-0003", "does not match the job's pattern"},
        {"1=DU-0001,3=DU-0003", "socket 2 has no board ID"},
        {"1=DU-0001,1=DU-0002", "socket 1 is given a board ID twice"},
        {"one=DU-0001", "is no socket number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.boards);
        const KvzRun run = Run("epv", {"--job", door, "--boards", c.boards});
        EXPECT_EQ(run.exit, 2) << run.err;
        EXPECT_TRUE(Has(run.err, c.why)) << run.err;
        // A list that is no list is refused as it is read, before any programmer is opened.
        if (!Has(c.why, "twice") && !Has(c.why, "no socket number")) {
            EXPECT_TRUE(Has(run.err, "nothing was sent")) << run.err;
        }
    }
    EXPECT_EQ(Records().size(), before);
    for (int line = 1; line <= 3; ++line) EXPECT_FALSE(TargetHolds(line, app));

    const char* list = "# socket, board\n1 DU-0001\n\n2=DU-0002\r\n3 , DU-0003\n";
    const KvzRun run = Run("epv", {"--job", door, "--boards-from", "-"}, false, list);
    ASSERT_EQ(run.exit, 0) << run.err;
    const KvzRun found = Run("journal", {"--board", "DU-0002"}, true);
    ASSERT_EQ(found.exit, 0) << found.err;
    const auto record = journal::FromJson(found.out.substr(0, found.out.find('\n')));
    ASSERT_TRUE(record) << found.out;
    EXPECT_EQ(record->serial, "VB000002");
    EXPECT_EQ(record->operation, "epv");
    ASSERT_TRUE(record->job);
    EXPECT_EQ(record->job->name, "Door");
    EXPECT_EQ(found.out.find('\n'), found.out.size() - 1) << found.out;

    const KvzRun twice = Run("epv", {"--job", door, "--boards-from", "-"}, false, list);
    EXPECT_EQ(twice.exit, 2);
    EXPECT_TRUE(Has(twice.err, "board DU-0002 already passed job Door revision A")) << twice.err;
    const KvzRun forced = Run("epv", {"--job", door, "--boards-from", "-", "--again"}, false, list);
    EXPECT_EQ(forced.exit, 0) << forced.err;
}

// --job stands for the file, the product, the power and the ID code; a job that
// does not open whole is refused before any programmer is touched.
TEST_F(JobRunTest, AJobExcludesTheLooseSettingsAndARefusedJobSendsNothing) {
    MakeStation(2);
    const std::string door = Job("Door", "A", app);
    for (const char* command : {"load", "program", "epv"}) {
        SCOPED_TRACE(command);
        for (const std::vector<std::string>& extra :
             {std::vector<std::string>{"--product", "OV10A116SP"},
              {"--power", "3"},
              {"--id", kId},
              {"--id-file", idFile}}) {
            std::vector<std::string> args{"--job", door, "--programmers", "all"};
            args.insert(args.end(), extra.begin(), extra.end());
            const KvzRun run = Run(command, args);
            EXPECT_EQ(run.exit, 2) << extra[0] << "\n" << run.err;
            EXPECT_TRUE(Has(run.err, extra[0] + " can not be given with it")) << run.err;
        }
        EXPECT_EQ(Run(command, {"--job", door, "--programmers", "all", app}).exit, 2);
    }
    // A job edited by hand: one byte of its image changed, the digests left.
    std::ifstream in(door);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find("\\nS");  // the image's second record
    ASSERT_NE(at, std::string::npos);
    text[at + 12] = text[at + 12] == '0' ? '1' : '0';
    const std::string edited = folder + "edited.kvzjob";
    std::ofstream(edited) << text;
    ::chmod(edited.c_str(), 0600);
    for (const char* command : {"load", "program", "epv"}) {
        const KvzRun run = Run(command, {"--job", edited, "--programmers", "all"});
        EXPECT_EQ(run.exit, 4) << command << "\n" << run.err;
        EXPECT_TRUE(Has(run.err, edited)) << run.err;
    }
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(Run("epv", {"--load"}).exit, 2);
    EXPECT_EQ(Run("epv", {"--boards", "1=X"}).exit, 2);
}

// An on-line program from a job: its record names the job and the board.
TEST_F(JobRunTest, ProgramFromAJobRecordsTheJobAndTheBoard) {
    MakeStation(2);
    const std::string door = Job("Door", "A", app, {"--board-pattern", "^DU-[0-9]{4}$"});
    const KvzRun bad = Run("program", {"--job", door, "--programmer", "2", "--boards", "2=DU-42"});
    EXPECT_EQ(bad.exit, 2) << bad.err;
    EXPECT_FALSE(TargetHolds(2, app));
    const KvzRun run =
        Run("program", {"--job", door, "--programmer", "2", "--boards", "2=DU-0042"});
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_TRUE(TargetHolds(2, app));
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].operation, "program");
    EXPECT_EQ(records[0].board, "DU-0042");
    ASSERT_TRUE(records[0].job);
    EXPECT_EQ(records[0].job->revision, "A");
    // Side by side, each socket's board in its record.
    const KvzRun both =
        Run("program", {"--job", door, "--programmers", "1,2", "--boards", "1=DU-0051,2=DU-0052"});
    ASSERT_EQ(both.exit, 0) << both.err;
    std::set<std::string> boards;
    for (const auto& r : Records()) boards.insert(r.board);
    EXPECT_EQ(boards, (std::set<std::string>{"DU-0042", "DU-0051", "DU-0052"}));
}

}  // namespace
