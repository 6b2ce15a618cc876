// The 'R' exchange against the simulated programmer: the bytes on the wire, the
// page handed out only after its CRC matched, and the cost of the error check.
#include "link/page_read.h"

#include <gtest/gtest.h>

#include <fstream>

#include "link/commands.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::SimBench;

class PageReadTest : public testing::Test {
protected:
    // A target whose page 0x0F0 holds 0, 1, 2, ...; connected as "&Read" leaves it.
    void Connect(const std::string& faults = "") {
        std::string flash(0xF100, '\xFF');
        for (int i = 0; i < 256; ++i) flash[0xF000 + i] = static_cast<char>(i);
        std::ofstream(bench.station.PathOf(1, "target"), std::ios::binary) << flash;
        if (!faults.empty()) bench.Set(1, "faults=" + faults);
        handle = bench.Open(0);
        bench.state.SelectedProduct = "OV10A116SP  ";
        bench.state.PowerSetting = 0x50;
        ASSERT_TRUE(plink::ConnectTarget(bench.link, handle));
        bench.ClearTrace();
    }
    SimBench bench{1};
    plink::BridgeHandle handle;
};

TEST_F(PageReadTest, CommandThenPageNumberThenCheckedReply) {
    Connect();
    plink::PageBytes page{};
    ASSERT_EQ(plink::ReadTargetPage(bench.link, handle, 0x00F0, page), plink::PageReadResult::Read);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(page[i], i);
    const auto trace = bench.Trace();
    ASSERT_GE(trace.size(), 5u);
    EXPECT_EQ(trace[0], "0 BridgeWrite 52 => 0");
    EXPECT_EQ(trace[1], "0 BridgeWrite F0 00 => 0");
    EXPECT_EQ(trace[trace.size() - 2].substr(0, 18), "0 BridgeRead 2 => ");
    EXPECT_EQ(trace.back().substr(0, 20), "0 BridgeRead 256 => ");
    // Ready at the first poll, then the error check's two polls with one pause
    // between them: a page costs one pause, not two.
    EXPECT_EQ(bench.Count("BridgeGetModemStatus"), 3);

    plink::PageBytes blank{};
    ASSERT_EQ(plink::ReadTargetPage(bench.link, handle, 0x0200, blank),
              plink::PageReadResult::Read);
    for (uint8_t b : blank) ASSERT_EQ(b, 0xFF);  // past the target's file: erased
}

TEST_F(PageReadTest, ErrorCheckPausesOnlyBetweenItsPolls) {
    Connect();
    const auto before = bench.clock.Now();
    EXPECT_FALSE(plink::ErrorPending(bench.link, handle));
    EXPECT_EQ(bench.clock.Now() - before, plink::kPause);
}

TEST_F(PageReadTest, WrongCrcLeavesThePageUntouched) {
    Connect("read-crc-once");
    plink::PageBytes page;
    page.fill(0xAB);
    bench.op.ExpectError("CRC code check error!");
    EXPECT_EQ(plink::ReadTargetPage(bench.link, handle, 0x00F0, page),
              plink::PageReadResult::CrcMismatch);
    for (uint8_t b : page) ASSERT_EQ(b, 0xAB);
    EXPECT_EQ(plink::ReadTargetPage(bench.link, handle, 0x00F0, page), plink::PageReadResult::Read);
    EXPECT_EQ(page[5], 5);
}

TEST_F(PageReadTest, ReplyCutShortIsNeverTakenForAPage) {
    Connect("read-short");
    plink::PageBytes page;
    page.fill(0xAB);
    bench.op.ExpectError("CRC code check error!");
    EXPECT_EQ(plink::ReadTargetPage(bench.link, handle, 0x00F0, page),
              plink::PageReadResult::CrcMismatch);
    for (uint8_t b : page) ASSERT_EQ(b, 0xAB);
}

TEST_F(PageReadTest, ProgrammerErrorIsFetchedAndShown) {
    Connect("read-error");
    plink::PageBytes page{};
    ASSERT_EQ(plink::ReadTargetPage(bench.link, handle, 0x00F0, page), plink::PageReadResult::Read);
    bench.op.ExpectError("No target is connected!");
    EXPECT_EQ(plink::ReadTargetPage(bench.link, handle, 0x00F1, page),
              plink::PageReadResult::ProgrammerError);
}

}  // namespace
