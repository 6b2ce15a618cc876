// The journal records that kvz's operations leave, one per programmer: load, the
// lines of an E.P.V, program, erase, firmware and self-test, each with its fields.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "formats/sha256.h"
#include "journal/journal.h"
#include "selftest/tavik_bench.h"
#include "sim/sim_transport.h"
#include "sim/station.h"
#include "support/firmware_bench.h"
#include "support/kvz_runner.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"
#include "support/test_station.h"

namespace {

using testing_support::KvzRun;

// The digest comes back as text, ready to compare with a record's field. A file that can't be
// hashed is a non-fatal failure and gives "", so the calling test goes on.
std::string Sha256Of(const std::string& path) {
    auto digest = formats::Sha256OfFile(path);
    EXPECT_TRUE(digest);
    return digest ? formats::DigestText(*digest) : "";
}

// What every record of a kvz run carries.
void ExpectOrigin(const journal::Record& r, const std::string& station) {
    // An id is 32 characters long, and a time such as "2026-12-16T06:00:00.000Z" is 24. The length
    // is checked apart from ParseTime, so a time that parses but is written in another width fails
    // too.
    EXPECT_EQ(r.id.size(), 32u);
    EXPECT_EQ(r.time.size(), 24u) << r.time;
    EXPECT_TRUE(journal::ParseTime(r.time)) << r.time;
    // The caller says which station name it expects: the one from the settings' [Journal] section,
    // or the host's name.
    EXPECT_EQ(r.station, station);
    EXPECT_EQ(r.user, journal::LoginName());
    EXPECT_EQ(r.program, "kvz");
    EXPECT_EQ(r.version, journal::ProgramVersion());
    EXPECT_FALSE(r.version.empty());
}

// One folder serves as station folder and program folder alike, so the settings, the MCU file, the
// programmers' stores and the journal all lie side by side in it.
class JournalRecordsTest : public testing::Test {
protected:
    JournalRecordsTest() {
        // Two programmers, numbered 1 and 2, so an E.P.V without a choice of programmers leaves
        // two records.
        EXPECT_TRUE(testing_support::Succeeded(station.Create(2, "OV10D116FP")));
        testing_support::WriteMcuFile(folder, {"OV10A116SP", "OV10D116FP"});
        // The station name holds a space and a hyphen; the records must carry it whole.
        testing_support::WriteSettings(
            folder, testing_support::SettingsText() + "[Journal]\r\nStation=line-3 bench\r\n");
    }
    // The fixed `false` turns JSON output off; tests that want JSON call Kvz themselves. `yes` is
    // set for the erase alone.
    KvzRun Run(const std::string& command, std::vector<std::string> args, bool yes = false) {
        return testing_support::Kvz({folder, folder, &clock}, command, std::move(args), false, yes);
    }
    // `salt` changes every data byte, not the file's size.
    std::string Mot(const std::string& name, uint32_t first, int pages, uint8_t salt = 0) {
        // Addresses run from first * 256 up to, but not including, (first + pages) * 256: 0xC0 and
        // 3 give 0xC000 to 0xC2FF, three pages. Each byte is the low byte of its address XOR the
        // salt, so 0xC001 holds 0x01 with salt 0 and 0x5B with salt 0x5A. The result is the path
        // written, ready to pass to kvz.
        return testing_support::SRecordFile()
            .Range(first * 256, (first + pages) * 256,
                   [salt](uint32_t address) { return static_cast<uint8_t>(address ^ salt); })
            .Write(folder + name);
    }
    // Asked of the station instead of being written into the tests, so a record is compared with
    // what the simulated programmer itself is set to.
    std::string Serial(int number) {
        auto config = station.LoadOne(number);
        EXPECT_TRUE(config) << config.error().Message();
        return config ? config->serial : "";
    }
    // Records come in the order of the journal's lines, which the tests index by position. A
    // warning from the reader fails the test but still returns what was read.
    std::vector<journal::Record> Records() {
        const auto read = journal::Read(journal::JournalPath(folder));
        EXPECT_TRUE(read.warnings.empty());
        return read.records;
    }

    // The order of these members matters: folder is taken from temp, and station from folder. On
    // destruction the temporary folder goes last, after the station that uses it.
    testing_support::TempFolder temp;
    std::string folder = temp.path();
    sim::Station station{folder};
    base::VirtualClock clock;
};

TEST_F(JournalRecordsTest, LoadEpvProgramAndEraseEachLeaveTheirRecords) {
    // Three pages against five: a record that took the other programmer's image would show it in
    // name, size and page count.
    const std::string a = Mot("app-a.mot", 0xC0, 3), b = Mot("app-b.mot", 0xC0, 5);
    ASSERT_EQ(Run("load", {a, "--programmer", "1", "--product", "OV10D116FP", "--power", "5"}).exit,
              0);
    ASSERT_EQ(Run("load", {b, "--programmer", "2", "--product", "OV10D116FP", "--power", "5"}).exit,
              0);
    const KvzRun epv = Run("epv", {});
    ASSERT_EQ(epv.exit, 0) << epv.err;
    // Programmer 2's store holds app-b at this point, yet app-a is programmed. The record must
    // therefore name the file given on the command line and not what the store holds.
    const KvzRun program = Run("program", {a, "--programmer", "2"});
    ASSERT_EQ(program.exit, 0) << program.err;
    const KvzRun erase = Run("erase", {"--programmer", "1", "--blocks", "0,1"}, true);
    ASSERT_EQ(erase.exit, 0) << erase.err;

    const auto records = Records();
    // Two loads, two E.P.V lines, one program and one erase make six. It must be an ASSERT, as the
    // loop below indexes `expected` with the same i.
    ASSERT_EQ(records.size(), 6u);
    const struct {
        const char* operation;
        int line;
        const char* product;
        const char* image;  // nullptr: none
        // Empty for E.P.V lines: their own record carries no digest, and the link to the load's
        // digest is made when the journal is shown.
        std::string sha256;
        std::uint64_t size;
        std::uint32_t pages;
    } expected[] = {
        {"load", 1, "OV10D116FP", "app-a.mot", Sha256Of(a), std::filesystem::file_size(a), 3},
        {"load", 2, "OV10D116FP", "app-b.mot", Sha256Of(b), std::filesystem::file_size(b), 5},
        // What each programmer's store holds: its name as listed, size and pages.
        {"epv", 1, "OV10D116FP", "app-a.mot", "", std::filesystem::file_size(a), 3},
        {"epv", 2, "OV10D116FP", "app-b.mot", "", std::filesystem::file_size(b), 5},
        {"program", 2, "OV10D116FP", "app-a.mot", Sha256Of(a), std::filesystem::file_size(a), 3},
        {"erase", 1, "OV10D116FP", nullptr, "", 0, 0},
    };
    // A set drops duplicates, so after the loop its size equals the number of records just when no
    // two share an id.
    std::set<std::string> ids;
    for (size_t i = 0; i < records.size(); ++i) {
        const journal::Record& r = records[i];
        const auto& e = expected[i];
        SCOPED_TRACE(std::string(e.operation) + " on line " + std::to_string(e.line));
        ExpectOrigin(r, "line-3 bench");
        ids.insert(r.id);
        EXPECT_EQ(r.operation, e.operation);
        EXPECT_EQ(r.line, e.line);
        EXPECT_EQ(r.serial, Serial(e.line));
        EXPECT_FALSE(r.serial.empty());
        EXPECT_EQ(r.product, e.product);
        EXPECT_EQ(r.result_code, 0) << r.result_text;
        EXPECT_FALSE(r.result_text.empty());
        EXPECT_GT(r.duration_ms, 0);
        // The erase works without a file. The record must then have no image at all, not one with
        // empty fields, and the checks below would read an empty optional.
        if (!e.image) {
            EXPECT_FALSE(r.image);
            continue;
        }
        ASSERT_TRUE(r.image);
        EXPECT_EQ(r.image->name, e.image);
        EXPECT_EQ(r.image->sha256, e.sha256);
        EXPECT_EQ(r.image->size, e.size);
        EXPECT_EQ(r.image->pages, e.pages);
    }
    EXPECT_EQ(ids.size(), records.size());
    // kvz journal knows an E.P.V line's image by the load that filled its store.
    const KvzRun shown = testing_support::Kvz({folder, folder, &clock}, "journal",
                                              {"--image", Sha256Of(a).substr(0, 10)}, true);
    ASSERT_EQ(shown.exit, 0) << shown.err;
    // The three are the load into programmer 1, the E.P.V line run from that store, and the
    // program on programmer 2. Ten digits of the digest are enough to select them. The E.P.V
    // record has an empty digest of its own, so it is found through its load.
    EXPECT_EQ(std::count(shown.out.begin(), shown.out.end(), '\n'), 3) << shown.out;
    EXPECT_NE(shown.out.find("\"operation\":\"epv\""), std::string::npos) << shown.out;
    // The ID code never enters the journal (the programmers hold all FF).
    std::ifstream in(journal::JournalPath(folder));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fourteen F's are seven bytes of FF written in hex. The key is looked for as well, so an ID
    // code of another value would not slip in under its name.
    EXPECT_EQ(text.find("FFFFFFFFFFFFFF"), std::string::npos);
    EXPECT_EQ(text.find("id_code"), std::string::npos);
}

// Two versions of one file, alike in name, size and pages, loaded one after the
// other: only the modify time that the store keeps tells them apart. An E.P.V line
// is the second's; a store whose modify time no load of this station left is no
// load's; an empty store holds no image.
TEST_F(JournalRecordsTest, TheStoresModifyTimeTellsWhichLoadItHolds) {
    const std::string first = Mot("app.mot", 0xC0, 3, 0x00);
    // The digest has to be taken now: the second version is written to the same path and replaces
    // this one.
    const std::string shaFirst = Sha256Of(first);
    const auto now = std::filesystem::file_time_type::clock::now();
    // Set by hand to 30 hours ago, and the second version to 2 hours ago. Left alone, two files
    // written in a row would have nearly the same modify time, and the stamps could come out
    // equal.
    std::filesystem::last_write_time(first, now - std::chrono::hours(30));
    const std::vector<std::string> load = {first,        "--programmer", "1", "--product",
                                           "OV10D116FP", "--power",      "5"};
    ASSERT_EQ(Run("load", load).exit, 0);
    // Same name, same address range, other bytes. The path is unchanged as well, which is why one
    // argument list serves both loads.
    const std::string second = Mot("app.mot", 0xC0, 3, 0x5A);
    std::filesystem::last_write_time(second, now - std::chrono::hours(2));
    ASSERT_EQ(Run("load", load).exit, 0);
    // One line without a file is enough for exit 1, but both lines still leave a record.
    EXPECT_EQ(Run("epv", {}).exit, 1);  // programmer 2 holds no file

    auto records = Records();
    ASSERT_EQ(records.size(), 4u);
    ASSERT_TRUE(records[0].image && records[1].image);
    const std::string shaSecond = Sha256Of(second);
    ASSERT_NE(shaFirst, shaSecond);
    EXPECT_EQ(records[0].image->sha256, shaFirst);
    EXPECT_EQ(records[1].image->sha256, shaSecond);
    // Equal sizes prove that the stamp is needed: neither name nor size could tell these two loads
    // apart.
    EXPECT_EQ(records[0].image->size, records[1].image->size);
    EXPECT_EQ(records[1].image->stamp.size(), 12u) << records[1].image->stamp;
    EXPECT_NE(records[0].image->stamp, records[1].image->stamp);
    const journal::Record* epv1 = nullptr;
    const journal::Record* epv2 = nullptr;
    for (const auto& r : records) {
        if (r.operation == "epv") (r.line == 1 ? epv1 : epv2) = &r;
    }
    ASSERT_TRUE(epv1 && epv2);
    // The load's stamp is what the programmer reports for its store.
    ASSERT_TRUE(epv1->image);
    EXPECT_EQ(epv1->image->stamp, records[1].image->stamp);
    EXPECT_EQ(epv1->image->name, "app.mot");
    EXPECT_EQ(epv2->line, 2);
    EXPECT_FALSE(epv2->image);

    // The store's modify time changed behind this station's back.
    sim::Store store;
    ASSERT_TRUE(testing_support::Succeeded(sim::LoadStore(station.PathOf(1, "store")), store));
    // XOR with 1 flips the lowest bit, so the byte is sure to differ from before. An ASCII digit
    // stays a digit: '6' (0x36) becomes '7' (0x37). The offset 11 is the last of the stamp's
    // twelve characters.
    store.record.bytes[plink::InfoRecord::kModifyTime + 11] ^= 1;
    ASSERT_TRUE(testing_support::Succeeded(
        sim::WriteFileAtomically(station.PathOf(1, "store"), sim::StoreBytes(store))));
    // The run itself passes: the changed time affects which load the record is matched with, not
    // the programming.
    EXPECT_EQ(Run("epv", {"--programmers", "1"}).exit, 0);

    const KvzRun shown =
        testing_support::Kvz({folder, folder, &clock}, "journal", {"--programmer", "1"}, true);
    ASSERT_EQ(shown.exit, 0) << shown.err;
    std::vector<std::string> epvDigests;
    // Splits the output at its newlines, one JSON record per line. For "x\ny\n" the pieces start
    // at 0 and 2, and the search from 4 finds nothing and ends the loop.
    for (size_t at = 0, end; (end = shown.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const auto r = journal::FromJson(std::string_view(shown.out).substr(at, end - at));
        ASSERT_TRUE(r) << r.error().Message();
        if (r->operation == "epv" && r->image) epvDigests.push_back(r->image->sha256);
    }
    // In order of the runs: the first E.P.V gets the second load's digest, and the one after the
    // change gets none, since its stamp matches neither load. It must stay empty rather than fall
    // back on the latest load of that name.
    EXPECT_EQ(epvDigests, (std::vector<std::string>{shaSecond, ""}));
}

TEST_F(JournalRecordsTest, FailuresAreRecordedWithTheirResult) {
    const std::string a = Mot("app-a.mot", 0xC0, 3);
    ASSERT_EQ(Run("load", {a, "--programmer", "1", "--product", "OV10D116FP", "--power", "5"}).exit,
              0);
    ASSERT_EQ(Run("load", {a, "--programmer", "2", "--product", "OV10D116FP", "--power", "5"}).exit,
              0);
    auto config = station.LoadOne(2);
    ASSERT_TRUE(config) << config.error().Message();
    // Set after both loads have passed, and saved so that the next run finds it. Programmer 1
    // keeps its old configuration and must not be touched by the failure.
    ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, "faults=target-erase")));
    ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    const KvzRun epv = Run("epv", {});
    EXPECT_EQ(epv.exit, 1) << epv.err;
    const auto records = Records();
    ASSERT_EQ(records.size(), 4u);
    // Each line's record is written as the line ends: the failed one first.
    const journal::Record& failed = records[2];
    const journal::Record& passed = records[3];
    EXPECT_EQ(failed.operation, "epv");
    EXPECT_EQ(failed.line, 2);
    // The record keeps the line's own code, 0x50, while the process as a whole ends with 1.
    EXPECT_EQ(failed.result_code, 0x50);
    // Without its first letter the word matches both "Erase" and "erase".
    EXPECT_NE(failed.result_text.find("rase"), std::string::npos) << failed.result_text;
    EXPECT_EQ(passed.line, 1);
    EXPECT_EQ(passed.result_code, 0);
}

// Well-formed UTF-8 as the Unicode standard tables it (no overlong form, no
// surrogate, nothing above U+10FFFF, nothing cut short), checked apart from the
// program's own code.
bool IsStrictUtf8(const std::string& text) {
    // Each row is a range of lead bytes, the range allowed for the second byte, and the length of
    // the whole sequence. The narrowed second bytes do the work: A0 after E0 and 90 after F0 shut
    // out overlong forms, 9F after ED shuts out surrogates, and 8F after F4 ends at U+10FFFF. For
    // ED A0 80 the lead picks the ED row, A0 lies above 9F, and the text is refused.
    static const struct {
        unsigned char lead_low, lead_high, second_low, second_high;
        size_t length;
    } kForms[] = {{0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
                  {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3},
                  {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
                  {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
    // Plain char may be signed; without the cast 0xC3 would be negative and pass for ASCII in the
    // test against 0x80.
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // The header has no step, as the body moves on by one byte for ASCII and by the sequence's
    // length otherwise.
    for (size_t i = 0; i < text.size();) {
        if (at(i) < 0x80) {
            ++i;
            continue;
        }
        const auto form = std::find_if(std::begin(kForms), std::end(kForms), [&](const auto& f) {
            return at(i) >= f.lead_low && at(i) <= f.lead_high;
        });
        // No row matches the leads 80 to C1 and F5 to FF. The length is tested before the
        // following bytes are read, so a sequence cut short at the end returns false without
        // reading past the text.
        if (form == std::end(kForms) || i + form->length > text.size()) return false;
        if (at(i + 1) < form->second_low || at(i + 1) > form->second_high) return false;
        // From the third byte on the range is 80 to BF in each form, so the table has no columns
        // for it.
        for (size_t k = 2; k < form->length; ++k)
            if (at(i + k) < 0x80 || at(i + k) > 0xBF) return false;
        i += form->length;
    }
    return true;
}

// A serial number with a letter outside ASCII and a file name holding bytes that are
// no UTF-8 (ED A0 80, an encoded surrogate): 'kvz --json list', the journal's line
// and 'kvz --json journal' are valid UTF-8 and spell each value the same way.
TEST_F(JournalRecordsTest, AValueIsSpelledTheSameInTheListAndTheJournal) {
    // The literal is split because a hex escape takes in all hex digits that follow: "\x9c1" would
    // be read as one escape and not as 9C and the digit 1.
    const std::string serial =
        "SN-\xc3\x9c"
        "1";  // "SN-Ü1"
    auto config = station.LoadOne(1);
    ASSERT_TRUE(config) << config.error().Message();
    ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, "serial=" + serial)));
    ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    const std::string file = Mot("a\xed\xa0\x80.mot", 0xC0, 2);
    const KvzRun load =
        Run("load", {file, "--programmer", "1", "--product", "OV10D116FP", "--power", "5"});
    ASSERT_EQ(load.exit, 0) << load.err;

    // Each byte of ED A0 80 is the character of its value: U+00ED U+00A0 U+0080.
    const std::string name = "a\xc3\xad\xc2\xa0\xc2\x80";
    const KvzRun list = testing_support::Kvz({folder, folder, &clock}, "list", {}, true);
    ASSERT_EQ(list.exit, 0) << list.err;
    EXPECT_TRUE(IsStrictUtf8(list.out)) << list.out;
    EXPECT_NE(list.out.find("\"usb_serial\": \"" + serial + "\""), std::string::npos) << list.out;
    // No closing quote and no extension in the search, so this checks how the value begins. The
    // journal's line below is checked for the full name.
    EXPECT_NE(list.out.find("\"file_name\": \"" + name), std::string::npos) << list.out;

    std::ifstream in(journal::JournalPath(folder), std::ios::binary);
    std::string line;
    // The load is the journal's first record. getline drops the newline, which the comparison with
    // kvz's output at the end adds again.
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_TRUE(IsStrictUtf8(line)) << line;
    EXPECT_NE(line.find("\"serial\":\"" + serial + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"name\":\"" + name + ".mot\""), std::string::npos) << line;
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    // Reading the line back must give the same bytes, so the spelling survives the way through
    // JSON in both directions.
    EXPECT_EQ(records[0].serial, serial);
    ASSERT_TRUE(records[0].image);
    EXPECT_EQ(records[0].image->name, name + ".mot");

    const KvzRun shown = testing_support::Kvz({folder, folder, &clock}, "journal", {}, true);
    ASSERT_EQ(shown.exit, 0) << shown.err;
    EXPECT_TRUE(IsStrictUtf8(shown.out)) << shown.out;
    // For this load the JSON output repeats the stored line byte for byte.
    EXPECT_EQ(shown.out, line + "\n");
}

TEST_F(JournalRecordsTest, ALoadTheProgrammerRefusedIsRecordedAsFailed) {
    auto config = station.LoadOne(1);
    ASSERT_TRUE(config) << config.error().Message();
    ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, "faults=load-refused")));
    ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    const std::string a = Mot("app-a.mot", 0xC0, 3);
    const KvzRun run = Run("load", {a, "--programmer", "1", "--product", "OV10D116FP"});
    EXPECT_EQ(run.exit, 1) << run.err;
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].operation, "load");
    EXPECT_EQ(records[0].result_code, 1);
    EXPECT_EQ(records[0].result_text, "Refused by the programmer");
    ASSERT_TRUE(records[0].image);
    // The image is recorded although the programmer never took it, so the journal still tells
    // which file was refused.
    EXPECT_EQ(records[0].image->sha256, Sha256Of(a));
}

TEST_F(JournalRecordsTest, AJournalThatCanNotBeWrittenLeavesTheLoadDoneAndSaysSo) {
    // A link in the journal's place: never followed, the load itself stands.
    const std::string elsewhere = folder + "elsewhere";
    // The link's target exists and is empty. A writer that followed the link would succeed and
    // leave bytes there, which the size check below would show.
    std::ofstream(elsewhere).close();
    std::filesystem::create_symlink(elsewhere, journal::JournalPath(folder));
    const std::string a = Mot("app-a.mot", 0xC0, 3);
    const KvzRun run =
        Run("load", {a, "--programmer", "1", "--product", "OV10D116FP", "--power", "5"});
    // Exit 8 sets this apart from the 1 of a load that was itself refused.
    EXPECT_EQ(run.exit, 8) << run.err;
    EXPECT_NE(run.err.find("symbolic link"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kvz load: error: the load's record could not be written"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(std::filesystem::file_size(elsewhere), 0u);
    // The programmer holds the file all the same.
    const KvzRun epv = Run("epv", {"--programmers", "1"});
    // An empty store ends with 1, as the modify time test shows. Getting 8 here means that the
    // line ran from a filled store and that its record alone could not be written.
    EXPECT_EQ(epv.exit, 8) << epv.err;
}

TEST_F(JournalRecordsTest, TheJournalIsTheOwnersAlone) {
    const std::string a = Mot("app-a.mot", 0xC0, 3);
    ASSERT_EQ(Run("load", {a, "--programmer", "1", "--product", "OV10D116FP", "--power", "5"}).exit,
              0);
    struct stat st {};
    ASSERT_EQ(::stat(journal::JournalPath(folder).c_str(), &st), 0);
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    // What remains must be read and write for the owner and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Here the station folder and the program folder are given separately; the journal is expected in
// the program folder.
class JournalFirmwareTest : public testing::Test {
protected:
    testing_support::FirmwareBench bench;
    base::VirtualClock clock;
};

TEST_F(JournalFirmwareTest, AnUpdateIsRecordedWithItsFile) {
    // The first block ends at 0x0FC0E3 and the second at 0x0FFF7F, so each stays within one page
    // of 256 bytes. That makes two pages, although the 228 bytes together would fit into one: the
    // record counts pages touched, not bytes divided by 256.
    const testing_support::Records records = {{0x0FC080, testing_support::Bytes(100, 1)},
                                              {0x0FFF00, testing_support::Bytes(128, 3)}};
    const std::string file = bench.WriteMot("fw.mot", records);
    const auto run = testing_support::Kvz({bench.stationFolder, bench.programFolder.path(), &clock},
                                          "firmware", {file});
    ASSERT_EQ(run.exit, 0) << run.err;
    const auto read = journal::Read(journal::JournalPath(bench.programFolder.path()));
    ASSERT_EQ(read.records.size(), 1u);
    const journal::Record& r = read.records[0];
    ExpectOrigin(r, journal::HostName());
    EXPECT_EQ(r.operation, "firmware");
    EXPECT_EQ(r.result_code, 0);
    EXPECT_EQ(r.line, 1);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.image->name, "fw.mot");
    EXPECT_EQ(r.image->sha256, Sha256Of(file));
    EXPECT_EQ(r.image->size, std::filesystem::file_size(file));
    EXPECT_EQ(r.image->pages, 2u);
}

// The station lies in a subfolder and the journal in the folder above it. The temporary folder is
// declared first because the station's path is built from it.
class JournalSelfTestTest : public testing::Test {
protected:
    testing_support::TempFolder temp;
    sim::Station station{temp.path() + "station"};
    base::VirtualClock clock;
};

TEST_F(JournalSelfTestTest, PassAndFailAreRecorded) {
    ASSERT_TRUE(testing_support::Succeeded(station.Create(1, "OV10A116SP")));
    // A lambda, so that the passing and the failing run have the same arguments and differ in the
    // programmer's configuration alone.
    const auto run = [&] {
        return testing_support::Kvz({station.folder(), temp.path(), &clock}, "selftest",
                                    {"--programmer", "1"});
    };
    ASSERT_EQ(run().exit, 0);
    auto config = station.LoadOne(1);
    ASSERT_TRUE(config) << config.error().Message();
    // Set between the two runs, so the first record is a pass and the second a failure of the same
    // programmer.
    ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(*config, "selftest_scan_fails=5")));
    ASSERT_TRUE(testing_support::Succeeded(station.Save(*config)));
    EXPECT_EQ(run().exit, 1);
    const auto read = journal::Read(journal::JournalPath(temp.path()));
    ASSERT_EQ(read.records.size(), 2u);
    for (const auto& r : read.records) {
        ExpectOrigin(r, journal::HostName());
        EXPECT_EQ(r.operation, "selftest");
        EXPECT_EQ(r.line, 1);
        EXPECT_EQ(r.serial, config->serial);
        EXPECT_FALSE(r.image);
    }
    EXPECT_EQ(read.records[0].result_code, 0);
    // Some code other than 0 is enough here; the test does not tie itself to a particular one.
    EXPECT_NE(read.records[1].result_code, 0);
}

}  // namespace
