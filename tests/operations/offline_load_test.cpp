#include "operations/offline_load.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/file_lock.h"
#include "console/discovery.h"
#include "load_bench.h"
#include "operations/single_oper_dlg.h"

namespace {

using operations::CFileDataDlg;
using operations::LoadOutcome;
using operations_test::LoadBench;
using namespace std::chrono_literals;

constexpr const char* kQuestion =
    "The selected file has already existed in the programmer.\nReload anyway?\n\n"
    "* Click \"Yes\" to reload.\n\n* Click \"No\" to reload file name only.\n\n"
    "* Click \"Cancel\" to re-setting load information. ";
constexpr const char* kDamaged =
    "File loading is canceled. The data store in the programmer is damaged.\nPlease reload again "
    "before use.";

// Load File as the Single Operation dialog runs it, on 2024-05-07 09:05:03.
operations::LoadResult LoadWith(LoadBench& b, bool& logHeaderWritten, std::string& paddedFileName) {
    operations::OfflineLoadContext ctx{
        b.host, b.link_, b.console,
        [&b](bool withData) {
            return plink::SendSettingsBlock(b.link_, b.console.CurrentProgrammer,
                                            withData ? plink::kCmdStoreData : plink::kCmdStore);
        },
        "OV10A116SP", logHeaderWritten, paddedFileName,
        [] {
            std::tm t{};
            t.tm_year = 124, t.tm_mon = 4, t.tm_mday = 7, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 3;
            return t;
        },
        // A header that is never taken ends as a time-out the test did not
        // expect, rather than being retried until the test's time runs out.
        20};
    return operations::LoadFile(ctx);
}

// The Loading dialog runs to its end and the load is reported.
void ExpectLoaded(LoadBench& b) {
    b.host.ExpectModal("file_data_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        EXPECT_TRUE(host.RunUntilEnded(d, 60s));
    });
    b.op.Expect("INFO", "Selected file is loaded to the programmer.", base::Icon::None);
}

std::string LogOf(const LoadBench& b) {
    std::ifstream in(b.console.PathOf(operations::kHistoryLogFile), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class OfflineLoadTest : public testing::Test {
protected:
    operations::LoadResult Load() { return LoadWith(bench, logHeaderWritten, paddedFileName); }
    void ExpectLoaded() { ::ExpectLoaded(bench); }
    std::string Log() const { return LogOf(bench); }
    int Commands(const char* bytes) const {
        return bench.Count("BridgeWrite " + std::string(bytes) + " =>");
    }

    LoadBench bench;
    bool logHeaderWritten = false;
    std::string paddedFileName;
};

TEST_F(OfflineLoadTest, LoadsTheFileAndTheListShowsIt) {
    const std::string path = bench.WriteMot("firmware.mot", {0xC0, 0xC1, 0xC2});
    bench.host.ExpectFileChoice(path);
    ExpectLoaded();
    const auto result = Load();
    EXPECT_EQ(result.outcome, LoadOutcome::Loaded);
    ASSERT_EQ(bench.host.fileChoices.size(), 1u);
    EXPECT_EQ(bench.host.fileChoices[0].title, "Select load file");
    EXPECT_EQ(bench.host.fileChoices[0].filter, "Motorola Format(*.mot)|*.mot");
    EXPECT_EQ(bench.console.motFileTitle, "firmware");
    EXPECT_EQ(paddedFileName, "firmware        ");

    const auto texts = console::LineTexts(bench.Stored());
    EXPECT_EQ(texts[0], "OV10A116SP  ");
    EXPECT_EQ(texts[1], "firmware        ");
    const auto identity = formats::ReadSourceIdentity(path);
    EXPECT_EQ(texts[2].substr(0, 2) + texts[2].substr(3, 2), identity->timeStamp.substr(0, 4));
    EXPECT_EQ(texts[3], console::FileSizeText(identity->size));
    EXPECT_EQ(bench.StoredPages().size(), 3u);
}

TEST_F(OfflineLoadTest, NoProductWarnsAndResetsWithoutAFileDialog) {
    bench.console.link.ProgrammerInfo.bytes[plink::InfoRecord::kProductNumber] = 0xFF;
    bench.op.ExpectWarning("No product is selected.");
    EXPECT_EQ(Load().outcome, LoadOutcome::NoProduct);
    EXPECT_TRUE(bench.host.fileChoices.empty());
    EXPECT_EQ(Commands("4C 02"), 1);
}

// A refused file brings the file dialog back; cancelling it ends the load without
// a reset. The memory map is the off-line product's: OV10A116SP's user ROM
// starts at C000 although the console's on-line map is still all zeros.
TEST_F(OfflineLoadTest, RefusedFilesBringTheFileDialogBack) {
    const std::string low = bench.WriteMot("low.mot", {0xBF});
    const std::string text = bench.programFolder.path() + "notes.mot";
    std::ofstream(text) << "hello\n";
    const std::string missing = bench.programFolder.path() + "missing.mot";
    const std::string empty = bench.programFolder.path() + "empty.mot";
    std::ofstream(empty).close();
    const std::string lineEnds = bench.programFolder.path() + "ends.mot";
    std::ofstream(lineEnds) << "\r\n \n\t\r\n\n";
    const std::string folder = bench.programFolder.path() + "folder.mot";
    std::filesystem::create_directory(folder);
    const std::string fifo = bench.programFolder.path() + "fifo.mot";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Only a header and an end: a load of 0 pages would pass with nothing stored.
    const std::string noData = bench.programFolder.path() + "nodata.mot";
    std::ofstream(noData) << "S00600004844521B\nS903C0003C\n";
    // A header line too long for any record, starting with "S0", then good data.
    const std::string longHeader = bench.programFolder.path() + "long.mot";
    std::ofstream(longHeader) << "S0" + std::string(2000, '0') + "\n" +
                                     operations_test::MotText({0xC0}).substr(17);
    // Each refusal says which file and what is wrong with it; a FIFO is refused,
    // not waited on.
    const std::tuple<std::string, const char*, std::string> cases[] = {
        {low, "ERROR", "Selected file is out of MCU memory map!"},
        {noData, "WARNING",
         "Selected file holds no data.\n" + noData +
             ": the file has no data record (S1, S2 or S3), so there is no page to send"},
        {longHeader, "WARNING",
         "Selected file is not mot file.\n" + longHeader +
             ", line 1: the line is longer than 1024 characters; no S-record is that long"},
        {text, "WARNING",
         "Selected file is not mot file.\n" + text +
             ", line 1: the first line does not start with \"S0\""},
        {empty, "WARNING", "Selected file is not mot file.\n" + empty + ": the file is empty"},
        {lineEnds, "WARNING",
         "Selected file is not mot file.\n" + lineEnds +
             ": the file holds only blanks and line ends"},
        {missing, "ERROR",
         "Can not open selected file!\n" + missing + ": No such file or directory"},
        {folder, "ERROR", "Can not open selected file!\n" + folder + ": is a folder, not a file"},
        {fifo, "ERROR",
         "Can not open selected file!\n" + fifo + ": is a pipe (FIFO), not a regular file"},
    };
    for (const auto& [path, title, message] : cases) {
        bench.ClearTrace();
        bench.host.ExpectFileChoice(path);
        bench.host.ExpectFileChoice(std::nullopt);
        bench.op.Expect(title, message,
                        std::string(title) == "ERROR" ? base::Icon::Error : base::Icon::Warning);
        EXPECT_EQ(Load().outcome, LoadOutcome::NoFileChosen) << path;
        EXPECT_TRUE(bench.Writes().empty()) << path;
    }
    EXPECT_EQ(bench.console.dataFlashStart + bench.console.userRomStart, 0u);
}

TEST_F(OfflineLoadTest, DataFlashFilesPassTheCheck) {
    auto product = formats::FindProduct(bench.console.PathOf("MCUType.mcu"), "OV10D116FP  ");
    ASSERT_TRUE(operations::ApplyProduct(bench.console.link.ProgrammerInfo, **product).ok());
    // Sizes differ, so that no file looks like the one loaded before it.
    const std::tuple<uint32_t, std::vector<uint32_t>, bool> cases[] = {
        {0x23, {0x23}, false}, {0x24, {0x24, 0x25}, true}, {0xC0, {0xC0, 0xC1, 0xC2}, true}};
    for (const auto& [page, pages, passes] : cases) {
        bench.host.ExpectFileChoice(bench.WriteMot("p" + std::to_string(page) + ".mot", pages));
        if (passes) {
            ExpectLoaded();
        } else {
            bench.op.ExpectError("Selected file is out of MCU memory map!");
            bench.host.ExpectFileChoice(std::nullopt);
        }
        EXPECT_EQ(Load().outcome, passes ? LoadOutcome::Loaded : LoadOutcome::NoFileChosen) << page;
    }
}

// The programmer holds this very file (time stamp and size): Yes loads it again,
// No sends only the settings with 'B', Cancel sends nothing.
TEST_F(OfflineLoadTest, TheSameFileAsksThreeWays) {
    const std::string path = bench.WriteMot("same.mot", {0xC0, 0xC1});
    bench.host.ExpectFileChoice(path);
    ExpectLoaded();
    ASSERT_EQ(Load().outcome, LoadOutcome::Loaded);

    struct Case {
        base::Answer answer;
        LoadOutcome outcome;
        int d, b, pages;
    };
    const Case cases[] = {
        {base::Answer::Yes, LoadOutcome::Loaded, 1, 0, 2},
        {base::Answer::No, LoadOutcome::NameReloaded, 0, 1, 0},
        {base::Answer::Cancel, LoadOutcome::KeptAsIs, 0, 0, 0},
    };
    for (const auto& c : cases) {
        bench.ClearTrace();
        bench.host.ExpectFileChoice(path);
        bench.op.Expect("INFO", kQuestion, base::Icon::Question, c.answer);
        if (c.answer == base::Answer::Yes) ExpectLoaded();
        if (c.answer == base::Answer::No)
            bench.op.Expect("INFO", "File name reload is completed.", base::Icon::None);
        EXPECT_EQ(Load().outcome, c.outcome);
        EXPECT_EQ(Commands("44"), c.d);
        EXPECT_EQ(Commands("42"), c.b);
        EXPECT_EQ(bench.WritesOf(260), c.pages);
        EXPECT_EQ(Commands("4C 02"), 1) << "the final reset takes the programmer";
        EXPECT_EQ(bench.Stored().PageCount(), 2);
    }
}

// Cancel in the middle: the programmer's store is damaged, the settings go once
// more with 'D', and the next load of the same file asks the question, since
// ProgrammerInfo already holds the file's load header.
TEST_F(OfflineLoadTest, CancelMidTransferWarnsAndSendsTheSettingsAgain) {
    const std::string path = bench.WriteMot("big.mot", {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5});
    bench.host.ExpectFileChoice(path);
    bench.host.ExpectModal("file_data_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        auto& loading = static_cast<CFileDataDlg&>(d);
        ASSERT_TRUE(operations_test::RunTicksUntil(host, d, [&] {
            return loading.progress.Counted() && loading.progress.remaining <= 4;
        }));
        host.Click(d, ui::kIdCancel);
    });
    bench.op.Expect("INFO", "File loading is canceled.", base::Icon::None);
    bench.op.ExpectWarning(kDamaged);
    const auto result = Load();
    EXPECT_EQ(result.outcome, LoadOutcome::TransferFailed);
    EXPECT_EQ(result.ending, CFileDataDlg::Ending::Cancelled);
    EXPECT_EQ(Commands("44"), 2);
    EXPECT_EQ(Log(), "");
    const plink::InfoRecord stored = bench.Stored();
    EXPECT_EQ(stored.bytes[plink::InfoRecord::kFileSize], 0xFF);
    EXPECT_EQ(console::LineTexts(stored)[1], "      ??????");

    bench.host.ExpectFileChoice(path);
    bench.op.Expect("INFO", kQuestion, base::Icon::Question, base::Answer::Yes);
    ExpectLoaded();
    EXPECT_EQ(Load().outcome, LoadOutcome::Loaded);
    EXPECT_EQ(bench.Stored().PageCount(), 6);
}

// Pulled out mid-load: one message that says so, and no settings, reset or
// warning sent after a programmer that is gone.
TEST_F(OfflineLoadTest, AProgrammerPulledOutMidLoadIsToldOnce) {
    bench.host.ExpectFileChoice(bench.WriteMot("app.mot", {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}));
    bench.host.ExpectModal("file_data_dlg", [this](ui::HeadlessHost& host, ui::Dialog& d) {
        auto& loading = static_cast<CFileDataDlg&>(d);
        ASSERT_TRUE(operations_test::RunTicksUntil(host, d, [&] {
            return loading.progress.Counted() && loading.progress.remaining <= 4;
        }));
        bench.Set(1, "faults=unplug");
        EXPECT_TRUE(host.RunUntilEnded(d, 10s));
    });
    bench.op.ExpectError(CFileDataDlg::kRemovedText);
    const auto result = Load();
    EXPECT_EQ(result.outcome, LoadOutcome::TransferFailed);
    EXPECT_EQ(result.ending, CFileDataDlg::Ending::Removed);
    EXPECT_TRUE(bench.op.AllSeen());
    EXPECT_EQ(bench.op.Shown().size(), 1u);
    EXPECT_EQ(Log(), "");
}

TEST_F(OfflineLoadTest, AFailedTransferWarnsToo) {
    bench.host.ExpectFileChoice(bench.WriteMot("app.mot", {0xC0, 0xC1, 0xC2}));
    bench.host.ExpectModal("file_data_dlg", [this](ui::HeadlessHost& host, ui::Dialog& d) {
        bench.Set(1, "faults=store-write");
        EXPECT_TRUE(host.RunUntilEnded(d, 10s));
    });
    bench.op.ExpectError("Can not write to the on-board external flash!");
    bench.op.ExpectWarning(kDamaged);
    EXPECT_EQ(Load().ending, CFileDataDlg::Ending::ProgrammerError);
}

// A programmer that takes every page and then refuses the load at its final
// status holds no file: no "loaded" report, no log entry, and it is reset.
TEST_F(OfflineLoadTest, AFinalStatusRefusedIsNoLoad) {
    bench.console.CurrentProgrammerSn = "01";
    bench.console.CurrentProgrammerLine = 1;
    bench.Set(1, "faults=load-refused");
    bench.host.ExpectFileChoice(bench.WriteMot("app.mot", {0xC0, 0xC1, 0xC2}));
    bench.host.ExpectModal("file_data_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        EXPECT_TRUE(host.RunUntilEnded(d, 10s));
    });
    bench.op.ExpectError(
        "Unknown error!\nThe programmer refused the load: its verdict after the last page was not "
        "0.");
    bench.op.ExpectWarning(kDamaged);
    const auto result = Load();
    EXPECT_EQ(result.outcome, LoadOutcome::TransferFailed);
    EXPECT_EQ(result.ending, CFileDataDlg::Ending::StatusError);
    EXPECT_TRUE(bench.op.AllSeen());
    EXPECT_EQ(bench.WritesOf(260), 3);  // every page went
    EXPECT_EQ(Commands("48"), 1);
    EXPECT_EQ(Log(), "");
    EXPECT_GE(bench.Count("BridgeSetFlowControl 0 0 1 0 0 0"), 2);  // the dialog's and the last
    bench.Set(1, "faults=");
    const plink::InfoRecord stored = bench.Stored();
    EXPECT_EQ(stored.bytes[plink::InfoRecord::kFileSize], 0xFF);
    EXPECT_TRUE(bench.StoredPages().empty());
}

// The log entry byte for byte: the date line once per opening of the dialog,
// CR LF line ends, the ID code only with "Auto save ID".
TEST_F(OfflineLoadTest, HistoryLogEntries) {
    struct Case {
        const char* autoSaveLog;
        const char* autoSaveId;
        std::string log;
    };
    const std::string entry = "No.01 | OV10A116SP   | app             .mot | Load successfully";
    const std::string date = "\r\n2024-05-07, 09:05:03  Operation: Off-line Load\r\n";
    const Case cases[] = {
        {"1", "1", date + entry + " | ID code: \r\n" + entry + " | ID code: \r\n"},
        {"1", "0", date + entry + "\r\n" + entry + "\r\n"},
        {"0", "1", ""},
    };
    for (const auto& c : cases) {
        LoadBench fresh;
        fresh.console.CurrentProgrammerSn = "01";
        fresh.console.CurrentProgrammerLine = 1;
        fresh.SetLog(c.autoSaveLog, c.autoSaveId);
        bool written = false;
        std::string padded;
        const std::string path = fresh.WriteMot("app.mot", {0xC0});
        for (bool again : {false, true}) {
            fresh.host.ExpectFileChoice(path);
            if (again) fresh.op.Expect("INFO", kQuestion, base::Icon::Question, base::Answer::Yes);
            ::ExpectLoaded(fresh);
            ASSERT_EQ(LoadWith(fresh, written, padded).outcome, LoadOutcome::Loaded);
        }
        EXPECT_EQ(LogOf(fresh), c.log) << c.autoSaveLog << c.autoSaveId;
        EXPECT_EQ(written, std::string(c.autoSaveLog) == "1");
    }
}

TEST_F(OfflineLoadTest, TheLogCarriesTheIdCodeOfTheTopPage) {
    bench.console.CurrentProgrammerSn = "03";
    bench.console.CurrentProgrammerLine = 3;
    bench.host.ExpectFileChoice(bench.WriteMot("id.mot", {0xC0, 0xFF}));
    ExpectLoaded();
    ASSERT_EQ(Load().outcome, LoadOutcome::Loaded);
    EXPECT_EQ(bench.console.loadedIdText.size(), 14u);
    const std::string log = Log();
    EXPECT_NE(
        log.find("No.03 | OV10A116SP   | id              .mot | Load successfully | ID code: " +
                 bench.console.loadedIdText + "\r\n"),
        std::string::npos)
        << log;
}

// Sets a file's modification time to `seconds` since the epoch.
void SetTime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Another file of the same size with the same time stamp (a rebuild that changed
// one constant, a copy that kept its time) is loaded, not the pages of the
// file converted before it.
TEST_F(OfflineLoadTest, AnotherFileWithTheSameTimeAndSizeLoadsItsOwnPages) {
    const std::string first = bench.WriteMot("first.mot", {0xC0, 0xC1});
    SetTime(first, 1700000000);
    bench.host.ExpectFileChoice(first);
    ExpectLoaded();
    ASSERT_EQ(Load().outcome, LoadOutcome::Loaded);

    const std::string second = bench.WriteMot("second.mot", {0xC2, 0xC3});
    SetTime(second, 1700000000);
    ASSERT_EQ(formats::ReadSourceIdentity(first).value(),
              formats::ReadSourceIdentity(second).value());
    bench.host.ExpectFileChoice(second);
    bench.op.Expect("INFO", kQuestion, base::Icon::Question, base::Answer::Yes);
    ExpectLoaded();
    ASSERT_EQ(Load().outcome, LoadOutcome::Loaded);
    const auto pages = bench.StoredPages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].first, 0xC2);
    EXPECT_EQ(pages[1].first, 0xC3);
    EXPECT_EQ(pages[1].second[5], operations_test::PageByte(0xC3, 5));
}

// A file that can not be turned into a page image that reads back is refused
// before 'D': the programmer hears nothing and keeps the image it held.
TEST_F(OfflineLoadTest, AFileThatCanNotBeConvertedLeavesTheProgrammerAsItWas) {
    bench.host.ExpectFileChoice(bench.WriteMot("good.mot", {0xC0, 0xC1}));
    ExpectLoaded();
    ASSERT_EQ(Load().outcome, LoadOutcome::Loaded);
    const plink::InfoRecord before = bench.Stored();
    const auto pagesBefore = bench.StoredPages();

    std::string text = operations_test::MotText({0xC4, 0xC5});
    text[text.find("S224", 40) + 20] ^=
        1;  // one data digit of the second record: its checksum fails
    const std::string badSum = bench.programFolder.path() + "badsum.mot";
    std::ofstream(badSum, std::ios::binary) << text;
    formats::CountingSink sink;
    const auto refusal = formats::ConvertSRecordFile(badSum, sink);
    ASSERT_FALSE(refusal.ok());

    const std::string image = bench.console.PathOf(operations::kPageImageFile);
    const std::string fine = bench.WriteMot("fine.mot", {0xC6});
    struct Case {
        std::string path;
        std::string message;
        std::function<void()> before;
    };
    const Case cases[] = {
        {badSum, refusal.error().Message(), [] {}},
        // The page image can not be put in place: it is a folder now.
        {fine, image + ": the page image cannot be replaced",
         [&] {
             std::filesystem::remove(image);
             std::filesystem::create_directory(image);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        c.before();
        bench.ClearTrace();
        bench.host.ExpectFileChoice(c.path);
        bench.op.ExpectError(c.message);
        bench.host.ExpectFileChoice(std::nullopt);
        EXPECT_EQ(Load().outcome, LoadOutcome::NoFileChosen);
        EXPECT_TRUE(bench.Writes().empty());
        EXPECT_EQ(bench.Stored().bytes, before.bytes);
        EXPECT_EQ(bench.StoredPages(), pagesBefore);
    }
}

// A stop asked for while the file was converted (kvz's Ctrl-C or SIGTERM) ends the
// load before 'D': the programmer's store is not marked damaged for nothing.
TEST_F(OfflineLoadTest, AStopDuringTheConversionEndsTheLoadBeforeD) {
    const plink::InfoRecord before = bench.Stored();
    bench.ClearTrace();
    bench.host.ExpectFileChoice(bench.WriteMot("stop.mot", {0xC0, 0xC1}));
    int asked = 0;
    operations::OfflineLoadContext ctx{bench.host,
                                       bench.link_,
                                       bench.console,
                                       [this](bool withData) {
                                           return plink::SendSettingsBlock(
                                               bench.link_, bench.console.CurrentProgrammer,
                                               withData ? plink::kCmdStoreData : plink::kCmdStore);
                                       },
                                       "OV10A116SP",
                                       logHeaderWritten,
                                       paddedFileName,
                                       {},
                                       20,
                                       [&asked] {
                                           ++asked;
                                           return true;
                                       }};
    EXPECT_EQ(operations::LoadFile(ctx).outcome, LoadOutcome::NoFileChosen);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(bench.Writes().empty());
    EXPECT_EQ(bench.Stored().bytes, before.bytes);
}

// Another program converting or sending the page image: the load is refused before
// anything reaches the programmer, and the image stays as the other left it.
TEST_F(OfflineLoadTest, APageImageInUseByAnotherProgramIsRefusedBeforeAnythingIsSent) {
    bench.host.ExpectFileChoice(bench.WriteMot("good.mot", {0xC0, 0xC1}));
    ExpectLoaded();
    ASSERT_EQ(Load().outcome, LoadOutcome::Loaded);
    const plink::InfoRecord before = bench.Stored();
    const std::string image = bench.console.PathOf(operations::kPageImageFile);
    auto contentOf = [&image] {
        std::ifstream in(image, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string imageBefore = contentOf();
    const std::string other = bench.WriteMot("other.mot", {0xC6});
    {
        base::FileLock otherProgram;
        ASSERT_TRUE(otherProgram.TryLock(image, nullptr));
        bench.ClearTrace();
        bench.host.ExpectFileChoice(other);
        bench.op.ExpectError(image +
                             ": the page image is in use by another program (KVZ_V_200 or kvz "
                             "converting or sending it; " +
                             image +
                             ".lock is locked); try again when that load or program run has "
                             "finished");
        bench.host.ExpectFileChoice(std::nullopt);
        EXPECT_EQ(Load().outcome, LoadOutcome::NoFileChosen);
        EXPECT_TRUE(bench.Writes().empty());
        EXPECT_EQ(bench.Stored().bytes, before.bytes);
        EXPECT_EQ(contentOf(), imageBefore);
    }
    bench.host.ExpectFileChoice(other);
    ExpectLoaded();
    EXPECT_EQ(Load().outcome, LoadOutcome::Loaded);
    EXPECT_EQ(bench.StoredPages().size(), 1u);
}

// Every page is checked against the product's memory, not only the first record.
TEST_F(OfflineLoadTest, EveryPageMustLieInTheProductsMemory) {
    struct Case {
        const char* product;
        std::vector<uint32_t> pages;
        const char* outside;  // nullptr: loads
    };
    const Case cases[] = {
        {"OV10A116SP  ", {0xC0, 0xFF}, nullptr},      // user ROM C000 to FFFF
        {"OV10A116SP  ", {0xC0, 0xFFF}, "0x0FFF00"},  // a 16 KB part with data up to FFFFF
        {"OV10A116SP  ", {0xFF, 0x100}, "0x010000"},
        {"OV10D116FP  ", {0x24, 0x2B, 0xC0}, nullptr},  // data flash 2400 to 2BFF
        {"OV10D116FP  ", {0x24, 0x2C}, "0x002C00"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.product << " case " << n);
        auto product = formats::FindProduct(bench.console.PathOf("MCUType.mcu"), c.product);
        ASSERT_TRUE(product && *product);
        ASSERT_TRUE(operations::ApplyProduct(bench.console.link.ProgrammerInfo, **product).ok());
        bench.ClearTrace();
        bench.host.ExpectFileChoice(bench.WriteMot("map" + std::to_string(n++) + ".mot", c.pages));
        if (c.outside) {
            bench.op.ExpectError(
                std::string("Selected file is out of MCU memory map!\nThe data at ") + c.outside +
                " lie outside the product's data flash and user ROM.");
            bench.host.ExpectFileChoice(std::nullopt);
            EXPECT_EQ(Load().outcome, LoadOutcome::NoFileChosen);
            EXPECT_TRUE(bench.Writes().empty());
        } else {
            ExpectLoaded();
            EXPECT_EQ(Load().outcome, LoadOutcome::Loaded);
        }
    }
}

// A history log entry that can not be written is reported; the load stays loaded.
TEST_F(OfflineLoadTest, ALogEntryThatCanNotBeWrittenIsReported) {
    const std::string log = bench.console.PathOf(operations::kHistoryLogFile);
    std::filesystem::remove(log);
    std::filesystem::create_symlink("/dev/full", log);
    bench.host.ExpectFileChoice(bench.WriteMot("app.mot", {0xC0}));
    ExpectLoaded();
    bench.op.ExpectError("Can not write to the history log!\n" + log +
                         ": it is a symbolic link; it is not written through\nThe load is not "
                         "recorded in the log; note "
                         "it by hand.");
    const auto result = Load();
    EXPECT_EQ(result.outcome, LoadOutcome::Loaded);
    EXPECT_TRUE(result.logFailed);
    EXPECT_FALSE(logHeaderWritten) << "the next entry that is written needs its date line";
    EXPECT_EQ(bench.StoredPages().size(), 1u);
}

TEST(FileTitle, DropsFolderAndExtension) {
    const std::pair<const char*, const char*> cases[] = {{"/a/b/app.mot", "app"},
                                                         {"app.v2.mot", "app.v2"},
                                                         {"/a.b/app", "app"},
                                                         {"/x/.mot", ".mot"}};
    for (const auto& [path, title] : cases) EXPECT_EQ(operations::FileTitle(path), title) << path;
}

}  // namespace

namespace {

// The Single Operation dialog's Load File button runs the same load.
TEST(SingleOperLoadFile, TheButtonLoadsTheFile) {
    LoadBench bench;
    bench.console.CurrentProgrammerSn = "01";
    bench.console.CurrentProgrammerLine = 1;
    operations::CSingleOperDlg dlg(bench.host, *bench.bridge, bench.console);
    bench.host.Show(dlg);
    bench.host.ExpectFileChoice(bench.WriteMot("button.mot", {0xC0, 0xC1}));
    ExpectLoaded(bench);
    bench.host.Click(dlg, operations::CSingleOperDlg::kLoadFile);
    EXPECT_EQ(console::LineTexts(bench.Stored())[1], "button          ");
    EXPECT_NE(LogOf(bench).find("No.01 | OV10A116SP   | button          .mot | Load successfully"),
              std::string::npos);
    bench.host.Destroy(dlg);
}

}  // namespace
