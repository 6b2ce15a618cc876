// kvz firmware on a station whose only programmer is in boot mode.
#include <gtest/gtest.h>

#include "support/firmware_bench.h"
#include "support/kvz_runner.h"

namespace {

using testing_support::Bytes;
using testing_support::FirmwareBench;

class KvzFirmwareTest : public testing::Test {
protected:
    testing_support::KvzRun Kvz(std::vector<std::string> args, bool json = false) {
        return testing_support::Kvz({bench.stationFolder, bench.programFolder.path(), &clock},
                                    "firmware", std::move(args), json);
    }
    FirmwareBench bench;
    base::VirtualClock clock;
};

TEST_F(KvzFirmwareTest, ProgramsEveryPageAndSaysSo) {
    const testing_support::Records records = {{0x0FC080, Bytes(100, 1)},
                                              {0x0FE000, Bytes(250, 2)},
                                              {0x0FFF00, Bytes(128, 3)},
                                              {0x0FFF80, Bytes(128, 4)}};
    const std::string file = bench.WriteMot("fw.mot", records);
    const auto run = Kvz({file});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, file + ": 3 pages programmed; the programmer is updated\n");
    EXPECT_NE(run.err.find("UPDATE: Enter update mode..."), std::string::npos);
    EXPECT_NE(run.err.find("kvz: programming 100% (3/3 pages)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("INFO: The programmer is updated."), std::string::npos);
    EXPECT_EQ(bench.Firmware(), FirmwareBench::Expected(records));
}

TEST_F(KvzFirmwareTest, FailuresExitNonZeroWithTheReason) {
    struct Case {
        const char* setting;
        bool outsideFile;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {"plugged=0", false, 3, "kvz firmware: no programmer is attached"},
        {"boot_mode=0", false, 1, "kvz firmware: the programmer is not in boot mode"},
        {"faults=boot-erase-2", false, 1, "kvz firmware: failed: Block 2 erase error!"},
        {"faults=boot-program", false, 1,
         "kvz firmware: failed: Program error! after 1 of 2 pages"},
        {"", true, 1, "kvz firmware: the file was refused; nothing was erased"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        FirmwareBench local;
        if (*c.setting) local.Set(1, c.setting);
        const auto before = local.Firmware();
        const std::string file =
            c.outsideFile
                ? local.WriteMot("fw.mot", {{0x0F0000, Bytes(16, 1)}, {0x0FC000, Bytes(16, 1)}})
                : local.WriteMot("fw.mot", {{0x0FC000, Bytes(16, 1)}, {0x0FD000, Bytes(16, 1)}});
        base::VirtualClock localClock;
        const auto run = testing_support::Kvz(
            {local.stationFolder, local.programFolder.path(), &localClock}, "firmware", {file});
        EXPECT_EQ(run.exit, c.exit) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        if (c.outsideFile) {
            EXPECT_EQ(local.Firmware(), before);
        }
    }
}

TEST_F(KvzFirmwareTest, JsonTellsThePages) {
    const std::string file = bench.WriteMot("fw.mot", {{0x0FD000, Bytes(16, 1)}});
    const auto run = Kvz({file}, true);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.out, "{\"file\": \"" + file +
                           "\", \"updated\": true, \"pages\": 1, \"pages_programmed\": 1, "
                           "\"result\": \"updated\"}\n");
}

}  // namespace
