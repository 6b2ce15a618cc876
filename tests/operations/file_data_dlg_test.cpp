#include "operations/file_data_dlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "load_bench.h"

namespace {

using operations::CFileDataDlg;
using Ending = CFileDataDlg::Ending;
using operations_test::LoadBench;
using operations_test::PageByte;
using operations_test::RunTicksUntil;
using namespace std::chrono_literals;

class FileDataDlgTest : public testing::Test {
protected:
    // A dialog for `pages`, after 'D' announced the data.
    void Prepare(const std::vector<uint32_t>& pages, const std::string& name = "app.mot") {
        bench.Choose(bench.WriteMot(name, pages));
        bench.AnnounceData();
        dlg = std::make_unique<CFileDataDlg>(bench.host, bench.link_, bench.console);
    }
    void Open() { bench.host.Show(*dlg); }
    bool Run(base::Duration limit = 60s) { return bench.host.RunUntilEnded(*dlg, limit); }
    // Runs the timers until `ticks` page ticks have gone by.
    void RunPageTicks(int ticks) {
        int seen = 0;
        bench.host.afterTimer = [&](ui::Dialog&) {
            if (dlg->progress.Counted() && dlg->progress.remaining < dlg->progress.total)
                ++seen;  // pages have gone
        };
        EXPECT_TRUE(RunTicksUntil(bench.host, *dlg, [&] { return seen >= ticks; }));
        bench.host.afterTimer = nullptr;
    }
    ui::HeadlessWindow& W() { return bench.host.WindowOf(*dlg); }
    // True when the programmer was taken ('L' 02) after the last reset pulse.
    static bool TakenAfterLastReset(const std::vector<std::string>& trace) {
        bool taken = false;
        for (const auto& line : trace) {
            if (line.find("BridgeSetFlowControl 0 0 1 0 0 0") != std::string::npos) taken = false;
            if (line.find("BridgeWrite 4C 02") != std::string::npos) taken = true;
        }
        return taken;
    }
    // Reset pulses after 'H' went out; -1 when it never did.
    static int ResetsAfterEndOfData(const std::vector<std::string>& trace) {
        int resets = -1;
        for (const auto& line : trace) {
            if (line.find("BridgeWrite 48 =>") != std::string::npos) resets = 0;
            if (resets >= 0 && line.find("BridgeSetFlowControl 0 0 1 0 0 0") != std::string::npos)
                ++resets;
        }
        return resets;
    }

    LoadBench bench;
    std::unique_ptr<CFileDataDlg> dlg;
};

TEST_F(FileDataDlgTest, OpeningShowsTheFileAndConvertsOnTheFirstTick) {
    Prepare({0xC0, 0xC1});
    Open();
    EXPECT_EQ(W().Caption(), "Loading");
    EXPECT_EQ(W().Text(CFileDataDlg::kFileName), "app.mot");
    EXPECT_EQ(W().Text(CFileDataDlg::kRemainTime), "Wait for prepare load data...");
    EXPECT_EQ(W().Text(CFileDataDlg::kProduct), "Programmer");  // off-line: unchanged
    EXPECT_TRUE(W().Animating(CFileDataDlg::kAnimation));
    EXPECT_EQ(dlg->progress.phase, operations::LoadProgress::Phase::Convert);
    EXPECT_EQ(bench.host.TimerInterval(*dlg, CFileDataDlg::TIMER_TRANSFER), 0);
    ASSERT_TRUE(Run());
    EXPECT_EQ(dlg->Result(), ui::kIdOk);
    EXPECT_EQ(dlg->ending(), Ending::Loaded);
    EXPECT_FALSE(W().Animating(CFileDataDlg::kAnimation));
}

// Off-line, two pages go per tick; 'H' follows the last page at once, in the
// tick that sent it. No page, no 'H': the final status is read straight away.
TEST_F(FileDataDlgTest, PagesGoTwoPerTickAndEndWithH) {
    const std::pair<int, const char*> cases[] = {{0, ""},      {1, "PH"},     {2, "PPH"},
                                                 {3, "PPsPH"}, {4, "PPsPPH"}, {5, "PPsPPsPH"}};
    for (const auto& [count, shape] : cases) {
        LoadBench fresh;
        std::vector<uint32_t> pages;
        for (int i = 0; i < count; ++i) pages.push_back(0xC0 + i);
        fresh.Choose(fresh.WriteMot("app.mot", pages));
        fresh.AnnounceData();
        CFileDataDlg loading(fresh.host, fresh.link_, fresh.console);
        fresh.host.Show(loading);
        ASSERT_TRUE(fresh.host.RunUntilEnded(loading, 10s)) << count;
        EXPECT_EQ(loading.Result(), ui::kIdOk) << count;
        EXPECT_EQ(fresh.Shape(), shape) << count;

        const auto stored = fresh.StoredPages();
        ASSERT_EQ(stored.size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_EQ(stored[i].first, pages[i]);
            EXPECT_EQ(stored[i].second[5], PageByte(pages[i], 5));
        }
        const plink::InfoRecord record = fresh.Stored();
        EXPECT_EQ(record.PageCount(), count);
        EXPECT_EQ(record.FileSize(), std::filesystem::file_size(fresh.console.motFilePath));
        EXPECT_EQ(fresh.console.link.ProgrammerInfo.ModifyTime(), record.ModifyTime());
        fresh.host.Destroy(loading);
    }
}

// A page packet on the wire: the CRC word of bytes 2 to 259, then the page
// number, both low byte first, then the page's bytes, in one write.
TEST_F(FileDataDlgTest, APagePacketOnTheWire) {
    Prepare({0x0123});
    Open();
    ASSERT_TRUE(Run());
    EXPECT_EQ(dlg->ending(), Ending::Loaded);
    std::vector<std::string> packets;
    for (const auto& line : bench.Trace()) {
        const size_t at = line.find("BridgeWrite ");
        if (at != std::string::npos && line.find(" =>") - at - 12 == 260 * 3 - 1)
            packets.push_back(line.substr(at + 12, 260 * 3 - 1));
    }
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].substr(0, 23), "E0 46 23 01 F5 F6 F7 F8");
    EXPECT_EQ(packets[0].substr(257 * 3), "F2 F3 F4");
}

TEST_F(FileDataDlgTest, TheSecondLoadReusesThePageImage) {
    Prepare({0xC0});
    Open();
    ASSERT_TRUE(Run());
    bench.host.Destroy(*dlg);
    bench.AnnounceData();
    dlg = std::make_unique<CFileDataDlg>(bench.host, bench.link_, bench.console);
    Open();
    EXPECT_EQ(dlg->progress.phase, operations::LoadProgress::Phase::Header);
    ASSERT_TRUE(Run());
    EXPECT_EQ(dlg->Result(), ui::kIdOk);
}

// Every way the transfer can end early: the message, the ending, and the
// programmer reset without being taken.
TEST_F(FileDataDlgTest, EachEndingShowsItsMessageAndResets) {
    struct Case {
        const char* fault;  // injected after the first page tick
        std::vector<const char*> errors;
        Ending ending;
    };
    const Case cases[] = {
        {"faults=stuck-busy", {"Time out error!"}, Ending::TimeOut},
        {"faults=page-crc-error",
         {"Verify error of communication between PC and the programmer!"},
         Ending::ProgrammerError},
        {"faults=store-write",
         {"Can not write to the on-board external flash!"},
         Ending::ProgrammerError},
        // Pulled out: told once, and no reset is tried on what is gone.
        {"faults=unplug", {CFileDataDlg::kRemovedText}, Ending::Removed},
    };
    for (const auto& c : cases) {
        LoadBench fresh;
        fresh.Choose(fresh.WriteMot("app.mot", {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}));
        fresh.AnnounceData();
        CFileDataDlg loading(fresh.host, fresh.link_, fresh.console);
        fresh.host.Show(loading);
        ASSERT_TRUE(RunTicksUntil(fresh.host, loading, [&] {
            return loading.progress.Counted() && loading.progress.remaining <= 4;
        }));
        fresh.Set(1, c.fault);
        for (const char* error : c.errors) fresh.op.ExpectError(error);
        ASSERT_TRUE(fresh.host.RunUntilEnded(loading, 10s)) << c.fault;
        EXPECT_EQ(loading.Result(), ui::kIdCancel) << c.fault;
        EXPECT_EQ(loading.ending(), c.ending) << c.fault;
        EXPECT_FALSE(fresh.host.TimerActive(loading, CFileDataDlg::TIMER_TRANSFER));
        EXPECT_FALSE(fresh.host.WindowOf(loading).Animating(CFileDataDlg::kAnimation));
        EXPECT_TRUE(fresh.op.AllSeen()) << c.fault;
        if (c.ending != Ending::Removed) {
            EXPECT_GE(fresh.Count("BridgeSetFlowControl 0 0 1 0 0 0"), 1) << c.fault;
        }
        EXPECT_FALSE(TakenAfterLastReset(fresh.Trace())) << c.fault;
        fresh.host.Destroy(loading);
    }
}

// After the last page and 'H', the final status judges the whole transfer. A
// programmer that took every page and then refuses, does not answer, or has
// an error code pending is reset without being taken, and nothing is loaded.
TEST_F(FileDataDlgTest, EachEndingAfterTheLastPageShowsItsMessageAndResets) {
    struct Case {
        const char* fault;  // injected once the header is taken
        const char* error;
        Ending ending;
        int resets;  // after 'H'; the error fetch resets once more
    };
    const Case cases[] = {
        {"faults=stuck-busy", "Time out error!", Ending::TimeOut, 1},
        // What happened follows on a second line.
        {"faults=load-refused",
         "Unknown error!\nThe programmer refused the load: its verdict after the last page was "
         "not 0.",
         Ending::StatusError, 1},
        {"faults=silent",
         "Unknown error!\nThe programmer gave no verdict after the last page: the read failed.",
         Ending::StatusError, 1},
        {"faults=page-crc-error", "Verify error of communication between PC and the programmer!",
         Ending::ProgrammerError, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        LoadBench fresh;
        fresh.Choose(fresh.WriteMot("app.mot", {0xC0, 0xC1}));
        fresh.AnnounceData();
        CFileDataDlg loading(fresh.host, fresh.link_, fresh.console);
        fresh.host.Show(loading);
        ASSERT_TRUE(RunTicksUntil(fresh.host, loading, [&] {
            return loading.progress.Counted() && loading.progress.remaining <= 2;
        }));
        fresh.Set(1, c.fault);
        fresh.op.ExpectError(c.error);
        ASSERT_TRUE(fresh.host.RunUntilEnded(loading, 10s));
        EXPECT_EQ(loading.progress.phase, operations::LoadProgress::Phase::Finish);
        EXPECT_EQ(loading.Result(), ui::kIdCancel);
        EXPECT_EQ(loading.ending(), c.ending);
        EXPECT_FALSE(fresh.host.TimerActive(loading, CFileDataDlg::TIMER_TRANSFER));
        EXPECT_FALSE(fresh.host.WindowOf(loading).Animating(CFileDataDlg::kAnimation));
        EXPECT_TRUE(fresh.op.AllSeen());
        const auto trace = fresh.Trace();
        EXPECT_EQ(ResetsAfterEndOfData(trace), c.resets);
        EXPECT_FALSE(TakenAfterLastReset(trace));
        fresh.host.Destroy(loading);
    }
}

// A header without an answer is sent again on every tick, without a bound in
// the window; a script's limit ends it as a time-out.
TEST_F(FileDataDlgTest, TheHeaderIsRetriedUntilCancelOrItsLimit) {
    for (int limit : {0, 3}) {
        LoadBench fresh;
        fresh.Choose(fresh.WriteMot("app.mot", {0xC0}));
        fresh.AnnounceData();
        fresh.Set(1, "faults=silent");
        CFileDataDlg loading(fresh.host, fresh.link_, fresh.console);
        loading.headerRetryLimit = limit;
        fresh.host.Show(loading);
        if (limit == 0) {
            fresh.host.RunFor(5s);
            EXPECT_FALSE(loading.Ended());
            EXPECT_EQ(loading.progress.phase, operations::LoadProgress::Phase::Header);
            EXPECT_GE(fresh.WritesOf(18), 5);
            fresh.op.Expect("INFO", "File loading is canceled.", base::Icon::None);
            fresh.host.Click(loading, ui::kIdCancel);
            EXPECT_EQ(loading.ending(), Ending::Cancelled);
            EXPECT_TRUE(TakenAfterLastReset(fresh.Trace()));
        } else {
            fresh.op.ExpectError("Time out error!");
            ASSERT_TRUE(fresh.host.RunUntilEnded(loading, 10s));
            EXPECT_EQ(loading.ending(), Ending::TimeOut);
        }
        fresh.host.Destroy(loading);
    }
}

TEST_F(FileDataDlgTest, CancelBetweenTicksResetsAndTakesTheProgrammer) {
    Prepare({0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7});
    Open();
    RunPageTicks(2);
    EXPECT_EQ(dlg->progress.remaining, 4u);
    bench.op.Expect("INFO", "File loading is canceled.", base::Icon::None);
    bench.host.Click(*dlg, ui::kIdCancel);
    EXPECT_EQ(dlg->Result(), ui::kIdCancel);
    EXPECT_FALSE(bench.host.TimerActive(*dlg, CFileDataDlg::TIMER_TRANSFER));
    EXPECT_TRUE(TakenAfterLastReset(bench.Trace()));
    // The store was erased by 'D' and never completed: it holds no file.
    EXPECT_EQ(bench.Stored().bytes[plink::InfoRecord::kFileSize], 0xFF);
    EXPECT_TRUE(bench.StoredPages().empty());
}

// The ID code comes from page xxFF; with type "3" only from page 0FFF. The last
// qualifying page wins.
TEST_F(FileDataDlgTest, TheIdCodeRule) {
    struct Case {
        char type;
        std::vector<uint32_t> pages;
        int idPage;  // -1: none
    };
    const Case cases[] = {
        {'1', {0x01FE, 0x01FF}, 0x01FF}, {'3', {0x01FE, 0x01FF}, -1},
        {'3', {0x01FF, 0x0FFF}, 0x0FFF}, {'2', {0x01FF, 0x0FFF, 0x1000}, 0x0FFF},
        {'1', {0x01FF, 0x02FF}, 0x02FF},
    };
    for (const auto& c : cases) {
        LoadBench fresh;
        fresh.SelectShippedProductOfType(c.type);
        fresh.Choose(fresh.WriteMot("app.mot", c.pages));
        fresh.AnnounceData();
        CFileDataDlg loading(fresh.host, fresh.link_, fresh.console);
        fresh.host.Show(loading);
        ASSERT_TRUE(fresh.host.RunUntilEnded(loading, 10s));
        std::string expected;
        if (c.idPage >= 0) {
            for (uint32_t offset : {0xDF, 0xE3, 0xEB, 0xEF, 0xF3, 0xF7, 0xFB}) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", PageByte(c.idPage, offset));
                expected += hex;
            }
        }
        EXPECT_EQ(fresh.console.loadedIdText, expected) << c.type << " " << c.idPage;
        fresh.host.Destroy(loading);
    }
}

TEST_F(FileDataDlgTest, RemainTimeTexts) {
    const std::pair<uint32_t, const char*> cases[] = {
        {125000, "Remain time:  2m  6s"},
        {45000, "Remain time: 46s"},
        {0, "Remain time:  1s"},
        {59999, "Remain time: 60s"},
        {60000, "Remain time:  1m  1s"},
        {6000000, "Remain time: 10m  1s"},  // 100 minutes: two characters of each part
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(CFileDataDlg::RemainTimeText(ms), text) << ms;
}

// The estimate first shows on the 11th page tick and then every 10th.
TEST_F(FileDataDlgTest, TheEstimateIsRefreshedEveryTenPageTicks) {
    std::vector<uint32_t> pages;
    for (uint32_t p = 0; p < 50; ++p) pages.push_back(0x100 + p);
    Prepare(pages);
    Open();
    std::vector<std::string> texts;  // after each page tick
    bench.host.afterTimer = [&](ui::Dialog&) {
        if (dlg->progress.Counted() && dlg->progress.remaining < dlg->progress.total &&
            dlg->progress.remaining > 0)
            texts.push_back(W().Text(CFileDataDlg::kRemainTime));
    };
    ASSERT_TRUE(Run());
    ASSERT_GE(texts.size(), 22u);
    for (size_t tick = 1; tick <= texts.size(); ++tick) {
        const bool shown = texts[tick - 1].rfind("Remain time: ", 0) == 0;
        EXPECT_EQ(shown, tick >= 11) << tick;
    }
    EXPECT_EQ(bench.host.TimerInterval(*dlg, CFileDataDlg::TIMER_TRANSFER), -1);
}

// Off-line the pages go to the programmer's own store, two every 10 ms. On-line
// they go on to the target, one per tick, at the pace its type needs.
TEST_F(FileDataDlgTest, PacingByModeAndType) {
    const std::tuple<bool, char, int, const char*> cases[] = {
        {true, '2', 10, "PPsPPH"},    {true, '3', 10, "PPsPPH"},    {false, '2', 60, "PsPsPsPH"},
        {false, '3', 35, "PsPsPsPH"}, {false, '1', 70, "PsPsPsPH"}, {false, '4', 70, "PsPsPsPH"}};
    for (const auto& [offline, type, ms, shape] : cases) {
        SCOPED_TRACE(testing::Message() << offline << " " << type);
        LoadBench fresh;
        fresh.console.OfflineMode = offline;
        fresh.SelectShippedProductOfType(type);
        fresh.Choose(fresh.WriteMot("app.mot", {0xC0, 0xC1, 0xC2, 0xC3}));
        fresh.AnnounceData();
        CFileDataDlg loading(fresh.host, fresh.link_, fresh.console);
        fresh.host.Show(loading);
        ASSERT_TRUE(RunTicksUntil(fresh.host, loading, [&] {
            return loading.progress.Counted() && loading.progress.remaining == 4;
        }));
        EXPECT_EQ(fresh.host.TimerInterval(loading, CFileDataDlg::TIMER_TRANSFER), ms);
        ASSERT_TRUE(fresh.host.RunUntilEnded(loading, 10s));
        EXPECT_EQ(loading.ending(), Ending::Loaded);
        EXPECT_EQ(fresh.Shape(), shape);
        fresh.host.Destroy(loading);
    }
}

// A file that can not be converted sends nothing: the image of an earlier file
// must not go out under its name. (A file that changes while it is converted is
// refused by PreparePageImage, which compares the digest of the bytes converted
// with the file's digest and identity around the conversion.)
TEST_F(FileDataDlgTest, AFileThatCanNotBeConvertedSendsNothing) {
    for (const char* how : {"bad line"}) {
        LoadBench fresh;
        fresh.Choose(fresh.WriteMot("old.mot", {0xC0}));
        fresh.AnnounceData();
        {
            CFileDataDlg first(fresh.host, fresh.link_, fresh.console);
            fresh.host.Show(first);
            ASSERT_TRUE(fresh.host.RunUntilEnded(first, 10s));
            fresh.host.Destroy(first);
        }
        const std::string path = fresh.WriteMot("new.mot", {0xD0, 0xD1});
        fresh.Choose(path);
        if (std::string(how) == "bad line") std::ofstream(path, std::ios::app) << "S2ZZ\n";
        fresh.AnnounceData();
        CFileDataDlg loading(fresh.host, fresh.link_, fresh.console);
        fresh.host.Show(loading);
        formats::CountingSink sink;
        const std::string message = formats::ConvertSRecordFile(path, sink).error().Message();
        fresh.op.ExpectError(message);
        ASSERT_TRUE(fresh.host.RunUntilEnded(loading, 10s));
        EXPECT_EQ(loading.ending(), Ending::FileError) << how;
        EXPECT_EQ(fresh.Shape(), "") << how;
        // Whatever the image holds now is never reused for the new file.
        auto decision =
            formats::OpenPageImage(path, fresh.console.PathOf(operations::kPageImageFile));
        ASSERT_TRUE(decision.ok());
        EXPECT_FALSE(decision->reuse) << how;
        fresh.host.Destroy(loading);
    }
}

TEST_F(FileDataDlgTest, ASourceThatCanNotBeOpenedWaitsForCancel) {
    Prepare({0xC0});
    std::filesystem::remove(bench.console.motFilePath);
    Open();
    bench.host.RunFor(1s);
    EXPECT_TRUE(dlg->Stalled());
    EXPECT_FALSE(dlg->Ended());
    EXPECT_EQ(W().Text(CFileDataDlg::kRemainTime), "Wait for prepare load data...");
    bench.op.Expect("INFO", "File loading is canceled.", base::Icon::None);
    bench.host.Click(*dlg, ui::kIdCancel);
    EXPECT_EQ(dlg->ending(), Ending::Cancelled);
}

}  // namespace

namespace {

// The Loading dialog on its timer and kvz's loop on the clock drive the same
// transfer: on the same station they make the same bridge calls, call for call,
// and what the dialog shows is the outcome's reason.
TEST(PageTransferTest, TheDialogAndTheClockLoopMakeTheSameCalls) {
    const struct {
        std::string fault;
        std::string linkError;  // shown by the link function that met it, in both
        std::string reason;
        Ending ending;
    } cases[] = {
        {"", "", "", Ending::Loaded},
        {"faults=page-crc-error", "Verify error of communication between PC and the programmer!",
         "Verify error of communication between PC and the programmer!", Ending::ProgrammerError},
        {"faults=stuck-busy", "", "Time out error!", Ending::TimeOut},
    };
    const std::vector<uint32_t> pages = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4};
    for (const auto& c : cases) {
        LoadBench byDialog, byLoop;
        // The header carries the file's time: both files get the same one, so a
        // second ticking over between the two writes changes nothing.
        const auto stamp = std::filesystem::file_time_type::clock::now();
        for (LoadBench* bench : {&byDialog, &byLoop}) {
            const std::string mot = bench->WriteMot("app.mot", pages);
            std::filesystem::last_write_time(mot, stamp);
            bench->Choose(mot);
            bench->AnnounceData();
            if (!c.fault.empty()) bench->Set(1, c.fault);
            if (!c.linkError.empty()) bench->op.ExpectError(c.linkError);
        }
        auto prepare = [](LoadBench& bench) {
            auto made = formats::PreparePageImage(bench.console.motFilePath,
                                                  bench.console.PathOf(operations::kPageImageFile));
            EXPECT_TRUE(made.ok());
            return std::move(*made);
        };

        if (c.linkError.empty() && !c.reason.empty()) byDialog.op.ExpectError(c.reason);
        // A header never answered ends as a time-out after as many tries, for both.
        CFileDataDlg loading(byDialog.host, byDialog.link_, byDialog.console);
        loading.headerRetryLimit = 20;
        loading.UsePrepared(prepare(byDialog));
        byDialog.host.Show(loading);
        ASSERT_TRUE(byDialog.host.RunUntilEnded(loading, 10s)) << c.fault;

        operations::PageTransfer transfer(byLoop.link_, byLoop.console.CurrentProgrammer,
                                          byLoop.console.OfflineMode, prepare(byLoop));
        transfer.headerRetryLimit = 20;
        operations::DriveTransfer(transfer, byLoop.clock, {});
        transfer.Conclude();

        EXPECT_EQ(byDialog.Trace(), byLoop.Trace()) << c.fault;
        EXPECT_EQ(loading.ending(), c.ending) << c.fault;
        EXPECT_EQ(transfer.ending(), c.ending) << c.fault;
        EXPECT_EQ(transfer.ToOutcome().reason, c.reason) << c.fault;
        EXPECT_EQ(loading.outcome().reason, c.reason) << c.fault;
        EXPECT_EQ(transfer.ToOutcome().Succeeded(), c.ending == Ending::Loaded) << c.fault;
        EXPECT_TRUE(byDialog.op.AllSeen()) << c.fault;
        EXPECT_TRUE(byLoop.op.AllSeen()) << c.fault;
        byDialog.host.Destroy(loading);
    }
}

}  // namespace
