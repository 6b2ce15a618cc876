// The virtual boot loader: the line's pace, the ID check, erase and program of
// the firmware memory and the refusals a real flash gives.
#include "sim/boot_loader.h"

#include <gtest/gtest.h>

#include "link/boot_protocol.h"
#include "link/commands.h"
#include "sim/station.h"
#include "support/sim_fixture.h"
#include "support/succeeded.h"

namespace {

using namespace std::chrono_literals;
using base::TimePoint;

// Talks to the boot loader without a bridge. There is no clock: the loader learns the time only
// from the `now` passed in, which tests move by hand.
class BootLoaderTest : public testing::Test {
protected:
    BootLoaderTest() : loader(sim::ProgrammerConfig{}, sim::FactoryFirmware()) {
        loader.SetBaudRate(plink::kBootBaudRate);
    }
    void Send(const std::vector<uint8_t>& bytes) {
        // Does not move `now`, so two calls in a row hand over their frames at the same instant.
        loader.Receive(bytes.data(), bytes.size(), now);
    }
    // Status 1 and 2, read once the reply has crossed the line.
    std::pair<uint8_t, uint8_t> Status() {
        Send({plink::kBootStatusRead});
        // Every status read therefore costs 5 ms of test time, which counts towards a running
        // erase.
        now += 5ms;  // behind whatever is still on the line
        uint8_t reply[2] = {};
        // Not fatal: after a short reply the missing bytes stay 0 and the test goes on.
        EXPECT_EQ(loader.Send(reply, 2, now), 2u);
        return {reply[0], reply[1]};
    }
    void CheckId(const std::array<uint8_t, 7>& id = plink::kDefaultBootId) {
        // Only sends the frame. The outcome is in status 2: 0x0C when the code matched, 0x04 when
        // it did not.
        Send(plink::IdCheckFrame(id));
        now += 10ms;
    }
    // Index into firmware(), without a range check: 0x0FC100 gives 0x100, as the memory starts at
    // 0x0FC000.
    size_t Offset(uint32_t address) const { return address - plink::kFirmwareStart; }

    sim::VirtualBootLoader loader;
    TimePoint now{1000000};
};

TEST_F(BootLoaderTest, AnswersOnlyAtItsBaudRateAndAtTheLinesPace) {
    loader.SetBaudRate(plink::kCommandBaudRate);
    Send({plink::kBootBaudCommand});
    now += 10ms;
    // At the wrong rate the byte brings no answer, however long the wait.
    EXPECT_EQ(loader.Pending(now), 0u);

    loader.SetBaudRate(plink::kBootBaudRate);
    Send({plink::kBootBaudCommand});
    TimePoint at{};
    ASSERT_TRUE(loader.NextAnswerAt(at));
    EXPECT_EQ(at, now + 800us);  // one byte there, one back
    // One microsecond early there is nothing yet: 400 us for the command and 400 us for the reply.
    EXPECT_EQ(loader.Pending(now + 799us), 0u);
    uint8_t reply = 0;
    EXPECT_EQ(loader.Send(&reply, 1, at), 1u);
    EXPECT_EQ(reply, 0xB0);
    // The busy line stays set in boot mode, even right after an answer.
    EXPECT_EQ(loader.ModemStatus() & plink::kBusyBit, plink::kBusyBit);
}

TEST_F(BootLoaderTest, NothingIsErasedOrProgrammedBeforeTheIdCodeIsAccepted) {
    // A copy, because `auto` drops the reference; a reference would compare the live memory with
    // itself.
    const auto factory = loader.firmware();
    EXPECT_EQ(Status(), std::make_pair(uint8_t{0x80}, uint8_t{0x00}));
    Send(plink::BlockEraseFrame(0x0FF000));
    now += 100ms;
    // 0x80 is ready, 0x20 an erase error and 0x10 a program error; both error bits together mean a
    // wrong sequence.
    EXPECT_EQ(Status().first, 0x80 | 0x30);  // refused as a command sequence error
    CheckId({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(Status().second, 0x04);
    // Clears the first refusal, so the 0x30 below comes from the second erase. The ID result 0x04
    // survives the clear.
    Send({plink::kBootClearStatus});
    Send(plink::BlockEraseFrame(0x0FF000));
    now += 100ms;
    EXPECT_EQ(Status(), std::make_pair(uint8_t{0x80 | 0x30}, uint8_t{0x04}));
    EXPECT_EQ(loader.firmware(), factory);
    EXPECT_FALSE(loader.TakeFirmwareChanged());
}

TEST_F(BootLoaderTest, ErasesBlocksAndProgramsOnlyErasedPagesOfItsMemory) {
    CheckId();
    EXPECT_EQ(Status().second, 0x0C);
    Send(plink::BlockEraseFrame(0x0FC000));  // block 2, 8 KiB
    EXPECT_EQ(Status().first & 0x80, 0);     // still erasing
    now += 100ms;
    EXPECT_EQ(Status().first, 0x80);
    // A reference, so the checks further down see the memory as it is after each frame.
    const auto& memory = loader.firmware();
    EXPECT_TRUE(
        std::all_of(memory.begin(), memory.begin() + 0x2000, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_NE(memory[Offset(0x0FE000)], 0xFF);  // block 1 untouched (factory bytes)
    EXPECT_TRUE(loader.TakeFirmwareChanged());

    std::array<uint8_t, 256> page{};
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
    // Programming takes a page number, the address without its low byte, while erasing takes the
    // full address: 0x0FC1 is 0x0FC100.
    Send(plink::PageProgramFrame(0x0FC1, page.data()));
    // At 400 us a byte the 256 data bytes alone need 102.4 ms on the line.
    now += 120ms;
    EXPECT_EQ(Status().first, 0x80);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), memory.begin() + Offset(0x0FC100)));

    struct Refusal {
        plink::BootFrame frame;
        uint8_t bit;
    };
    const Refusal refusals[] = {
        {plink::PageProgramFrame(0x0FC1, page.data()), 0x10},  // programmed already
        {plink::PageProgramFrame(0x0FE0, page.data()), 0x10},  // block 1 not erased
        {plink::PageProgramFrame(0x0FBF, page.data()), 0x10},  // below the firmware memory
        {plink::BlockEraseFrame(0x0FB000), 0x20},              // not a firmware block
    };
    for (const auto& r : refusals) {
        // Without this, an error bit from the previous round could stand in for the one expected
        // now.
        Send({plink::kBootClearStatus});
        Send(r.frame);
        now += 150ms;
        EXPECT_EQ(Status().first, 0x80 | r.bit);
    }
    EXPECT_TRUE(std::equal(page.begin(), page.end(), memory.begin() + Offset(0x0FC100)));
}

TEST_F(BootLoaderTest, AFrameThatOvertakesTheFlashIsRefused) {
    CheckId();
    Send(plink::BlockEraseFrame(0x0FF000));
    // Sent at the same `now` as the erase before it, so it arrives before that block is finished.
    Send(plink::BlockEraseFrame(0x0FE000));  // block 0 is still being erased
    now += 200ms;
    EXPECT_EQ(Status().first, 0x80 | 0x30);
}

TEST(BootStation, BootSettingsRoundTripThroughTheProgrammersFile) {
    sim::ProgrammerConfig config;
    config.serial = "VB000001";
    // Default boot settings are left out of the file altogether.
    EXPECT_EQ(sim::Station::Format(config).find("boot"), std::string::npos);
    ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(config, "boot_mode=1")));
    ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(config, "boot_id=0102030405060A")));
    sim::ProgrammerConfig back;
    ASSERT_TRUE(
        testing_support::Succeeded(sim::Station::Parse(sim::Station::Format(config), back)));
    EXPECT_TRUE(back.bootMode);
    EXPECT_EQ(back.bootId, (std::array<uint8_t, 7>{1, 2, 3, 4, 5, 6, 0x0A}));
    EXPECT_FALSE(sim::Station::Apply(config, "boot_mode=2"));
    // One byte is refused; the code is seven bytes, 14 hex digits as above.
    EXPECT_FALSE(sim::Station::Apply(config, "boot_id=01"));
}

// The firmware state across processes: each boot-mode session is a port of its
// own, and the programmer is opened afresh in normal mode after it, as the next
// program would.
class FirmwareStateTest : public testing::Test {
protected:
    FirmwareStateTest() { bench.Set(1, "target_power=5"); }

    // A boot-mode session: the ID check, then `frames`, each followed by the
    // status read; status 1 of each. The port is closed at the end unless `kept`.
    std::vector<uint8_t> Session(const std::vector<plink::BootFrame>& frames,
                                 plink::BridgeHandle* kept = nullptr) {
        // Set before the open, so that the port opened below talks to the boot loader.
        bench.Set(1, "boot_mode=1");
        plink::BridgeHandle handle;
        uint32_t count = 0;
        EXPECT_EQ(bench.bridge->BridgeGetNumDevices(count), plink::kBridgeSuccess);
        // The bridge counts devices from 0 and the station from 1: both mean the same programmer.
        EXPECT_EQ(bench.bridge->BridgeOpen(0, handle), plink::kBridgeSuccess);
        EXPECT_EQ(bench.bridge->BridgeSetBaudRate(handle, plink::kBootBaudRate),
                  plink::kBridgeSuccess);
        std::vector<uint8_t> statuses;
        // The result thus has one status more than `frames`, with the ID check's first.
        std::vector<plink::BootFrame> all = {plink::IdCheckFrame(plink::kDefaultBootId)};
        all.insert(all.end(), frames.begin(), frames.end());
        for (const auto& frame : all) {
            plink::WriteBootFrame(*bench.bridge, handle, frame);
            // Lets the frame cross the line and the flash finish; a frame sent earlier would be
            // refused as a sequence error.
            bench.clock.Advance(std::chrono::milliseconds(200));
            plink::WriteBootFrame(*bench.bridge, handle, {plink::kBootStatusRead});
            uint8_t reply[2] = {};
            uint32_t got = 0;
            EXPECT_EQ(bench.bridge->BridgeRead(handle, reply, 2, got), plink::kBridgeSuccess);
            EXPECT_EQ(got, 2u);
            // Error bits are returned, not checked, so sessions with a planned fault can use this
            // too.
            statuses.push_back(reply[0]);
        }
        // With `kept` the session stays open and closing it falls to the caller.
        if (kept) {
            *kept = handle;
        } else {
            EXPECT_EQ(bench.bridge->BridgeClose(handle), plink::kBridgeSuccess);
        }
        return statuses;
    }
    static std::vector<plink::BootFrame> Update(int pages) {
        std::vector<plink::BootFrame> frames;
        // All blocks are erased before the first page, since only erased pages can be programmed.
        // Update(0) is the erases alone; Update(3) adds pages 0x0FC0 to 0x0FC2.
        for (uint32_t block : plink::kFirmwareBlocks)
            frames.push_back(plink::BlockEraseFrame(block));
        std::array<uint8_t, 256> data{};
        data.fill(0x5A);
        for (int i = 0; i < pages; ++i)
            frames.push_back(
                plink::PageProgramFrame(static_cast<uint16_t>(0x0FC0 + i), data.data()));
        return frames;
    }
    bool Incomplete() {
        // Read from the station folder, as another process would see it. A failed load fails the
        // test and returns false.
        const auto config = bench.station.LoadOne(1);
        EXPECT_TRUE(config) << config.error().Message();
        return config && config->firmwareIncomplete;
    }
    // Opened as the console opens a programmer: reset, release, 'I'.
    bool Answers() {
        bench.Set(1, "boot_mode=0");
        plink::BridgeHandle handle;
        uint32_t count = 0;
        EXPECT_EQ(bench.bridge->BridgeGetNumDevices(count), plink::kBridgeSuccess);
        EXPECT_EQ(bench.bridge->BridgeOpen(0, handle), plink::kBridgeSuccess);
        uint8_t status = 0;
        EXPECT_EQ(bench.bridge->BridgeGetModemStatus(handle, status), plink::kBridgeSuccess);
        const bool busy = status & plink::kBusyBit;
        const uint8_t info = plink::kCmdInfo;
        uint32_t written = 0, got = 0;
        // The write and the read report success even from a dead programmer; only the byte count
        // `got` tells the difference.
        EXPECT_EQ(bench.bridge->BridgeWrite(handle, &info, 1, written), plink::kBridgeSuccess);
        std::array<uint8_t, plink::InfoRecord::kSize> record{};
        EXPECT_EQ(bench.bridge->BridgeRead(handle, record.data(), record.size(), got),
                  plink::kBridgeSuccess);
        // On a dead programmer this raises an operator message, so the caller must announce it
        // with ExpectError first.
        const bool reset = plink::ResetProgrammer(bench.link, handle, false);
        EXPECT_EQ(bench.bridge->BridgeClose(handle), plink::kBridgeSuccess);
        // Either all of it or none: a programmer is alive or it is not.
        EXPECT_EQ(!busy, got == record.size());
        EXPECT_EQ(reset, got == record.size());
        return reset;
    }

    testing_support::SimBench bench{1};
};

TEST_F(FirmwareStateTest, AnUpdateCutShortLeavesAProgrammerThatAnswersOnlyInBootMode) {
    ASSERT_TRUE(Answers());
    struct Cut {
        const char* why;
        std::vector<plink::BootFrame> frames;
        const char* fault;
    };
    // The first two sessions just stop early; the last two send erases and three pages, but an
    // injected fault spoils one step.
    const Cut cuts[] = {
        {"erased, not written", Update(0), nullptr},
        {"one block erased", {plink::BlockEraseFrame(0x0FF000)}, nullptr},
        {"a page fails", Update(3), "faults=boot-program"},
        {"an erase fails", Update(3), "faults=boot-erase-1"},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.why);
        if (cut.fault) bench.Set(1, cut.fault);
        (void)Session(cut.frames);
        // The faults are lifted before the recovery below, which has to succeed.
        bench.Set(1, "faults=");
        EXPECT_TRUE(Incomplete());
        bench.op.ExpectError(
            "Can not reset the programmer!\nThe programmer stayed busy after its reset.");
        EXPECT_FALSE(Answers());
        // An ID check alone changes nothing.
        EXPECT_EQ(Session({}), std::vector<uint8_t>{0x80});
        EXPECT_TRUE(Incomplete());
        bench.op.ExpectError(
            "Can not reset the programmer!\nThe programmer stayed busy after its reset.");
        EXPECT_FALSE(Answers());
        // A complete update brings it back.
        const auto statuses = Session(Update(2));
        // Six statuses: the ID check, three block erases and two pages, each ready without an
        // error bit.
        EXPECT_EQ(statuses, std::vector<uint8_t>(6, 0x80));
        EXPECT_FALSE(Incomplete());
        EXPECT_TRUE(Answers());
    }
}

// The mark is in the station folder from the first erase on, before the session
// ends: a program killed in the middle of an update leaves it.
TEST_F(FirmwareStateTest, TheFirstEraseMarksTheFirmwareIncompleteAtOnce) {
    plink::BridgeHandle handle;
    (void)Session({plink::BlockEraseFrame(0x0FF000)}, &handle);
    // Checked while the port is still open, so the mark cannot come from the close.
    EXPECT_TRUE(Incomplete());
    EXPECT_EQ(bench.bridge->BridgeClose(handle), plink::kBridgeSuccess);
    // Closing does not take the mark away either.
    EXPECT_TRUE(Incomplete());

    sim::ProgrammerConfig config;
    config.serial = "VB000001";
    ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(config, "firmware_incomplete=1")));
    sim::ProgrammerConfig back;
    ASSERT_TRUE(
        testing_support::Succeeded(sim::Station::Parse(sim::Station::Format(config), back)));
    EXPECT_TRUE(back.firmwareIncomplete);
    EXPECT_FALSE(sim::Station::Apply(config, "firmware_incomplete=2"));
}

}  // namespace
