// kvz job: a job made, shown and checked; a job changed or unfit in any way
// refused naming the file and the reason; the job folder's approval rule.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "formats/sha256.h"
#include "job/job.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"
#include "support/srecord_file.h"
#include "support/test_station.h"

namespace {

using testing_support::KvzRun;

constexpr const char* kId = "00112233445566";
constexpr uid_t kNobody = 65534;

std::string Whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class KvzJob : public testing::Test {
public:
    KvzJob() {
        testing_support::WriteMcuFile(folder, {"OV10A116SP"});
        testing_support::WritePagesMot(image, {0xC0, 0xC1});
        testing_support::WritePagesMot(outside, {0x10});
        std::ofstream(idFile) << kId << "\n";
        ::chmod(idFile.c_str(), 0600);
    }
    KvzRun Kvz(std::vector<std::string> args, bool json = false, bool yes = false) {
        return testing_support::Kvz({"", folder}, "job", std::move(args), json, yes);
    }
    KvzRun Create(const std::string& job, std::vector<std::string> more = {}) {
        std::vector<std::string> args{
            "create", job,         "--image", image,    "--product",       "OV10A116SP", "--power",
            "5",      "--id-file", idFile,    "--name", "Door controller", "--revision", "C"};
        args.insert(args.end(), more.begin(), more.end());
        return Kvz(args);
    }
    // The job at `path` changed by `change`, its digests made again, so that
    // only the checks behind them can refuse it.
    void Rewrite(const std::string& path, const std::function<void(job::Job&)>& change) {
        auto parsed = job::ParseJob(Whole(path), path);
        ASSERT_TRUE(parsed.ok()) << parsed.error().Message();
        change(*parsed);
        parsed->image.size = parsed->image.text.size();
        parsed->image.sha256 = formats::DigestText(formats::Sha256Of(parsed->image.text));
        parsed->sha256 = formats::DigestText(formats::Sha256Of(job::CanonicalText(*parsed)));
        ASSERT_TRUE(job::WriteJob(path, *parsed, true).ok());
    }

    testing_support::TempFolder temp;
    std::string folder = temp.path();
    std::string image = folder + "door.mot";
    std::string outside = folder + "outside.mot";
    std::string idFile = folder + "id";
};

TEST_F(KvzJob, CreateShowCheckRoundTripKeepsTheIdCodeOut) {
    const std::string job = folder + "door.kvzjob";
    const KvzRun made = Create(job, {"--board-pattern", "^DC-[0-9]{6}$", "--board-required"});
    ASSERT_EQ(made.exit, 0) << made.err;
    struct stat st {};
    ASSERT_EQ(::stat(job.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The image itself travels in the job, not its path.
    EXPECT_EQ(job::ParseJob(Whole(job), job)->image.text, Whole(image));

    const KvzRun shown = Kvz({"show", job});
    ASSERT_EQ(shown.exit, 0) << shown.err;
    const std::string digest = formats::DigestText(*formats::Sha256OfFile(image));
    for (const std::string& part :
         {std::string("Door controller"), std::string("Revision:    C"), std::string("OV10A116SP"),
          std::string("Output 5.0V"), std::string("2 pages"), digest,
          std::string("required, matching ^DC-[0-9]{6}$")})
        EXPECT_NE(shown.out.find(part), std::string::npos) << part << "\n" << shown.out;
    EXPECT_EQ(shown.out.find(kId), std::string::npos);

    const KvzRun json = Kvz({"show", job}, true);
    ASSERT_EQ(json.exit, 0) << json.err;
    const auto object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object.at("image").at("sha256"), digest);
    EXPECT_EQ(object.at("image").at("pages"), 2);
    EXPECT_FALSE(object.contains("id_code"));
    EXPECT_EQ(json.out.find(kId), std::string::npos);
    // The ID code is in the job, as the file's own check read it.
    EXPECT_EQ(job::ParseJob(Whole(job), job)->idCode, kId);

    const KvzRun checked = Kvz({"check", job});
    EXPECT_EQ(checked.exit, 0) << checked.err;
    EXPECT_NE(checked.out.find("sound"), std::string::npos);
}

TEST_F(KvzJob, AnExistingJobIsReplacedOnlyWithForce) {
    const std::string job = folder + "door.kvzjob";
    ASSERT_EQ(Create(job).exit, 0);
    const std::string first = Whole(job);
    const KvzRun again = Create(job);
    EXPECT_NE(again.exit, 0);
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    EXPECT_EQ(Whole(job), first);
    const KvzRun forced = Create(job, {"--force"});
    EXPECT_EQ(forced.exit, 0) << forced.err;
}

// --power and the ID code are taken as every command takes them: the same
// refusals, and a short ID code filled with FF only after the question.
TEST_F(KvzJob, CreateTakesPowerAndIdCodeAsEveryCommand) {
    const std::string job = folder + "door.kvzjob";
    const std::vector<std::string> rest{"--image", image, "--product",  "OV10A116SP",
                                        "--name",  "n",   "--revision", "r"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args{"create", job};
        args.insert(args.end(), rest.begin(), rest.end());
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    KvzRun run = Kvz(with({"--power", "4", "--id", kId}));
    EXPECT_EQ(run.exit, 2);
    EXPECT_NE(run.err.find("--power"), std::string::npos) << run.err;
    run = Kvz(with({"--power", "3.0", "--id", "12G4"}));
    EXPECT_EQ(run.exit, 2);
    EXPECT_NE(run.err.find("HEX format"), std::string::npos) << run.err;
    run = Kvz(with({"--power", "3.0", "--id", "1122"}));
    EXPECT_NE(run.exit, 0);
    EXPECT_FALSE(std::filesystem::exists(job));
    run = Kvz(with({"--power", "3.0", "--id", "1122"}), false, true);
    ASSERT_EQ(run.exit, 0) << run.err;
    const auto made = job::ParseJob(Whole(job), job);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made->idCode.size(), 14u);
    EXPECT_NE(made->idCode.find("1122"), std::string::npos);
    EXPECT_NE(made->idCode.find("FF"), std::string::npos);
    EXPECT_EQ(made->power, 0x30);
    run = Kvz(with({"--id", kId}));
    EXPECT_EQ(run.exit, 2);
    EXPECT_NE(run.err.find("--power is missing"), std::string::npos) << run.err;
}

// What create refuses: the job is never written.
TEST_F(KvzJob, CreateRefusesAnUnfitImageOrPattern) {
    const std::string job = folder + "bad.kvzjob";
    struct Case {
        std::vector<std::string> more;
        int exit;
        const char* why;
    };
    const Case cases[] = {
        {{"--image", outside}, 4, "out of MCU memory map"},
        {{"--board-pattern", "([0-9]"}, 4, "not a valid pattern"},
        {{"--board-pattern", std::string(201, 'x')}, 4, "longer than 200"},
        {{"--product", "NOSUCHPART"}, 2, "no product"},
        {{"--board-required"}, 2, "--board-pattern"},
        {{"--name", "Door \xFF"}, 4, "not UTF-8"},
        {{"--board-pattern", "^A\xC3$"}, 4, "not UTF-8"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string>& args = c.more;
        // An option given twice is a wrong command line: the case's own stands alone.
        std::vector<std::string> base{"create",    job,    "--power",    "5",
                                      "--id-file", idFile, "--revision", "r"};
        for (auto [option, value] :
             {std::pair{"--image", image}, std::pair{"--product", std::string("OV10A116SP")},
              std::pair{"--name", std::string("n")}}) {
            if (std::find(args.begin(), args.end(), option) == args.end())
                base.insert(base.end(), {option, value});
        }
        base.insert(base.end(), args.begin(), args.end());
        const KvzRun run = Kvz(base);
        EXPECT_EQ(run.exit, c.exit) << c.why << "\n" << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(job)) << c.why;
    }
}

// The job's digest covers every field: any one changed by hand refuses it.
TEST_F(KvzJob, EveryFieldIsUnderTheJobsDigest) {
    const std::string job = folder + "door.kvzjob";
    ASSERT_EQ(Create(job, {"--board-pattern", "^DC-[0-9]{6}$"}).exit, 0);
    const auto original = nlohmann::ordered_json::parse(Whole(job));
    const std::vector<std::pair<nlohmann::json::json_pointer, nlohmann::json>> edits = {
        {"/name"_json_pointer, "Door controllers"},
        {"/revision"_json_pointer, "D"},
        {"/power"_json_pointer, "30"},
        {"/id_code"_json_pointer, "00112233445567"},
        {"/image/file"_json_pointer, "other.mot"},
        {"/board_id/required"_json_pointer, true},
        {"/board_id/pattern"_json_pointer, "^DC-[0-9]{7}$"},
        {"/made/user"_json_pointer, "someone"},
        {"/made/time"_json_pointer, "2026-12-18T00:00:00.000Z"},
        {"/made/version"_json_pointer, "0.9"},
    };
    for (const auto& [where, value] : edits) {
        auto changed = original;
        changed[where] = value;
        std::ofstream(job, std::ios::binary | std::ios::trunc) << changed.dump(2);
        const KvzRun run = Kvz({"check", job});
        EXPECT_EQ(run.exit, 4) << where.to_string();
        EXPECT_NE(run.err.find("SHA-256 does not match its content"), std::string::npos)
            << where.to_string() << "\n"
            << run.err;
    }
    // Unchanged, the same text passes: the edits alone made the difference.
    std::ofstream(job, std::ios::binary | std::ios::trunc) << original.dump(2);
    EXPECT_EQ(Kvz({"check", job}).exit, 0);
}

// A job changed after it was made, or unfit for this station, is refused by
// check and show alike, naming the file and the reason, with exit 4.
TEST_F(KvzJob, BadJobsAreRefusedNamingFileAndReason) {
    struct Case {
        const char* name;
        std::function<void(KvzJob&, const std::string&)> spoil;
        const char* why;
    };
    const auto text = [](const std::string& path, const std::function<void(std::string&)>& edit) {
        std::string all = Whole(path);
        edit(all);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << all;
    };
    const Case cases[] = {
        {"hand edit",
         [&](KvzJob&, const std::string& p) {
             text(p, [](std::string& s) { s.replace(s.find("\"C\""), 3, "\"D\""); });
         },
         "its SHA-256 does not match"},
        {"truncated",
         [&](KvzJob&, const std::string& p) {
             text(p, [](std::string& s) { s.resize(s.size() / 2); });
         },
         "not a whole job"},
        {"image changed, job digest made again",
         [&](KvzJob&, const std::string& p) {
             auto parsed = job::ParseJob(Whole(p), p);
             parsed->image.text[parsed->image.text.size() / 2] ^= 1;
             parsed->sha256 = formats::DigestText(formats::Sha256Of(job::CanonicalText(*parsed)));
             ASSERT_TRUE(job::WriteJob(p, *parsed, true).ok());
         },
         "image's SHA-256"},
        {"image outside its product",
         [&](KvzJob& t, const std::string& p) {
             t.Rewrite(p, [&](job::Job& j) { j.image.text = Whole(t.outside); });
         },
         "out of MCU memory map"},
        {"pages miscounted",
         [&](KvzJob& t, const std::string& p) {
             t.Rewrite(p, [](job::Job& j) { j.image.pages = 3; });
         },
         "gives 2 pages"},
        {"product the station does not have",
         [&](KvzJob& t, const std::string& p) {
             t.Rewrite(p, [](job::Job& j) { j.product = "OV10D116FP"; });
         },
         "this station does not have it"},
        {"readable by others", [](KvzJob&, const std::string& p) { ::chmod(p.c_str(), 0644); },
         "group or others may read"},
        {"readable by its group", [](KvzJob&, const std::string& p) { ::chmod(p.c_str(), 0640); },
         "group or others may read"},
        {"bad ID code",
         [&](KvzJob& t, const std::string& p) {
             t.Rewrite(p, [](job::Job& j) { j.idCode = "0011223344556G"; });
         },
         "ID code"},
        {"bad pattern",
         [&](KvzJob& t, const std::string& p) {
             t.Rewrite(p, [](job::Job& j) { j.board = job::BoardRule{true, "[A-"}; });
         },
         "not a valid pattern"},
        {"key twice",
         [&](KvzJob&, const std::string& p) {
             text(p, [](std::string& s) { s.insert(s.find("\"name\""), "\"name\": \"x\",\n  "); });
         },
         "given twice"},
    };
    for (const Case& c : cases) {
        const std::string job = folder + "spoilt.kvzjob";
        std::filesystem::remove(job);
        ASSERT_EQ(Create(job).exit, 0) << c.name;
        ASSERT_EQ(Kvz({"check", job}).exit, 0) << c.name;
        c.spoil(*this, job);
        for (const char* action : {"check", "show"}) {
            const KvzRun run = Kvz({action, job});
            EXPECT_EQ(run.exit, 4) << c.name << " " << action << "\n" << run.err;
            EXPECT_NE(run.err.find(job), std::string::npos) << c.name << "\n" << run.err;
            EXPECT_NE(run.err.find(c.why), std::string::npos) << c.name << "\n" << run.err;
            EXPECT_TRUE(run.out.empty()) << c.name;
        }
    }
}

// The job folder's rule, seen by the user running the station: root may write
// anywhere, so as root the checks run as an unprivileged user in a child.
class KvzJobFolder : public KvzJob {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a folder another user owns is made only as root";
        ::chmod(folder.c_str(), 0755);
        // The station's data folder is its own, as every program wants it.
        std::filesystem::create_directory(station);
        testing_support::WriteMcuFile(station, {"OV10A116SP"});
        for (const auto& entry : std::filesystem::recursive_directory_iterator(station))
            ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
        ASSERT_EQ(::chown(station.c_str(), kNobody, kNobody), 0);
        std::filesystem::create_directory(jobs);
        std::filesystem::create_directory(elsewhere);
        ::chmod(jobs.c_str(), 0755);
        ::chmod(elsewhere.c_str(), 0755);
    }
    // An approved job: made by root (the engineer), readable by the station's group.
    void Approve(const std::string& path) {
        ASSERT_EQ(Create(path).exit, 0);
        ASSERT_EQ(::chown(path.c_str(), 0, kNobody), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    }
    void SetJobFolder(const std::string& jobFolder) {
        testing_support::WriteSettings(station, "[Production]\nJobFolder=" + jobFolder + "\n");
        const std::string settings = station + "Orva Family Brisko.ini";
        ASSERT_EQ(::chown(settings.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(settings.c_str(), 0600), 0);
    }
    // kvz job check JOB as the station's user.
    KvzRun CheckAsStation(const std::string& path) {
        int out[2];
        if (::pipe(out) != 0) return {};
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(out[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(100);
            const KvzRun run = testing_support::Kvz({"", station}, "job", {"check", path});
            const std::string err = run.err;
            (void)!::write(out[1], err.data(), err.size());
            ::_exit(run.exit);
        }
        ::close(out[1]);
        KvzRun run;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
            run.err.append(buffer, static_cast<size_t>(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    std::string jobs = folder + "jobs";
    std::string elsewhere = folder + "elsewhere";
    std::string station = folder + "station/";
};

TEST_F(KvzJobFolder, OnlyJobsInAFolderTheStationMayNotWriteAreOpened) {
    const std::string approved = jobs + "/door.kvzjob";
    const std::string loose = elsewhere + "/door.kvzjob";
    Approve(approved);
    Approve(loose);
    ASSERT_EQ(::symlink(loose.c_str(), (jobs + "/linked.kvzjob").c_str()), 0);
    SetJobFolder(jobs);

    KvzRun run = CheckAsStation(approved);
    EXPECT_EQ(run.exit, 0) << run.err;

    struct Case {
        std::string path;
        const char* why;
    };
    for (const Case& c : {Case{loose, "not in the job folder"},
                          Case{jobs + "/../elsewhere/door.kvzjob", "not in the job folder"},
                          Case{jobs + "/linked.kvzjob", "not in the job folder"}}) {
        run = CheckAsStation(c.path);
        EXPECT_EQ(run.exit, 4) << c.path << "\n" << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    }

    // A job the station may change was not approved by being put there.
    ASSERT_EQ(::chown(approved.c_str(), kNobody, kNobody), 0);
    run = CheckAsStation(approved);
    EXPECT_EQ(run.exit, 4);
    EXPECT_NE(run.err.find("may write it"), std::string::npos) << run.err;
    ASSERT_EQ(::chown(approved.c_str(), 0, kNobody), 0);
    ASSERT_EQ(::chmod(approved.c_str(), 0644), 0);
    run = CheckAsStation(approved);
    EXPECT_EQ(run.exit, 4);
    EXPECT_NE(run.err.find("others may read"), std::string::npos) << run.err;
}

TEST_F(KvzJobFolder, AFolderTheStationMayWriteIsRefused) {
    const std::string approved = jobs + "/door.kvzjob";
    Approve(approved);
    SetJobFolder(jobs);
    struct Case {
        mode_t mode;
        uid_t owner;
        const char* why;
    };
    for (const Case& c : {Case{0777, 0, "may write in the job folder"},
                          Case{0755, kNobody, "may write in the job folder"},
                          Case{0555, kNobody, "owns the job folder"},
                          Case{01773, 0, "may write in the job folder"}}) {
        ASSERT_EQ(::chown(jobs.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(jobs.c_str(), c.mode), 0);
        const KvzRun run = CheckAsStation(approved);
        EXPECT_EQ(run.exit, 4) << std::oct << c.mode << "\n" << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(jobs), std::string::npos) << run.err;
    }
}

}  // namespace
