#include "operations/online_program.h"

#include <gtest/gtest.h>

#include <fstream>

#include "online_bench.h"
#include "operations/single_oper_dlg.h"

namespace {

using operations::CFileDataDlg;
using operations::ProgramOutcome;
using operations_test::OnlineBench;
using operations_test::PageByte;
using namespace std::chrono_literals;

std::tm LogTime() {
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 15, t.tm_hour = 8, t.tm_min = 30, t.tm_sec = 0;
    return t;
}

// What the target must hold after `pages` were programmed into a blank one.
std::string FlashOf(const std::vector<uint32_t>& pages) {
    std::string flash;
    for (uint32_t page : pages) {
        if (flash.size() < (page + 1) * 256) flash.resize((page + 1) * 256, '\xFF');
        for (uint32_t i = 0; i < 256; ++i)
            flash[page * 256 + i] = static_cast<char>(PageByte(page, i));
    }
    return flash;
}

class OnlineProgramTest : public testing::Test {
protected:
    operations::ProgramResult Program(OnlineBench& b) {
        operations::OnlineProgramContext ctx{b.host,       b.link_,          b.console,
                                             "OV10A116SP", logHeaderWritten, LogTime};
        return operations::ProgramTarget(ctx);
    }
    // The Loading dialog runs to its end; `interval` is its page tick.
    static void ExpectTransfer(OnlineBench& b, int interval = -1) {
        b.host.ExpectModal("file_data_dlg", [&b, interval](ui::HeadlessHost& host, ui::Dialog& d) {
            auto& loading = static_cast<CFileDataDlg&>(d);
            EXPECT_EQ(host.WindowOf(d).Text(CFileDataDlg::kProduct),
                      b.console.link.SelectedProduct);
            for (int ms = 0; !d.Ended() && !loading.progress.Counted(); ++ms) {
                ASSERT_LT(ms, 60000) << "the pages were never counted";
                host.RunFor(1ms);
            }
            if (interval >= 0 && !d.Ended()) {
                EXPECT_EQ(host.TimerInterval(d, CFileDataDlg::TIMER_TRANSFER), interval);
            }
            EXPECT_TRUE(host.RunUntilEnded(d, 60s));
        });
    }
    std::string Log() const {
        std::ifstream in(bench.console.PathOf(operations::kHistoryLogFile), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // True when the programmer was taken ('L' 02) after the last reset pulse.
    static bool TakenAfterLastReset(const std::vector<std::string>& trace) {
        bool taken = false;
        for (const auto& line : trace) {
            if (line.find("BridgeSetFlowControl 0 0 1 0 0 0") != std::string::npos) taken = false;
            if (line.find("BridgeWrite 4C 02") != std::string::npos) taken = true;
        }
        return taken;
    }
    static int Writes(const OnlineBench& b, const std::string& bytes) {
        const auto all = b.WrittenBytes();
        return static_cast<int>(std::count(all.begin(), all.end(), bytes));
    }

    OnlineBench bench;
    bool logHeaderWritten = false;
};

TEST_F(OnlineProgramTest, ProgramsTheTargetWithTheFilesPagesAndLogsIt) {
    const std::vector<uint32_t> pages = {0xC0, 0xC1, 0xC2, 0xFF};
    bench.host.ExpectFileChoice(bench.WriteMot("blinky.mot", pages));
    ExpectTransfer(bench, 70);
    bench.op.Expect("INFO", "Selected file is loaded to the programmer.", base::Icon::None);
    const auto result = Program(bench);
    EXPECT_EQ(result.outcome, ProgramOutcome::Programmed);
    ASSERT_EQ(bench.host.fileChoices.size(), 1u);
    EXPECT_EQ(bench.host.fileChoices[0].title, "Select program file");
    EXPECT_EQ(bench.host.fileChoices[0].filter, "Motorola Format(*.mot)|*.mot");

    // One 'P', right after the ID check's answer, no settings part, no flush
    // between connect and data; then the pages, 'H', and the reset that takes.
    const auto writes = bench.WrittenBytes();
    EXPECT_EQ(Writes(bench, "50"), 1);
    EXPECT_EQ(Writes(bench, "44"), 0);
    EXPECT_EQ(Writes(bench, "42"), 0);
    EXPECT_EQ(bench.Shape(), "PsPsPsPH");
    EXPECT_TRUE(TakenAfterLastReset(bench.Trace()));
    EXPECT_EQ(bench.Target(), FlashOf(pages));
    // Nothing went into the programmer's own store.
    EXPECT_TRUE(bench.StoredPages().empty());
    EXPECT_EQ(bench.console.motFileTitle, "blinky");
    EXPECT_EQ(Log(),
              "\r\n2026-12-15, 08:30:00  Operation: On-line Program\r\n"
              "No.01 | OV10A116SP   | blinky          .mot | Program successfully | ID code: " +
                  bench.console.loadedIdText + "\r\n");
    EXPECT_EQ(bench.console.loadedIdText.size(), 14u);
}

// One page per tick at the target's pace: 60 ms for type "2", 35 ms for "3",
// 70 ms for any other.
TEST_F(OnlineProgramTest, PacingFollowsTheProductTypeCode) {
    const std::pair<char, int> cases[] = {{'2', 60}, {'3', 35}, {'1', 70}, {'7', 70}};
    for (const auto& [type, interval] : cases) {
        // The pace goes by the link's type code alone ('7' is no shipped type): the
        // code is set over the shipped product's own.
        OnlineBench b;
        b.console.link.ProductTypeCode = type;
        b.host.ExpectFileChoice(b.WriteMot("app.mot", {0xC0, 0xC1, 0xC2}));
        ExpectTransfer(b, interval);
        b.op.Expect("INFO", "Selected file is loaded to the programmer.", base::Icon::None);
        const auto start = b.clock.Now();
        EXPECT_EQ(Program(b).outcome, ProgramOutcome::Programmed) << type;
        EXPECT_GE(b.clock.Now() - start, 2 * std::chrono::milliseconds(interval)) << type;
        EXPECT_EQ(b.Shape(), "PsPsPH") << type;
    }
}

TEST_F(OnlineProgramTest, TheSecondRunReusesThePageImage) {
    const std::string path = bench.WriteMot("app.mot", {0xC0, 0xC1});
    for (int run = 0; run < 2; ++run) {
        bench.host.ExpectFileChoice(path);
        bench.host.ExpectModal("file_data_dlg", [run](ui::HeadlessHost& host, ui::Dialog& d) {
            // Made ready before 'P' both times: the dialog only reuses it.
            EXPECT_EQ(static_cast<CFileDataDlg&>(d).progress.phase,
                      operations::LoadProgress::Phase::Header)
                << run;
            EXPECT_TRUE(host.RunUntilEnded(d, 60s));
        });
        bench.op.Expect("INFO", "Selected file is loaded to the programmer.", base::Icon::None);
        EXPECT_EQ(Program(bench).outcome, ProgramOutcome::Programmed);
    }
    // The date line once while the dialog stays open, an entry per run.
    const std::string log = Log();
    EXPECT_EQ(log.find("Operation: On-line Program"), log.rfind("Operation: On-line Program"));
    EXPECT_NE(log.find("Program successfully"), log.rfind("Program successfully"));
}

TEST_F(OnlineProgramTest, NoProductWarnsAndNeverOpensTheFileDialog) {
    bench.SelectProduct("Not select", '1');
    bench.op.ExpectWarning("No product is selected.");
    EXPECT_EQ(Program(bench).outcome, ProgramOutcome::ConnectFailed);
    EXPECT_TRUE(bench.host.fileChoices.empty());
    EXPECT_TRUE(TakenAfterLastReset(bench.Trace()));
    EXPECT_EQ(Writes(bench, "50"), 0);
}

TEST_F(OnlineProgramTest, ConnectFailuresAreReportedAndReset) {
    const std::pair<const char*, const char*> cases[] = {
        {"target=", "No target is connected!"},
        {"target_id=00112233445566", "ID code is not match!"},
    };
    for (const auto& [setting, error] : cases) {
        OnlineBench b;
        b.Set(1, setting);
        b.op.ExpectError(error);
        EXPECT_EQ(Program(b).outcome, ProgramOutcome::ConnectFailed) << setting;
        EXPECT_TRUE(b.host.fileChoices.empty());
        EXPECT_TRUE(TakenAfterLastReset(b.Trace())) << setting;
    }
}

TEST_F(OnlineProgramTest, CancelledFileDialogResetsAndTakesTheProgrammer) {
    bench.host.ExpectFileChoice(std::nullopt);
    EXPECT_EQ(Program(bench).outcome, ProgramOutcome::NoFileChosen);
    EXPECT_TRUE(TakenAfterLastReset(bench.Trace()));
    EXPECT_EQ(Writes(bench, "50"), 0);
}

// A stop asked for while the file was converted (kvz's Ctrl-C or SIGTERM) ends the
// run before 'P': the target is not touched for a run that was called off.
TEST_F(OnlineProgramTest, AStopDuringTheConversionEndsTheRunBeforeP) {
    bench.host.ExpectFileChoice(bench.WriteMot("stop.mot", {0xC0, 0xC1}));
    int asked = 0;
    operations::OnlineProgramContext ctx{bench.host,
                                         bench.link_,
                                         bench.console,
                                         "OV10A116SP",
                                         logHeaderWritten,
                                         LogTime,
                                         0,
                                         [&asked] {
                                             ++asked;
                                             return true;
                                         }};
    EXPECT_EQ(operations::ProgramTarget(ctx).outcome, ProgramOutcome::NoFileChosen);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Writes(bench, "50"), 0);
    EXPECT_TRUE(TakenAfterLastReset(bench.Trace()));
}

// Every refused file brings the file dialog back; nothing is sent for it, and a
// file the reader can not take whole is refused before 'P'.
TEST_F(OnlineProgramTest, RefusedFilesAreRefusedBeforePAndTheDialogAsksAgain) {
    const std::string folder = bench.programFolder.path();
    std::ofstream(folder + "text.mot") << "hello\n";
    // Whole pages, then a line whose byte count is not hexadecimal.
    std::string broken = operations_test::MotText({0xC0, 0xC1});
    broken.insert(broken.find("S804"), "S2ZZ00C200FF00\n");
    std::ofstream(folder + "broken.mot") << broken;
    const auto refused = formats::PreparePageImage(folder + "broken.mot", folder + "scratch.kvz");
    ASSERT_FALSE(refused.ok());

    bench.host.ExpectFileChoice(folder + "missing.mot");
    bench.host.ExpectFileChoice(folder + "text.mot");
    bench.host.ExpectFileChoice(folder + "broken.mot");
    bench.host.ExpectFileChoice(std::nullopt);
    bench.op.ExpectError("Can not open selected file!\n" + folder +
                         "missing.mot: No such file or directory");
    bench.op.ExpectWarning("Selected file is not mot file.\n" + folder +
                           "text.mot, line 1: the first line does not start with \"S0\"");
    bench.op.ExpectError(refused.error().Message());
    const auto result = Program(bench);
    EXPECT_EQ(result.outcome, ProgramOutcome::NoFileChosen);
    EXPECT_EQ(result.filesRefused, 3);
    EXPECT_EQ(Writes(bench, "50"), 0);
    EXPECT_EQ(bench.WritesOf(260), 0);
    EXPECT_TRUE(bench.Target().empty());
    EXPECT_TRUE(TakenAfterLastReset(bench.Trace()));
}

// The checks of an off-line load hold before 'P': a file that gives no page
// (its header would announce 0 pages and the programmer would end with status
// 0), or with data outside OV10A116SP's user ROM (C000 to FFFF, no data flash),
// is refused; neither the load header nor a page goes out, the dialog asks again.
TEST_F(OnlineProgramTest, FilesWithoutDataOrOutsideTheProductAreRefusedBeforeP) {
    const std::string folder = bench.programFolder.path();
    const std::string empty = folder + "empty.mot";
    std::ofstream(empty) << "S00600004844521B\r\nS804000000FB\r\n";
    const std::string high = bench.WriteMot("high.mot", {0xC0, 0xFF, 0x100});
    const std::string low = bench.WriteMot("low.mot", {0xBF, 0xC0});
    for (const auto& path : {empty, high, low}) bench.host.ExpectFileChoice(path);
    bench.host.ExpectFileChoice(std::nullopt);
    bench.op.ExpectWarning("Selected file holds no data.\n" + empty +
                           ": the file has no data record (S1, S2 or S3), so there is no page "
                           "to send");
    bench.op.ExpectError(
        "Selected file is out of MCU memory map!\nThe data at 0x010000 lie outside the "
        "product's data flash and user ROM.");
    bench.op.ExpectError("Selected file is out of MCU memory map!");
    const auto result = Program(bench);
    EXPECT_TRUE(bench.op.AllSeen());
    EXPECT_EQ(result.outcome, ProgramOutcome::NoFileChosen);
    EXPECT_EQ(result.filesRefused, 3);
    EXPECT_EQ(Writes(bench, "50"), 0);
    EXPECT_EQ(bench.WritesOf(18) + bench.WritesOf(20), 0);  // no load header
    EXPECT_EQ(bench.WritesOf(260), 0);
    EXPECT_TRUE(bench.Target().empty());
    EXPECT_TRUE(TakenAfterLastReset(bench.Trace()));

    // The file inside the product still programs.
    bench.host.ExpectFileChoice(bench.WriteMot("inside.mot", {0xC0, 0xFF}));
    ExpectTransfer(bench);
    bench.op.Expect("INFO", "Selected file is loaded to the programmer.", base::Icon::None);
    EXPECT_EQ(Program(bench).outcome, ProgramOutcome::Programmed);
    EXPECT_EQ(bench.Target(), FlashOf({0xC0, 0xFF}));
}

// A failure ends the run with "Programming is canceled." and a second line
// that says nobody cancelled it; the operator's own Cancel gets the first line
// alone (below).
TEST_F(OnlineProgramTest, TransferFailuresEndWithProgrammingIsCanceled) {
    struct Case {
        const char* fault;
        std::vector<const char*> errors;
    };
    const Case cases[] = {
        {"faults=page-crc-error", {"Verify error of communication between PC and the programmer!"}},
        {"faults=target-program", {"Program to the target end with error!"}},
        {"faults=target-lost", {"No target is connected!"}},
        {"faults=target-verify", {"Program the target with verify error!"}},
    };
    for (const auto& c : cases) {
        OnlineBench b;
        b.host.ExpectFileChoice(b.WriteMot("app.mot", {0xC0, 0xC1, 0xC2, 0xC3}));
        b.Set(1, c.fault);
        ExpectTransfer(b);
        for (const char* error : c.errors) b.op.ExpectError(error);
        b.op.Expect("INFO",
                    "Programming is canceled.\nNobody cancelled it: the run stopped because of "
                    "the failure above.",
                    base::Icon::None);
        const auto result = Program(b);
        EXPECT_EQ(result.outcome, ProgramOutcome::TransferFailed) << c.fault;
        EXPECT_EQ(result.ending, CFileDataDlg::Ending::ProgrammerError) << c.fault;
        EXPECT_TRUE(b.op.AllSeen()) << c.fault;
        EXPECT_TRUE(TakenAfterLastReset(b.Trace())) << c.fault;
        // Only pages that came whole and correct reached the target.
        const std::string flash = b.Target();
        const std::string whole = FlashOf({0xC0, 0xC1, 0xC2, 0xC3});
        for (uint32_t page : {0xC0u, 0xC1u, 0xC2u, 0xC3u}) {
            const std::string got =
                flash.size() >= (page + 1) * 256 ? flash.substr(page * 256, 256) : "";
            if (got.empty() || got == std::string(256, '\xFF')) continue;
            if (std::string(c.fault) == "faults=target-verify" && page == 0xC0) continue;
            EXPECT_EQ(got, whole.substr(page * 256, 256)) << c.fault << " page " << page;
        }
    }
}

TEST_F(OnlineProgramTest, CancelDuringTheTransferLeavesTheRestOfTheTargetAlone) {
    const std::vector<uint32_t> pages = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};
    bench.host.ExpectFileChoice(bench.WriteMot("app.mot", pages));
    bench.host.ExpectModal("file_data_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        auto& loading = static_cast<CFileDataDlg&>(d);
        for (int ms = 0;
             !d.Ended() && !(loading.progress.Counted() && loading.progress.remaining == 4); ++ms) {
            ASSERT_LT(ms, 60000) << "never 4 pages left; " << loading.progress.remaining;
            host.RunFor(1ms);
        }
        host.Click(d, ui::kIdCancel);
    });
    bench.op.Expect("INFO", "File loading is canceled.", base::Icon::None);
    bench.op.Expect("INFO", "Programming is canceled.", base::Icon::None);
    const auto result = Program(bench);
    EXPECT_EQ(result.outcome, ProgramOutcome::TransferFailed);
    EXPECT_EQ(result.ending, CFileDataDlg::Ending::Cancelled);
    EXPECT_TRUE(TakenAfterLastReset(bench.Trace()));
    EXPECT_EQ(bench.Target(), FlashOf({0xC0, 0xC1}));  // the two pages sent, nothing more
    EXPECT_EQ(Log(), "");
}

TEST_F(OnlineProgramTest, FailedPWriteResetsWithoutAMessageOfItsOwn) {
    bench.host.ExpectFileChoice(bench.WriteMot("app.mot", {0xC0}));
    // Pulled right after the ID code: 3 bytes when the bench opened it ('L' 00,
    // 'I'), 13 for the connect ('L' 02 'C' type power, 'U' and 7 ID bytes).
    bench.Set(1, "unplug_after=16");
    bench.Set(1, "faults=unplug");
    bench.op.ExpectError(  // the closing reset
        "Can not reset the programmer!\nThe programmer did not take its reset line (pulled out?).");
    EXPECT_EQ(Program(bench).outcome, ProgramOutcome::CommandFailed);
    EXPECT_TRUE(bench.op.AllSeen());
    EXPECT_EQ(bench.WritesOf(260), 0);
}

TEST_F(OnlineProgramTest, TheProgramButtonRunsItFromTheSingleOperationDialog) {
    operations::CSingleOperDlg dlg(bench.host, *bench.bridge, bench.console);
    bench.host.Show(dlg);
    const std::vector<uint32_t> pages = {0xD0, 0xD1};
    bench.host.ExpectFileChoice(bench.WriteMot("button.mot", pages));
    ExpectTransfer(bench);
    bench.op.Expect("INFO", "Selected file is loaded to the programmer.", base::Icon::None);
    bench.host.Click(dlg, operations::CSingleOperDlg::kProgram);
    EXPECT_EQ(bench.Target(), FlashOf(pages));
    EXPECT_TRUE(dlg.logHeaderWritten);
    EXPECT_NE(Log().find("No.01 | OV10A116SP   | button          .mot | Program successfully"),
              std::string::npos);
    bench.host.Destroy(dlg);
}

}  // namespace
