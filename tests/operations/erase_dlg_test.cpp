#include "operations/erase_dlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "online_bench.h"
#include "operations/single_oper_dlg.h"
#include "support/succeeded.h"

namespace {

using operations::CEraseDlg;
using operations_test::OnlineBench;
using RunEnd = CEraseDlg::RunEnd;
using namespace std::chrono_literals;

// A product with blocks high in the address space besides the test products.
const std::string kMcu =
    operations_test::kMcuText + testing_support::ShippedProductLines({"OV20D064FP"});

constexpr const char* kCompleted = "Erase completed. Exit erase mode?";

// Byte `at` of the target before any erase: never FF, so an erased byte shows.
char Filled(size_t at) {
    return static_cast<char>(at % 251);
}

// An on-line console whose target (product `product`) holds `size` filled bytes.
class EraseBench : public OnlineBench {
public:
    EraseBench(const std::string& product = "OV10D116FP", size_t size = 0x10000)
        : OnlineBench(product) {
        std::ofstream(console.PathOf("MCUType.mcu")) << kMcu;
        Set(1, "target=" + product);
        std::string flash(size, '\0');
        for (size_t at = 0; at < size; ++at) flash[at] = Filled(at);
        EXPECT_TRUE(testing_support::Succeeded(
            sim::WriteFileAtomically(station.PathOf(1, "target"), flash)));
        // Opened again, so that the programmer sees the target's new flash.
        bridge->BridgeClose(console.CurrentProgrammer);
        console.CurrentProgrammer = Open(0);
        ClearTrace();
    }
    // Connects as the "&Erase" button does before it opens the dialog.
    void Connect() {
        ASSERT_TRUE(plink::ConnectTarget(link_, console.CurrentProgrammer));
        ClearTrace();
    }
    // Each write of 'E' with the page number that followed it.
    std::vector<std::string> EraseCommands() const {
        std::vector<std::string> commands;
        const auto writes = WrittenBytes();
        for (size_t i = 0; i + 1 < writes.size(); ++i) {
            if (writes[i] == "45") commands.push_back(writes[i + 1]);
        }
        return commands;
    }
    // True when every byte in [from, to) of the target is erased and every other
    // byte is as it was.
    ::testing::AssertionResult ErasedExactly(std::vector<std::pair<size_t, size_t>> ranges,
                                             size_t size = 0x10000) const {
        const std::string flash = Target();
        if (flash.size() != size) return ::testing::AssertionFailure() << "size " << flash.size();
        for (size_t at = 0; at < size; ++at) {
            bool inside = false;
            for (const auto& [from, to] : ranges) inside = inside || (at >= from && at < to);
            const char expected = inside ? '\xFF' : Filled(at);
            if (flash[at] != expected)
                return ::testing::AssertionFailure() << "byte " << std::hex << at;
        }
        return ::testing::AssertionSuccess();
    }
};

class EraseDlgTest : public testing::Test {
protected:
    void Open(EraseBench& b) {
        dlg = std::make_unique<CEraseDlg>(b.host, b.link_, b.console);
        b.host.Show(*dlg);
    }
    ui::HeadlessWindow& W(EraseBench& b) { return b.host.WindowOf(*dlg); }
    void Check(EraseBench& b, std::initializer_list<int> rows) {
        for (int row : rows) b.host.ToggleRowCheck(*dlg, CEraseDlg::kList, row);
    }
    // Runs the timer until `reached` holds, at most `limit` of virtual time; past
    // it, fails with the rows' checks and the run state last seen.
    ::testing::AssertionResult RunUntil(EraseBench& b, const std::function<bool()>& reached,
                                        base::Duration limit = 120s) {
        for (auto spent = base::Duration::zero(); !reached(); spent += 100ms) {
            if (spent >= limit) {
                std::string checks;
                for (bool c : Checks(b)) checks += c ? 'Y' : 'N';
                return ::testing::AssertionFailure()
                       << "not reached; checks " << checks << ", running " << dlg->Running()
                       << ", ended " << dlg->Ended();
            }
            b.host.RunFor(100ms);
        }
        return ::testing::AssertionSuccess();
    }
    // Runs the timer until the run stops (the dialog may stay open).
    void RunToEnd(EraseBench& b) {
        ASSERT_TRUE(RunUntil(b, [this] { return !dlg->Running() || dlg->Ended(); }));
    }
    std::vector<bool> Checks(EraseBench& b) {
        std::vector<bool> checks;
        for (int row = 0; row < W(b).ListCount(CEraseDlg::kList); ++row)
            checks.push_back(W(b).ListCheck(CEraseDlg::kList, row));
        return checks;
    }

    std::unique_ptr<CEraseDlg> dlg;
};

TEST_F(EraseDlgTest, OpeningListsTheProductsBlocks) {
    EraseBench b;
    Open(b);
    auto& w = W(b);
    EXPECT_EQ(w.Caption(), "Erase");
    EXPECT_EQ(dlg->eraseIndex, 5);
    const std::vector<std::vector<std::string>> rows = {{"Block A", "0x02400", "1K  "},
                                                        {"Block B", "0x02800", "1K  "},
                                                        {"Block 2", "0x0C000", "8K  "},
                                                        {"Block 1", "0x0E000", "4K  "},
                                                        {"Block 0", "0x0F000", "4K  "}};
    ASSERT_EQ(w.ListCount(CEraseDlg::kList), 5);
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(w.ListText(CEraseDlg::kList, row, column), rows[row][column]);
    }
    const auto columns = w.Columns(CEraseDlg::kList);
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].width, 80);
    EXPECT_EQ(columns[1].width, 80);
    EXPECT_EQ(columns[2].width, 40);
    const auto colours = w.ListColours(CEraseDlg::kList);
    EXPECT_EQ(colours.background, (ui::Rgb{0, 0, 0}));
    EXPECT_EQ(colours.textBackground, (ui::Rgb{0, 0, 0}));
    EXPECT_EQ(colours.text, (ui::Rgb{0, 255, 0}));
    EXPECT_EQ(w.Text(CEraseDlg::kSelectText), "Select all blocks");
    EXPECT_EQ(w.Text(CEraseDlg::kSelectAll), "");
    EXPECT_EQ(w.Text(ui::kIdOk), "&OK");
    EXPECT_EQ(w.Focus(), CEraseDlg::kSelectAll);
    b.host.Destroy(*dlg);
}

TEST_F(EraseDlgTest, WithoutTheMcuFileOrTheProductTheListStaysEmpty) {
    {
        EraseBench b;
        std::filesystem::remove(b.console.PathOf("MCUType.mcu"));
        b.op.ExpectError("Can not find MCU file!");
        Open(b);
        EXPECT_EQ(W(b).ListCount(CEraseDlg::kList), 0);
        EXPECT_EQ(dlg->eraseIndex, 0);
        b.host.Destroy(*dlg);
    }
    EraseBench b;
    b.SelectProduct("OV99UNKNOWN", '1');
    Open(b);
    EXPECT_EQ(W(b).ListCount(CEraseDlg::kList), 0);
    EXPECT_EQ(dlg->eraseIndex, 0);
    b.host.Destroy(*dlg);
}

TEST_F(EraseDlgTest, SelectAllChecksEveryRowAndThenClearsThem) {
    EraseBench b;
    Open(b);
    b.host.Click(*dlg, CEraseDlg::kSelectAll);
    EXPECT_EQ(Checks(b), std::vector<bool>(5, true));
    EXPECT_EQ(W(b).Text(CEraseDlg::kSelectText), "Clear all selected blocks");
    b.host.Click(*dlg, CEraseDlg::kSelectAll);
    EXPECT_EQ(Checks(b), std::vector<bool>(5, false));
    EXPECT_EQ(W(b).Text(CEraseDlg::kSelectText), "Select all blocks");
    EXPECT_TRUE(b.WrittenBytes().empty());
    b.host.Destroy(*dlg);
}

TEST_F(EraseDlgTest, OkWithoutABlockWarnsAndSendsNothing) {
    EraseBench b;
    b.Connect();
    Open(b);
    b.op.ExpectWarning("No block is selected.");
    b.host.Click(*dlg, ui::kIdOk);
    EXPECT_FALSE(dlg->Ended());
    EXPECT_FALSE(dlg->Running());
    EXPECT_EQ(dlg->blockSelection, "NNNNN");
    EXPECT_TRUE(b.WrittenBytes().empty());
    b.host.Destroy(*dlg);
}

// Two of five blocks: exactly those, in row order, each checked again as its
// status 0 arrives; every other byte of the target stays as it was.
TEST_F(EraseDlgTest, ErasesTheCheckedBlocksInRowOrder) {
    EraseBench b;
    b.Connect();
    Open(b);
    Check(b, {4, 1});
    b.host.Click(*dlg, ui::kIdOk);
    EXPECT_EQ(dlg->blockSelection, "NENNE");
    EXPECT_EQ(Checks(b), std::vector<bool>(5, false));
    EXPECT_FALSE(W(b).IsEnabled(CEraseDlg::kSelectAll));
    EXPECT_EQ(b.host.TimerInterval(*dlg, CEraseDlg::TIMER_ERASE), 100);
    EXPECT_EQ(dlg->eraseCountdown, CEraseDlg::kSendNext);

    b.host.RunFor(100ms);  // the first command goes out
    EXPECT_EQ(W(b).ListSelected(CEraseDlg::kList), 1);
    EXPECT_EQ(dlg->eraseCountdown, CEraseDlg::kAnswerTicks);
    ASSERT_TRUE(RunUntil(
        b, [&] { return W(b).ListCheck(CEraseDlg::kList, 1); }, 10s));
    EXPECT_EQ(Checks(b), (std::vector<bool>{false, true, false, false, false}));

    b.op.Expect("INFO", kCompleted, base::Icon::None, base::Answer::Yes);
    RunToEnd(b);
    EXPECT_TRUE(dlg->Ended());
    EXPECT_EQ(dlg->Result(), ui::kIdOk);
    EXPECT_EQ(dlg->runEnd(), RunEnd::Completed);
    EXPECT_EQ(Checks(b), (std::vector<bool>{false, true, false, false, true}));
    EXPECT_EQ(W(b).ListSelected(CEraseDlg::kList), -1);
    EXPECT_EQ(b.EraseCommands(), (std::vector<std::string>{"28 00", "F0 00"}));
    b.host.Destroy(*dlg);
    EXPECT_TRUE(b.ErasedExactly({{0x2800, 0x2C00}, {0xF000, 0x10000}}));
}

// The page number goes low byte first: 03000 is 30 00, F0000 is 00 0F.
TEST_F(EraseDlgTest, PageNumbersGoLowByteFirst) {
    EraseBench b("OV20D064FP", 0x100000);
    b.Connect();
    Open(b);
    Check(b, {0, 4});
    b.host.Click(*dlg, ui::kIdOk);
    b.op.Expect("INFO", kCompleted, base::Icon::None, base::Answer::Yes);
    RunToEnd(b);
    EXPECT_EQ(b.EraseCommands(), (std::vector<std::string>{"30 00", "00 0F"}));
    b.host.Destroy(*dlg);
    EXPECT_TRUE(b.ErasedExactly({{0x3000, 0x3400}, {0xF0000, 0xF8000}}, 0x100000));
}

// No keeps the dialog: the programmer is reset, and the next OK connects again.
TEST_F(EraseDlgTest, AnsweringNoKeepsTheDialogAndTheNextOkConnectsAgain) {
    EraseBench b;
    b.Connect();
    Open(b);
    Check(b, {0});
    b.host.Click(*dlg, ui::kIdOk);
    b.op.Expect("INFO", kCompleted, base::Icon::None, base::Answer::No);
    RunToEnd(b);
    EXPECT_FALSE(dlg->Ended());
    EXPECT_TRUE(W(b).IsEnabled(CEraseDlg::kSelectAll));
    EXPECT_EQ(W(b).Text(CEraseDlg::kSelectText), "Select all blocks");
    EXPECT_FALSE(b.console.link.TargetConnected);
    const int connects = b.Count("BridgeWrite 43 =>");
    EXPECT_EQ(connects, 0);

    // The row erased in the first run stays checked: OK takes the rows checked
    // at that moment, so block A is erased again along with block 2.
    EXPECT_EQ(Checks(b), (std::vector<bool>{true, false, false, false, false}));
    Check(b, {2});
    b.host.Click(*dlg, ui::kIdOk);
    EXPECT_EQ(dlg->blockSelection, "ENENN");
    EXPECT_EQ(b.Count("BridgeWrite 43 =>"), 1);
    b.op.Expect("INFO", kCompleted, base::Icon::None, base::Answer::Yes);
    RunToEnd(b);
    EXPECT_EQ(b.EraseCommands(), (std::vector<std::string>{"24 00", "24 00", "C0 00"}));
    b.host.Destroy(*dlg);
    EXPECT_TRUE(b.ErasedExactly({{0x2400, 0x2800}, {0xC000, 0xE000}}));
}

TEST_F(EraseDlgTest, AFailedConnectInOkEndsTheDialog) {
    EraseBench b;
    Open(b);  // TargetConnected is 0: OK connects first
    b.Set(1, "target=");
    Check(b, {0});
    b.op.ExpectError("No target is connected!");
    b.host.Click(*dlg, ui::kIdOk);
    EXPECT_TRUE(dlg->Ended());
    EXPECT_EQ(dlg->Result(), ui::kIdCancel);
    EXPECT_EQ(dlg->runEnd(), RunEnd::ConnectFailed);
    EXPECT_TRUE(b.EraseCommands().empty());
    b.host.Destroy(*dlg);
}

// Each failure of a run: its message, the run stopped with select-all enabled,
// the dialog kept open, and no block after it tried.
TEST_F(EraseDlgTest, EachFailureStopsTheRun) {
    struct Case {
        const char* fault;
        const char* error;
        RunEnd end;
        int ticksAtLeast;
        bool firstErased = false;  // the block's bytes are gone, though not confirmed
    };
    const Case cases[] = {
        {"faults=target-erase", "Can not erase the target!", RunEnd::ProgrammerError, 1},
        {"faults=erase-refused", "Unknown error!", RunEnd::Refused, 1},
        {"faults=erase-hangs", "Time out error!", RunEnd::TimeOut, 101},
        {"faults=erase-no-status", "Time out error!", RunEnd::TimeOut, 101, true},
        {"target=", "No target is connected!", RunEnd::ProgrammerError, 1},
    };
    for (const auto& c : cases) {
        EraseBench b;
        b.Connect();
        Open(b);
        Check(b, {1, 3});
        b.Set(1, c.fault);
        b.host.Click(*dlg, ui::kIdOk);
        b.op.ExpectError(c.error);
        const auto start = b.clock.Now();
        RunToEnd(b);
        EXPECT_GE(b.clock.Now() - start, c.ticksAtLeast * 100ms) << c.fault;
        EXPECT_TRUE(b.op.AllSeen()) << c.fault;
        EXPECT_FALSE(dlg->Ended()) << c.fault;
        EXPECT_EQ(dlg->runEnd(), c.end) << c.fault;
        EXPECT_EQ(dlg->eraseIndex, 1) << c.fault;
        EXPECT_TRUE(W(b).IsEnabled(CEraseDlg::kSelectAll)) << c.fault;
        EXPECT_FALSE(b.host.TimerActive(*dlg, CEraseDlg::TIMER_ERASE)) << c.fault;
        EXPECT_EQ(Checks(b), std::vector<bool>(5, false)) << c.fault;
        EXPECT_EQ(b.EraseCommands(), std::vector<std::string>{"28 00"}) << c.fault;
        EXPECT_GE(b.Count("BridgeSetFlowControl 0 0 1 0 0 0"), 1) << c.fault;  // reset
        b.host.Destroy(*dlg);
        EXPECT_TRUE(c.firstErased ? b.ErasedExactly({{0x2800, 0x2C00}}) : b.ErasedExactly({}))
            << c.fault;
    }
}

// A block whose command could not be written is passed over, and the end of the
// run names it instead of claiming that the erase completed.
TEST_F(EraseDlgTest, ABlockThatCouldNotBeSentIsNamedNotClaimedErased) {
    EraseBench b;
    b.Connect();
    Open(b);
    Check(b, {0, 2, 4});
    // 3 bytes when the bench opened it, 13 for the connect, 3 for the first erase.
    b.Set(1, "unplug_after=19");
    b.Set(1, "faults=unplug");
    b.host.Click(*dlg, ui::kIdOk);
    b.op.Expect(
        "WARNING",
        "Erase ended, but these blocks were not erased: Block 2, Block 0.\nExit erase mode?",
        base::Icon::Warning, base::Answer::Yes);
    RunToEnd(b);
    EXPECT_TRUE(dlg->Ended());
    EXPECT_EQ(dlg->skippedRows(), (std::vector<int>{2, 4}));
    EXPECT_EQ(Checks(b), (std::vector<bool>{true, false, false, false, false}));
    b.host.Destroy(*dlg);
    EXPECT_TRUE(b.ErasedExactly({{0x2400, 0x2800}}));
}

TEST_F(EraseDlgTest, TheEraseButtonConnectsRunsTheDialogAndResets) {
    EraseBench b;
    operations::CSingleOperDlg single(b.host, *b.bridge, b.console);
    b.host.Show(single);
    b.host.ExpectModal("erase_dlg", [&](ui::HeadlessHost& host, ui::Dialog& d) {
        EXPECT_TRUE(b.console.link.TargetConnected);
        host.ToggleRowCheck(d, CEraseDlg::kList, 3);
        host.Click(d, ui::kIdOk);
        EXPECT_TRUE(host.RunUntilEnded(d, 60s));
    });
    b.op.Expect("INFO", kCompleted, base::Icon::None, base::Answer::Yes);
    b.host.Click(single, operations::CSingleOperDlg::kErase);
    const auto trace = b.Trace();
    EXPECT_NE(trace.back().find("BridgeWrite 4C 02"), std::string::npos);  // reset, taken
    EXPECT_FALSE(b.console.link.TargetConnected);
    b.host.Destroy(single);
    EXPECT_TRUE(b.ErasedExactly({{0xE000, 0xF000}}));

    // A failed connect opens no dialog and still resets.
    EraseBench failing;
    operations::CSingleOperDlg other(failing.host, *failing.bridge, failing.console);
    failing.host.Show(other);
    failing.Set(1, "target=");
    failing.op.ExpectError("No target is connected!");
    failing.host.Click(other, operations::CSingleOperDlg::kErase);
    EXPECT_NE(failing.Trace().back().find("BridgeWrite 4C 02"), std::string::npos);
    failing.host.Destroy(other);
}

}  // namespace
