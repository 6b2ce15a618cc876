// kvz firmware on a station whose only programmer is in boot mode.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/firmware_bench.h"
#include "support/kvz_runner.h"

namespace {

using testing_support::Bytes;
using testing_support::FirmwareBench;

// Runs kvz firmware against a simulated bench and checks the exit code, both output streams and
// the firmware left in the programmer. A test writes a file with the bench's WriteMot, sets faults
// or modes with Set, runs the command and compares Firmware() with what it expects. GoogleTest
// builds a new fixture for each test, so bench and clock start afresh there, but within one test
// they carry over from run to run.
class KvzFirmwareTest : public testing::Test {
protected:
    // The command name is fixed to "firmware"; a test that needs other commands, or a bench of its
    // own, calls testing_support::Kvz directly.
    testing_support::KvzRun Kvz(std::vector<std::string> args, bool json = false) {
        return testing_support::Kvz({bench.stationFolder, bench.programFolder.path(), &clock},
                                    "firmware", std::move(args), json);
    }
    FirmwareBench bench;
    base::VirtualClock clock;
};

TEST_F(KvzFirmwareTest, ProgramsEveryPageAndSaysSo) {
    // Four records make three pages: the last two meet at 0x0FFF80 and fill 0x0FFF00-0x0FFFFF
    // together. The first starts at 0x0FC080, inside its page, and the second is 250 bytes long,
    // so pages that the file fills in part are covered too.
    const testing_support::Records records = {{0x0FC080, Bytes(100, 1)},
                                              {0x0FE000, Bytes(250, 2)},
                                              {0x0FFF00, Bytes(128, 3)},
                                              {0x0FFF80, Bytes(128, 4)}};
    const std::string file = bench.WriteMot("fw.mot", records);
    const auto run = Kvz({file});
    EXPECT_EQ(run.exit, 0) << run.err;
    // The whole of standard output is compared, so progress lines must stay on standard error.
    EXPECT_EQ(run.out, file + ": 3 pages programmed; the programmer is updated\n");
    // kvz runs the update itself: no prompt to click through, no closing box.
    EXPECT_EQ(run.err.find("Enter update mode"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kvz: programming 100% (3/3 pages)"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("The programmer is updated."), std::string::npos) << run.err;
    EXPECT_EQ(bench.Firmware(), FirmwareBench::Expected(records));
}

TEST_F(KvzFirmwareTest, FailuresExitNonZeroWithTheReason) {
    constexpr const char* kIncomplete =
        "kvz firmware: the programmer's firmware is incomplete: it needs a successful update "
        "before it works again\n";
    struct Case {
        // A station setting in the form name=value; an empty one leaves the bench as it was made.
        const char* setting;
        // Chooses a file with one page below the firmware memory, at 0x0F0000, beside a good one
        // at 0x0FC000: a single bad page must refuse the whole file.
        bool outsideFile;
        int exit;
        const char* says;
        // Compared for equality below, so the notice must be missing as well as present. A failure
        // at block 0 already counts as incomplete, while a wrong ID code comes before the erase
        // and does not.
        bool incomplete;  // the update stopped after its erase began
    };
    const Case cases[] = {
        {"plugged=0", false, 3, "kvz firmware: no programmer is attached", false},
        {"boot_mode=0", false, 1, "kvz firmware: the programmer is not in boot mode", false},
        {"boot_id=00112233445566", false, 1, "kvz firmware: failed: ID code not match!", false},
        {"faults=boot-erase-0", false, 1, "kvz firmware: failed: Block 0 erase error!", true},
        {"faults=boot-erase-2", false, 1, "kvz firmware: failed: Block 2 erase error!", true},
        {"faults=boot-program", false, 1, "kvz firmware: failed: Program error! after 1 of 2 pages",
         true},
        {"", true, 4,
         "fw.mot: the page at 0x0F0000 lies outside the firmware memory 0x0FC000-0x0FFFFF; "
         "nothing was erased",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        // A bench for each case, so that a fault or a half-finished update can not reach the next
        // one.
        FirmwareBench local;
        if (*c.setting) local.Set(1, c.setting);
        const auto before = local.Firmware();
        // Both files hold two pages, which is where "after 1 of 2 pages" in the boot-program case
        // comes from.
        const std::string file =
            c.outsideFile
                ? local.WriteMot("fw.mot", {{0x0F0000, Bytes(16, 1)}, {0x0FC000, Bytes(16, 1)}})
                : local.WriteMot("fw.mot", {{0x0FC000, Bytes(16, 1)}, {0x0FD000, Bytes(16, 1)}});
        base::VirtualClock localClock;
        const auto run = testing_support::Kvz(
            {local.stationFolder, local.programFolder.path(), &localClock}, "firmware", {file});
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(kIncomplete) != std::string::npos, c.incomplete) << run.err;
        EXPECT_EQ(run.out, "");
        if (c.outsideFile) {
            // The table can give only the end of the message, from "fw.mot" on, because the folder
            // is known at run time; the full path is checked here.
            EXPECT_NE(run.err.find("kvz firmware: refused: " + file + ": "), std::string::npos)
                << run.err;
            EXPECT_EQ(local.Firmware(), before);
        }
    }
}

// A file that gives no page is refused before the erase, naming the file: the
// programmer keeps its firmware.
TEST_F(KvzFirmwareTest, AFileWithoutPagesIsRefusedAndNothingIsErased) {
    const auto before = bench.Firmware();
    const std::string file = bench.WriteMot("empty.mot", {});
    // Both passes share one bench: a refusal changes nothing, so the second starts from the same
    // firmware as the first.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        const auto run = Kvz({file}, json);
        EXPECT_EQ(run.exit, 4) << run.err;
        // One text serves both forms: the value of "result" in JSON on standard output, or the
        // line after "kvz firmware: " on standard error.
        const std::string result = "refused: " + file +
                                   ": the file gives no page to program (it holds no data record); "
                                   "nothing was erased";
        if (json) {
            EXPECT_EQ(run.out, "{\"file\": \"" + file +
                                   "\", \"updated\": false, \"pages\": 0, \"pages_programmed\": 0, "
                                   "\"firmware_incomplete\": false, \"result\": \"" +
                                   result + "\"}\n");
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("kvz firmware: " + result + "\n"), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.err.find("The programmer is updated."), std::string::npos) << run.err;
        EXPECT_EQ(bench.Firmware(), before);
    }
}

TEST_F(KvzFirmwareTest, JsonTellsThePages) {
    const std::string file = bench.WriteMot("fw.mot", {{0x0FD000, Bytes(16, 1)}});
    const auto run = Kvz({file}, true);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "{\"file\": \"" + file +
                           "\", \"updated\": true, \"pages\": 1, \"pages_programmed\": 1, "
                           "\"firmware_incomplete\": false, \"result\": \"updated\"}\n");

    // A failure once the erase began: the firmware is left incomplete.
    FirmwareBench failing;
    // The erase of block 1 fails before any page is sent, hence 1 page in the file and 0
    // programmed. The JSON object is still printed although the exit is 1.
    failing.Set(1, "faults=boot-erase-1");
    const std::string failingFile = failing.WriteMot("fw.mot", {{0x0FD000, Bytes(16, 1)}});
    base::VirtualClock failingClock;
    const auto failed =
        testing_support::Kvz({failing.stationFolder, failing.programFolder.path(), &failingClock},
                             "firmware", {failingFile}, true);
    EXPECT_EQ(failed.exit, 1) << failed.err;
    EXPECT_EQ(failed.out, "{\"file\": \"" + failingFile +
                              "\", \"updated\": false, \"pages\": 1, \"pages_programmed\": 0, "
                              "\"firmware_incomplete\": true, \"result\": \"failed: Block 1 "
                              "erase error!\"}\n");
}

// An update that failed once its erase began leaves a programmer that answers
// nothing outside boot mode, in every program that opens it later, until an
// update completes.
TEST_F(KvzFirmwareTest, AFailedUpdateLeavesAProgrammerThatWorksOnlyAfterAGoodOne) {
    std::filesystem::copy_file(KVZ_SHIPPED_MCU_FILE, bench.programFolder.path() + "MCUType.mcu");
    bench.Set(1, "target_power=5");
    // Takes the command's name, unlike the fixture's Kvz, and keeps the same bench and clock, so
    // each run meets the programmer as the one before left it.
    const auto run = [&](const std::string& name, std::vector<std::string> args) {
        return testing_support::Kvz({bench.stationFolder, bench.programFolder.path(), &clock}, name,
                                    std::move(args));
    };
    const std::vector<std::string> erase = {"--programmer", "1", "--all", "--product",
                                            "OV10A116SP"};
    // A baseline outside boot mode: list and erase work before the failed update, so their later
    // refusal comes from that update.
    bench.Set(1, "boot_mode=0");
    ASSERT_EQ(run("list", {}).exit, 0);
    ASSERT_EQ(run("erase", erase).exit, 0);

    const std::string file =
        bench.WriteMot("fw.mot", {{0x0FC000, Bytes(16, 1)}, {0x0FD000, Bytes(16, 1)}});
    // An update needs boot mode; with boot_mode=0 it would stop before the erase and leave the
    // firmware whole.
    bench.Set(1, "boot_mode=1");
    bench.Set(1, "faults=boot-program");
    EXPECT_EQ(run("firmware", {file}).exit, 1);
    // The fault is cleared and boot mode left before list runs, so what fails now is the
    // incomplete firmware and not the injected fault.
    bench.Set(1, "faults=");
    bench.Set(1, "boot_mode=0");
    const auto list = run("list", {});
    EXPECT_NE(list.exit, 0) << list.out << list.err;
    EXPECT_NE(list.err.find("Can not reset the programmer!"), std::string::npos) << list.err;
    const auto refused = run("erase", erase);
    EXPECT_NE(refused.exit, 0) << refused.err;
    EXPECT_NE(refused.err.find("kvz erase: programmer 1 (VB000001) does not come out of reset"),
              std::string::npos)
        << refused.err;

    // The same file goes through once the fault is gone, which shows that boot mode still answers
    // on a programmer with incomplete firmware.
    bench.Set(1, "boot_mode=1");
    const auto updated = run("firmware", {file});
    EXPECT_EQ(updated.exit, 0) << updated.err;
    bench.Set(1, "boot_mode=0");
    const auto back = run("list", {});
    EXPECT_EQ(back.exit, 0) << back.err;
    EXPECT_NE(back.out.find("VB000001"), std::string::npos) << back.out;
    // The erase refused above, with the same arguments, succeeds again.
    EXPECT_EQ(run("erase", erase).exit, 0);
}

// What kvz says of an update that did not happen comes from the update's
// result, once: the entry, the file's refusal or the boot loader's failure, and
// no message box besides.
TEST_F(KvzFirmwareTest, AnUpdateThatFailedSaysWhyOnceFromItsResult) {
    struct Case {
        const char* setting;
        bool outsideFile;
        int exit;
        // A '%' stands for the file's path, which is not known until the case runs.
        std::string err;  // the whole of standard error after the progress lines
    };
    const Case cases[] = {
        {"plugged=0", false, 3, "kvz firmware: no programmer is attached\n"},
        {"", true, 4,
         "kvz firmware: refused: %: the page at 0x0F0000 lies outside the firmware memory "
         "0x0FC000-0x0FFFFF; nothing was erased\n"},
        {"faults=boot-erase-0", false, 1,
         "kvz firmware: failed: Block 0 erase error!\nkvz firmware: the programmer's firmware is "
         "incomplete: it needs a successful update before it works again\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        FirmwareBench local;
        if (*c.setting) local.Set(1, c.setting);
        // The second page, at 0x0FD000, is good in every case; the first moves to 0x0F0000 for the
        // file that must be refused.
        const std::string file = local.WriteMot(
            "fw.mot",
            {{c.outsideFile ? 0x0F0000u : 0x0FC000u, Bytes(16, 1)}, {0x0FD000, Bytes(16, 1)}});
        base::VirtualClock localClock;
        const auto run = testing_support::Kvz(
            {local.stationFolder, local.programFolder.path(), &localClock}, "firmware", {file});
        EXPECT_EQ(run.exit, c.exit) << run.err;
        // Leading "kvz: erasing " lines are cut off one by one, since the boot-erase-0 case gets
        // as far as erasing. The rest is compared whole, so a reason said twice or an extra
        // message box text fails the test.
        std::string err = run.err;
        while (err.rfind("kvz: erasing ", 0) == 0) err.erase(0, err.find('\n') + 1);
        std::string expected = c.err;
        // Cases without a '%' keep their text as it stands.
        if (const size_t at = expected.find('%'); at != std::string::npos)
            expected.replace(at, 1, file);
        EXPECT_EQ(err, expected);
    }
}

}  // namespace
