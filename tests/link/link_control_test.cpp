// The link functions against the simulated programmer, on the virtual clock: the
// exact messages, the poll limits and the bytes on the wire.
#include <gtest/gtest.h>

#include "link/commands.h"
#include "link/crc16.h"
#include "link/link_control.h"
#include "support/sim_fixture.h"

namespace {

using testing_support::SimBench;

// With a limit of 0 the answer is false before a single status read, so a caller can't mistake no
// tries for a ready line. ClearTrace comes after Open because opening makes bridge calls of its
// own that would fill the trace.
TEST(WaitModemStatus, ZeroTriesReadsNothing) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    bench.ClearTrace();
    EXPECT_FALSE(plink::WaitModemStatus(bench.link, handle, plink::kBusyBit, 0));
    EXPECT_TRUE(bench.Trace().empty());
}

TEST(ResetProgrammer, PulsesResetLineThenTakesTheLink) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    // Set by hand, so that the check after the reset sees the flag cleared and not just left at
    // its default.
    bench.state.TargetConnected = true;
    bench.ClearTrace();
    const auto before = bench.clock.Now();
    ASSERT_TRUE(plink::ResetProgrammer(bench.link, handle, true));
    EXPECT_FALSE(bench.state.TargetConnected);
    const auto trace = bench.Trace();
    // At least four entries: reset line on, reset line off, one or more status polls, then the
    // link command. The number of polls depends on the simulated boot time, so the first two
    // entries are checked from the front and the write from the back.
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace[0], "0 BridgeSetFlowControl 0 0 1 0 0 0 => 0");
    EXPECT_EQ(trace[1], "0 BridgeSetFlowControl 0 0 0 0 0 0 => 0");
    EXPECT_EQ(trace.back(), "0 BridgeWrite 4C 02 => 0");
    // The pulse is 100 pauses long, then the boot time is polled away.
    EXPECT_GE(bench.clock.Now() - before, 100 * plink::kPause);
}

TEST(ResetProgrammer, GivesUpAfter500BusyReads) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    bench.Set(1, "faults=reset-fail");
    bench.state.TargetConnected = true;
    bench.ClearTrace();
    // The second line names it (by where it sits until it has a list line) and says what went
    // wrong.
    bench.op.ExpectError(
        "Can not reset the programmer!\nNo.01 (USB serial number VB000001, port 1-1.1) "
        "stayed busy after its reset.");
    EXPECT_FALSE(plink::ResetProgrammer(bench.link, handle, true));
    // The limit shows as an exact count of status reads. With no ready signal the link command 4C
    // 02 is not sent, hence the zero writes.
    EXPECT_EQ(bench.Count("BridgeGetModemStatus"), 500);
    EXPECT_EQ(bench.Count("BridgeWrite"), 0);
    EXPECT_TRUE(bench.state.TargetConnected);  // kept on failure
}

TEST(ConnectTarget, NoProductSelectedSendsNothing) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    // The two trailing spaces belong to the value: they pad the name to 12 characters.
    bench.state.SelectedProduct = "Not select  ";
    bench.ClearTrace();
    bench.op.ExpectWarning("No product is selected.");
    EXPECT_FALSE(plink::ConnectTarget(bench.link, handle));
    EXPECT_TRUE(bench.Trace().empty());
}

TEST(ConnectTarget, SendsConnectAndIdCheckByteByByte) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    bench.state.PowerSetting = 0x50;
    // The shared state and the simulated target get the same seven bytes, so the ID check passes.
    // A difference between them is what the ID code row of the fault table below provokes.
    bench.state.IdCode = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    bench.Set(1, "target_id=11223344556677");
    bench.ClearTrace();
    ASSERT_TRUE(plink::ConnectTarget(bench.link, handle));
    EXPECT_TRUE(bench.state.TargetConnected);

    std::vector<std::string> wire;
    // Status polls are left out, since their number follows the simulated timing. Writes, flushes
    // and reads stay in their order, so the list can be compared whole.
    for (const auto& line : bench.Trace()) {
        if (line.find("BridgeWrite") != std::string::npos ||
            line.find("BridgeFlush") != std::string::npos ||
            line.find("BridgeRead") != std::string::npos) {
            wire.push_back(line);
        }
    }
    // The buffers are flushed first, so no stale byte can pass for a status. The five connect
    // bytes go out one per write, and the fifth, 50, is PowerSetting. After a status of 00 comes
    // the ID check: 55 alone, then the seven ID bytes in a single write, answered by a second 00.
    const std::vector<std::string> expected = {
        "0 BridgeFlushBuffers 1 1 => 0",
        "0 BridgeWrite 4C => 0",
        "0 BridgeWrite 02 => 0",
        "0 BridgeWrite 43 => 0",
        "0 BridgeWrite 31 => 0",
        "0 BridgeWrite 50 => 0",
        "0 BridgeRead 1 => 0 [1] 00",
        "0 BridgeWrite 55 => 0",
        "0 BridgeWrite 11 22 33 44 55 66 77 => 0",
        "0 BridgeRead 1 => 0 [1] 00",
    };
    EXPECT_EQ(wire, expected);
}

// One row of the table below. The two settings are applied in turn, assignment and then also. Rows
// that leave out the third value get an empty fault list.
struct TargetFault {
    const char* assignment;
    const char* message;
    const char* also = "faults=";
};

class ConnectTargetFault : public testing::TestWithParam<TargetFault> {};

// Each refusal comes back as an error code; the programmer is reset after it.
TEST_P(ConnectTargetFault, ShowsTheProgrammersErrorAndResets) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    // The setting has to disagree with the target_power=5 row for the mismatch to be reported. The
    // successful connects in these tests use 0x50 instead.
    bench.state.PowerSetting = 0x30;
    bench.Set(1, GetParam().assignment);
    bench.Set(1, GetParam().also);
    bench.ClearTrace();
    bench.op.ExpectError(GetParam().message);
    EXPECT_FALSE(plink::ConnectTarget(bench.link, handle));
    EXPECT_FALSE(bench.state.TargetConnected);
    // The full argument lists tell the two uses of this call apart: the second flag asks for the
    // error code, the third drives the reset line. One of each means the code was requested once
    // and the programmer reset once, even in the row where the code can't be read.
    EXPECT_EQ(bench.Count("BridgeSetFlowControl 0 1 0 0 0 0"), 1);  // error request
    EXPECT_EQ(bench.Count("BridgeSetFlowControl 0 0 1 0 0 0"), 1);  // then the reset
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConnectTargetFault,
    testing::Values(TargetFault{"target=", "No target is connected!"},
                    TargetFault{"target_power=5",
                                "Detected power is not match to the setting value!"},
                    TargetFault{"target_id=00000000000000", "ID code is not match!"},
                    // The error bit is low but no byte comes: reported, and reset all the same.
                    TargetFault{"target=", "Unknown error!", "faults=error-unreadable"}));

TEST(ConnectTarget, NotPoweredWhenNeitherSideSupplies) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    // Power setting 0x00, and no target_power given to the bench: with neither source the connect
    // is refused with a message of its own, not with the mismatch text.
    bench.state.PowerSetting = 0x00;
    bench.op.ExpectError("Target is not powered!");
    EXPECT_FALSE(plink::ConnectTarget(bench.link, handle));
}

TEST(ConnectTarget, NonZeroStatusIsUnknownError) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    bench.state.PowerSetting = 0x50;
    // Here the programmer does answer, but with a status byte other than the 00 of a good connect.
    // That has to count as a failure and leave TargetConnected false.
    bench.Set(1, "faults=bad-status");
    bench.op.ExpectError("Unknown error!");
    EXPECT_FALSE(plink::ConnectTarget(bench.link, handle));
    EXPECT_FALSE(bench.state.TargetConnected);
}

TEST(ConnectTarget, TimesOutAfter5000PollsOnConnectAnd2000OnIdCheck) {
    // The list takes its element type from the first entry, which names std::pair; the bare braces
    // of the second are then converted to it. Putting a bare entry first would leave nothing to
    // deduce the type from.
    for (const auto& [fault, polls] : {std::pair{"stuck-busy", 5000}, {"id-check-hangs", 2000}}) {
        SimBench bench(1);
        auto handle = bench.Open(0);
        bench.state.PowerSetting = 0x50;
        bench.Set(1, std::string("faults=") + fault);
        bench.ClearTrace();
        bench.op.ExpectError("Time out error!");
        EXPECT_FALSE(plink::ConnectTarget(bench.link, handle)) << fault;
        // The connect wait of a hanging ID check succeeds after a few polls first.
        const int reads = bench.Count("BridgeGetModemStatus");
        // The range pins the limit while allowing for the polls of other waits. For id-check-hangs
        // the short connect wait plus 2000 must stay below 2100; repeating a full wait would reach
        // 4000 and fail.
        EXPECT_GE(reads, polls) << fault;
        EXPECT_LT(reads, polls + 100) << fault;
        EXPECT_TRUE(bench.op.AllSeen());
    }
}

TEST(ReadProgrammerInfo, CopiesTheWholeRecord) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    // Zeroed first, so that the empty record found afterwards must have come from the programmer.
    bench.state.ProgrammerInfo.bytes.fill(0x00);
    ASSERT_TRUE(plink::ReadSharedProgrammerInfo(bench.link, handle));
    EXPECT_EQ(bench.state.ProgrammerInfo.bytes, plink::InfoRecord::Empty().bytes);
    EXPECT_TRUE(handle.IsOpen());
}

// The record comes back to the caller; the shared copy is left as it was.
TEST(ReadProgrammerInfo, ReturnsTheRecordAndLeavesTheSharedOne) {
    SimBench bench(1);
    plink::InfoRecord stored = plink::InfoRecord::Empty();
    // Two fields are made to differ from an empty record, so the comparison can't pass on a
    // default answer. The record is stored before the handle is opened.
    stored.bytes[plink::InfoRecord::kTypeCode] = '2';
    stored.SetPageCount(0x1234);
    bench.SetStoreRecord(1, stored);
    auto handle = bench.Open(0);
    bench.state.ProgrammerInfo.bytes.fill(0x00);
    const std::optional<plink::InfoRecord> record = plink::ReadProgrammerInfo(bench.link, handle);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->bytes, stored.bytes);
    // The braces zero the array, which matches the fill above; a single byte written to the shared
    // record would show.
    const std::array<uint8_t, plink::InfoRecord::kSize> untouched{};
    EXPECT_EQ(bench.state.ProgrammerInfo.bytes, untouched);
}

// A failed read closes the handle and marks it closed; nothing is shown.
TEST(ReadProgrammerInfo, FailureClosesTheHandle) {
    for (const char* fault : {"short-info", "silent", "stuck-busy"}) {
        SimBench bench(1);
        auto handle = bench.Open(0);
        // The failing read marks handle as closed, so a copy is kept. With it the bridge itself
        // can be asked below, and its invalid-handle answer proves that the handle was really
        // closed there too.
        const auto old = handle;
        bench.Set(1, std::string("faults=") + fault);
        bench.state.ProgrammerInfo.bytes.fill(0x00);
        bench.ClearTrace();
        EXPECT_FALSE(plink::ReadSharedProgrammerInfo(bench.link, handle)) << fault;
        EXPECT_FALSE(handle.IsOpen()) << fault;
        EXPECT_EQ(bench.Count("BridgeClose => 0"), 1) << fault;
        // The shared record keeps no half of this programmer's answer.
        EXPECT_EQ(bench.state.ProgrammerInfo.bytes[0], 0x00) << fault;
        uint8_t status = 0;
        EXPECT_EQ(bench.bridge->BridgeGetModemStatus(old, status), plink::kBridgeInvalidHandle);
        if (std::string(fault) == "stuck-busy") {
            EXPECT_EQ(bench.Count("BridgeGetModemStatus"), 20);
        }
    }
}

TEST(SendSettingsBlock, SendsCommandCrcWordAndBlock) {
    SimBench bench(1);
    auto handle = bench.Open(0);
    // A reference, not a copy: the block is sent from the shared record, so the edits must land
    // there.
    auto& info = bench.state.ProgrammerInfo;
    info.bytes.fill(0x20);
    info.bytes[0] = '1';
    info.bytes[1] = 0x50;
    bench.ClearTrace();
    ASSERT_TRUE(plink::SendSettingsBlock(bench.link, handle, plink::kCmdStore));
    const auto trace = bench.Trace();
    std::vector<std::string> writes;
    for (const auto& line : trace) {
        if (line.find("BridgeWrite") != std::string::npos) writes.push_back(line);
    }
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], "0 BridgeWrite 42 => 0");
    // The CRC covers 71 bytes of the record and goes ahead of them, low byte first: a CRC of
    // 0x1234 would appear as 34 12.
    const uint16_t crc = plink::CalcCrc16(info.bytes.data(), 71);
    char word[32];
    std::snprintf(word, sizeof word, "0 BridgeWrite %02X %02X => 0", crc & 0xFF, crc >> 8);
    EXPECT_EQ(writes[1], word);
    // The 24 characters end after the first digit of the fourth byte. That is enough to show that
    // the block starts with the record's own bytes, 31 50 20.
    EXPECT_EQ(writes[2].substr(0, 24), "0 BridgeWrite 31 50 20 2");
    EXPECT_EQ(trace.front(), "0 BridgeFlushBuffers 1 1 => 0");

    // The programmer now reports the new settings, and still no file.
    ASSERT_TRUE(plink::ReadSharedProgrammerInfo(bench.link, handle));
    EXPECT_EQ(bench.state.ProgrammerInfo.bytes[0], '1');
    EXPECT_EQ(bench.state.ProgrammerInfo.bytes[1], 0x50);
    // This byte was 0x20 before the read, so 0xFF can't be left over from the fill: it shows that
    // the record was really fetched again.
    EXPECT_EQ(bench.state.ProgrammerInfo.bytes[plink::InfoRecord::kFileSize], 0xFF);
}

TEST(SendSettingsBlock, ReportsEachFailure) {
    // The first three faults are tried with the plain store command. The erase error is tried with
    // kCmdStoreData, the command that opens a data load.
    const std::tuple<uint8_t, const char*, const char*> cases[] = {
        {plink::kCmdStore, "faults=crc-error",
         "Verify error of communication between PC and the programmer!"},
        {plink::kCmdStore, "faults=bad-status", "Unknown error!"},
        {plink::kCmdStore, "faults=stuck-busy", "Time out error!"},
        {plink::kCmdStoreData, "faults=store-erase", "Can not erase the on-board external flash!"},
    };
    for (const auto& [command, fault, message] : cases) {
        // A new bench for each row keeps one fault, and its expected message, from reaching the
        // next.
        SimBench bench(1);
        auto handle = bench.Open(0);
        bench.Set(1, fault);
        bench.op.ExpectError(message);
        EXPECT_FALSE(plink::SendSettingsBlock(bench.link, handle, command)) << fault;
        EXPECT_TRUE(bench.op.AllSeen()) << fault;
    }
}

}  // namespace
