/*
 * Drives the address range dialog, the read dialog, the top address dialog and the Read button of
 * the Single Operation dialog through a headless host and a simulated programmer. The chosen range
 * travels in the console's readStart and readEnd: the address tests check what OK stores there,
 * and the read tests set it before the read dialog opens. Reading advances one 256-byte page per
 * timer tick, so a test moves the host's time forward and then compares the hex view with lines
 * computed from the target's known bytes. Message boxes, file choices and modal dialogs are queued
 * before the click that raises them, because that click runs through them before it returns.
 */
#include "operations/read_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "formats/srecord_writer.h"
#include "operations/addr_dlg.h"
#include "operations/single_oper_dlg.h"
#include "operations/top_addr_dlg.h"
#include "read_bench.h"
#include "support/file_size_limit.h"
#include "support/odd_paths.h"

namespace {

using operations::CAddrDlg;
using operations::CReadDlg;
using operations::CTopAddrDlg;
using operations_test::ReadBench;
using ReadState = CReadDlg::ReadState;
using namespace std::chrono_literals;

// Binary mode keeps the CR LF pairs, which the save tests compare byte for byte. A file that
// cannot be opened gives an empty string rather than an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---------------------------------------------------------------- Address Setting

class AddrDlgTest : public testing::Test {
protected:
    // The product decides the block list, the memory map and the digits of an address, so a
    // derived fixture changes all three by passing another name. The target file is filled up to
    // 0x10000 either way.
    explicit AddrDlgTest(const std::string& product = "OV10D116FP") : bench(0x10000, product) {}
    // The dialog takes its first texts from the console's readStart and readEnd while it opens, so
    // a test that wants an earlier range shown must store it before calling this.
    void Open() {
        dlg = std::make_unique<CAddrDlg>(bench.host, bench.console);
        bench.host.Show(*dlg);
    }
    ui::HeadlessWindow& W() { return bench.host.WindowOf(*dlg); }
    // Toggles the row, so a second call for the same row clears it again. Rows count from 0 in
    // list order.
    void Check(int row) { bench.host.ToggleRowCheck(*dlg, CAddrDlg::kBlocks, row); }
    std::vector<bool> Checks() {
        std::vector<bool> checks;
        for (int row = 0; row < W().ListCount(CAddrDlg::kBlocks); ++row)
            checks.push_back(W().ListCheck(CAddrDlg::kBlocks, row));
        return checks;
    }
    // Goes through the host as key input, so the dialog's own handling of typed text runs, such as
    // the change to upper case.
    void Type(const std::string& start, const std::string& end) {
        bench.host.TypeText(*dlg, CAddrDlg::kStart, start);
        bench.host.TypeText(*dlg, CAddrDlg::kEnd, end);
    }

    // Declared before the dialog so that it is destroyed after it: the dialog works on the host
    // and console that live inside the bench.
    ReadBench bench;
    std::unique_ptr<CAddrDlg> dlg;
};

TEST_F(AddrDlgTest, FirstOpeningShowsStartEndAndTheProductsBlocks) {
    Open();
    EXPECT_EQ(W().Caption(), "Address Setting");
    EXPECT_EQ(W().Text(CAddrDlg::kStart), "START");
    EXPECT_EQ(W().Text(CAddrDlg::kEnd), "END");
    // The focus starts on the start address, ready for typing.
    EXPECT_EQ(W().Focus(), CAddrDlg::kStart);
    // OV10D116FP has 16-bit addresses (type 1); "START" is seen whole all the same.
    EXPECT_EQ(W().LimitText(CAddrDlg::kStart), 5);
    EXPECT_EQ(W().LimitText(CAddrDlg::kEnd), 4);
    ASSERT_EQ(W().ListCount(CAddrDlg::kBlocks), 5);
    // The other tests name blocks by their row here: 0 and 1 are data flash, 2 to 4 are user ROM,
    // in rising address order. Block 0 is therefore row 4, not row 0. The sizes are compared with
    // their trailing blanks.
    const std::vector<std::vector<std::string>> rows = {{"Block A", "0x02400", "1K  "},
                                                        {"Block B", "0x02800", "1K  "},
                                                        {"Block 2", "0x0C000", "8K  "},
                                                        {"Block 1", "0x0E000", "4K  "},
                                                        {"Block 0", "0x0F000", "4K  "}};
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(W().ListText(CAddrDlg::kBlocks, row, column), rows[row][column]);
    }
    EXPECT_FALSE(W().IsChecked(CAddrDlg::kAllData));
    EXPECT_FALSE(W().IsChecked(CAddrDlg::kAllUser));

    // START and END are placeholders and not hex numbers, so OK with no block checked and nothing
    // typed ends in the format error and leaves the dialog open.
    bench.op.ExpectError("No block selected and input wrong address!");
    bench.host.Click(*dlg, ui::kIdOk);
    EXPECT_FALSE(dlg->Ended());
}

// One choice of blocks and the range it must give: `checked` holds list rows, and `end` is the
// last address read, not the one after it.
struct BlockCase {
    const char* name;
    std::vector<int> checked;
    uint32_t start, end;
};

class AddrDlgBlocks : public AddrDlgTest, public testing::WithParamInterface<BlockCase> {};

// The range runs from the first checked block's start to the last one's end,
// over unchecked blocks between them; typed addresses are not looked at.
TEST_P(AddrDlgBlocks, RangeCoversTheCheckedBlocks) {
    Open();
    // With no block checked, either text would be refused: ZZZ is not hex and the end is empty. No
    // error box is queued, so the case passes only if the checked rows take precedence.
    Type("ZZZ", "");
    for (int row : GetParam().checked) Check(row);
    bench.host.Click(*dlg, ui::kIdOk);
    ASSERT_TRUE(dlg->Ended());
    EXPECT_EQ(dlg->Result(), ui::kIdOk);
    EXPECT_EQ(bench.console.readStart, GetParam().start);
    EXPECT_EQ(bench.console.readEnd, GetParam().end);
}

// The end is the last block's start plus its size less one. For DataFlashAB, Block B starts at
// 0x02800 and holds 1K, so 0x02800 + 0x400 - 1 = 0x02BFF. Blocks2And0 also takes in the unchecked
// Block 1 at 0x0E000, because a read is one unbroken range.
INSTANTIATE_TEST_SUITE_P(Blocks, AddrDlgBlocks,
                         testing::Values(BlockCase{"Block0", {4}, 0x0F000, 0x0FFFF},
                                         BlockCase{"Blocks2And0", {2, 4}, 0x0C000, 0x0FFFF},
                                         BlockCase{"Block1Only", {3}, 0x0E000, 0x0EFFF},
                                         BlockCase{"DataFlashAB", {0, 1}, 0x02400, 0x02BFF}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(AddrDlgTest, DataAndUserBlocksTogetherAreRefused) {
    Open();
    // Row 1 is Block B in data flash and row 4 is Block 0 in user ROM. One range over both would
    // also run across the addresses between the two areas.
    Check(1);
    Check(4);
    bench.op.ExpectWarning("Can not read data flash area and user flash area at the same time.");
    bench.host.Click(*dlg, ui::kIdOk);
    EXPECT_FALSE(dlg->Ended());
    // The refused choice must not reach the console: readStart keeps the 0 it had before the
    // dialog opened.
    EXPECT_EQ(bench.console.readStart, 0u);
}

TEST_F(AddrDlgTest, AllBoxesCheckOneKindAndClearTheOther) {
    Open();
    Check(2);
    // Row 2, checked by hand above, must go as well: the box sets the whole check list to its own
    // kind, so that the mixed choice that OK refuses cannot arise from it.
    bench.host.Click(*dlg, CAddrDlg::kAllData);
    EXPECT_EQ(Checks(), (std::vector<bool>{true, true, false, false, false}));
    bench.host.Click(*dlg, CAddrDlg::kAllUser);
    EXPECT_FALSE(W().IsChecked(CAddrDlg::kAllData));
    EXPECT_EQ(Checks(), (std::vector<bool>{false, false, true, true, true}));
    // Cleared: the user rows go, data rows keep their state.
    Check(0);
    bench.host.Click(*dlg, CAddrDlg::kAllUser);
    EXPECT_EQ(Checks(), (std::vector<bool>{true, false, false, false, false}));
}

// One pair of typed addresses with either the error it raises or the range it stores. The range
// stays at 0 in refused cases, which is also what the console must still hold then.
struct TypedCase {
    const char* name;
    const char* start;
    const char* end;
    const char* error;  // nullptr: accepted
    uint32_t rangeStart = 0, rangeEnd = 0;
};

class AddrDlgTyped : public AddrDlgTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(AddrDlgTyped, ChecksRunInOrder) {
    const TypedCase& c = GetParam();
    Open();
    Type(c.start, c.end);
    // The box is queued only for refused cases, so an accepted case also shows that no message
    // appears.
    if (c.error) bench.op.ExpectError(c.error);
    bench.host.Click(*dlg, ui::kIdOk);
    EXPECT_EQ(dlg->Ended(), c.error == nullptr);
    if (!c.error) {
        EXPECT_EQ(bench.console.readStart, c.rangeStart);
        EXPECT_EQ(bench.console.readEnd, c.rangeEnd);
    } else {
        // Both bounds are checked, so a valid start stored ahead of a refused end would show up
        // here.
        EXPECT_EQ(bench.console.readStart, 0u);
        EXPECT_EQ(bench.console.readEnd, 0u);
    }
}

// The end address is inclusive. Block B ends at 0x02BFF, so 2BFF is accepted and 2C00, one higher,
// is out of the map. In AcrossAreas both addresses are valid alone, 2400 in data flash and C000 in
// user ROM, but one range must lie within one area. A start of blanks only counts as not entered,
// while a blank between digits is a format error.
INSTANTIATE_TEST_SUITE_P(
    Typed, AddrDlgTyped,
    testing::Values(
        TypedCase{"UserRom", "c001", "fffe", nullptr, 0x0C001, 0x0FFFE},
        TypedCase{"DataFlash", "2400", "2bff", nullptr, 0x02400, 0x02BFF},
        TypedCase{"NotHex", "F000", "END", "No block selected and input wrong address!"},
        TypedCase{"BlankInside", "F0 00", "F0FF", "No block selected and input wrong address!"},
        TypedCase{"NoStart", "", "F0FF", "You have not inputed start address yet!"},
        TypedCase{"BlanksOnly", "   ", "F0FF", "You have not inputed start address yet!"},
        TypedCase{"NoEnd", "F000", "", "You have not inputed end address yet!"},
        TypedCase{"EndAtAreaEnd", "2400", "2C00", "Input address is out of memory map!"},
        TypedCase{"AcrossAreas", "2400", "C000", "Input address is out of memory map!"},
        TypedCase{"BelowEveryArea", "100", "200", "Input address is out of memory map!"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(AddrDlgTest, EndBelowStartIsExchangedOnlyWhenConfirmed) {
    Open();
    Type("FFFF", "C000");
    const base::Message question{"WARNING",
                                 "End address < Start address.\nExchange start address and end "
                                 "address?",
                                 base::Icon::Question, base::Buttons::YesNo};
    bench.op.Expect(question.title, question.text, question.icon, base::Answer::No);
    // Answering No changes nothing, neither the texts nor the dialog, so the next click on OK
    // meets the same reversed pair and asks again.
    bench.host.Click(*dlg, ui::kIdOk);
    EXPECT_FALSE(dlg->Ended());
    EXPECT_EQ(W().Text(CAddrDlg::kStart), "FFFF");

    bench.op.Expect(question.title, question.text, question.icon, base::Answer::Yes);
    bench.host.Click(*dlg, ui::kIdOk);
    ASSERT_TRUE(dlg->Ended());
    // Yes exchanges the texts in the fields as well as the stored range, so the operator sees what
    // was accepted.
    EXPECT_EQ(W().Text(CAddrDlg::kStart), "C000");
    EXPECT_EQ(W().Text(CAddrDlg::kEnd), "FFFF");
    EXPECT_EQ(bench.console.readStart, 0x0C000u);
    EXPECT_EQ(bench.console.readEnd, 0x0FFFFu);
}

TEST_F(AddrDlgTest, ExchangedRangeOutsideTheMapKeepsTheExchange) {
    Open();
    Type("FFFF", "2BFF");
    // The question comes before the map check. After the exchange the range is 2BFF to FFFF, which
    // starts at the last data flash byte and ends in user ROM, so the error follows in the same
    // click.
    bench.op.Expect("WARNING",
                    "End address < Start address.\nExchange start address and end address?",
                    base::Icon::Question, base::Answer::Yes);
    bench.op.ExpectError("Input address is out of memory map!");
    bench.host.Click(*dlg, ui::kIdOk);
    EXPECT_FALSE(dlg->Ended());
    // The exchange is not undone by the error: the operator corrects the addresses in the order
    // now shown.
    EXPECT_EQ(W().Text(CAddrDlg::kStart), "2BFF");
    EXPECT_EQ(W().Text(CAddrDlg::kEnd), "FFFF");
}

// A product of 20-bit addresses (OV20D064FP, type 2 as shipped): five digits.
class FiveDigitAddrDlgTest : public AddrDlgTest {
protected:
    // Only the product differs from the base fixture; the helpers and the bench are shared.
    FiveDigitAddrDlgTest() : AddrDlgTest("OV20D064FP") {}
};

TEST_F(FiveDigitAddrDlgTest, ReopeningShowsTheLastRangeRightAligned) {
    // Stored before Open, since the dialog turns the last range into text while it opens.
    bench.console.readStart = 0x03008;
    bench.console.readEnd = 0x03017;
    Open();
    EXPECT_EQ(W().LimitText(CAddrDlg::kStart), 5);
    EXPECT_EQ(W().LimitText(CAddrDlg::kEnd), 5);
    // The address is padded to five places with blanks, not zeros: 0x03008 shows as a blank and
    // 3008.
    EXPECT_EQ(W().Text(CAddrDlg::kStart), " 3008");
    EXPECT_EQ(W().Text(CAddrDlg::kEnd), " 3017");
    // Closing the window counts as Cancel and must leave the earlier range in the console.
    bench.host.Close(*dlg);
    EXPECT_EQ(dlg->Result(), ui::kIdCancel);
    EXPECT_EQ(bench.console.readStart, 0x03008u);  // kept
}

TEST_F(FiveDigitAddrDlgTest, TypedAddressesMayHaveALeadingBlank) {
    Open();
    // This is the form the dialog itself shows for a range below 0x10000 when it is reopened, so
    // such a range can be confirmed with OK without retyping.
    Type(" 3000", " 30FF");
    bench.host.Click(*dlg, ui::kIdOk);
    ASSERT_TRUE(dlg->Ended());
    EXPECT_EQ(bench.console.readStart, 0x03000u);
    EXPECT_EQ(bench.console.readEnd, 0x030FFu);
}

TEST_F(FiveDigitAddrDlgTest, ExchangedRangeOutsideTheMapKeepsTheExchange) {
    Open();
    Type("F0000", "3000");
    bench.op.Expect("WARNING",
                    "End address < Start address.\nExchange start address and end address?",
                    base::Icon::Question, base::Answer::Yes);
    bench.op.ExpectError("Input address is out of memory map!");
    bench.host.Click(*dlg, ui::kIdOk);
    EXPECT_FALSE(dlg->Ended());
    // The exchange moves the texts as typed: 3000 keeps its four characters and gets no leading
    // blank, unlike an address the dialog writes itself on reopening.
    EXPECT_EQ(W().Text(CAddrDlg::kStart), "3000");
    EXPECT_EQ(W().Text(CAddrDlg::kEnd), "F0000");
}

TEST_F(AddrDlgTest, FourDigitProductDropsAnEndAboveFFFF) {
    // Type code 1 means four digits, so 0x12345 cannot be shown. A range like this can be left
    // behind by a product with longer addresses.
    bench.console.link.ProductTypeCode = '1';
    bench.console.readStart = 0x0F000;
    bench.console.readEnd = 0x12345;
    Open();
    // Opening resets the stored end to 0 and falls back to the placeholders for both fields,
    // although 0x0F000 alone would fit in four digits.
    EXPECT_EQ(bench.console.readEnd, 0u);
    EXPECT_EQ(W().Text(CAddrDlg::kStart), "START");
    EXPECT_EQ(W().Text(CAddrDlg::kEnd), "END");
    EXPECT_EQ(W().LimitText(CAddrDlg::kEnd), 4);
    bench.console.readEnd = 0x0F0FF;
    // Destroys the first dialog before the second is built. Assigning a new one in Open alone
    // would construct it while the old one still existed.
    dlg.reset();
    Open();
    // With a real address shown instead of START, the start field no longer needs its fifth
    // character and takes the limit of the product.
    EXPECT_EQ(W().LimitText(CAddrDlg::kStart), 4);
    EXPECT_EQ(W().Text(CAddrDlg::kStart), "F000");
    EXPECT_EQ(W().Text(CAddrDlg::kEnd), "F0FF");
}

TEST_F(AddrDlgTest, TypedLettersBecomeUpperCase) {
    Open();
    bench.host.TypeText(*dlg, CAddrDlg::kStart, "f0a0");
    // The change shows in the field at once, without a click on OK.
    EXPECT_EQ(W().Text(CAddrDlg::kStart), "F0A0");
}

// ---------------------------------------------------------------- Read dialog

class ReadDlgTest : public testing::Test {
protected:
    explicit ReadDlgTest(const std::string& product = "OV10D116FP") : bench(0x10000, product) {}
    // The order matters: the dialog takes its range from the console when it opens, and it reads
    // over a connection that must already stand. The trace is cleared after connecting, so that
    // writes and polls counted later belong to the read alone.
    void Open(uint32_t start, uint32_t end) {
        bench.console.readStart = start;
        bench.console.readEnd = end;
        bench.Connect();
        bench.ClearTrace();
        dlg = std::make_unique<CReadDlg>(bench.host, bench.link_, bench.console);
        bench.host.Show(*dlg);
    }
    ui::HeadlessWindow& W() { return bench.host.WindowOf(*dlg); }
    std::string Status() { return W().Text(CReadDlg::kStatus); }
    // Runs the read timer for `ticks` ticks (or until it stops).
    void Ticks(int ticks) {
        // The interval is asked for afresh before each tick because the dialog shortens it from
        // 100 to 10 ms after the first page. A timer that has stopped ends the loop early, so a
        // test may ask for more ticks than the read needs.
        for (int i = 0; i < ticks && bench.host.TimerActive(*dlg, CReadDlg::TIMER_READ); ++i)
            bench.host.RunFor(
                std::chrono::milliseconds(bench.host.TimerInterval(*dlg, CReadDlg::TIMER_READ)));
    }
    // At most 100000 ticks: a read that never stops fails with the status last seen.
    void RunToEnd() {
        // The interval can change between ticks, so this steps one tick at a time instead of
        // running the host for a fixed span.
        for (int i = 0; bench.host.TimerActive(*dlg, CReadDlg::TIMER_READ); ++i) {
            ASSERT_LT(i, 100000) << "the read did not stop; status: " << Status();
            Ticks(1);
        }
    }
    // The name is appended as it stands, so ProgramFolder has to end with a separator. A name may
    // itself contain a folder.
    std::string Path(const std::string& name) { return bench.console.ProgramFolder + name; }

    // Outlives the dialog by being declared first: the dialog uses the bench's host, link and
    // console until it is destroyed.
    ReadBench bench;
    std::unique_ptr<CReadDlg> dlg;
};

TEST_F(ReadDlgTest, ReadsABlockPageByPageIntoTheHexView) {
    Open(0x0F000, 0x0FFFF);
    EXPECT_EQ(W().Caption(), "Read");
    EXPECT_EQ(Status(), "Wait for reading... 0%");
    EXPECT_EQ(W().Text(CReadDlg::kPauseGo), "&Pause");
    EXPECT_FALSE(W().IsEnabled(CReadDlg::kSave));
    // 0x0F000 to 0x0FFFF is 4096 bytes, or 16 pages of 256, and the progress bar moves one step
    // per page.
    EXPECT_EQ(W().ProgressRange(CReadDlg::kProgress), std::make_pair(0, 16));
    EXPECT_EQ(W().Background(CReadDlg::kProgress), (ui::Rgb{0, 0, 0}));
    EXPECT_EQ(bench.host.TimerInterval(*dlg, CReadDlg::TIMER_READ), 100);
    EXPECT_EQ(dlg->readAddress, 0x0F000u);

    // The two runs stop just short of the first interval and then exactly on it, which shows that
    // opening the dialog reads nothing by itself.
    bench.host.RunFor(99ms);
    EXPECT_EQ(W().ListBoxCount(CReadDlg::kHexView), 0);
    bench.host.RunFor(1ms);
    // One page of 256 bytes makes 16 lines of 16 bytes. One page of 16 is 6.25 percent, and the
    // status drops the fraction.
    EXPECT_EQ(W().ListBoxCount(CReadDlg::kHexView), 16);
    EXPECT_EQ(Status(), "Wait for reading... 6%");
    EXPECT_EQ(bench.host.TimerInterval(*dlg, CReadDlg::TIMER_READ), 10);
    // 'R' in one write, the page number low byte first in a second.
    const auto writes = bench.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[0].find("BridgeWrite 52 =>"), std::string::npos) << writes[0];
    EXPECT_NE(writes[1].find("BridgeWrite F0 00 =>"), std::string::npos) << writes[1];

    // Fifteen more ticks read the remaining pages, yet the read is not complete at 100 percent. It
    // takes one further tick, which finds nothing left to read, to stop the timer and enable Save.
    Ticks(15);
    EXPECT_EQ(Status(), "Wait for reading... 100%");
    EXPECT_EQ(W().ProgressPos(CReadDlg::kProgress), 16);
    EXPECT_TRUE(W().IsEnabled(CReadDlg::kPauseGo));
    Ticks(1);
    EXPECT_EQ(Status(), "Read completed. But not saved.");
    EXPECT_FALSE(W().IsEnabled(CReadDlg::kPauseGo));
    EXPECT_TRUE(W().IsEnabled(CReadDlg::kSave));
    EXPECT_FALSE(W().IsVisible(CReadDlg::kProgress));
    EXPECT_FALSE(bench.host.TimerActive(*dlg, CReadDlg::TIMER_READ));
    EXPECT_EQ(dlg->readState, ReadState::Complete);
    ASSERT_EQ(W().ListBoxCount(CReadDlg::kHexView), 256);
    EXPECT_EQ(W().ListBoxText(CReadDlg::kHexView, 255).substr(0, 7), "0x0FFF0");
    EXPECT_EQ(dlg->HexViewLines(), ReadBench::ExpectedLines(0x0F000, 0x0FFFF));
}

TEST_F(ReadDlgTest, RangeInsideOnePageShowsOnlyItsBytes) {
    Open(0x0F008, 0x0F017);
    // The 16 bytes lie across two view lines but inside page 0xF0, so a single page is read.
    EXPECT_EQ(W().ProgressRange(CReadDlg::kProgress), std::make_pair(0, 1));
    RunToEnd();
    ASSERT_EQ(W().ListBoxCount(CReadDlg::kHexView), 2);
    const std::string first = W().ListBoxText(CReadDlg::kHexView, 0);
    const std::string second = W().ListBoxText(CReadDlg::kHexView, 1);
    EXPECT_EQ(first.size(), 60u);
    // The address takes seven characters. The eight bytes from 0x0F000 to 0x0F007 lie before the
    // range and leave 24 blanks after it. In the second line the blanks stand at the other end,
    // for 0x0F018 to 0x0F01F.
    EXPECT_EQ(first.substr(0, 7 + 24), "0x0F000" + std::string(24, ' '));
    EXPECT_EQ(second.substr(7 + 24, 24), std::string(24, ' '));
    EXPECT_EQ(dlg->HexViewLines(), ReadBench::ExpectedLines(0x0F008, 0x0F017));
}

TEST_F(ReadDlgTest, RangeBeyondTheTargetsFileReadsErasedBytes) {
    bench.console.userRomEnd = 0x10000;
    Open(0x0FF00, 0x0FFFF);
    RunToEnd();
    EXPECT_EQ(dlg->HexViewLines(), ReadBench::ExpectedLines(0x0FF00, 0x0FFFF));
}

TEST_F(ReadDlgTest, WrongCrcShowsNothingAndTheSamePageIsReadAgain) {
    // The fault has to be set before Reopen, because the simulated programmer takes its faults
    // when it is opened, and Reopen has to come before Open, which connects through the new
    // handle.
    bench.Set(1, "faults=read-crc-once");
    bench.Reopen();
    Open(0x0F000, 0x0F1FF);
    bench.op.ExpectError("CRC code check error!");
    Ticks(1);
    EXPECT_EQ(W().ListBoxCount(CReadDlg::kHexView), 0);
    // The address moves on only after a good page, so a failed one leaves it in place and the next
    // attempt asks for the same page.
    EXPECT_EQ(dlg->readAddress, 0x0F000u);
    EXPECT_EQ(dlg->readState, ReadState::Stopped);
    EXPECT_FALSE(bench.host.TimerActive(*dlg, CReadDlg::TIMER_READ));
    // The read has stopped by itself but the button still offers Pause. It therefore takes two
    // clicks to go on: the first changes the state to paused, the second restarts the timer.
    EXPECT_EQ(W().Text(CReadDlg::kPauseGo), "&Pause");
    EXPECT_TRUE(W().IsEnabled(CReadDlg::kPauseGo));
    EXPECT_FALSE(W().IsEnabled(CReadDlg::kSave));

    bench.host.Click(*dlg, CReadDlg::kPauseGo);
    EXPECT_EQ(Status(), "Reading is paused. 0% is read.");
    bench.host.Click(*dlg, CReadDlg::kPauseGo);
    // Going on uses the short interval at once, even though no page has been read yet.
    EXPECT_EQ(bench.host.TimerInterval(*dlg, CReadDlg::TIMER_READ), 10);
    RunToEnd();
    // Equality over the whole list also shows that the repeated page was added once and none was
    // skipped.
    EXPECT_EQ(dlg->HexViewLines(), ReadBench::ExpectedLines(0x0F000, 0x0F1FF));
}

TEST_F(ReadDlgTest, ProgrammerThatNeverGetsReadyTimesOut) {
    bench.Set(1, "faults=read-hangs");
    bench.Reopen();
    Open(0x0F000, 0x0F0FF);
    bench.op.ExpectError("Time out error!");
    Ticks(1);
    EXPECT_EQ(W().ListBoxCount(CReadDlg::kHexView), 0);
    EXPECT_EQ(dlg->lastResult, plink::PageReadResult::TimedOut);
    // The dialog gives up on a page after 200 status polls. The count is exact because Open
    // cleared the trace after connecting.
    EXPECT_EQ(bench.Count("BridgeGetModemStatus"), 200);
}

TEST_F(ReadDlgTest, ProgrammerErrorStopsTheReadAfterTheGoodPages) {
    bench.Set(1, "faults=read-error");
    bench.Reopen();
    Open(0x0F000, 0x0F2FF);
    bench.op.ExpectError("No target is connected!");
    // The second tick meets the error and stops the timer, so the third is not run. One page of
    // three is good, which gives the 33 percent below.
    Ticks(3);
    EXPECT_EQ(dlg->readState, ReadState::Stopped);
    EXPECT_EQ(dlg->lastResult, plink::PageReadResult::ProgrammerError);
    EXPECT_EQ(dlg->HexViewLines(), ReadBench::ExpectedLines(0x0F000, 0x0F0FF));
    EXPECT_EQ(Status(), "Wait for reading... 33%");
    // Stopped, the dialog still pauses (and so offers Save of the good pages).
    bench.host.Click(*dlg, CReadDlg::kPauseGo);
    EXPECT_TRUE(W().IsEnabled(CReadDlg::kSave));
    EXPECT_EQ(Status(), "Reading is paused. 33% is read.");
}

TEST_F(ReadDlgTest, PauseBeforeTheFirstPageAllowsSave) {
    Open(0x0F000, 0x0FFFF);
    bench.host.Click(*dlg, CReadDlg::kPauseGo);
    EXPECT_EQ(Status(), "Reading is paused. 0% is read.");
    EXPECT_EQ(W().Text(CReadDlg::kPauseGo), "&Go");
    EXPECT_TRUE(W().IsEnabled(CReadDlg::kSave));
    EXPECT_FALSE(bench.host.TimerActive(*dlg, CReadDlg::TIMER_READ));
    // A full second covers many intervals, so a timer still running would have added lines by now.
    bench.host.RunFor(1s);
    EXPECT_EQ(W().ListBoxCount(CReadDlg::kHexView), 0);

    bench.host.Click(*dlg, CReadDlg::kPauseGo);
    EXPECT_EQ(W().Text(CReadDlg::kPauseGo), "&Pause");
    EXPECT_FALSE(W().IsEnabled(CReadDlg::kSave));
    // Four of 16 pages give the 25 percent below: the pause at the start neither lost nor counted
    // a page.
    Ticks(4);
    bench.host.Click(*dlg, CReadDlg::kPauseGo);
    EXPECT_EQ(Status(), "Reading is paused. 25% is read.");
}

TEST_F(ReadDlgTest, TopAddressScrollsToItsLineAndSelectsIt) {
    Open(0x0F000, 0x0F1FF);
    RunToEnd();
    // Queued before the click, since the click opens the dialog, runs this script and returns only
    // when the dialog has closed.
    bench.host.ExpectModal("top_addr_dlg", [](ui::HeadlessHost& h, ui::Dialog& d) {
        EXPECT_EQ(h.WindowOf(d).Caption(), "Top Address");
        EXPECT_EQ(h.WindowOf(d).Text(CTopAddrDlg::kAddress), "F000");
        EXPECT_EQ(h.WindowOf(d).LimitText(CTopAddrDlg::kAddress), 4);
        h.TypeText(d, CTopAddrDlg::kAddress, "f015");
        h.Click(d, ui::kIdOk);
    });
    bench.host.Click(*dlg, CReadDlg::kAddress);
    EXPECT_EQ(bench.console.topAddress, 0x0F015u);
    EXPECT_EQ(W().ListBoxTopIndex(CReadDlg::kHexView), 1);
    EXPECT_EQ(W().ListBoxSelected(CReadDlg::kHexView), 1);

    // Next time the dialog offers the address accepted last.
    bench.host.ExpectModal("top_addr_dlg", [](ui::HeadlessHost& h, ui::Dialog& d) {
        EXPECT_EQ(h.WindowOf(d).Text(CTopAddrDlg::kAddress), "F015");
        h.Close(d);
    });
    bench.host.Click(*dlg, CReadDlg::kAddress);
    // Closing without OK leaves the earlier selection in place.
    EXPECT_EQ(W().ListBoxSelected(CReadDlg::kHexView), 1);
}

// A product of 20-bit addresses (OV20D064FP, type 2 as shipped): five digits.
class FiveDigitReadDlgTest : public ReadDlgTest {
protected:
    FiveDigitReadDlgTest() : ReadDlgTest("OV20D064FP") {}
};

TEST_F(FiveDigitReadDlgTest, TopAddressHasFiveDigits) {
    Open(0x03000, 0x031FF);
    RunToEnd();
    EXPECT_EQ(dlg->HexViewLines(), ReadBench::ExpectedLines(0x03000, 0x031FF));
    bench.host.ExpectModal("top_addr_dlg", [](ui::HeadlessHost& h, ui::Dialog& d) {
        // Here the address is filled up with zeros, unlike the range dialog, which pads with
        // blanks.
        EXPECT_EQ(h.WindowOf(d).Text(CTopAddrDlg::kAddress), "03000");
        EXPECT_EQ(h.WindowOf(d).LimitText(CTopAddrDlg::kAddress), 5);
        // Four typed digits are accepted for a five-digit product and are shown as 03015 the next
        // time.
        h.TypeText(d, CTopAddrDlg::kAddress, "3015");
        h.Click(d, ui::kIdOk);
    });
    bench.host.Click(*dlg, CReadDlg::kAddress);
    EXPECT_EQ(bench.console.topAddress, 0x03015u);
    EXPECT_EQ(W().ListBoxSelected(CReadDlg::kHexView), 1);
    bench.host.ExpectModal("top_addr_dlg", [](ui::HeadlessHost& h, ui::Dialog& d) {
        EXPECT_EQ(h.WindowOf(d).Text(CTopAddrDlg::kAddress), "03015");
        h.Close(d);
    });
    bench.host.Click(*dlg, CReadDlg::kAddress);
}

TEST_F(ReadDlgTest, TopAddressRefusesWhatItCannotShow) {
    Open(0x0F000, 0x0F1FF);
    // No page has been read at this point, and the dialog still opens with the start of the range.
    // The three entries fail in turn as empty, not hex and out of range. 0x0F200 is one past the
    // last address of the range.
    bench.host.ExpectModal("top_addr_dlg", [this](ui::HeadlessHost& h, ui::Dialog& d) {
        h.TypeText(d, CTopAddrDlg::kAddress, "");
        bench.op.ExpectError("You have not inputed a new address yet!");
        h.Click(d, ui::kIdOk);
        h.TypeText(d, CTopAddrDlg::kAddress, "F0G0");
        bench.op.ExpectError("Input format error!");
        h.Click(d, ui::kIdOk);
        h.TypeText(d, CTopAddrDlg::kAddress, "F200");
        bench.op.ExpectError("Input address is out of read data!");
        h.Click(d, ui::kIdOk);
        // After the refusal the field returns to the address it offered at first, and the dialog
        // stays open for another try.
        EXPECT_EQ(h.WindowOf(d).Text(CTopAddrDlg::kAddress), "F000");
        EXPECT_FALSE(d.Ended());
        h.Close(d);
    });
    bench.host.Click(*dlg, CReadDlg::kAddress);
    // None of the refused entries reached the console.
    EXPECT_EQ(bench.console.topAddress, 0u);
}

TEST_F(ReadDlgTest, TopAddressTakesTheLastAddressRead) {
    Open(0x0F000, 0x0F1FF);
    RunToEnd();
    bench.host.ExpectModal("top_addr_dlg", [](ui::HeadlessHost& h, ui::Dialog& d) {
        // The upper bound is inclusive. 0x1FF / 16 gives 0x1F, the last of the 32 lines.
        h.TypeText(d, CTopAddrDlg::kAddress, "F1FF");
        h.Click(d, ui::kIdOk);
        EXPECT_TRUE(d.Ended());
    });
    bench.host.Click(*dlg, CReadDlg::kAddress);
    EXPECT_EQ(bench.console.topAddress, 0x0F1FFu);
    EXPECT_EQ(W().ListBoxSelected(CReadDlg::kHexView), 0x1F);
}

TEST_F(ReadDlgTest, TopAddressOfFourDigitProductShowsFourDigits) {
    bench.console.link.ProductTypeCode = '1';
    Open(0x0F000, 0x0F0FF);
    bench.host.ExpectModal("top_addr_dlg", [](ui::HeadlessHost& h, ui::Dialog& d) {
        EXPECT_EQ(h.WindowOf(d).Text(CTopAddrDlg::kAddress), "F000");
        EXPECT_EQ(h.WindowOf(d).LimitText(CTopAddrDlg::kAddress), 4);
        h.Close(d);
    });
    bench.host.Click(*dlg, CReadDlg::kAddress);
}

TEST_F(ReadDlgTest, SaveWritesTheRecordsAndCancelThenClosesWithoutAsking) {
    Open(0x0F008, 0x0F017);
    // The range is read completely first, because the status after a save differs for a read that
    // is not complete.
    RunToEnd();
    const std::string file = Path("read.mot");
    bench.host.ExpectFileChoice(file);
    bench.host.Click(*dlg, CReadDlg::kSave);
    ASSERT_EQ(bench.host.fileChoices.size(), 1u);
    EXPECT_EQ(bench.host.fileChoices[0].title, "Save read data");
    EXPECT_EQ(bench.host.fileChoices[0].filter, "Motorola Format(*.mot)|*.mot");
    EXPECT_EQ(bench.host.fileChoices[0].defaultExtension, ".mot");
    EXPECT_EQ(Status(), "Save completed.");
    EXPECT_TRUE(dlg->dataSaved);
    // The expected file is put together record by record with CR LF after each one but the last.
    // In the header the bytes 06 00 00 4B 56 5A add up to 0x101, and the complement of the low
    // byte 01 is the checksum FE.
    std::string expected = "S00600004B565AFE\r\n";
    const auto lines = ReadBench::ExpectedLines(0x0F008, 0x0F017);
    for (size_t i = 0; i < lines.size(); ++i)
        expected += *formats::DataRecordFromHexViewLine(lines[i], i, 2, 0x0F008, 0x0F017) + "\r\n";
    // The closing record carries the start of the range, 0x00F008. Its bytes 04 00 F0 08 add up to
    // 0xFC, so the checksum is 03. No line break follows it.
    expected += "S80400F00803";
    EXPECT_EQ(ReadFile(file), expected);

    bench.host.Close(*dlg);  // no question expected
    EXPECT_EQ(dlg->Result(), ui::kIdOk);
}

TEST_F(ReadDlgTest, OverwriteRefusedAsksForAnotherFile) {
    Open(0x0F000, 0x0F0FF);
    RunToEnd();
    const std::string file = Path("old.mot");
    std::ofstream(file) << "old";
    bench.host.ExpectFileChoice(file);
    // Answering No to the overwrite question brings the file chooser up again instead of ending
    // the save, so a second choice must be queued. Cancelling that one ends the save with nothing
    // written.
    bench.host.ExpectFileChoice(std::nullopt);
    bench.op.Expect("WARNING", "Over write the selected file?", base::Icon::Warning,
                    base::Answer::No);
    bench.host.Click(*dlg, CReadDlg::kSave);
    EXPECT_EQ(bench.host.fileChoices.size(), 2u);
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_FALSE(dlg->dataSaved);
    EXPECT_EQ(Status(), "Read completed. But not saved.");

    bench.host.ExpectFileChoice(file);
    bench.op.Expect("WARNING", "Over write the selected file?", base::Icon::Warning,
                    base::Answer::Yes);
    bench.host.Click(*dlg, CReadDlg::kSave);
    EXPECT_TRUE(dlg->dataSaved);
    // The header record is 16 characters and its CR LF two more, which makes 18. Finding it at the
    // front shows that the old content was replaced.
    EXPECT_EQ(ReadFile(file).substr(0, 18), "S00600004B565AFE\r\n");
}

TEST_F(ReadDlgTest, FileThatCannotBeWrittenIsReportedAndNotMarkedSaved) {
    Open(0x0F000, 0x0F0FF);
    RunToEnd();
    // The folder does not exist, so there is no file to overwrite and no question to queue, only
    // the error with the system's reason.
    bench.host.ExpectFileChoice(Path("no folder/read.mot"));
    bench.op.ExpectError("Can not create file!\n" + Path("no folder/read.mot") +
                         ": No such file or directory");
    bench.host.Click(*dlg, CReadDlg::kSave);
    EXPECT_FALSE(dlg->dataSaved);
    // The reason is also kept in the dialog, without the fixed text and the path that the box puts
    // around it.
    EXPECT_EQ(dlg->saveFault, "No such file or directory");
    EXPECT_EQ(Status(), "Read completed. But not saved.");
}

// A link, a FIFO, a folder or a device is refused at once (no overwrite
// question), saying what it is, and left as it was.
TEST_F(ReadDlgTest, SaveRefusesWhatIsNotARegularFile) {
    Open(0x0F000, 0x0F0FF);
    RunToEnd();
    const auto odd = testing_support::MakeOddPaths(bench.console.ProgramFolder, "read", ".mot");
    ASSERT_GE(odd.size(), 4u);
    for (const auto& o : odd) {
        // Taken before the save and compared after it, to show that the refused path was not
        // touched.
        const std::string before = testing_support::Snapshot(o.path);
        bench.host.ExpectFileChoice(o.path);
        bench.op.ExpectError("Can not create file!\n" + o.path + ": " + o.reason);
        // Called directly and not through the button, so that the returned result can be checked
        // for each path.
        EXPECT_FALSE(dlg->Save()) << o.path;
        EXPECT_EQ(dlg->saveFault, o.reason);
        EXPECT_EQ(testing_support::Snapshot(o.path), before) << o.path;
        EXPECT_FALSE(dlg->dataSaved);
    }
    // A save that had gone through one of the odd paths to another file would have changed this
    // content.
    EXPECT_EQ(ReadFile(Path("read-victim")), "precious");
    EXPECT_EQ(Status(), "Read completed. But not saved.");
}

// A disk that fills up under the write: the box gives the system's reason and
// the old file stays whole.
TEST_F(ReadDlgTest, SaveOnAFullDiskSaysWhy) {
    Open(0x0F000, 0x0FFFF);
    RunToEnd();
    const std::string file = Path("full.mot");
    std::ofstream(file) << "old";
    bench.host.ExpectFileChoice(file);
    bench.op.Expect("WARNING", "Over write the selected file?", base::Icon::Warning,
                    base::Answer::Yes);
    bench.op.ExpectError("Can not create file!\n" + file + ": File too large");
    // The limit covers only the save. The 256 lines hold 4096 bytes, which take 8192 hex digits as
    // records, so the write must fail partway whatever the rest of each record adds.
    const bool written = testing_support::WithFileSizeLimit(4096, [&] { return dlg->Save(); });
    EXPECT_FALSE(written);
    EXPECT_FALSE(dlg->dataSaved);
    // The old content survives although overwriting was confirmed, so a failed write must not have
    // started by emptying the file.
    EXPECT_EQ(ReadFile(file), "old");
}

TEST_F(ReadDlgTest, CancelAsksWhetherToSave) {
    Open(0x0F000, 0x0F3FF);
    Ticks(2);
    const char* question = "Save the data to file?";
    // Cancel: the dialog stays and the read goes on.
    bench.op.Expect("Save?", question, base::Icon::Question, base::Answer::Cancel);
    bench.host.Close(*dlg);
    EXPECT_FALSE(dlg->Ended());
    EXPECT_TRUE(bench.host.TimerActive(*dlg, CReadDlg::TIMER_READ));
    Ticks(1);
    // Two pages before the question and one after it: the refused close neither stopped the read
    // nor lost a page.
    EXPECT_EQ(dlg->position, 3);

    // Yes: saves what was read (the lines of three pages) and ends with OK.
    const std::string file = Path("part.mot");
    bench.host.ExpectFileChoice(file);
    bench.op.Expect("Save?", question, base::Icon::Question, base::Answer::Yes);
    bench.host.Close(*dlg);
    ASSERT_TRUE(dlg->Ended());
    EXPECT_EQ(dlg->Result(), ui::kIdOk);
    const std::string text = ReadFile(file);
    // One break after the header and one after each data record, 3 pages of 16 lines. The closing
    // record has none.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 48);
}

TEST_F(ReadDlgTest, CancelAnsweredNoEndsWithoutSaving) {
    Open(0x0F000, 0x0F0FF);
    RunToEnd();
    bench.op.Expect("Save?", "Save the data to file?", base::Icon::Question, base::Answer::No);
    bench.host.Close(*dlg);
    ASSERT_TRUE(dlg->Ended());
    // The result tells the caller whether the data was kept: OK after a save, Cancel when it was
    // given up.
    EXPECT_EQ(dlg->Result(), ui::kIdCancel);
    EXPECT_TRUE(bench.host.fileChoices.empty());
}

// A save during a pause holds the read only until it goes on: after Go the
// closing question is asked again, also while reading.
TEST_F(ReadDlgTest, ReadingOnAfterASaveMakesTheReadUnsavedAgain) {
    Open(0x0F000, 0x0F3FF);
    Ticks(2);
    bench.host.Click(*dlg, CReadDlg::kPauseGo);
    bench.host.ExpectFileChoice(Path("first.mot"));
    bench.host.Click(*dlg, CReadDlg::kSave);
    EXPECT_TRUE(dlg->dataSaved);
    // Two pages from 0x0F000 are read, so the last saved address is 0x0F000 + 0x200 - 1 = 0x0F1FF.
    EXPECT_EQ(Status(), "Save completed. Read not complete: saved up to 0x0F1FF.");

    bench.host.Click(*dlg, CReadDlg::kPauseGo);
    // The mark is cleared by Go itself, before a further page arrives, so closing right after Go
    // asks as well.
    EXPECT_FALSE(dlg->dataSaved);
    Ticks(1);
    const char* question = "Save the data to file?";
    bench.op.Expect("Save?", question, base::Icon::Question, base::Answer::Cancel);
    bench.host.Close(*dlg);
    ASSERT_FALSE(dlg->Ended());
    EXPECT_TRUE(bench.host.TimerActive(*dlg, CReadDlg::TIMER_READ));

    RunToEnd();
    EXPECT_EQ(Status(), "Read completed. But not saved.");
    bench.op.Expect("Save?", question, base::Icon::Question, base::Answer::No);
    bench.host.Close(*dlg);
    ASSERT_TRUE(dlg->Ended());
    EXPECT_EQ(dlg->Result(), ui::kIdCancel);
}

// Yes to the closing question with no file written keeps the dialog and the
// read: the operator may save again or cancel again.
TEST_F(ReadDlgTest, ClosingSaveThatWritesNothingKeepsTheDialog) {
    Open(0x0F000, 0x0F3FF);
    Ticks(2);
    const char* question = "Save the data to file?";
    // Both expectations belong to the same close: the question is asked first, and Yes then opens
    // the chooser, which is cancelled.
    bench.host.ExpectFileChoice(std::nullopt);  // chooser cancelled
    bench.op.Expect("Save?", question, base::Icon::Question, base::Answer::Yes);
    bench.host.Close(*dlg);
    ASSERT_FALSE(dlg->Ended());
    EXPECT_FALSE(dlg->dataSaved);
    EXPECT_TRUE(bench.host.TimerActive(*dlg, CReadDlg::TIMER_READ));  // the read goes on
    Ticks(1);
    EXPECT_EQ(dlg->position, 3);

    bench.host.ExpectFileChoice(Path("no folder/read.mot"));  // cannot be written
    bench.op.Expect("Save?", question, base::Icon::Question, base::Answer::Yes);
    bench.op.ExpectError("Can not create file!\n" + Path("no folder/read.mot") +
                         ": No such file or directory");
    bench.host.Close(*dlg);
    ASSERT_FALSE(dlg->Ended());
    EXPECT_FALSE(dlg->dataSaved);
    // Three pages of 16 lines are still there after the failed save, so another try loses nothing.
    EXPECT_EQ(W().ListBoxCount(CReadDlg::kHexView), 48);

    RunToEnd();
    bench.host.ExpectFileChoice(Path("read.mot"));
    bench.op.Expect("Save?", question, base::Icon::Question, base::Answer::Yes);
    bench.host.Close(*dlg);
    ASSERT_TRUE(dlg->Ended());
    EXPECT_EQ(dlg->Result(), ui::kIdOk);
    EXPECT_EQ(Status(), "Save completed.");
    const std::string text = ReadFile(Path("read.mot"));
    // The later save writes the whole range, not just what came after the failed tries: the header
    // and 4 pages of 16 lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 64);
}

// A range, the pages read before the pause and the status text that a save must then give.
struct PartSaveCase {
    const char* name;
    uint32_t start, end;
    int pages;  // read before the pause
    const char* status;
};

class ReadDlgPartSave : public ReadDlgTest, public testing::WithParamInterface<PartSaveCase> {};

// A save of a read that is not complete says so, with the last address saved.
TEST_P(ReadDlgPartSave, StatusNamesTheLastAddressSaved) {
    const PartSaveCase& c = GetParam();
    Open(c.start, c.end);
    // One tick reads one page, and with 0 pages the pause comes before the first tick.
    Ticks(c.pages);
    bench.host.Click(*dlg, CReadDlg::kPauseGo);
    bench.host.ExpectFileChoice(Path("part.mot"));
    bench.host.Click(*dlg, CReadDlg::kSave);
    EXPECT_TRUE(dlg->dataSaved);
    EXPECT_EQ(Status(), c.status);
    // Paused, the save stands: closing asks nothing.
    bench.host.Close(*dlg);
    EXPECT_EQ(dlg->Result(), ui::kIdOk);
}

// The last address is the end of the last page read. From 0x0F008, three pages reach 0x0F2FF and
// not 0x0F307, because pages begin at multiples of 256 wherever the range starts.
INSTANTIATE_TEST_SUITE_P(
    PartSave, ReadDlgPartSave,
    testing::Values(PartSaveCase{"NothingRead", 0x0F000, 0x0F3FF, 0,
                                 "Save completed. Read not complete: no data saved."},
                    PartSaveCase{"OnePage", 0x0F000, 0x0F3FF, 1,
                                 "Save completed. Read not complete: saved up to 0x0F0FF."},
                    PartSaveCase{"StartInsideAPage", 0x0F008, 0x0F317, 3,
                                 "Save completed. Read not complete: saved up to 0x0F2FF."},
                    // Every page read, the completion not yet seen: the file holds the range.
                    PartSaveCase{"AllPagesRead", 0x0F008, 0x0F117, 2, "Save completed."}),
    [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- "&Read" button

TEST(ReadButton, ConnectsAsksTheRangeReadsAndResetsTheProgrammer) {
    ReadBench bench;
    operations::CSingleOperDlg single(bench.host, *bench.bridge, bench.console);
    bench.host.Show(single);
    // Both scripts are queued in the order in which the one click on Read opens the dialogs. Row 4
    // is Block 0, so the range becomes 0x0F000 to 0x0FFFF.
    bench.host.ExpectModal("addr_dlg", [](ui::HeadlessHost& h, ui::Dialog& d) {
        h.ToggleRowCheck(d, CAddrDlg::kBlocks, 4);
        h.Click(d, ui::kIdOk);
    });
    bench.host.ExpectModal("read_dlg", [&](ui::HeadlessHost& h, ui::Dialog& d) {
        auto& read = dynamic_cast<CReadDlg&>(d);
        // One second is ample: 100 ms for the first page, 15 times 10 ms for the others and 10 ms
        // to notice the end make 260 ms.
        h.RunFor(1s);
        EXPECT_EQ(read.readState, ReadState::Complete);
        EXPECT_EQ(read.HexViewLines(), ReadBench::ExpectedLines(0x0F000, 0x0FFFF));
        bench.op.Expect("Save?", "Save the data to file?", base::Icon::Question, base::Answer::No);
        h.Close(d);
    });
    // Cleared after the Single Operation dialog has opened, so that the first write in the trace
    // is the one that connects for the read.
    bench.ClearTrace();
    bench.host.Click(single, operations::CSingleOperDlg::kRead);
    const auto trace = bench.Trace();
    ASSERT_GE(trace.size(), 3u);
    // Connect first, then the reset that takes the programmer again last.
    EXPECT_NE(bench.Writes().front().find("BridgeWrite 4C =>"), std::string::npos);
    EXPECT_NE(bench.Writes().back().find("BridgeWrite 4C 02"), std::string::npos);
    EXPECT_NE(std::find_if(trace.begin(), trace.end(),
                           [](const std::string& line) {
                               return line.find("BridgeSetFlowControl 0 0 1 0 0 0") !=
                                      std::string::npos;
                           }),
              trace.end());
}

TEST(ReadButton, FailedConnectSkipsTheDialogsAndStillResets) {
    ReadBench bench;
    // Replaces the target that the bench set up with none. Reopen is needed because the simulated
    // programmer takes its target when it is opened.
    bench.Set(1, "target=");
    bench.Reopen();
    operations::CSingleOperDlg single(bench.host, *bench.bridge, bench.console);
    bench.host.Show(single);
    // Only the error is queued and no modal dialog, since neither the range nor the read dialog
    // may open without a connection.
    bench.op.ExpectError("No target is connected!");
    bench.ClearTrace();
    bench.host.Click(single, operations::CSingleOperDlg::kRead);
    // The reset is sent on the failure path too, so the programmer is not left in the state of the
    // broken-off connect.
    EXPECT_NE(bench.Writes().back().find("BridgeWrite 4C 02"), std::string::npos);
}

}  // namespace
