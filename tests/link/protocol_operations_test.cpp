// The protocol operations above the bytes, against the simulated programmer on
// the virtual clock: the bridge calls they make, in order, and what they report.
#include <gtest/gtest.h>

#include <cstdio>

#include "link/epv.h"
#include "link/load_transfer.h"
#include "link/programmer_errors.h"
#include "sim/virtual_programmer.h"
#include "support/loaded_store.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"

namespace {

using testing_support::SimBench;

// The lines of the trace that move bytes or lines, without the status polls.
std::vector<std::string> Wire(const SimBench& bench) {
    std::vector<std::string> wire;
    for (const auto& line : bench.Trace()) {
        // Polls are dropped because their number follows the clock. Everything else stays, line
        // changes included, so comparing the whole list also proves that no extra call was made.
        if (line.find("BridgeGetModemStatus") == std::string::npos) wire.push_back(line);
    }
    return wire;
}

std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        // Room for a space, two digits and the terminator. The space is put before every byte but
        // the first, as in the trace: 0x34, 0x12 gives "34 12", and a count of 0 gives an empty
        // string.
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02X", i ? " " : "", bytes[i]);
        text += byte;
    }
    return text;
}

TEST(ProgrammerErrors, EachCodeHasItsTexts) {
    struct Case {
        uint8_t code;
        const char* message;
        const char* status;
        const char* result;
        const char* log;
    };
    // Code 0x00 reads two ways: as a message it is an unknown error, while its status, result and
    // log texts report a completed run. Callers must therefore pick the text that fits their
    // situation.
    const Case cases[] = {
        {0x00, "Unknown error!", "E.P.V is successfully completed.", "Successful end",
         "Successfully completed."},
        {0x12, "Verify error of communication between PC and the programmer!",
         "Break due to communication!", "CRC code verify error",
         "Verify error of communication between PC and the programmer!"},
        {0x32, "No target is connected!", "Break during connecting!", "No target detected",
         "No target is connected!"},
        // Lost during the run, it reads as never found.
        {0x70, "No target is connected!", "Break during connecting!", "No target detected",
         "No target is connected!"},
        {0x60, "Program to the target end with error!", "Break during programming", "Program error",
         "Program to the target end with error!"},
        {0x80, "Target power is short cut!", "Break due to the deadly error!",
         "Target power is short cut", "Target power is short cut!"},
        // Codes the console does not know, the empty store's among them.
        {0x90, "Unknown error!", "Break due to clicking cancel!", "Cancel", "Unknown error!"},
        {0xFF, "Unknown error!", "Break due to clicking cancel!", "Cancel", "Unknown error!"},
    };
    for (const Case& c : cases) {
        // The cast to int matters: a uint8_t would be streamed as a character, not as a hex
        // number.
        SCOPED_TRACE(testing::Message() << std::hex << int(c.code));
        const plink::ProgrammerErrorTexts& texts = plink::TextsOf(c.code);
        EXPECT_STREQ(texts.message, c.message);
        EXPECT_STREQ(texts.status, c.status);
        EXPECT_STREQ(texts.result, c.result);
        EXPECT_STREQ(texts.log, c.log);
    }
}

TEST(ResetLine, HoldsTheProgrammerUntilReleased) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    bench.ClearTrace();
    EXPECT_EQ(plink::HoldInReset(*bench.bridge, handle), plink::kBridgeSuccess);
    // A whole second passes with the line held and the programmer still reads busy, so it is the
    // line and not the boot time that keeps it there. After the release, the normal reset wait is
    // enough for it to become ready.
    bench.clock.Advance(std::chrono::seconds(1));
    EXPECT_FALSE(plink::WaitModemStatus(bench.link, handle, plink::kBusyBit, 3));
    EXPECT_EQ(plink::ReleaseLines(*bench.bridge, handle), plink::kBridgeSuccess);
    EXPECT_TRUE(plink::WaitModemStatus(bench.link, handle, plink::kBusyBit, plink::kResetPolls));
    const std::vector<std::string> expected = {
        "0 BridgeSetFlowControl 0 0 1 0 0 0 => 0",
        "0 BridgeSetFlowControl 0 0 0 0 0 0 => 0",
    };
    EXPECT_EQ(Wire(bench), expected);
}

TEST(ReadPendingError, FlushesRequestsAndReadsOneByte) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    bench.Set(1, "target=");
    bench.state.PowerSetting = 0x50;
    bench.op.ExpectError("No target is connected!");
    // ConnectTarget fetches the code itself and resets the programmer, so nothing is left pending
    // after it. That is why the connect is repeated below with raw bytes.
    ASSERT_FALSE(plink::ConnectTarget(bench.link, handle));  // fetches and resets

    // Once more, by hand: connect to no target leaves 0x32 pending.
    ASSERT_TRUE(plink::WriteBytes(bench.link, handle, {plink::kCmdConnect, '1', 0x50}));
    // The error bit is looked at once the programmer is ready again, when the outcome of the
    // connect is known.
    ASSERT_TRUE(plink::WaitModemStatus(bench.link, handle, plink::kBusyBit, plink::kConnectPolls));
    ASSERT_TRUE(plink::ErrorPending(bench.link, handle));
    bench.ClearTrace();
    EXPECT_EQ(plink::ReadPendingError(*bench.bridge, handle),
              plink::CodeOf(plink::ProgrammerError::NoTarget));
    // The order matters: flushing before the request removes stale bytes that could be taken for
    // the code, while flushing after it could throw away the answer. The byte read, 32, is the
    // code for no target.
    const std::vector<std::string> expected = {
        "0 BridgeFlushBuffers 1 1 => 0",
        "0 BridgeSetFlowControl 0 1 0 0 0 0 => 0",
        "0 BridgeRead 1 => 0 [1] 32",
    };
    EXPECT_EQ(Wire(bench), expected);
}

TEST(ReadPendingError, NoByteIsNoCode) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    bench.Set(1, "faults=error-unreadable");
    // An empty optional keeps a missing code apart from 0x00, whose status text reports success.
    // Both causes end the same way: a byte that can't be read, and a programmer that is gone.
    EXPECT_FALSE(plink::ReadPendingError(*bench.bridge, handle).has_value());
    bench.Set(1, "plugged=0");
    EXPECT_FALSE(plink::ReadPendingError(*bench.bridge, handle).has_value());
}

// A status read that fails leaves no bit set: an unplugged programmer reads as
// ready, and as holding an error code.
TEST(WaitModemStatus, AFailedStatusReadReadsAsEveryBitLow) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    bench.Set(1, "plugged=0");
    bench.ClearTrace();
    // Both waits are for a low bit, and a failed read counts as low, so the first of the five
    // permitted polls ends each of them. A true result is thus no proof that the programmer is
    // still there.
    EXPECT_TRUE(plink::WaitModemStatus(bench.link, handle, plink::kBusyBit, 5));
    EXPECT_TRUE(plink::WaitModemStatus(bench.link, handle, plink::kErrorBit, 5));
    EXPECT_EQ(bench.Count("BridgeGetModemStatus"), 2);  // each the first poll
    // Neither of the two reads carries the success result, which shows that the answers above came
    // from failed calls.
    EXPECT_EQ(bench.Count("BridgeGetModemStatus => 0"), 0);
}

// Fixture for the E.P.V tests: SetUp puts a loaded store and a powered target on the bench but
// leaves the handle closed. Each test opens it, so a test can change the target beforehand.
class EpvOperationsTest : public testing::Test {
protected:
    void SetUp() override {
        testing_support::PutStore(bench.station, 1, testing_support::LoadedStore({0x10, 0x11}));
        bench.Set(1, "target_power=5");
    }
    // Looks every 10 ms until something other than NothingYet comes.
    plink::EpvProgress NextLook() {
        // The clock moves before each look, since the simulated programmer gets no further without
        // it. The 200 steps make up at least 2 s of virtual time; after that an empty result is
        // returned, so a run that hangs can't block the test.
        for (int i = 0; i < 200; ++i) {
            bench.clock.Advance(std::chrono::milliseconds(10));
            const plink::EpvProgress look = plink::PollEpvProgress(bench.link, handle);
            if (look.poll != plink::EpvPoll::NothingYet) return look;
        }
        return {};
    }

    SimBench bench{1};
    plink::BridgeHandle handle;
};

TEST_F(EpvOperationsTest, StartTakesTheLinkThenSendsS) {
    handle = bench.Open(0);
    bench.ClearTrace();
    ASSERT_TRUE(plink::StartEpv(bench.link, handle));
    // Taking the link is a single write of both bytes here, unlike the connect sequence, which
    // sends 4C and 02 separately.
    const std::vector<std::string> expected = {"0 BridgeWrite 4C 02 => 0", "0 BridgeWrite 53 => 0"};
    EXPECT_EQ(Wire(bench), expected);
}

TEST_F(EpvOperationsTest, LooksGiveErasingThenPercentagesThenDone) {
    handle = bench.Open(0);
    ASSERT_TRUE(plink::StartEpv(bench.link, handle));
    // Busy right after 'S': the look stops after the two ready polls.
    bench.ClearTrace();
    EXPECT_EQ(plink::PollEpvProgress(bench.link, handle).poll, plink::EpvPoll::NothingYet);
    EXPECT_EQ(bench.Count("BridgeGetModemStatus"), plink::kEpvReadyPolls);
    // The receive queue is not asked about until the programmer has shown itself ready.
    EXPECT_EQ(bench.Count("BridgeCheckRxQueue"), 0);

    EXPECT_EQ(NextLook().poll, plink::EpvPoll::Erasing);
    // Starting below zero lets a first report of 0 percent pass the strict comparison.
    int last = -1;
    for (plink::EpvProgress look = NextLook(); !look.Done(); look = NextLook()) {
        // An assert and not an expect: an error or an unexpected answer leaves the test here,
        // where the loop would otherwise go on looking for an end that may not come.
        ASSERT_EQ(look.poll, plink::EpvPoll::Percent);
        EXPECT_GT(look.percent, last);
        last = look.percent;
    }
    // Still -1 if the run went from erasing straight to done, so this demands at least one
    // percentage.
    EXPECT_GE(last, 0);
    // Ready with nothing waiting: a look checks the queue and reads nothing.
    bench.ClearTrace();
    EXPECT_EQ(plink::PollEpvProgress(bench.link, handle).poll, plink::EpvPoll::NothingYet);
    EXPECT_EQ(bench.Count("BridgeCheckRxQueue"), 1);
    EXPECT_EQ(bench.Count("BridgeRead"), 0);
}

TEST_F(EpvOperationsTest, ManyBytesAtOnceCountOnlyTheLast) {
    handle = bench.Open(0);
    ASSERT_TRUE(plink::StartEpv(bench.link, handle));
    // Long enough for the run to finish, so its erase, percentage and end reports are all waiting
    // together. The look takes them in one read and judges by the last, which makes it done; the
    // earlier ones are not reported.
    bench.clock.Advance(std::chrono::seconds(5));  // the whole run, unlooked at
    bench.ClearTrace();
    const plink::EpvProgress look = plink::PollEpvProgress(bench.link, handle);
    EXPECT_TRUE(look.Done());
    EXPECT_EQ(bench.Count("BridgeRead"), 1);
}

TEST_F(EpvOperationsTest, AnErrorIsPendingAndItsCodeReadable) {
    // The target is removed before the run starts, so the first thing NextLook brings is the
    // error, with no erasing before it. The look itself doesn't fetch the code: it stays pending
    // for ReadPendingError.
    bench.Set(1, "target=");
    handle = bench.Open(0);
    ASSERT_TRUE(plink::StartEpv(bench.link, handle));
    EXPECT_EQ(NextLook().poll, plink::EpvPoll::ErrorPending);
    EXPECT_EQ(plink::ReadPendingError(*bench.bridge, handle),
              plink::CodeOf(plink::ProgrammerError::NoTarget));
}

// Pulled out during the run: the failed status reads as ready and as an error
// pending, so the run fetches a code that does not come.
TEST_F(EpvOperationsTest, AnUnpluggedProgrammerLooksLikeAPendingError) {
    handle = bench.Open(0);
    ASSERT_TRUE(plink::StartEpv(bench.link, handle));
    // The same wait leads to a finished run when the programmer stays plugged in. Here the failed
    // status decides first, so the result is a pending error and not done.
    bench.clock.Advance(std::chrono::seconds(5));
    bench.Set(1, "plugged=0");
    EXPECT_EQ(plink::PollEpvProgress(bench.link, handle).poll, plink::EpvPoll::ErrorPending);
}

class LoadTransferTest : public testing::Test {
protected:
    void SetUp() override {
        handle = bench.Open(0);
        bench.state.ProgrammerInfo.bytes.fill(0x20);
        // The load header is sent after a settings block with kCmdStoreData, so this has to
        // succeed first. A failed assert in SetUp keeps the test body from running.
        ASSERT_TRUE(plink::SendSettingsBlock(bench.link, handle, plink::kCmdStoreData));
        header.fill(0x31);
        // The page count is a word with its low byte first: 1, 0 announces one page, which is what
        // the storing test sends.
        header[plink::InfoRecord::kHeaderPageCount] = 1;
        header[plink::InfoRecord::kHeaderPageCount + 1] = 0;
    }

    SimBench bench{1};
    plink::BridgeHandle handle;
    std::array<uint8_t, plink::InfoRecord::kLoadHeaderSize> header{};
};

TEST_F(LoadTransferTest, HeaderThenOnePagePacketAreStored) {
    bench.ClearTrace();
    ASSERT_EQ(plink::SendLoadHeader(bench.link, handle, header), plink::HeaderAnswer::Accepted);
    // The CRC word as the programmer's firmware computes it, low byte first.
    const uint16_t crc = sim::FirmwareCrc16(header.data(), header.size());
    // Split by hand, independently of the link code, so a swapped byte order there can't cancel
    // itself out.
    const uint8_t word[] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
    const std::vector<std::string> expected = {
        "0 BridgeWrite " + Hex(word, 2) + " => 0",
        "0 BridgeWrite " + Hex(header.data(), header.size()) + " => 0",
        "0 BridgeRead 1 => 0 [1] 00",
    };
    EXPECT_EQ(Wire(bench), expected);

    std::array<uint8_t, plink::kPageNumberSize + plink::kPageBytes> page{};
    // The page number leads the data, low byte first: 34 12 is page 0x1234.
    page[0] = 0x34;
    page[1] = 0x12;
    // The pattern runs 5A, 5B, 58 and so on, so data that was shifted or sent in another order
    // would not match.
    for (size_t i = 0; i < plink::kPageBytes; ++i) page[2 + i] = static_cast<uint8_t>(i ^ 0x5A);
    plink::PagePacket packet{};
    bench.ClearTrace();
    ASSERT_TRUE(plink::SendPagePacket(bench.link, handle, packet, page));
    const uint16_t pageCrc = sim::FirmwareCrc16(page.data(), page.size());
    // SendPagePacket builds the packet in the caller's buffer: two CRC bytes, the page number,
    // then the data. The CRC covers the number as well, so a damaged page number is caught too.
    EXPECT_EQ(packet[0], static_cast<uint8_t>(pageCrc));
    EXPECT_EQ(packet[1], static_cast<uint8_t>(pageCrc >> 8));
    EXPECT_TRUE(std::equal(page.begin(), page.end(), packet.begin() + 2));
    // One write and no read: unlike the header, a page is not answered by a status byte at this
    // point.
    EXPECT_EQ(Wire(bench), std::vector<std::string>{"0 BridgeWrite " +
                                                    Hex(packet.data(), packet.size()) + " => 0"});

    // 'H' ends the load; the programmer stores the page under its number.
    ASSERT_TRUE(plink::WriteBytes(bench.link, handle, {plink::kCmdEndOfData}));
    ASSERT_TRUE(plink::WaitModemStatus(bench.link, handle, plink::kBusyBit, 100));
    uint8_t status = 0xFF;
    EXPECT_EQ(plink::ReadStatusByte(bench.link, handle, status), plink::StatusResult::Accepted);
    // The store is loaded from the station's file, so the checks look at what the programmer kept
    // and not at what was sent.
    sim::Store store;
    ASSERT_TRUE(
        testing_support::Succeeded(sim::LoadStore(bench.station.PathOf(1, "store")), store));
    ASSERT_EQ(store.pages.size(), 1u);
    EXPECT_EQ(store.pages[0].number, 0x1234);
    // The offset of 2 skips the page number, which the store keeps in a field of its own.
    EXPECT_TRUE(
        std::equal(store.pages[0].data.begin(), store.pages[0].data.end(), page.begin() + 2));
}

TEST_F(LoadTransferTest, HeaderAnswers) {
    struct Case {
        const char* faults;
        plink::HeaderAnswer answer;
    };
    // The four ways a header can fail are kept apart: an error signalled by the programmer, a
    // status byte that refuses, a programmer that stays busy through the wait, and one that gets
    // ready but delivers no byte.
    const Case cases[] = {
        {"faults=crc-error", plink::HeaderAnswer::ErrorPending},
        {"faults=bad-status", plink::HeaderAnswer::Refused},
        {"faults=stuck-busy", plink::HeaderAnswer::NoAnswer},
        {"faults=silent", plink::HeaderAnswer::ReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        // A bench of its own for each fault, so that no row inherits the state of the one before.
        // From the fixture the loop uses just the header.
        SimBench fresh(1);
        auto h = fresh.Open(0);
        fresh.state.ProgrammerInfo.bytes.fill(0x20);
        // The settings block is refused by some of the faults: set them after it.
        ASSERT_TRUE(plink::SendSettingsBlock(fresh.link, h, plink::kCmdStoreData));
        fresh.Set(1, c.faults);
        EXPECT_EQ(plink::SendLoadHeader(fresh.link, h, header), c.answer);
    }
}

}  // namespace
