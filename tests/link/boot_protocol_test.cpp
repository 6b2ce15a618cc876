// The boot-mode frames, the reply checks, and the entry checks on devices
// that are not a programmer in boot mode.
#include "link/boot_protocol.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using plink::BootCheck;
using plink::ReplyRead;

// Checks the boot-mode frame builders and reply checks as plain function calls, then runs
// OpenBootProgrammer through a Bridge on top of a fake device. A test sets the fake's fields first
// and then moves it into the Bridge, which owns it from there on. FakeTransport answers the
// product strings and hands out a FakePort. The port takes its baud rate result back from the
// transport, so the transport has to outlive its ports.
TEST(BootFrames, AreTheBytesOfTheProtocol) {
    EXPECT_EQ(
        plink::IdCheckFrame(plink::kDefaultBootId),
        (plink::BootFrame{0xF5, 0xDF, 0xFF, 0x0F, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(plink::IdCheckFrame({1, 2, 3, 4, 5, 6, 7}),
              (plink::BootFrame{0xF5, 0xDF, 0xFF, 0x0F, 0x07, 1, 2, 3, 4, 5, 6, 7}));
    // The two middle bytes are address bits 8-15 and then 16-23, so 0x0FF000 gives F0 0F. Bits 0-7
    // are not sent.
    EXPECT_EQ(plink::BlockEraseFrame(0x0FF000), (plink::BootFrame{0x20, 0xF0, 0x0F, 0xD0}));
    EXPECT_EQ(plink::BlockEraseFrame(0x0FE000), (plink::BootFrame{0x20, 0xE0, 0x0F, 0xD0}));
    EXPECT_EQ(plink::BlockEraseFrame(0x0FC000), (plink::BootFrame{0x20, 0xC0, 0x0F, 0xD0}));
    uint8_t data[256];
    // Falling values make the position visible: data[0] is 255 and must land at frame[3],
    // data[255] is 0 and must land at frame[258], so a shifted or reversed copy fails.
    for (int i = 0; i < 256; ++i) data[i] = static_cast<uint8_t>(255 - i);
    // The first argument is a page number, not a byte address as in BlockEraseFrame: page 0x0FC1
    // starts at 0x0FC100.
    const auto frame = plink::PageProgramFrame(0x0FC1, data);
    ASSERT_EQ(frame.size(), plink::kPageFrameSize);
    EXPECT_EQ(frame[0], 0x41);
    EXPECT_EQ(frame[1], 0xC1);  // address bits 8-15
    EXPECT_EQ(frame[2], 0x0F);  // address bits 16-23
    EXPECT_EQ(frame[3], 255);
    EXPECT_EQ(frame[258], 0);
}

TEST(BootReplies, EachCheckGivesItsMessage) {
    struct Case {
        // The check gets a bare pointer without a length, so a row must hold as many bytes as its
        // check may read, even where the read is Failed or Short.
        BootCheck (*check)(ReplyRead, const uint8_t*);
        ReplyRead read;
        std::vector<uint8_t> reply;
        BootCheck want;
    };
    // A read that is not Complete decides first, whatever the bytes, which is why those rows carry
    // good replies. In an erase or page status, 0x80 has to be set before an error bit counts: for
    // the erase, 0x20 alone is TimeOut and 0xA0 is EraseError. The connect check wants both bits
    // of 0x0C in the third byte, as 0x04 or 0x08 alone is IdNotMatch.
    const Case cases[] = {
        {plink::CheckConnectReply, ReplyRead::Complete, {0xB0, 0x80, 0x0C}, BootCheck::Ok},
        {plink::CheckConnectReply, ReplyRead::Complete, {0xB0, 0x80, 0x04}, BootCheck::IdNotMatch},
        {plink::CheckConnectReply, ReplyRead::Complete, {0xB0, 0x80, 0x08}, BootCheck::IdNotMatch},
        {plink::CheckConnectReply,
         ReplyRead::Complete,
         {0xB1, 0x80, 0x0C},
         BootCheck::CanNotConnect},
        {plink::CheckConnectReply, ReplyRead::Failed, {0xB0, 0x80, 0x0C}, BootCheck::CanNotConnect},
        {plink::CheckConnectReply, ReplyRead::Short, {0xB0, 0x80, 0x0C}, BootCheck::CanNotConnect},
        {plink::CheckEraseReply, ReplyRead::Complete, {0x80, 0x0C}, BootCheck::Ok},
        {plink::CheckEraseReply, ReplyRead::Complete, {0x00, 0x0C}, BootCheck::TimeOut},
        {plink::CheckEraseReply, ReplyRead::Complete, {0x20, 0x0C}, BootCheck::TimeOut},
        {plink::CheckEraseReply, ReplyRead::Complete, {0xA0, 0x0C}, BootCheck::EraseError},
        {plink::CheckEraseReply,
         ReplyRead::Complete,
         {0x90, 0x0C},
         BootCheck::Ok},  // a program bit only
        {plink::CheckEraseReply, ReplyRead::Short, {0x80, 0x0C}, BootCheck::CanNotConnect},
        {plink::CheckEraseReply, ReplyRead::Failed, {0x80, 0x0C}, BootCheck::CanNotConnect},
        {plink::CheckPageReply, ReplyRead::Complete, {0x80, 0x0C}, BootCheck::Ok},
        {plink::CheckPageReply, ReplyRead::Complete, {0x10, 0x0C}, BootCheck::TimeOut},
        {plink::CheckPageReply, ReplyRead::Complete, {0x90, 0x0C}, BootCheck::ProgramError},
        {plink::CheckPageReply, ReplyRead::Failed, {0x80, 0x0C}, BootCheck::UnknownError},
        // A status that did not come whole says nothing about the page.
        {plink::CheckPageReply, ReplyRead::Short, {0x80, 0x0C}, BootCheck::UnknownError},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].check(cases[i].read, cases[i].reply.data()), cases[i].want)
            << "case " << i;
    }
    EXPECT_EQ(plink::BootCheckMessage(BootCheck::CanNotConnect), "Can not connect!");
    EXPECT_EQ(plink::BootCheckMessage(BootCheck::IdNotMatch), "ID code not match!");
    EXPECT_EQ(plink::BootCheckMessage(BootCheck::TimeOut), "Time out!");
    EXPECT_EQ(plink::BootCheckMessage(BootCheck::EraseError, 2), "Block 2 erase error!");
    EXPECT_EQ(plink::BootCheckMessage(BootCheck::UnknownError), "Unknown error!");
    EXPECT_EQ(plink::BootCheckMessage(BootCheck::ProgramError), "Program error!");
}

// One device whose product strings, open and setup results are set by the test.
class FakeTransport : public plink::Transport {
public:
    // These three values are the ones OpenBootProgrammer accepts; a test spoils one to get a
    // device that is not a programmer.
    std::map<uint32_t, std::string> strings{{plink::kVendorId, "5f1e"},
                                            {plink::kProductId, "0c31"},
                                            {plink::kDescription, "Varnell Brisko"}};
    int stringFailure = -1;  // selector whose read fails
    bool opened = false;
    int baudResult = 0;

    int GetNumDevices(uint32_t& count) override {
        count = 1;
        return 0;
    }
    int GetProductString(uint32_t, std::string& text, uint32_t selector) override {
        if (static_cast<int>(selector) == stringFailure) return plink::kBridgeDeviceIoFailed;
        text = strings[selector];
        return 0;
    }
    // Defined after FakePort, because make_unique needs the complete type.
    int Open(uint32_t, std::unique_ptr<plink::Port>& port) override;
    int SetTimeouts(uint32_t, uint32_t) override { return 0; }
};

class FakePort : public plink::Port {
public:
    explicit FakePort(FakeTransport& t) : t_(t) {}
    int Close() override { return 0; }
    int Read(uint8_t*, size_t, size_t& got) override { return got = 0, 0; }
    int Write(const uint8_t*, size_t, size_t& written) override { return written = 0, 0; }
    int FlushBuffers(bool, bool) override { return 0; }
    int CheckRxQueue(uint32_t&, uint32_t&) override { return 0; }
    int SetBaudRate(uint32_t) override { return t_.baudResult; }
    int SetLineControl(uint16_t) override { return 0; }
    int SetFlowControl(const plink::FlowControl&) override { return 0; }
    int GetModemStatus(uint8_t& status) override {
        status = 0x30;
        return 0;
    }

private:
    FakeTransport& t_;
};

int FakeTransport::Open(uint32_t, std::unique_ptr<plink::Port>& port) {
    opened = true;
    port = std::make_unique<FakePort>(*this);
    return 0;
}

TEST(BootEntry, ADeviceThatIsNotAProgrammerIsLeftAloneSilently) {
    struct Case {
        uint32_t selector;
        const char* text;  // nullptr: the read fails
    };
    // One string is wrong per row and the other two stay good, so that string alone decides. The
    // comparison is exact: 5F1E is not 5f1e, and a trailing blank counts.
    const Case cases[] = {{plink::kVendorId, "5F1E"},
                          {plink::kProductId, "0c32"},
                          {plink::kDescription, "Varnell Brisko "},
                          {plink::kDescription, nullptr},
                          {plink::kVendorId, nullptr}};
    for (const auto& c : cases) {
        auto owned = std::make_unique<FakeTransport>();
        FakeTransport& fake = *owned;
        if (c.text)
            fake.strings[c.selector] = c.text;
        else
            fake.stringFailure = static_cast<int>(c.selector);
        plink::Bridge bridge(std::move(owned));
        plink::BridgeHandle handle;
        EXPECT_EQ(plink::OpenBootProgrammer(bridge, handle), plink::BootEntry::NotProgrammer);
        // The strings are read and judged before the device is opened.
        EXPECT_FALSE(fake.opened);
        // Null, not an empty text, marks an outcome with nothing to show.
        EXPECT_EQ(plink::BootEntryMessage(plink::BootEntry::NotProgrammer), nullptr);
    }
}

// The default strings pass and Open succeeds, so the failure comes when a port is already held and
// must be given back.
TEST(BootEntry, ARefusedBaudRateClosesTheDevice) {
    auto owned = std::make_unique<FakeTransport>();
    owned->baudResult = plink::kBridgeInvalidBaudRate;
    plink::Bridge bridge(std::move(owned));
    plink::BridgeHandle handle;
    EXPECT_EQ(plink::OpenBootProgrammer(bridge, handle), plink::BootEntry::SetupFailed);
    EXPECT_FALSE(handle.IsOpen());
    uint8_t status = 0;
    // IsOpen only tells about the caller's handle; asking the Bridge by number shows that it holds
    // no open device under 1 either.
    EXPECT_EQ(bridge.BridgeGetModemStatus(plink::BridgeHandle{1}, status),
              plink::kBridgeInvalidHandle);
}

}  // namespace
