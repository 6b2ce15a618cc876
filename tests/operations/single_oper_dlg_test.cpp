/*
 * Checks the Single Operation dialog: its product tree and list, how a chosen product is stored,
 * and how it is sent to the programmer. Choosing a series in the tree fills the list, and
 * selecting a row there sets the product. Off-line the choice stays in the console's record until
 * a double-click or Enter sends it; on-line it goes to the INI at once. The tests watch the bridge
 * trace to tell a change in memory from one that was sent. Open must come before Show, and
 * expected error boxes must be registered before the step that raises them.
 */
#include "operations/single_oper_dlg.h"

#include <gtest/gtest.h>

#include "formats/mcu_file.h"
#include "link/crc16.h"
#include "oper_bench.h"
#include "operations/settings.h"

namespace {

using operations::CSingleOperDlg;
using operations_test::OperBench;

class SingleOperDlgTest : public testing::Test {
protected:
    // Kept apart from Show so that a test can change the console, the INI or the product file
    // after the bench exists and before the dialog reads them.
    void Open(bool offline, bool withMcuFile = true) {
        bench = std::make_unique<OperBench>(offline, withMcuFile);
    }
    // Builds a new dialog on the same bench, so a test can call it again to see what survives a
    // reopening.
    void Show() {
        dlg = std::make_unique<CSingleOperDlg>(bench->host, *bench->bridge, bench->console);
        bench->host.Show(*dlg);
    }
    ui::HeadlessWindow& W() { return bench->host.WindowOf(*dlg); }
    // The tree node with this text (blank padded as in the file), searched depth first.
    ui::TreeNode Node(const std::string& text, ui::TreeNode parent = ui::kTreeRoot) {
        for (ui::TreeNode node : W().TreeChildren(CSingleOperDlg::kTree, parent)) {
            // Names in the tree are padded to 10 characters, so "OV10D" is padded too before the
            // comparison; unpadded it would match no node.
            if (W().TreeText(CSingleOperDlg::kTree, node) == formats::PadField(text, 10))
                return node;
            // A result of kTreeRoot means not found and counts as false here, so the search goes
            // on with the next sibling.
            if (ui::TreeNode found = Node(text, node)) return found;
        }
        return ui::kTreeRoot;
    }
    // The order matters: the list has no rows until a series node is selected. Rows count from 0,
    // so Choose("OV10A", 1) takes the second product, OV10A116SP.
    void Choose(const std::string& series, int row) {
        bench->host.SelectTreeNode(*dlg, CSingleOperDlg::kTree, Node(series));
        bench->host.SelectRow(*dlg, CSingleOperDlg::kList, row);
    }

    std::unique_ptr<OperBench> bench;
    std::unique_ptr<CSingleOperDlg> dlg;
};

TEST_F(SingleOperDlgTest, EachModeShowsItsButtonsAndTheProductTree) {
    for (bool offline : {true, false}) {
        Open(offline);
        bench->console.CurrentProgrammerSn = "03";
        bench->console.CurrentProgrammerSerial = "VB000007";
        Show();
        EXPECT_EQ(W().Caption(), offline ? "Single Operation - No.03 (VB000007) - Off-line"
                                         : "Single Operation - No.03 (VB000007) - On-line");
        // Loading a file is offered off-line only, while erase, program and read are offered
        // on-line only; the loop below checks the opposite condition.
        EXPECT_EQ(W().IsVisible(CSingleOperDlg::kLoadFile), offline);
        for (int id : {CSingleOperDlg::kErase, CSingleOperDlg::kProgram, CSingleOperDlg::kRead}) {
            EXPECT_EQ(W().IsVisible(id), !offline) << id;
        }
        for (int id : {CSingleOperDlg::kTree, CSingleOperDlg::kList}) {
            EXPECT_EQ(W().ListColours(id).background, (ui::Rgb{0, 0, 0}));
            EXPECT_EQ(W().ListColours(id).text, (ui::Rgb{0, 255, 0}));
        }
        // No series is selected yet, so there is nothing to choose from and the list is disabled.
        EXPECT_FALSE(W().IsEnabled(CSingleOperDlg::kList));
        EXPECT_EQ(W().Text(CSingleOperDlg::kProduct), "Not select");
        EXPECT_EQ(W().Text(CSingleOperDlg::kPower), "Do not output");

        const auto groups = W().TreeChildren(CSingleOperDlg::kTree, ui::kTreeRoot);
        // An ASSERT, because the lines below index into the result and must not run on a shorter
        // one.
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(W().TreeText(CSingleOperDlg::kTree, groups[0]), "Orva 10   ");
        const auto series = W().TreeChildren(CSingleOperDlg::kTree, groups[0]);
        ASSERT_EQ(series.size(), 2u);
        EXPECT_EQ(W().TreeText(CSingleOperDlg::kTree, series[1]), "OV10D     ");
        EXPECT_EQ(bench->Writes().size(), 0u) << "opening sends nothing";
    }
}

TEST_F(SingleOperDlgTest, GroupNodeEmptiesAndDisablesTheListSeriesNodeFillsIt) {
    Open(true);
    Show();
    // The series comes first so that the list has rows; only then does the step to the group node
    // show that it is emptied and disabled.
    bench->host.SelectTreeNode(*dlg, CSingleOperDlg::kTree, Node("OV10A"));
    EXPECT_TRUE(W().IsEnabled(CSingleOperDlg::kList));
    ASSERT_EQ(W().ListCount(CSingleOperDlg::kList), 2);
    EXPECT_EQ(W().ListText(CSingleOperDlg::kList, 0, 0), "OV10A108SP  ");
    EXPECT_EQ(W().ListText(CSingleOperDlg::kList, 1, 1), "16K     ");
    const auto columns = W().Columns(CSingleOperDlg::kList);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0].width, 100);
    EXPECT_EQ(columns[1].width, 80);

    bench->host.SelectTreeNode(*dlg, CSingleOperDlg::kTree, Node("Orva 10"));
    EXPECT_EQ(W().ListCount(CSingleOperDlg::kList), 0);
    EXPECT_FALSE(W().IsEnabled(CSingleOperDlg::kList));
}

// Selecting a product sets it in memory only: the Product box goes on showing
// what the programmer holds until the double-click sends it.
TEST_F(SingleOperDlgTest, OfflineChoiceIsSentOnlyOnDoubleClickAndShownWhenSent) {
    Open(true);
    Show();
    Choose("OV10D", 0);
    EXPECT_EQ(W().Text(CSingleOperDlg::kProduct), "Not select");
    // A reference and not a copy: the checks after the double-click read the record as it is at
    // that time.
    const auto& record = bench->console.link.ProgrammerInfo;
    EXPECT_EQ(record.bytes[0], '1');
    // Block values: the start pages of A and B, then of the first user ROM block.
    const uint8_t values[] = {0x24, 0x00, 0x28, 0x00, 0xC0, 0x00, 0xFF, 0xFF};
    // Bytes 37 to 44 hold 16-bit values, low byte first. A start address is stored as its page of
    // 256 bytes: 0x2400 becomes page 0x24, stored as 24 00, and 0xC000 becomes C0 00. The unused
    // last entry stays FF FF.
    EXPECT_TRUE(std::equal(std::begin(values), std::end(values), record.bytes.begin() + 37));
    EXPECT_TRUE(bench->Writes().empty());
    EXPECT_EQ(bench->Stored().bytes[9], 0xFF) << "the programmer still holds no product";

    // Drops what was traced so far, so that the writes counted below belong to the double-click
    // alone.
    bench->ClearTrace();
    bench->op.Expect("INFO", "New product is set to the programmer.", base::Icon::None);
    bench->host.DoubleClickRow(*dlg, CSingleOperDlg::kList, 0);
    const auto writes = bench->Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], "0 BridgeWrite 42 => 0");
    // The checksum covers the first 71 bytes of the record and goes out as a write of its own
    // after the command byte, low byte first: a value of 0x1234 would appear in the trace as "34
    // 12".
    const uint16_t crc = plink::CalcCrc16(record.bytes.data(), 71);
    char word[40];
    std::snprintf(word, sizeof word, "0 BridgeWrite %02X %02X => 0", crc & 0xFF, crc >> 8);
    EXPECT_EQ(writes[1], word);
    const plink::InfoRecord stored = bench->Stored();
    // The product name takes bytes 9 to 20, which is 12 characters with its padding; the end of
    // the range is exclusive.
    EXPECT_EQ(std::string(stored.bytes.begin() + 9, stored.bytes.begin() + 21), "OV10D116FP  ");
    EXPECT_EQ(stored.bytes[0], '1');
    EXPECT_EQ(W().Text(CSingleOperDlg::kProduct), "OV10D116FP  ");
}

// Enter on the selected product chooses it as a double-click does.
TEST_F(SingleOperDlgTest, EnterOnAProductSendsItAsADoubleClickDoes) {
    Open(true);
    Show();
    Choose("OV10D", 0);
    // Makes sure that the selection itself wrote nothing, so the three writes found later all come
    // from Enter.
    ASSERT_TRUE(bench->Writes().empty());
    bench->op.Expect("INFO", "New product is set to the programmer.", base::Icon::None);
    bench->host.PressEnterInList(*dlg, CSingleOperDlg::kList);
    EXPECT_TRUE(bench->op.AllSeen());
    ASSERT_EQ(bench->Writes().size(), 3u);
    EXPECT_EQ(bench->Writes()[0], "0 BridgeWrite 42 => 0");
    const plink::InfoRecord stored = bench->Stored();
    EXPECT_EQ(std::string(stored.bytes.begin() + 9, stored.bytes.begin() + 21), "OV10D116FP  ");
}

TEST_F(SingleOperDlgTest, OnlineChoiceIsStoredInTheIniAndShownOnReopening) {
    Open(false);
    Show();
    Choose("OV10D", 0);
    // The INI holds the name without its padding; the link state checked after reopening has it
    // padded to 12 characters again.
    EXPECT_EQ(bench->Ini(operations::kProductNumber), "OV10D116FP");
    bench->host.DoubleClickRow(*dlg, CSingleOperDlg::kList, 0);  // does nothing on-line
    EXPECT_TRUE(bench->Writes().empty());
    bench->host.Destroy(*dlg);

    // Cleared so that the product found after reopening can only have come from the INI, not from
    // what the first dialog left in memory.
    bench->console.link.SelectedProduct.clear();
    Show();
    EXPECT_EQ(W().Text(CSingleOperDlg::kProduct), "OV10D116FP");
    const auto& c = bench->console;
    EXPECT_EQ(c.link.SelectedProduct, "OV10D116FP  ");
    EXPECT_EQ(c.link.ProductTypeCode, '1');
    // The type code and address ranges are not in the INI value, so they show that the product was
    // looked up again by name. The end of the user ROM, 0x10000, is one past the last 16-bit
    // address and would not fit in 16 bits.
    EXPECT_EQ(c.dataFlashStart, 0x2400u);
    EXPECT_EQ(c.dataFlashEnd, 0x2C00u);
    EXPECT_EQ(c.userRomStart, 0xC000u);
    EXPECT_EQ(c.userRomEnd, 0x10000u);
}

TEST_F(SingleOperDlgTest, OnlineRefreshReadsOddIniValuesSafely) {
    struct Case {
        const char* power;
        const char* shown;
        uint8_t code;
        const char* id;
        operations::IdBytes bytes;
    };
    // Here the ID is read from the left and missing bytes become 0: "1122" gives 11 22 and five
    // zeros, unlike the ID dialog, which fills with FF in front. A pair that is not hex becomes FF
    // and reading goes on, so "ZZ22" gives FF 22. Digits after the seventh byte are ignored. A
    // power value of "5" is not taken as "50".
    const Case cases[] = {
        {"50", "Output 5.0V", 0x50, "11223344556677", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
        {"30", "Output 3.0V", 0x30, "1122", {0x11, 0x22, 0, 0, 0, 0, 0}},
        {"00",
         "Do not output",
         0x00,
         "11223344556677889900",
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}},
        // Not an output code: shown as no output, so the programmer is told no output.
        {"5", "Do not output", 0x00, "ZZ22", {0xFF, 0x22, 0, 0, 0, 0, 0}},
        {"junk", "Do not output", 0x00, "", {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Open(false);
        bench->SetIni(operations::kPowerSet, c.power);
        bench->SetIni(operations::kIdCodeKey, c.id);
        Show();
        EXPECT_EQ(W().Text(CSingleOperDlg::kPower), c.shown) << c.power;
        // Text and code are checked together: a value shown as no output must not leave some other
        // code in the link state.
        EXPECT_EQ(bench->console.link.PowerSetting, c.code) << c.power;
        EXPECT_EQ(bench->console.link.IdCode, c.bytes) << c.id;
    }
}

TEST_F(SingleOperDlgTest, MissingMcuFileIsReportedAndLeavesTheTreeEmpty) {
    for (bool offline : {true, false}) {
        Open(offline, false);
        // On-line the refresh looks the product up too.
        for (int i = 0; i < (offline ? 1 : 2); ++i) bench->op.ExpectError("Can not find MCU file!");
        Show();
        EXPECT_TRUE(W().TreeChildren(CSingleOperDlg::kTree, ui::kTreeRoot).empty());
        EXPECT_TRUE(bench->op.AllSeen());
    }
}

// An installed console reads the product data from its share folder; a file of the
// same name among its writable files is not looked at (its one product, OV99X000SP
// of group "Stale", is made up, so that a look at it would show).
TEST_F(SingleOperDlgTest, InstalledConsoleReadsProductsFromTheShareFolder) {
    Open(true, false);
    testing_support::TempFolder share;
    // Set before Show, because the dialog loads the products when it opens.
    bench->console.ShareFolder = share.path();
    // The unnamed stream is destroyed at the end of the statement, which closes the file, so its
    // text is on disk before the dialog reads it.
    std::ofstream(share.path() + "MCUType.mcu") << operations_test::kMcuText;
    std::ofstream(bench->console.PathOf("MCUType.mcu"))
        << ":1 Stale     OV99X     OV99X000SP  8K      02 01 4K   0E000 00 4K   0F000 \n";
    Show();
    const auto groups = W().TreeChildren(CSingleOperDlg::kTree, ui::kTreeRoot);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(W().TreeText(CSingleOperDlg::kTree, groups[0]), "Orva 10   ");
    Choose("OV10A", 1);
    // The row comes from the shared file's OV10A series, so the lookup after a selection uses the
    // same folder as the tree does.
    EXPECT_EQ(operations::RecordProductName(bench->console.link.ProgrammerInfo), "OV10A116SP  ");
}

TEST_F(SingleOperDlgTest, MalformedProductLineChangesAndSendsNothing) {
    Open(true);
    Show();
    // A copy, so that it keeps the bytes from before the selection for the comparison below.
    const plink::InfoRecord before = bench->console.link.ProgrammerInfo;
    // Registered before Choose, because the bad line is reported on selecting the row: the tree
    // and the list still show the product.
    bench->op.ExpectError("MCU file error: " + bench->console.PathOf("MCUType.mcu") +
                          ", line 6: the line holds 1 block items, its count says 3");
    Choose("OV20X", 0);
    EXPECT_EQ(bench->console.link.ProgrammerInfo.bytes, before.bytes);
    EXPECT_EQ(W().Text(CSingleOperDlg::kProduct), "Not select");
    // The failed selection left no product to send, so a double-click on the same row must not
    // start an exchange.
    bench->host.DoubleClickRow(*dlg, CSingleOperDlg::kList, 0);
    EXPECT_TRUE(bench->Writes().empty());
}

TEST_F(SingleOperDlgTest, EverySendSettingsFailureShowsItsMessageAndNoSuccess) {
    struct Case {
        const char* fault;
        const char* message;  // nullptr: none
        size_t writes;        // BridgeWrite lines of the exchange
    };
    // The write count tells how far the exchange gets: a fault at the first status stops it after
    // the command byte, while a checksum error shows only after all three writes.
    const Case cases[] = {
        {"faults=bad-status", "Unknown error!", 1},  // refused at the first status byte
        {"faults=stuck-busy", "Time out error!", 1},
        {"faults=crc-error", "Verify error of communication between PC and the programmer!", 3},
        {"faults=unplug", nullptr, 1},  // pulled out: the command byte does not go out
    };
    for (const auto& c : cases) {
        Open(true);
        Show();
        Choose("OV10A", 1);
        // Set ahead of the fault itself, so that it is already in force when the unplug row
        // switches its fault on.
        bench->Set(1, "unplug_after=0");
        bench->Set(1, c.fault);
        bench->ClearTrace();
        // The unplug row expects no box from the send, so none is registered for it.
        if (c.message) bench->op.ExpectError(c.message);
        bench->host.DoubleClickRow(*dlg, CSingleOperDlg::kList, 1);
        EXPECT_TRUE(bench->op.AllSeen()) << c.fault;
        const auto writes = bench->Writes();
        // A lower limit only, so further writes do not fail the test; it also guarantees that
        // writes[0] exists.
        ASSERT_GE(writes.size(), c.writes) << c.fault;
        // Compares the first 16 characters, which end with the command byte. The result after it
        // is left out, as it need not be the same for every fault.
        EXPECT_EQ(writes[0].substr(0, 16), "0 BridgeWrite 42") << c.fault;
        // The trace was cleared just before the double-click, so its first entry shows that the
        // buffers are flushed before the command byte is written.
        EXPECT_EQ(bench->Trace().front().substr(0, 26), "0 BridgeFlushBuffers 1 1 =") << c.fault;
    }
}

}  // namespace
