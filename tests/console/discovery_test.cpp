/*
 * Checks how the console finds a programmer and what it shows of it. The first tests feed sizes,
 * counts and hand-built info records to the text functions and need no programmer. The
 * OpenProgrammer tests run against a simulated station and judge the result by the returned
 * handle, the operator's messages and the trace of bridge calls.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "console/discovery.h"
#include "sim/sim_transport.h"
#include "support/sim_fixture.h"

namespace {

TEST(FileSizeText, GroupsAndStripsLeadingZeros) {
    // Zero consists of leading zeros only, so nothing is left of it, while 1000 keeps the zeros
    // behind its first digit.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, ""},
        {999, "999"},
        {1000, "1,000"},
        {1234, "1,234"},
        {100000, "100,000"},
        {12345678, "12,345,678"},
        // Only the last eight digits are shown.
        {123456789, "23,456,789"},
    };
    for (const auto& [size, text] : cases) EXPECT_EQ(console::FileSizeText(size), text) << size;
}

TEST(StatusText, CountsProgrammers) {
    EXPECT_EQ(console::StatusText(0), "No programmer is detected");
    EXPECT_EQ(console::StatusText(1), "Only 1 programmer is detected");
    EXPECT_EQ(console::StatusText(2), "2 programmers are detected");
    EXPECT_EQ(console::StatusText(8), "8 programmers are detected");
}

// Builds a record that holds a file. The text goes into 28 bytes from offset 9 and may not be
// longer than that; time must supply 12 digits for offset 71.
plink::InfoRecord Loaded(const char* text, const char* time, uint32_t size) {
    plink::InfoRecord record = plink::InfoRecord::Empty();
    record.bytes[0] = '1';
    // Spaces fill the rest of the field, so a short text is not followed by what Empty left there.
    // The copy below brings no terminating zero with it.
    std::memset(record.bytes.data() + 9, ' ', 28);
    std::memcpy(record.bytes.data() + 9, text, std::strlen(text));
    std::memcpy(record.bytes.data() + 71, time, 12);
    record.SetFileSize(size);
    return record;
}

TEST(LineTexts, EmptyStoreShowsQuestionMarks) {
    const auto texts = console::LineTexts(plink::InfoRecord::Empty());
    EXPECT_EQ(texts[0], "      ??????");
    EXPECT_EQ(texts[1], "      ??????");
    EXPECT_EQ(texts[2], "??????");
    EXPECT_EQ(texts[3], "??????  ");
}

TEST(LineTexts, ProductWithoutFile) {
    auto record = Loaded("OV10A116SP  ", "000000000000", 0);
    // This byte follows the 12 time digits. With 0xFF in it the record counts as holding no file:
    // name, time and size turn to question marks although time digits are present, and the product
    // is still shown.
    record.bytes[83] = 0xFF;
    const auto texts = console::LineTexts(record);
    EXPECT_EQ(texts[0], "OV10A116SP  ");
    EXPECT_EQ(texts[1], "      ??????");
    EXPECT_EQ(texts[2], "??????");
    EXPECT_EQ(texts[3], "??????  ");
}

TEST(LineTexts, LoadedFile) {
    // The first 12 characters are the product, padding included, and the rest is the file name.
    // The text is 17 characters long, so the zero set below falls right behind "blink" and cuts
    // off the padding.
    auto record = Loaded("OV10A116SP  blink", "261215093007", 12345678);
    // The product text ends at the first zero byte.
    record.bytes[9 + 17] = 0;
    const auto texts = console::LineTexts(record);
    EXPECT_EQ(texts[0], "OV10A116SP  ");
    EXPECT_EQ(texts[1], "blink");
    EXPECT_EQ(texts[2], "26-12-15,09:30:07");
    EXPECT_EQ(texts[3], "12,345,678");
}

TEST(OpenProgrammer, WalksTheDiscoverySteps) {
    testing_support::SimBench bench(1);
    plink::BridgeHandle handle;
    ASSERT_TRUE(console::OpenProgrammer(bench.link, 0, handle));
    std::vector<std::string> steps;
    for (const auto& line : bench.Trace()) {
        // Status polls are left out, so the expected list does not depend on how often the status
        // is asked for.
        if (line.find("GetModemStatus") == std::string::npos) steps.push_back(line);
    }
    // The two flow control calls are the reset: the 1 in third place holds the programmer in
    // reset, the 0 lets it go. Only then are bytes written to it.
    const std::vector<std::string> expected = {
        "0 BridgeOpen => 0",
        "- BridgeSetTimeouts 500 500 => 0",
        "0 BridgeSetBaudRate 1000000 => 0",
        "0 BridgeSetLineControl 0800 => 0",
        "0 BridgeSetFlowControl 0 0 1 0 0 0 => 0",
        "0 BridgeSetFlowControl 0 0 0 0 0 0 => 0",
        "0 BridgeWrite 4C 00 => 0",
        "0 BridgeFlushBuffers 1 1 => 0",
        "0 BridgeWrite 49 => 0",
    };
    // One line more than the list, because the final read is compared by its beginning only. This
    // must be an ASSERT: the lines below take the last element.
    ASSERT_EQ(steps.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.end() - 1), expected);
    EXPECT_EQ(steps.back().substr(0, 28), "0 BridgeRead 89 => 0 [89] FF");
}

TEST(OpenProgrammer, ResetFailureIsShownAndTheHandleClosed) {
    testing_support::SimBench bench(1);
    bench.Set(1, "faults=reset-fail");
    bench.op.ExpectError(
        "Can not reset the programmer!\nNo.01 (USB serial number VB000001, port 1-1.1) "
        "stayed busy after its reset.");
    plink::BridgeHandle handle;
    EXPECT_FALSE(console::OpenProgrammer(bench.link, 0, handle));
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_EQ(bench.Count("0 BridgeClose => 0"), 1);
}

TEST(OpenProgrammer, InUseElsewhereIsNotListed) {
    testing_support::SimBench bench(2);
    plink::BridgeHandle first;
    // The handle stays open to the end of the test, which is what keeps programmer 0 busy for the
    // other bridge. Programmer 1 still opens there, so the refusal concerns one device and not the
    // station.
    ASSERT_TRUE(console::OpenProgrammer(bench.link, 0, first));
    // A second program (here: a second bridge) can not take the same programmer.
    plink::Bridge other(std::make_unique<sim::SimTransport>(bench.stationFolder, bench.clock));
    uint32_t count = 0;
    ASSERT_EQ(other.BridgeGetNumDevices(count), 0);
    plink::BridgeHandle handle;
    EXPECT_EQ(other.BridgeOpen(0, handle), plink::kBridgeDeviceBusy);
    EXPECT_EQ(other.BridgeOpen(1, handle), plink::kBridgeSuccess);
}

}  // namespace
