// The production road through the real serial transport: the built kvz lists,
// loads, runs E.P.V and reads through libserialport and the kernel's terminal
// code, against virtual programmers behind pseudo-terminals (see pty_rig.h).
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pty_rig.h"
#include "sim/station.h"
#include "support/loaded_store.h"
#include "support/sim_fixture.h"
#include "support/srecord_file.h"
#include "support/succeeded.h"

namespace {

using pty_rig::KvzRun;
using pty_rig::PtyProgrammer;

constexpr auto kStoreOf = [](const sim::VirtualProgrammer& p) { return p.store(); };

std::string TargetOf(PtyProgrammer& programmer) {
    return programmer.Inspect([](const sim::VirtualProgrammer& p) {
        return std::string(p.target().begin(), p.target().end());
    });
}

uint8_t FileByte(uint32_t address, uint8_t seed) {
    return static_cast<uint8_t>((address * 7) ^ (address >> 8) ^ seed);
}

std::string Describe(const KvzRun& run) {
    return "exit " + std::to_string(run.exit) + " after " + std::to_string(run.seconds) +
           " s\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

// Two programmers on one hub, each at a port of its own, and a serial adapter
// of another maker. The programmers' terminal names and serial numbers both run
// against their port paths, so a numbering by the system's listing order, by the
// device name or by the serial number shows.
class PtySerialPath : public testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = pty_rig::PtyStation::WhyNot(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        rig = std::make_unique<pty_rig::PtyStation>(temp.path());
        first = &rig->Plug("ttyUSB1", "1-2.1", Config("VB000009"));
        second = &rig->Plug("ttyUSB0", "1-2.2", Config("VB000002"),
                            testing_support::LoadedStore({0xC0, 0xC1}));
        rig->PlugForeignAdapter("ttyUSB3", "1-2.4");
        ASSERT_EQ(rig->error, "");
    }

    void TearDown() override {
        if (!rig) return;
        // The rig itself must have kept up: no line call gave up waiting for a
        // programmer, every byte reached it, and the PC always spoke at the
        // programmer's rate and format.
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(rig->Lines(i).late.load(), 0u) << i;
            EXPECT_EQ(rig->Lines(i).lost.load(), 0u) << i;
        }
        EXPECT_EQ(first->WrongSettings(), "");
        EXPECT_EQ(second->WrongSettings(), "");
    }

    static sim::ProgrammerConfig Config(const std::string& serial) {
        sim::ProgrammerConfig config;
        config.serial = serial;
        config.target = "OV10A116SP";
        return config;
    }

    KvzRun Kvz(std::vector<std::string> args) {
        const KvzRun run = rig->Kvz(args);
        std::string command = "kvz";
        for (const auto& a : args) command += " " + a;
        std::printf("[   PTY    ] %s: %.2f s\n", command.c_str(), run.seconds);
        return run;
    }

    // An S-record file of `pages` pages from page `first` on.
    std::string Mot(const std::string& name, uint32_t firstPage, uint32_t pages, uint8_t seed) {
        return testing_support::SRecordFile()
            .Range(firstPage * 256, (firstPage + pages) * 256,
                   [seed](uint32_t address) { return FileByte(address, seed); })
            .Write(temp.path() + name);
    }

    // The store a load of Mot(firstPage, pages, seed) must leave.
    static void ExpectPages(const sim::Store& store, uint32_t firstPage, uint32_t pages,
                            uint8_t seed) {
        ASSERT_EQ(store.pages.size(), pages);
        for (uint32_t i = 0; i < pages; ++i) {
            EXPECT_EQ(store.pages[i].number, firstPage + i);
            for (uint32_t b = 0; b < 256; ++b) {
                ASSERT_EQ(store.pages[i].data[b], FileByte((firstPage + i) * 256 + b, seed))
                    << "page " << i << " byte " << b;
            }
        }
    }

    testing_support::TempFolder temp;
    std::unique_ptr<pty_rig::PtyStation> rig;
    PtyProgrammer* first = nullptr;
    PtyProgrammer* second = nullptr;
};

TEST_F(PtySerialPath, ListNumbersThePortsAndReadsEachProgrammersRecord) {
    const KvzRun run = Kvz({"list"});
    ASSERT_EQ(run.exit, 0) << Describe(run);
    // The record came over the terminal: programmer 2's load shows, 1 is empty.
    EXPECT_NE(run.out.find("01  1-2.1        VB000009               ??????"), std::string::npos)
        << Describe(run);
    EXPECT_NE(run.out.find("02  1-2.2        VB000002         OV10A116SP   blinky"),
              std::string::npos)
        << Describe(run);
    // The heading and two programmers: the other adapter is not one.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 3) << run.out;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_GE(rig->Lines(i).opens.load(), 1u) << i;
        EXPECT_GT(rig->Lines(i).written.load(), 0u) << i;
        // Both lines released at the end: no programmer is left in reset.
        EXPECT_EQ(rig->Lines(i).outputs.load() & (TIOCM_DTR | TIOCM_RTS), 0u) << i;
    }
}

TEST_F(PtySerialPath, LoadEpvAndReadGoThroughTheRealSerialPort) {
    const std::string file = Mot("job.mot", 0xC0, 4, 0x3C);
    KvzRun run = Kvz(
        {"load", file, "--programmer", "2", "--product", "OV10A116SP", "--power", "5", "--yes"});
    ASSERT_EQ(run.exit, 0) << Describe(run);
    const sim::Store loaded = second->Inspect(kStoreOf);
    ExpectPages(loaded, 0xC0, 4, 0x3C);
    EXPECT_EQ(loaded.record.bytes[plink::InfoRecord::kPowerCode], 0x50);
    EXPECT_TRUE(first->Inspect(kStoreOf).pages.empty()) << "the load reached programmer 1";

    run =
        Kvz({"load", file, "--programmer", "VB000009", "--product", "OV10A116SP", "--power", "5"});
    ASSERT_EQ(run.exit, 0) << Describe(run);
    ExpectPages(first->Inspect(kStoreOf), 0xC0, 4, 0x3C);

    run = Kvz({"epv"});
    ASSERT_EQ(run.exit, 0) << Describe(run);
    EXPECT_NE(run.out.find("01  VB000009"), std::string::npos) << Describe(run);
    EXPECT_NE(run.out.find("02  VB000002"), std::string::npos) << Describe(run);
    EXPECT_EQ(TargetOf(*first), testing_support::ExpectedFlash(loaded));
    EXPECT_EQ(TargetOf(*second), testing_support::ExpectedFlash(loaded));

    run = Kvz({"config", "--product", "OV10A116SP", "--power", "5"});
    ASSERT_EQ(run.exit, 0) << Describe(run);
    run = Kvz({"read", "--programmer", "1", "--start", "C000", "--end", "C3FF", "--compare", file});
    EXPECT_EQ(run.exit, 0) << Describe(run);
    // The same read against other data: the bytes read are really compared.
    const std::string other = Mot("other.mot", 0xC0, 4, 0x3D);
    run =
        Kvz({"read", "--programmer", "2", "--start", "C000", "--end", "C3FF", "--compare", other});
    EXPECT_EQ(run.exit, 7) << Describe(run);
}

// The error code comes over the error-request and error lines: the message
// names what the programmer reported.
TEST_F(PtySerialPath, AProgrammersErrorCodeComesOverTheLines) {
    sim::ProgrammerConfig faulty = Config("VB000003");
    ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(faulty, "faults=store-write")));
    PtyProgrammer& third = rig->Plug("ttyUSB2", "1-2.3", faulty);
    ASSERT_EQ(rig->error, "");
    const KvzRun run =
        Kvz({"load", Mot("job.mot", 0xC0, 2, 1), "--programmer", "3", "--product", "OV10A116SP"});
    EXPECT_EQ(run.exit, 1) << Describe(run);
    EXPECT_NE(run.err.find("Can not write to the on-board external flash!"), std::string::npos)
        << Describe(run);
    EXPECT_TRUE(third.Inspect(kStoreOf).pages.empty());
    EXPECT_EQ(rig->Lines(2).late.load(), 0u);
    EXPECT_EQ(rig->Lines(2).lost.load(), 0u);
}

// Another program's lock on the terminal keeps kvz from the programmer.
TEST_F(PtySerialPath, APortLockedByAnotherProgramIsInUse) {
    ASSERT_EQ(::flock(first->slaveFd(), LOCK_EX | LOCK_NB), 0);
    const KvzRun run =
        Kvz({"load", Mot("job.mot", 0xC0, 2, 1), "--programmer", "1", "--product", "OV10A116SP"});
    ::flock(first->slaveFd(), LOCK_UN);
    EXPECT_NE(run.exit, 0) << Describe(run);
    EXPECT_NE(run.err.find("in use by another program"), std::string::npos) << Describe(run);
    EXPECT_TRUE(first->Inspect(kStoreOf).pages.empty());
}

// A programmer pulled out in the middle of a load: the kernel hangs the
// terminal up, and the load fails; nothing is reported as loaded.
TEST_F(PtySerialPath, AProgrammerPulledOutMidLoadFailsTheLoad) {
    second->PullAfter(700);  // within the pages, after the load header
    const KvzRun run =
        Kvz({"load", Mot("job.mot", 0xC0, 4, 1), "--programmer", "2", "--product", "OV10A116SP"});
    EXPECT_EQ(run.exit, 1) << Describe(run);
    EXPECT_EQ(run.err.find("Selected file is loaded"), std::string::npos) << Describe(run);
    // Which message depends on when kvz meets the hang-up: in a write, or after
    // the last page was handed to the terminal.
    EXPECT_TRUE(run.err.find("The programmer was removed during the transfer!") !=
                    std::string::npos ||
                run.err.find("The data store in the programmer is damaged.") != std::string::npos)
        << Describe(run);
    // The firmware cleared its store for the load, which never finished.
    EXPECT_LT(second->Inspect(kStoreOf).pages.size(), 4u);
}

}  // namespace
