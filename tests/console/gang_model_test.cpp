/*
 * Checks the model behind the gang run: what a line says while it waits, erases, programs, ends or
 * stays out, and how the window follows it. The GangLine tests take a line from Listed, call
 * Prepare and then drive it by hand through Started, Erasing, Programming and an ending, without
 * any programmer. Prepare decides whether the line takes part and clears the run before, so it has
 * to come ahead of the other steps. The last test runs the real window on a simulated station and
 * compares its list with the model on the ticks of the run.
 */
#include "console/gang_model.h"

#include <gtest/gtest.h>

#include <functional>

#include "console/epv_run.h"
#include "console/gang_run.h"
#include "console/main_dlg.h"
#include "support/console_bench.h"
#include "support/loaded_store.h"

namespace {

using console::CMainDlg;
using console::GangAbsence;
using console::GangLine;
using console::GangPhase;
using console::GangRunPhase;

// The line is filled by the model's own Listed and returned as a copy, so it outlives the local
// model. The default texts are padded to 12 and 16 characters, as the list holds them.
GangLine Listed(const std::string& product = "OV10A116SP  ",
                const std::string& file = "blinky          ") {
    console::GangModel model;
    model.Listed(0, 1, {product, file, "", ""});
    return model.lines[0];
}

// One line through its run: what the list shows at each step, and what the
// results say when the run stops there.
TEST(GangLine, TextsFollowTheLineThroughItsRun) {
    struct Step {
        const char* what;
        std::function<void(GangLine&)> apply;
        GangPhase phase;
        const char* status;
        const char* percent;
        const char* resultStatus;
        const char* resultInformation;
    };
    // The steps build on each other: one line goes through them in order, so "done" starts from
    // the line that stood at 7 %. Percentages set by Programming are padded to three digits ("
    // 7%"), while the start shows a plain "0%".
    const Step steps[] = {
        {"started", [](GangLine& l) { l.Started(); }, GangPhase::WaitingForConnect,
         "Wait for connecting......", "0%", "Break due to clicking cancel!", "Cancel"},
        {"erasing", [](GangLine& l) { l.Erasing(); }, GangPhase::Erasing, "Wait for Erasing......",
         "0%", "Break due to clicking cancel!", "Cancel"},
        {"7 %", [](GangLine& l) { l.Programming(7); }, GangPhase::Programming,
         "Wait for programming......", "  7%", "Break due to clicking cancel!", "Cancel"},
        {"done",
         [](GangLine& l) {
             l.Programming(100);
             l.Succeeded();
         },
         GangPhase::Done, "E.P.V is successfully completed.", "100%",
         "E.P.V is successfully completed.", "Successful end"},
    };
    GangLine line = Listed();
    line.Prepare(true);
    ASSERT_TRUE(line.takesPart);
    ASSERT_EQ(line.absence, GangAbsence::None);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply(line);
        EXPECT_EQ(line.phase, step.phase);
        EXPECT_EQ(line.Running(), step.phase != GangPhase::Done);
        EXPECT_EQ(line.StatusText(), step.status);
        EXPECT_EQ(line.PercentText(), step.percent);
        // Stopped here, a running line ends as a cancel.
        console::GangModel model;
        // Stop works on a copy, so the line itself goes on to the next step unbroken. A line that
        // is already done must come through Stop unchanged, with result 0x00; a running one gets
        // 0xFF.
        model.lines[0] = line;
        model.Stop();
        EXPECT_FALSE(model.lines[0].Running());
        EXPECT_EQ(model.lines[0].ResultStatus(), step.resultStatus);
        EXPECT_EQ(model.lines[0].ResultInformation(), step.resultInformation);
        EXPECT_EQ(model.lines[0].result, step.phase == GangPhase::Done ? 0x00 : 0xFF);
    }
}

// A line that fails shows its code's texts at once, and keeps where it
// stopped; Prepare for the next run forgets it all.
TEST(GangLine, AFailedLineShowsWhereItStoppedAndItsCode) {
    GangLine line = Listed();
    line.Prepare(true);
    line.Started();
    line.Programming(42);
    line.Failed(0x60);
    EXPECT_FALSE(line.Running());
    // Failing replaces the phase, so the phase it failed in is kept apart. The percentage stays
    // too: 42 was the last value reported and is still shown.
    EXPECT_EQ(line.failedIn, GangPhase::Programming);
    EXPECT_EQ(line.StatusText(), "Break during programming");
    EXPECT_EQ(line.PercentText(), " 42%");
    EXPECT_EQ(line.ResultStatus(), "Break during programming");
    EXPECT_EQ(line.ResultInformation(), "Program error");

    line.Prepare(true);
    // A prepared line has no running phase until Started, even when it is going to take part. A
    // percentage of -1 means that there is none to show.
    EXPECT_EQ(line.phase, GangPhase::NotTakingPart);
    EXPECT_EQ(line.result, console::kEpvUnfinished);
    EXPECT_EQ(line.percent, -1);
}

// How a line's run ended, as the outcome kvz reports: the ending, the
// programmer's code, the reason in the line's own result texts.
TEST(GangLine, ItsOutcomeTellsHowTheRunEnded) {
    using operations::Ending;
    struct Case {
        const char* name;
        std::function<void(GangLine&)> run;
        Ending ending;
        uint8_t code;
        // nullptr means that the exact words are not checked here, only that there are some.
        const char* reason;
    };
    const Case cases[] = {
        {"passed",
         [](GangLine& l) {
             l.Started();
             l.Programming(100);
             l.Succeeded();
         },
         Ending::Succeeded, 0, ""},
        {"error code",
         [](GangLine& l) {
             l.Started();
             l.Programming(42);
             l.Failed(0x60);
         },
         Ending::Failed, 0x60, "Break during programming / Program error"},
        {"cancelled",
         [](GangLine& l) {
             l.Started();
             l.Erasing();
             // A line has no cancel of its own; Stop on the model is what breaks it off. The line
             // is therefore put into a model, stopped there and copied back.
             console::GangModel model;
             model.count = 1;
             model.lines[0] = l;
             model.Stop();
             l = model.lines[0];
         },
         Ending::Cancelled, 0, nullptr},
        {"lost",
         [](GangLine& l) {
             l.Started();
             l.Lost();
         },
         Ending::NoProgrammer, 0, nullptr},
        {"not started", [](GangLine& l) { l.NotStarted(); }, Ending::NoProgrammer, 0, nullptr},
        {"left out", [](GangLine& l) { l.Prepare(false); }, Ending::Refused, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GangLine line = Listed();
        // Each case starts from a line that takes part. "left out" then prepares it once more,
        // unchecked, and so turns it into a refusal.
        line.Prepare(true);
        c.run(line);
        const operations::Outcome outcome = console::OutcomeOf(line);
        EXPECT_EQ(outcome.ending, c.ending);
        // Only a failure reported by the programmer carries a code. Cancelled, lost and left out
        // lines have 0 here just as a success has, so the ending has to be read first.
        EXPECT_EQ(outcome.programmerError, c.code);
        EXPECT_EQ(outcome.Succeeded(), c.ending == Ending::Succeeded);
        if (c.reason) {
            // The reason joins the two result texts with " / ": code 0x60 gives "Break during
            // programming" and "Program error". For a success it is empty.
            EXPECT_EQ(outcome.reason, c.reason);
        } else {
            // Whatever went wrong is said in words.
            EXPECT_FALSE(outcome.reason.empty());
        }
    }
}

// Who takes no part, and what its line says.
TEST(GangLine, LinesThatTakeNoPartSayWhy) {
    struct Case {
        std::string product;
        bool checked;
        bool startFails;
        GangAbsence absence;
        const char* status;
    };
    // An empty product and the dashes both count as no product, even with the line checked. A line
    // that could not be started has no status text, in contrast to the "N.A." of the others.
    const Case cases[] = {
        {"OV10A116SP  ", false, false, GangAbsence::NotChecked, "N.A."},
        {"", true, false, GangAbsence::NoProduct, "N.A."},
        {"      ------", true, false, GangAbsence::NoProduct, "N.A."},
        {"OV10A116SP  ", true, true, GangAbsence::NotStarted, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product + (c.checked ? " checked" : "") + (c.startFails ? " fails" : ""));
        GangLine line = Listed(c.product);
        line.Prepare(c.checked);
        // Prepare has let the line take part by now; NotStarted takes that back and records why.
        if (c.startFails) line.NotStarted();
        EXPECT_FALSE(line.takesPart);
        EXPECT_FALSE(line.Running());
        EXPECT_EQ(line.absence, c.absence);
        EXPECT_EQ(line.StatusText(), c.status);
        EXPECT_EQ(line.PercentText(), "");
        EXPECT_EQ(line.ResultStatus(), c.status);
        EXPECT_EQ(line.ResultInformation(), "");
    }
}

// A programmer that held no file: a code the console does not know means the
// empty store; a cancel stays a cancel and a known code keeps its texts.
TEST(GangLine, AnEmptyStoreIsToldOnlyForAnUnknownCode) {
    struct Case {
        bool noFile;
        uint8_t code;
        const char* status;
        const char* information;
    };
    // Code 0x90 shows the rule: with no file it reads "External flash is empty!", with a file it
    // falls back to the cancel texts. 0x32 is a known code and keeps its own texts even without a
    // file.
    const Case cases[] = {
        {true, 0x90, "External flash is empty!", "No file is loaded"},
        {true, console::kEpvUnfinished, "Break due to clicking cancel!", "Cancel"},
        {true, 0x32, "Break during connecting!", "No target detected"},
        {false, 0x90, "Break due to clicking cancel!", "Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.noFile << " " << int(c.code));
        // The question marks are what the list shows for a store without a file, and Prepare sets
        // noFile from that text.
        GangLine line = Listed("OV10A116SP  ", c.noFile ? "      ??????" : "blinky          ");
        line.Prepare(true);
        EXPECT_EQ(line.noFile, c.noFile);
        line.Started();
        line.Failed(c.code);
        EXPECT_EQ(line.ResultStatus(), c.status);
        EXPECT_EQ(line.ResultInformation(), c.information);
    }
}

// A line whose programmer stopped answering says so, on the list, in the log
// and in its outcome, whether it held a file or not and wherever it stopped;
// a cancel stays a cancel.
TEST(GangLine, AProgrammerThatStoppedAnsweringIsNotACancel) {
    struct Case {
        const char* file;
        std::function<void(GangLine&)> run;
        const char* status;
        const char* information;
        const char* log;
    };
    // Puts one step between the start and the loss, so the same ending can be tried from different
    // phases. The step is captured by value because the returned function is called long after
    // this call has ended.
    const auto lostWhile = [](std::function<void(GangLine&)> step) {
        return [step](GangLine& l) {
            l.Started();
            step(l);
            l.Lost();
        };
    };
    const Case cases[] = {
        {"blinky          ", lostWhile([](GangLine&) {}), "Programmer stopped answering!",
         "Pulled out?", "Programmer stopped answering!"},
        {"blinky          ", lostWhile([](GangLine& l) { l.Programming(40); }),
         "Programmer stopped answering!", "Pulled out?", "Programmer stopped answering!"},
        {"      ??????", lostWhile([](GangLine& l) { l.Erasing(); }),
         "Programmer stopped answering!", "Pulled out?", "Programmer stopped answering!"},
        {"blinky          ",
         [](GangLine& l) {
             l.Started();
             // This is the case to tell apart from a loss: the unfinished code reads as a cancel
             // in the list but as "Unknown error!" in the log, so the log text does not simply
             // repeat the status.
             l.Failed(console::kEpvUnfinished);
         },
         "Break due to clicking cancel!", "Cancel", "Unknown error!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status + std::string(" ") + c.file);
        GangLine line = Listed("OV10A116SP  ", c.file);
        line.Prepare(true);
        c.run(line);
        EXPECT_EQ(line.StatusText(), c.status);
        EXPECT_EQ(line.ResultStatus(), c.status);
        EXPECT_EQ(line.ResultInformation(), c.information);
        EXPECT_STREQ(line.ResultLogText(), c.log);
        EXPECT_EQ(console::OutcomeOf(line).reason, std::string(c.status) + " / " + c.information);
    }
}

// The window draws the run from the model: on every tick each line's status,
// percentage and check mark are what its model line says, and the results are
// the model's. One line fails mid-run while the others finish; one is left
// out, one holds no product, one is pulled out before Start.
TEST(GangModel, TheListShowsTheModelOnEveryTick) {
    // Pages C0 to DF, 32 in all, give the run enough length for a fair number of ticks.
    const std::vector<uint16_t> pages = [] {
        std::vector<uint16_t> p;
        for (uint16_t page = 0xC0; page < 0xE0; ++page) p.push_back(page);
        return p;
    }();
    const sim::Store store = testing_support::LoadedStore(pages);
    testing_support::ConsoleBench bench(6);
    for (int i = 1; i <= 6; ++i) testing_support::PutStore(bench.station, i, store);
    // Programmers count from 1 and rows from 0, so programmer 4 without a product is row 3, and
    // the erase fault of programmer 1 shows in row 0.
    sim::Store noProduct = store;
    noProduct.record.bytes[plink::InfoRecord::kProductNumber] = 0;
    testing_support::PutStore(bench.station, 4, noProduct);
    bench.Set(1, "faults=target-erase");
    CMainDlg dlg(bench.host, *bench.bridge, bench.console);
    bench.host.Show(dlg);
    auto& w = bench.host.WindowOf(dlg);
    ASSERT_EQ(dlg.gang.count, 6);
    bench.host.ToggleRowCheck(dlg, CMainDlg::kList, 2);
    // Pulled out only after the window listed it: its line exists, but the run can not be started
    // on it. Pulled out earlier, it would have no line at all.
    bench.Set(5, "plugged=0");
    bench.host.Click(dlg, CMainDlg::kStart);
    ASSERT_EQ(dlg.gang.phase, GangRunPhase::Running);

    int ticks = 0;
    // Compares the list with the model as both stand now. During the run a check mark means that
    // the line is still running, so it goes out when the line ends.
    auto agree = [&] {
        for (int row = 0; row < 6; ++row) {
            const GangLine& line = dlg.gang.lines[static_cast<size_t>(row)];
            EXPECT_EQ(w.ListText(CMainDlg::kList, row, 1), line.StatusText()) << row;
            EXPECT_EQ(w.ListText(CMainDlg::kList, row, 3), line.PercentText()) << row;
            EXPECT_EQ(w.ListCheck(CMainDlg::kList, row), line.Running()) << row;
        }
    };
    agree();
    bench.host.afterTimer = [&](ui::Dialog&) {
        // The tick that ends the run has already switched the list to the results, where the
        // columns and check marks mean something else; those are compared after the loop.
        if (dlg.gang.phase != GangRunPhase::Running) return;
        ++ticks;
        agree();
    };
    // The limit is measured on the bench's clock. A run that never ends leaves the loop after 20
    // seconds and fails at the phase check below instead of hanging.
    const auto end = bench.clock.Now() + std::chrono::seconds(20);
    while (dlg.gang.phase == GangRunPhase::Running && bench.clock.Now() < end)
        bench.host.RunFor(std::chrono::milliseconds(100));
    // The hook refers to local variables of this test and must not be called once they are gone.
    bench.host.afterTimer = nullptr;
    ASSERT_EQ(dlg.gang.phase, GangRunPhase::ResultsShown);
    // Guards against an empty success: without ticks during the run, the comparisons in the hook
    // would never have been made.
    EXPECT_GT(ticks, 5);

    const auto& lines = dlg.gang.lines;
    EXPECT_EQ(lines[0].phase, GangPhase::Failed);
    EXPECT_EQ(lines[0].failedIn, GangPhase::Erasing);
    EXPECT_EQ(lines[0].result, 0x50);
    for (int row : {1, 5}) {
        EXPECT_EQ(lines[static_cast<size_t>(row)].phase, GangPhase::Done) << row;
        EXPECT_EQ(lines[static_cast<size_t>(row)].result, 0x00) << row;
    }
    // Three different reasons for staying out, in rows 2, 3 and 4: unchecked, no product, pulled
    // out before Start.
    EXPECT_EQ(lines[2].absence, GangAbsence::NotChecked);
    EXPECT_EQ(lines[3].absence, GangAbsence::NoProduct);
    EXPECT_EQ(lines[4].absence, GangAbsence::NotStarted);
    for (int row = 0; row < 6; ++row) {
        const GangLine& line = lines[static_cast<size_t>(row)];
        EXPECT_EQ(w.ListText(CMainDlg::kList, row, 1), line.ResultStatus()) << row;
        EXPECT_EQ(w.ListText(CMainDlg::kList, row, 2), line.ResultInformation()) << row;
        // With the results shown, the check mark tells who took part, no longer who is running;
        // the failed row 0 is therefore checked again.
        EXPECT_EQ(w.ListCheck(CMainDlg::kList, row), line.takesPart) << row;
    }
    EXPECT_EQ(lines[0].ResultInformation(), "Can not erase target");
    EXPECT_EQ(lines[1].ResultInformation(), "Successful end");
    EXPECT_EQ(lines[3].ResultStatus(), "N.A.");
    EXPECT_EQ(lines[4].ResultStatus(), "");
}

}  // namespace
