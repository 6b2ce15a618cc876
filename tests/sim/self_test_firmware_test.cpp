// The virtual programmer's self-test: its settings in NN.prog, its replies and
// their timing, what its full erase does to the store, and leaving the mode.
#include <gtest/gtest.h>

#include "link/commands.h"
#include "link/selftest_protocol.h"
#include "sim/station.h"
#include "sim/virtual_programmer.h"
#include "support/succeeded.h"

namespace {

using namespace std::chrono_literals;

TEST(SelfTestSettings, RoundTripThroughTheProgrammersFileAndDefaultsStayOut) {
    // All self-test settings still have their defaults here, so the formatted text must not
    // mention them at all.
    sim::ProgrammerConfig config;
    config.serial = "S";
    EXPECT_EQ(sim::Station::Format(config).find("selftest"), std::string::npos);
    for (const char* kv : {"selftest_volts=01,a0,FF", "selftest_erase_fails=1",
                           "selftest_scan_fails=c", "selftest_no_reply=20"}) {
        // Apply changes the config in place, so the four settings add up and one round trip covers
        // them together.
        ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(config, kv))) << kv;
    }
    sim::ProgrammerConfig back;
    ASSERT_TRUE(
        testing_support::Succeeded(sim::Station::Parse(sim::Station::Format(config), back)));
    EXPECT_EQ(back.selfTest, config.selfTest);
    // The hex digits are taken in either case: a0 and FF come back as 0xA0 and 0xFF.
    EXPECT_EQ(back.selfTest.volts, (std::array<uint8_t, 3>{0x01, 0xA0, 0xFF}));
    EXPECT_EQ(back.selfTest.scanFailsAt, 12);
    // The value was one hex digit, c for 12; an empty value turns the failure off again, which is
    // kept as -1.
    ASSERT_TRUE(testing_support::Succeeded(sim::Station::Apply(config, "selftest_scan_fails=")));
    EXPECT_EQ(config.selfTest.scanFailsAt, -1);
}

TEST(SelfTestSettings, RefusesWhatItDoesNotKnow) {
    sim::ProgrammerConfig config;
    // Each value is wrong in its own way: too few, too many or empty volts, a byte above FF, a
    // digit that is not hex, or a number just past its range, as 21 where 20 was accepted.
    for (const char* kv :
         {"selftest_volts=9E,FF", "selftest_volts=9E,FF,100", "selftest_volts=9E,,00",
          "selftest_volts=9E,FF,00,00", "selftest_volts=9G,FF,00", "selftest_erase_fails=2",
          "selftest_scan_fails=G", "selftest_scan_fails=10", "selftest_no_reply=21",
          "selftest_no_reply=-1", "selftest_no_reply=x", "selftest_colour=1"}) {
        const base::Status refused = sim::Station::Apply(config, kv);
        ASSERT_FALSE(refused) << kv;
        EXPECT_FALSE(refused.error().what.empty()) << kv;
    }
    // A refusal must leave nothing behind, not even the two good readings of 9E,FF,100.
    EXPECT_EQ(config.selfTest, sim::SelfTestSettings{});
}

class FirmwareTest : public ::testing::Test {
protected:
    FirmwareTest() : programmer(Config(), LoadedStore()) {}

    static sim::ProgrammerConfig Config() {
        sim::ProgrammerConfig config;
        config.target = "OV10A116SP";
        return config;
    }
    static sim::Store LoadedStore() {
        sim::Store store;
        // The first record byte is what TypeCode() gives, so an erase shows there as '1' turning
        // into 0xFF.
        store.record.bytes[0] = '1';
        store.pages.push_back({});
        return store;
    }
    void Send(uint8_t byte) { programmer.Receive(&byte, 1, now); }
    // The reply that is ready at `now`, or -1.
    int Reply() {
        uint8_t byte = 0;
        // Bytes run from 0 to 255, so -1 can not be mistaken for a reply.
        return programmer.Send(&byte, 1, now) == 1 ? byte : -1;
    }

    base::TimePoint now{1000000};
    sim::VirtualProgrammer programmer;
};

TEST_F(FirmwareTest, AnswersEachPowerStateAndEachFlashCommandInTime) {
    Send(plink::kTestOpen);
    Send(plink::kTestPower);
    EXPECT_EQ(Reply(), -1);  // still measuring
    now += 40ms;
    EXPECT_EQ(Reply(), 0x9E);
    Send(plink::kTestPower);
    now += 40ms;
    EXPECT_EQ(Reply(), 0xFF);
    Send(plink::kTestPower);
    now += 40ms;
    EXPECT_EQ(Reply(), 0x00);
    // After the three power readings the first flash command is the full erase, due after 350 ms:
    // nothing at 349, the reply 1 ms later.
    Send(plink::kTestFlash);
    now += 349ms;
    EXPECT_EQ(Reply(), -1);
    now += 1ms;
    EXPECT_EQ(Reply(), 0x00);
    // Each further flash command scans the next of sixteen ranges and needs its own wait.
    for (int range = 0; range < 16; ++range) {
        Send(plink::kTestFlash);
        now += 1200ms;
        EXPECT_EQ(Reply(), 0x00) << range;
    }
    Send(plink::kTestFlash);  // no range is left
    now += 2000ms;
    EXPECT_EQ(Reply(), -1);
    // Lamps and display answer nothing; 'L' takes no parameter and 'S' starts no E.P.V.
    for (int i = 0; i < 5; ++i) Send(plink::kTestLamp);
    for (int i = 0; i < 4; ++i) Send(plink::kTestDisplay);
    now += 100ms;
    EXPECT_EQ(Reply(), -1);
    EXPECT_FALSE(programmer.Taken());
    EXPECT_FALSE(programmer.EpvRunning());
    const auto& log = programmer.SelfTestLog();
    // The flash command past the last range gets no reply but is logged, hence the lone 1 after
    // the 16.
    ASSERT_EQ(log.size(), 1u + 3 + 1 + 16 + 1 + 5 + 4);
    EXPECT_EQ(log[1], "P 3V -> 9E");
    EXPECT_EQ(log[4], "F erase -> 00");
    // Entry 0 is the opening, 1 to 3 the power readings and 4 the erase, so the ranges start at 5
    // and entry 10 is the sixth.
    EXPECT_EQ(log[10], "F 50000-5FFFF -> 00");
    EXPECT_EQ(std::vector<std::string>(log.end() - 9, log.end()),
              (std::vector<std::string>{"L POWER", "L ACT", "L ERROR", "L ALL", "L off",
                                        "S welcome", "S animation", "S black", "S clear"}));
}

TEST_F(FirmwareTest, TheFullEraseEmptiesTheStoreUnlessItFails) {
    for (bool fails : {false, true}) {
        auto config = Config();
        config.selfTest.eraseFails = fails;
        sim::VirtualProgrammer p(config, LoadedStore());
        for (uint8_t byte : {'T', 'P', 'P', 'P', 'F'}) p.Receive(&byte, 1, now);
        uint8_t reply = 0xEE;
        // Three power replies are queued ahead of the erase's, so the fourth read leaves the erase
        // result in `reply`.
        for (int i = 0; i < 4; ++i) p.Send(&reply, 1, now + 1s);
        EXPECT_EQ(reply, fails ? 0x01 : 0x00);
        EXPECT_EQ(p.TakeStoreChanged(), !fails);
        EXPECT_EQ(p.store().pages.empty(), !fails);
        EXPECT_EQ(p.store().record.TypeCode(), fails ? '1' : 0xFF);
    }
}

TEST_F(FirmwareTest, ChosenFailuresAndMissingReplies) {
    auto config = Config();
    // Ranges are counted from 0: after the erase, ranges 0 to 2 answer 0x00 and the fifth flash
    // command, range 3, answers 0x01.
    config.selfTest.scanFailsAt = 3;
    config.selfTest.noReplyAt = 2;  // the 5 V reading
    programmer.SetConfig(config);
    std::vector<int> replies;
    Send(plink::kTestOpen);
    for (int i = 0; i < 3; ++i) {
        Send(plink::kTestPower);
        now += 100ms;
        replies.push_back(Reply());
    }
    for (int i = 0; i < 5; ++i) {
        Send(plink::kTestFlash);
        now += 2s;
        replies.push_back(Reply());
    }
    EXPECT_EQ(replies, (std::vector<int>{0x9E, -1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));
    // A withheld reply does not stop the sequence: the reading is logged as none and the next
    // command measures the next state.
    EXPECT_EQ(programmer.SelfTestLog()[2], "P 5V -> none");
}

TEST_F(FirmwareTest, AResetEndsTheSelfTestMode) {
    Send(plink::kTestOpen);
    programmer.SetLines(plink::kHoldInReset, now);
    programmer.SetLines(plink::kLinesReleased, now);
    now += 100ms;
    const uint8_t take[] = {plink::kCmdLink, plink::kLinkTake};
    programmer.Receive(take, 2, now);
    // In the self-test the lamp commands left Taken() false; after the reset the link command with
    // its parameter works again.
    EXPECT_TRUE(programmer.Taken());
    Send(plink::kTestFlash);  // no longer a self-test command: no erase, no reply
    now += 2s;
    EXPECT_EQ(Reply(), -1);
    EXPECT_FALSE(programmer.store().pages.empty());
}

}  // namespace
