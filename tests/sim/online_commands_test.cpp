// The virtual programmer's 'P' and 'E' at the byte level.
#include <gtest/gtest.h>

#include "link/commands.h"
#include "link/crc16.h"
#include "support/loaded_store.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::SimBench;

class OnlineCommandsTest : public testing::Test {
protected:
    OnlineCommandsTest() {
        bench.Set(1, "target_power=5");
        handle = bench.Open(0);
        EXPECT_TRUE(plink::ConnectTarget(bench.link, handle));
    }
    bool Write(std::vector<uint8_t> bytes) {
        return plink::WriteBytes(bench.link, handle, bytes.data(),
                                 static_cast<uint32_t>(bytes.size()));
    }
    // The load header for `pages` pages, with its CRC word.
    void SendHeader(uint16_t pages) {
        std::vector<uint8_t> header = {'2',
                                       '6',
                                       '1',
                                       '2',
                                       '1',
                                       '5',
                                       '0',
                                       '8',
                                       '3',
                                       '0',
                                       '0',
                                       '0',
                                       0x10,
                                       0,
                                       0,
                                       0,
                                       static_cast<uint8_t>(pages),
                                       0};
        const uint16_t crc = plink::CalcCrc16(header.data(), header.size());
        ASSERT_TRUE(Write({static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}));
        ASSERT_TRUE(Write(header));
    }
    std::vector<uint8_t> Packet(uint16_t page, uint8_t fill, bool goodCrc = true) {
        std::vector<uint8_t> packet(plink::kPagePacketSize, fill);
        packet[2] = static_cast<uint8_t>(page);
        packet[3] = static_cast<uint8_t>(page >> 8);
        const uint16_t crc =
            plink::CalcCrc16(packet.data() + 2, packet.size() - 2) ^ (goodCrc ? 0 : 1);
        packet[0] = static_cast<uint8_t>(crc);
        packet[1] = static_cast<uint8_t>(crc >> 8);
        return packet;
    }
    // Ready, no error, status: what the console reads after each exchange.
    int Answer() {
        if (!plink::WaitModemStatus(bench.link, handle, plink::kBusyBit, 100)) return -2;
        if (plink::ErrorPending(bench.link, handle)) return -1;
        uint8_t status = 0;
        return plink::ReadStatusByte(bench.link, handle, status) == plink::StatusResult::ReadFailed
                   ? -3
                   : status;
    }
    void Reset() { EXPECT_TRUE(plink::ResetProgrammer(bench.link, handle, false)); }
    std::string Target() { return testing_support::TargetFile(bench.station, 1); }

    SimBench bench{1};
    plink::BridgeHandle handle;
};

TEST_F(OnlineCommandsTest, PProgramsTheTargetPageByPage) {
    ASSERT_TRUE(plink::SendProgramCommand(bench.link, handle));
    SendHeader(2);
    EXPECT_EQ(Answer(), 0);
    ASSERT_TRUE(Write(Packet(0xC0, 0x12)));
    ASSERT_TRUE(Write(Packet(0xC1, 0x34)));
    ASSERT_TRUE(Write({plink::kCmdEndOfData}));
    EXPECT_EQ(Answer(), 0);
    const std::string flash = Target();
    ASSERT_EQ(flash.size(), 0xC2u * 256);
    EXPECT_EQ(flash.substr(0xC000, 256), std::string(256, '\x12'));
    EXPECT_EQ(flash.substr(0xC100, 256), std::string(256, '\x34'));
    EXPECT_EQ(flash.substr(0, 0xC000), std::string(0xC000, '\xFF'));
}

// OV10A116SP has its user ROM at C000 to FFFF and no data flash: a page packet
// for any other page is refused with 0x70, whether the page lies just below, in
// another product's data flash or past the top, and nothing of it is programmed.
// The page before it stays programmed, and after a reset a page inside programs.
TEST_F(OnlineCommandsTest, APageOutsideTheTargetsMemoryIsRefusedWith0x70) {
    for (const int outside : {0xBF, 0x24, 0x100, 0xFFFF}) {
        SCOPED_TRACE(outside);
        ASSERT_TRUE(plink::SendProgramCommand(bench.link, handle));
        SendHeader(2);
        EXPECT_EQ(Answer(), 0);
        ASSERT_TRUE(Write(Packet(0xFF, 0x5A)));
        ASSERT_TRUE(Write(Packet(static_cast<uint16_t>(outside), 0x00)));
        EXPECT_EQ(Answer(), -1);
        EXPECT_EQ(plink::ReadPendingError(*bench.bridge, handle), std::optional<uint8_t>(0x70));
        Reset();
        EXPECT_TRUE(plink::ConnectTarget(bench.link, handle));
        const std::string flash = Target();
        ASSERT_EQ(flash.size(), 0x10000u);
        EXPECT_EQ(flash.find_first_not_of('\xFF'), 0xFF00u);
        EXPECT_EQ(flash.substr(0xFF00), std::string(256, '\x5A'));
    }
    // What the console shows for it.
    ASSERT_TRUE(plink::SendProgramCommand(bench.link, handle));
    SendHeader(1);
    EXPECT_EQ(Answer(), 0);
    ASSERT_TRUE(Write(Packet(0xBF, 0x00)));
    EXPECT_EQ(Answer(), -1);
    bench.op.ExpectError("No target is connected!");
    (void)plink::FetchProgrammerError(bench.link, handle);
    EXPECT_TRUE(plink::ConnectTarget(bench.link, handle));
    ASSERT_TRUE(plink::SendProgramCommand(bench.link, handle));
    SendHeader(1);
    EXPECT_EQ(Answer(), 0);
    ASSERT_TRUE(Write(Packet(0xC0, 0x77)));
    ASSERT_TRUE(Write({plink::kCmdEndOfData}));
    EXPECT_EQ(Answer(), 0);
    EXPECT_EQ(Target().substr(0xC000, 256), std::string(256, '\x77'));
}

// A page with a wrong CRC is answered with 0x12 and never reaches the target.
TEST_F(OnlineCommandsTest, APageWithABadCrcLeavesTheTargetAsItWas) {
    ASSERT_TRUE(plink::SendProgramCommand(bench.link, handle));
    SendHeader(2);
    EXPECT_EQ(Answer(), 0);
    ASSERT_TRUE(Write(Packet(0xC0, 0x12)));
    ASSERT_TRUE(Write(Packet(0xC1, 0x34, false)));
    EXPECT_EQ(Answer(), -1);
    bench.op.ExpectError("Verify error of communication between PC and the programmer!");
    (void)plink::FetchProgrammerError(bench.link, handle);
    const std::string flash = Target();
    ASSERT_EQ(flash.size(), 0xC1u * 256);
    EXPECT_EQ(flash.substr(0xC000, 256), std::string(256, '\x12'));
}

// Flash cells only go from 1 to 0: programming over data that was not erased
// fails the page's verify (0x13); after 'E' the same page programs.
TEST_F(OnlineCommandsTest, ProgrammingNeedsAnErasedBlock) {
    for (int fill : {0x0F, 0xF0}) {
        ASSERT_TRUE(plink::SendProgramCommand(bench.link, handle));
        SendHeader(1);
        EXPECT_EQ(Answer(), 0);
        ASSERT_TRUE(Write(Packet(0xE0, static_cast<uint8_t>(fill))));
        if (fill == 0x0F) {
            ASSERT_TRUE(Write({plink::kCmdEndOfData}));
            EXPECT_EQ(Answer(), 0);
        } else {
            EXPECT_EQ(Answer(), -1);
            bench.op.ExpectError("Program the target with verify error!");
            (void)plink::FetchProgrammerError(bench.link, handle);
            EXPECT_TRUE(plink::ConnectTarget(bench.link, handle));
        }
    }
    EXPECT_EQ(Target().substr(0xE000, 256), std::string(256, '\x00'));  // 0F AND F0
    ASSERT_TRUE(plink::SendEraseCommand(bench.link, handle, 0xE0));
    EXPECT_EQ(Answer(), 0);
    EXPECT_EQ(Target().substr(0xE000, 256), std::string(256, '\xFF'));
}

// 'E' with a page number where no block of the product starts, and 'E' without
// a connect, are errors; the busy time grows with the block's size.
TEST_F(OnlineCommandsTest, EraseAnswersPerBlock) {
    uint8_t status = 0;
    const auto start = bench.clock.Now();
    ASSERT_TRUE(plink::SendEraseCommand(bench.link, handle, 0xC0));  // 8K
    plink::EraseAnswer answer = plink::EraseAnswer::Busy;
    for (int polls = 0; answer == plink::EraseAnswer::Busy; ++polls) {
        ASSERT_LT(polls, 100'000) << "the 8K erase never ended";
        answer = plink::PollEraseAnswer(bench.link, handle, status);
    }
    ASSERT_EQ(answer, plink::EraseAnswer::Erased);
    const auto big = bench.clock.Now() - start;
    const auto middle = bench.clock.Now();
    ASSERT_TRUE(plink::SendEraseCommand(bench.link, handle, 0xF0));  // 4K
    EXPECT_EQ(Answer(), 0);
    EXPECT_GT(big, bench.clock.Now() - middle);

    ASSERT_TRUE(plink::SendEraseCommand(bench.link, handle, 0xC1));
    EXPECT_EQ(plink::PollEraseAnswer(bench.link, handle, status), plink::EraseAnswer::ErrorPending);
    bench.op.ExpectError("Can not erase the target!");
    (void)plink::FetchProgrammerError(bench.link, handle);

    ASSERT_TRUE(plink::SendEraseCommand(bench.link, handle, 0xF0));  // after a reset: not connected
    EXPECT_EQ(Answer(), -1);
    bench.op.ExpectError("No target is connected!");
    (void)plink::FetchProgrammerError(bench.link, handle);
}

}  // namespace
