#include <gtest/gtest.h>

#include "link/commands.h"
#include "link/epv.h"
#include "sim/virtual_programmer.h"
#include "support/loaded_store.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::SimBench;

double Ms(base::Duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Heard {
    base::Duration at;  // since 'S'
    uint8_t byte;
};

class SimEpvTest : public testing::Test {
protected:
    // Sends 'L' 0x02 'S', then reads what arrives every 10 ms for `span`.
    std::vector<Heard> Run(base::Duration span) {
        EXPECT_TRUE(plink::StartEpv(bench.link, handle));
        const auto start = bench.clock.Now();
        std::vector<Heard> heard;
        while (bench.clock.Now() - start < span) {
            bench.clock.Advance(std::chrono::milliseconds(10));
            uint32_t waiting = 0, status = 0;
            bench.bridge->BridgeCheckRxQueue(handle, waiting, status);
            std::vector<uint8_t> bytes(waiting);
            uint32_t got = 0;
            if (waiting) bench.bridge->BridgeRead(handle, bytes.data(), waiting, got);
            for (uint32_t i = 0; i < got; ++i)
                heard.push_back({bench.clock.Now() - start, bytes[i]});
        }
        return heard;
    }
    uint8_t Modem() {
        uint8_t status = 0;
        bench.bridge->BridgeGetModemStatus(handle, status);
        return status;
    }

    SimBench bench{1};
    sim::Store store = [this] {
        auto s = testing_support::LoadedStore({0x10, 0x11, 0x40, 0xFF});
        testing_support::PutStore(bench.station, 1, s);
        return s;
    }();
    plink::BridgeHandle handle;
};

TEST_F(SimEpvTest, ErasesProgramsAndVerifiesAtItsPace) {
    bench.Set(1, "target_power=5");
    const base::Status written =
        sim::WriteFileAtomically(bench.station.PathOf(1, "target"), std::string(0x5000, '\x00'));
    ASSERT_TRUE(written) << written.error().Message();
    handle = bench.Open(0);

    const auto heard = Run(std::chrono::seconds(1));
    ASSERT_GE(heard.size(), 3u);
    // 'erasing' once connected (50 ms), percentages from the end of the erase (400 ms), 100 last.
    EXPECT_EQ(heard.front().byte, plink::kEpvErasing);
    EXPECT_NEAR(Ms(heard.front().at), 60, 10);
    EXPECT_EQ(heard[1].byte, 0);
    EXPECT_NEAR(Ms(heard[1].at), 460, 10);
    EXPECT_EQ(heard.back().byte, plink::kEpvDone);
    EXPECT_NEAR(Ms(heard.back().at), 460 + 4 * 15, 10);
    for (size_t i = 2; i + 1 < heard.size(); ++i) {
        EXPECT_GT(heard[i].byte, heard[i - 1].byte);
        EXPECT_LT(heard[i].byte, 100);
    }
    EXPECT_EQ(Modem() & (plink::kBusyBit | plink::kErrorBit), plink::kErrorBit);  // ready, no error
    // The old contents are erased: only the image remains, FF around it.
    EXPECT_EQ(testing_support::TargetFile(bench.station, 1), testing_support::ExpectedFlash(store));
}

TEST_F(SimEpvTest, ResetStopsTheRunAndKeepsWhatWasProgrammed) {
    handle = bench.Open(0);
    const auto heard = Run(std::chrono::milliseconds(470));  // the first page is in
    ASSERT_FALSE(heard.empty());
    // Kept as it is programmed: a program killed now leaves this page on the target.
    const std::string midRun = testing_support::TargetFile(bench.station, 1);
    ASSERT_EQ(midRun.size(), 0x1100u);
    EXPECT_EQ(midRun.substr(0x1000), testing_support::ExpectedFlash(store).substr(0x1000, 0x100));
    ASSERT_TRUE(plink::ResetProgrammer(bench.link, handle, false));
    EXPECT_EQ(testing_support::TargetFile(bench.station, 1), midRun);
    bench.clock.Advance(std::chrono::seconds(2));
    uint32_t waiting = 0, status = 0;
    bench.bridge->BridgeCheckRxQueue(handle, waiting, status);
    EXPECT_EQ(waiting, 0u);
}

TEST_F(SimEpvTest, ProgrammerWithoutAnImageReportsAnError) {
    testing_support::PutStore(bench.station, 1, sim::Store{});
    handle = bench.Open(0);
    EXPECT_TRUE(Run(std::chrono::seconds(1)).empty());
    EXPECT_EQ(Modem() & plink::kErrorBit, 0);
    bench.op.ExpectError("Unknown error!");
    EXPECT_TRUE(plink::FetchProgrammerError(bench.link, handle));
}

TEST_F(SimEpvTest, GarbageProgressMeansNothing) {
    bench.Set(1, "faults=garbage");
    handle = bench.Open(0);
    const auto heard = Run(std::chrono::seconds(1));
    ASSERT_GE(heard.size(), 3u) << "the run sends a byte at each step";
    for (const Heard& h : heard) {
        EXPECT_GT(h.byte, plink::kEpvErasing);
    }
}

// Pages from 0x100 on come back from the station folder with both bytes of
// their number, and are programmed at their own address.
TEST_F(SimEpvTest, PagesAboveFfAreProgrammedAtTheirAddress) {
    const sim::Store high = testing_support::LoadedStore({0x00C0, 0x0123, 0x0201});
    testing_support::PutStore(bench.station, 1, high);
    handle = bench.Open(0);
    const auto heard = Run(std::chrono::seconds(1));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().byte, plink::kEpvDone);
    const std::string flash = testing_support::TargetFile(bench.station, 1);
    ASSERT_EQ(flash.size(), 0x20200u);
    EXPECT_EQ(flash, testing_support::ExpectedFlash(high));
}

// The verify reads back every byte of every page: a bad first byte of the
// first page and a bad last byte of the last page are both found.
TEST_F(SimEpvTest, VerifyFindsABadByteAnywhere) {
    for (const char* fault : {"faults=target-verify", "faults=target-verify-last"}) {
        SCOPED_TRACE(fault);
        bench.Set(1, fault);
        handle = bench.Open(0);
        const auto heard = Run(std::chrono::seconds(1));
        ASSERT_FALSE(heard.empty());
        EXPECT_NE(heard.back().byte, plink::kEpvDone);
        EXPECT_EQ(Modem() & plink::kErrorBit, 0);  // an error code is pending
        bench.op.ExpectError("Program the target with verify error!");
        EXPECT_TRUE(plink::FetchProgrammerError(bench.link, handle));
        EXPECT_TRUE(bench.op.AllSeen());
        bench.bridge->BridgeClose(handle);
    }
}

}  // namespace
