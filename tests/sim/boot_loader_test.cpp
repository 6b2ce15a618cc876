// The virtual boot loader: the line's pace, the ID check, erase and program of
// the firmware memory and the refusals a real flash gives.
#include "sim/boot_loader.h"

#include <gtest/gtest.h>

#include "link/boot_protocol.h"
#include "sim/station.h"

namespace {

using namespace std::chrono_literals;
using base::TimePoint;

class BootLoaderTest : public testing::Test {
protected:
    BootLoaderTest() : loader(sim::ProgrammerConfig{}, sim::FactoryFirmware()) {
        loader.SetBaudRate(plink::kBootBaudRate);
    }
    void Send(const std::vector<uint8_t>& bytes) {
        loader.Receive(bytes.data(), bytes.size(), now);
    }
    // Status 1 and 2, read once the reply has crossed the line.
    std::pair<uint8_t, uint8_t> Status() {
        Send({plink::kBootStatusRead});
        now += 5ms;  // behind whatever is still on the line
        uint8_t reply[2] = {};
        EXPECT_EQ(loader.Send(reply, 2, now), 2u);
        return {reply[0], reply[1]};
    }
    void CheckId(const std::array<uint8_t, 7>& id = plink::kDefaultBootId) {
        Send(plink::IdCheckFrame(id));
        now += 10ms;
    }
    size_t Offset(uint32_t address) const { return address - plink::kFirmwareStart; }

    sim::VirtualBootLoader loader;
    TimePoint now{1000000};
};

TEST_F(BootLoaderTest, AnswersOnlyAtItsBaudRateAndAtTheLinesPace) {
    loader.SetBaudRate(plink::kCommandBaudRate);
    Send({plink::kBootBaudCommand});
    now += 10ms;
    EXPECT_EQ(loader.Pending(now), 0u);

    loader.SetBaudRate(plink::kBootBaudRate);
    Send({plink::kBootBaudCommand});
    TimePoint at{};
    ASSERT_TRUE(loader.NextAnswerAt(at));
    EXPECT_EQ(at, now + 800us);  // one byte there, one back
    EXPECT_EQ(loader.Pending(now + 799us), 0u);
    uint8_t reply = 0;
    EXPECT_EQ(loader.Send(&reply, 1, at), 1u);
    EXPECT_EQ(reply, 0xB0);
    EXPECT_EQ(loader.ModemStatus() & plink::kBusyBit, plink::kBusyBit);
}

TEST_F(BootLoaderTest, NothingIsErasedOrProgrammedBeforeTheIdCodeIsAccepted) {
    const auto factory = loader.firmware();
    EXPECT_EQ(Status(), std::make_pair(uint8_t{0x80}, uint8_t{0x00}));
    Send(plink::BlockEraseFrame(0x0FF000));
    now += 100ms;
    EXPECT_EQ(Status().first, 0x80 | 0x30);  // refused as a command sequence error
    CheckId({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(Status().second, 0x04);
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
    const auto& memory = loader.firmware();
    EXPECT_TRUE(
        std::all_of(memory.begin(), memory.begin() + 0x2000, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_NE(memory[Offset(0x0FE000)], 0xFF);  // block 1 untouched (factory bytes)
    EXPECT_TRUE(loader.TakeFirmwareChanged());

    std::array<uint8_t, 256> page{};
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
    Send(plink::PageProgramFrame(0x0FC1, page.data()));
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
    Send(plink::BlockEraseFrame(0x0FE000));  // block 0 is still being erased
    now += 200ms;
    EXPECT_EQ(Status().first, 0x80 | 0x30);
}

TEST(BootStation, BootSettingsRoundTripThroughTheProgrammersFile) {
    sim::ProgrammerConfig config;
    config.serial = "VB000001";
    std::string error;
    EXPECT_EQ(sim::Station::Format(config).find("boot"), std::string::npos);
    ASSERT_TRUE(sim::Station::Apply(config, "boot_mode=1", error)) << error;
    ASSERT_TRUE(sim::Station::Apply(config, "boot_id=0102030405060A", error)) << error;
    sim::ProgrammerConfig back;
    ASSERT_TRUE(sim::Station::Parse(sim::Station::Format(config), back, error)) << error;
    EXPECT_TRUE(back.bootMode);
    EXPECT_EQ(back.bootId, (std::array<uint8_t, 7>{1, 2, 3, 4, 5, 6, 0x0A}));
    EXPECT_FALSE(sim::Station::Apply(config, "boot_mode=2", error));
    EXPECT_FALSE(sim::Station::Apply(config, "boot_id=01", error));
}

}  // namespace
