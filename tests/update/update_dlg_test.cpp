// The Updating dialog and its entry on a simulated programmer in boot mode: the
// frames byte for byte, the firmware memory it leaves, and every failure.
#include <gtest/gtest.h>

#include "link/boot_protocol.h"
#include "link/trace_transport.h"
#include "support/firmware_bench.h"
#include "update/firmware_file.h"
#include "update/update_dlg.h"
#include "update/update_entry.h"

namespace {

using base::Icon;
using testing_support::Bytes;
using testing_support::FirmwareBench;
using testing_support::Records;
using update::CUpdateDlg;

// Five pages: a record split over a page boundary, a gap inside a page, a
// record that ends exactly at its page's end, and the top page with the vectors.
const Records kFirmware = {
    {0x0FC000, Bytes(64, 0x10)},  {0x0FC0F0, Bytes(32, 0x20)},   // 0x0FC000 and 0x0FC100
    {0x0FD040, Bytes(16, 0x30)},  {0x0FD080, Bytes(16, 0x40)},   // one page with a gap
    {0x0FE0E0, Bytes(32, 0x50)},                                 // ends at its page's end
    {0x0FFF00, Bytes(128, 0x60)}, {0x0FFF80, Bytes(128, 0x70)},  // up to 0x0FFFFF
};

// Run plays the part of the entry for tests that look at the dialog alone: it opens the boot
// loader, queues the file choices, runs the dialog and closes the handle. Tests that need to step
// through time or to check the entry's own boxes do this work themselves.
class UpdateDlgTest : public ::testing::Test {
protected:
    // Opens the boot loader as the entry does and runs the dialog to its end.
    int Run(const std::vector<std::optional<std::string>>& files) {
        // The handle belongs to the caller: the dialog works on it while open, and it is closed
        // only after DoModal has returned.
        plink::BridgeHandle handle;
        // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and can not
        // be used in a function that returns int.
        EXPECT_EQ(plink::OpenBootProgrammer(*bench.bridge, handle), plink::BootEntry::Ready);
        // The choices must be queued before DoModal, which does not return until the dialog has
        // ended. An empty optional stands for a cancelled choice.
        for (const auto& file : files) bench.host.ExpectFileChoice(file);
        bench.host.runUnscriptedModals = true;
        CUpdateDlg dlg(bench.host, *bench.bridge, handle);
        const int result = dlg.DoModal();
        // Copied out because the dialog is gone when Run returns.
        pages = dlg.pagesProgrammed();
        bench.bridge->BridgeClose(handle);
        return result;
    }

    FirmwareBench bench;
    uint16_t pages = 0;
};

TEST_F(UpdateDlgTest, ProgramsExactlyTheFilesPagesWithTheFramesOfTheProtocol) {
    const std::string file = bench.WriteMot("fw.mot", kFirmware);
    ASSERT_NE(bench.Firmware(), FirmwareBench::Expected({}));  // factory firmware at first
    // The wire is compared as a whole list below, so calls made before the run must not be in the
    // trace.
    bench.ClearTrace();
    EXPECT_EQ(Run({file}), ui::kIdOk);
    EXPECT_EQ(pages, 5);
    EXPECT_EQ(bench.Firmware(), FirmwareBench::Expected(kFirmware));
    EXPECT_EQ(bench.host.fileChoices.at(0).title, "Select program file");
    EXPECT_EQ(bench.host.fileChoices.at(0).filter, "Motorola Format(*.mot)|*.mot");

    // The connection comes first: the baud rate, sixteen single 00 bytes, then B0 and the frame
    // with the ID code, whose last seven bytes are FF. The one read of three bytes takes the B0
    // that comes back and the two status bytes asked for with 70. Each later status read takes two
    // bytes.
    std::vector<std::string> want = {"0 BridgeSetBaudRate 25000 => 0"};
    for (int i = 0; i < 16; ++i) want.push_back("0 BridgeWrite 00 => 0");
    want.push_back("0 BridgeWrite B0 => 0");
    want.push_back("0 BridgeWrite F5 DF FF 0F 07 FF FF FF FF FF FF FF => 0");
    want.push_back("0 BridgeWrite 70 => 0");
    want.push_back("0 BridgeRead 3 => 0 [3] B0 80 0C");
    // The two bytes after 20 are the upper address bits, low byte first: F0 0F is 0x0FF0, the
    // block at 0x0FF000. The blocks go in the order 0, 1, 2, from the top of the memory downwards,
    // and each is confirmed by a status read before the next.
    for (const char* erase : {"20 F0 0F D0", "20 E0 0F D0", "20 C0 0F D0"}) {
        want.push_back(std::string("0 BridgeWrite ") + erase + " => 0");
        want.push_back("0 BridgeWrite 70 => 0");
        want.push_back("0 BridgeRead 2 => 0 [2] 80 0C");
    }
    const auto image = FirmwareBench::Expected(kFirmware);
    // The seven records make five pages, sent in ascending order. The 32 bytes at 0x0FC0F0 fall
    // half into page 0x0FC0 and half into 0x0FC1, and the two records from 0x0FFF00 fill one page.
    // Pages without data are not sent.
    for (uint32_t page : {0x0FC0u, 0x0FC1u, 0x0FD0u, 0x0FE0u, 0x0FFFu}) {
        want.push_back("0 BridgeFlushBuffers 1 1 => 0");
        std::vector<uint8_t> frame{0x41, static_cast<uint8_t>(page),
                                   static_cast<uint8_t>(page >> 8)};
        // The image begins at 0x0FC000, so page 0x0FD0 lies at 0x0FD000 - 0x0FC000 = 0x1000. A
        // frame is three bytes and a whole page, 259 bytes; where no record gives a byte, the
        // frame carries the one from the expected image.
        const auto at = image.begin() + ((page << 8) - 0x0FC000);
        frame.insert(frame.end(), at, at + 256);
        want.push_back("0 BridgeWrite " + plink::HexBytes(frame.data(), frame.size()) + " => 0");
        want.push_back("0 BridgeWrite 70 => 0");
        want.push_back("0 BridgeRead 2 => 0 [2] 80 0C");
    }
    EXPECT_EQ(bench.Wire(), want);
}

// Show is used in place of DoModal so that the test moves the virtual time itself and can look at
// the dialog between two ticks. The run times below rest on the timer intervals, so a changed
// interval or an added step shifts all the checks after it.
TEST_F(UpdateDlgTest, StepsRunAtTheirIntervalsAndTheProgressFollowsThem) {
    const std::string file = bench.WriteMot("fw.mot", kFirmware);
    plink::BridgeHandle handle;
    ASSERT_EQ(plink::OpenBootProgrammer(*bench.bridge, handle), plink::BootEntry::Ready);
    bench.host.ExpectFileChoice(file);
    CUpdateDlg dlg(bench.host, *bench.bridge, handle);
    auto& host = bench.host;
    host.Show(dlg);
    auto& w = host.WindowOf(dlg);
    EXPECT_EQ(host.TimerInterval(dlg, CUpdateDlg::TIMER_UPDATE), 0);
    EXPECT_EQ(dlg.updateStep, 100);
    host.RunFor(std::chrono::milliseconds(1));  // a zero interval still waits one tick
    EXPECT_EQ(dlg.updateStep, 0);
    EXPECT_EQ(host.TimerInterval(dlg, CUpdateDlg::TIMER_UPDATE), 20);
    EXPECT_EQ(dlg.pageCount, 5);
    EXPECT_EQ(dlg.pageText.size(), 5 * update::kPageTextSize);
    // The tick before set the step to 0, so 19 ticks of 20 ms carry out steps 0 to 18 and leave
    // the step at 19. The progress bar has not moved yet.
    host.RunFor(std::chrono::milliseconds(19 * 20));  // steps 0 to 18
    EXPECT_EQ(dlg.updateStep, 19);
    EXPECT_EQ(w.ProgressPos(CUpdateDlg::kProgress), 0);
    // The twentieth tick carries out step 19, the last at 20 ms. From here each step waits 200 ms.
    host.RunFor(std::chrono::milliseconds(20));
    EXPECT_EQ(dlg.updateStep, 20);
    EXPECT_EQ(host.TimerInterval(dlg, CUpdateDlg::TIMER_UPDATE), 200);
    EXPECT_EQ(w.ProgressPos(CUpdateDlg::kProgress), 5);
    // Each block takes two steps, 2 * 200 ms = 400 ms, and adds 5 to the bar. Three blocks lead
    // from step 20 to step 26 and from 5 to 20.
    const int after[] = {10, 15, 20};
    for (int block = 0; block < 3; ++block) {
        host.RunFor(std::chrono::milliseconds(400));  // the status request, then its read
        EXPECT_EQ(w.ProgressPos(CUpdateDlg::kProgress), after[block]) << block;
    }
    EXPECT_EQ(dlg.updateStep, 26);
    EXPECT_EQ(host.TimerInterval(dlg, CUpdateDlg::TIMER_UPDATE), 10);
    // Between pages the window's timer is idle: nothing blocks it.
    std::vector<int> progress;
    // Time moves by 1 ms a turn so that no position of the bar is missed. The limit counts
    // simulated milliseconds and makes a stuck update fail instead of looping for ever.
    for (int ms = 0; !dlg.Ended(); ++ms) {
        ASSERT_LT(ms, 60'000) << "the update did not end; progress "
                              << ::testing::PrintToString(progress);
        host.RunFor(std::chrono::milliseconds(1));
        const int pos = w.ProgressPos(CUpdateDlg::kProgress);
        // Only changes are kept. The bar stands at 20 when the loop begins, and that value is left
        // out.
        if (progress.empty() ? pos != 20 : pos != progress.back()) progress.push_back(pos);
    }
    // Each of the five pages adds 14. The first gives 70 * 1 / 5 + 30 = 44, so the bar goes from
    // 20 straight to 44 and never shows 30.
    EXPECT_EQ(progress, (std::vector<int>{44, 58, 72, 86, 100}));  // 70 * k / 5 + 30
    EXPECT_EQ(dlg.Result(), ui::kIdOk);
    // A dialog opened with Show is destroyed by the test, before the handle it works on is closed.
    host.Destroy(dlg);
    bench.bridge->BridgeClose(handle);
}

TEST_F(UpdateDlgTest, EveryFailureOfTheBootLoaderEndsWithItsMessage) {
    struct Case {
        const char* setting;
        const char* message;
        bool erased;  // whether block 0 was erased before it ended
    };
    // A refused erase of block 0 leaves its bytes in place, so erased is false there. From block 1
    // on, block 0 has already been erased.
    const Case cases[] = {
        {"boot_id=00112233445566", "ID code not match!", false},
        {"faults=boot-erase-0", "Block 0 erase error!", false},
        {"faults=boot-erase-1", "Block 1 erase error!", true},
        {"faults=boot-erase-2", "Block 2 erase error!", true},
        {"faults=boot-program", "Program error!", true},
        {"faults=boot-silent", "Can not connect!", false},
        {"faults=boot-short-reply", "Can not connect!", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // A bench for each case: the fault set and the memory left by one case must not reach the
        // next.
        FirmwareBench local;
        local.Set(1, c.setting);
        const std::string file = local.WriteMot("fw.mot", kFirmware);
        plink::BridgeHandle handle;
        // The faults listed here do not disturb the opening; they show only once the dialog talks
        // to the boot loader.
        ASSERT_EQ(plink::OpenBootProgrammer(*local.bridge, handle), plink::BootEntry::Ready);
        local.host.ExpectFileChoice(file);
        local.host.runUnscriptedModals = true;
        local.op.ExpectError(c.message);
        CUpdateDlg dlg(local.host, *local.bridge, handle);
        EXPECT_EQ(dlg.DoModal(), ui::kIdCancel);
        EXPECT_EQ(dlg.failure(), c.message);
        EXPECT_TRUE(local.op.AllSeen());
        local.bridge->BridgeClose(handle);
        // The memory ends at 0x0FFFFF, so this range is 0x0FF000 to 0x0FFEFF: block 0 without its
        // top page. No record of kFirmware lies in it, so it is blank only through the erase.
        const auto firmware = local.Firmware();
        const bool block0Blank = std::all_of(firmware.end() - 0x1000, firmware.end() - 0x100,
                                             [](uint8_t b) { return b == 0xFF; });
        EXPECT_EQ(block0Blank, c.erased);
        // Made a std::string because comparing two char pointers would compare addresses, not
        // text.
        if (std::string(c.setting) == "faults=boot-program") {
            EXPECT_EQ(dlg.pagesProgrammed(), 1);  // the first page went in, the second failed
        }
    }
}

TEST_F(UpdateDlgTest, ARefusedFileErasesNothingAndTheChoiceIsOfferedAgain) {
    const auto factory = bench.Firmware();
    const std::string outside =
        bench.WriteMot("outside.mot", {{0x0FC000, Bytes(16, 1)}, {0x0FB0F0, Bytes(4, 2)}});
    // 0x0FB0F0 comes after 0x0FC000 in the file: out of order, a reader fault.
    const std::string below =
        bench.WriteMot("below.mot", {{0x0FBF00, Bytes(16, 1)}, {0x0FC000, Bytes(16, 2)}});
    // 0x0FFF00 is the last page of the memory and 0x100000 the first address past it. One page
    // outside refuses the whole file, the good page included.
    const std::string above =
        bench.WriteMot("above.mot", {{0x0FFF00, Bytes(16, 1)}, {0x100000, Bytes(16, 2)}});
    // In the second line XY stands where a record has its two count digits.
    const std::string broken = bench.WriteFile("broken.mot", "S00600006677FF\r\nS2XYZ\r\n");
    const std::string notMot = bench.WriteFile("not.mot", "S1130000\r\n");
    // The messages are expected in the order in which the files are passed to Run.
    bench.op.ExpectError(
        bench.temp.path() +
        "outside.mot, line 3: data at 0xFB0F0 come before the end of "
        "earlier data (0xFC010): records out of address order, overlapping, or split by a "
        "non-data line\nThe file is not used; nothing was erased.");
    bench.op.ExpectError(bench.temp.path() +
                         "below.mot: the page at 0x0FBF00 lies outside the firmware memory "
                         "0x0FC000-0x0FFFFF\nThe file is not used; nothing was erased.");
    bench.op.ExpectError(bench.temp.path() +
                         "above.mot: the page at 0x100000 lies outside the firmware memory "
                         "0x0FC000-0x0FFFFF\nThe file is not used; nothing was erased.");
    bench.op.ExpectError(bench.temp.path() +
                         "broken.mot, line 2: the byte count \"XY\" is not hexadecimal\n"
                         "The file is not used; nothing was erased.");
    // This file opens with an S1 record and no S0, and it gets a warning with its own text instead
    // of a reader's error.
    bench.op.ExpectWarning("Selected file is not mot file.");
    bench.op.ExpectError("Can not open selected file!");
    bench.ClearTrace();
    // Each refusal leads back to the file choice; the empty choice at the end is what ends the
    // dialog, with Cancel.
    EXPECT_EQ(Run({outside, below, above, broken, notMot, bench.temp.path() + "missing.mot",
                   std::nullopt}),
              ui::kIdCancel);
    EXPECT_EQ(bench.host.fileChoices.size(), 7u);
    // Not even the bytes that open the connection may go out before a file has been accepted.
    EXPECT_EQ(bench.Count("BridgeWrite"), 0);
    EXPECT_EQ(bench.Firmware(), factory);
}

// A file that gives no page would leave the programmer erased with nothing in
// it: it is refused like any other file that can not be programmed.
TEST_F(UpdateDlgTest, AFileWithoutPagesIsRefusedBeforeAnythingIsErased) {
    const auto factory = bench.Firmware();
    const std::string s0 = testing_support::SRecordLine('0', 0, {'f', 'w'});
    // Three ways to hold no data: the S0 and end records, an S0 record alone, and a count record
    // of 0 between S0 and S8.
    const std::string files[] = {
        bench.WriteMot("empty.mot", {}),  // S0 and the end record
        bench.WriteFile("s0only.mot", s0),
        bench.WriteFile("count.mot", s0 + testing_support::SRecordLine('5', 0, {}) +
                                         testing_support::SRecordLine('8', 0, {})),
    };
    std::vector<std::optional<std::string>> choices;
    // One error and one choice for each file, queued together so that both stay in the same order.
    for (const auto& file : files) {
        bench.op.ExpectError(file +
                             ": the file gives no page to program (it holds no data record)\n"
                             "The file is not used; nothing was erased.");
        choices.push_back(file);
    }
    choices.push_back(std::nullopt);
    bench.ClearTrace();
    EXPECT_EQ(Run(choices), ui::kIdCancel);
    EXPECT_TRUE(bench.op.AllSeen());
    // Three refused files and the cancelled choice.
    EXPECT_EQ(bench.host.fileChoices.size(), 4u);
    EXPECT_EQ(bench.Count("BridgeWrite"), 0);
    EXPECT_EQ(bench.Firmware(), factory);
}

// After the first block erase went out, an update that does not end with OK
// leaves the programmer without complete firmware, and the entry says so after
// its usual box; before it, the firmware is whole and nothing more is said.
TEST_F(UpdateDlgTest, AnUpdateThatStopsAfterTheEraseBeganSaysTheFirmwareIsIncomplete) {
    struct Case {
        const char* setting;
        const char* message;
        bool incomplete;
    };
    // What counts is that the erase request went out, not that it worked: a failed erase of block
    // 0 is reported as incomplete, although that block keeps its bytes.
    const Case cases[] = {
        {"boot_id=00112233445566", "ID code not match!", false},
        {"faults=boot-silent", "Can not connect!", false},
        {"faults=boot-erase-0", "Block 0 erase error!", true},
        {"faults=boot-erase-2", "Block 2 erase error!", true},
        {"faults=boot-program", "Program error!", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        FirmwareBench local;
        local.Set(1, c.setting);
        const std::string file = local.WriteMot("fw.mot", kFirmware);
        local.op.Expect("UPDATE",
                        "Enter update mode...\nPlease insert the programmer and then click OK.",
                        Icon::None);
        local.op.ExpectError(c.message);
        local.op.Expect("INFO", "The updating is canceled.\nDisconnected the USB cable.",
                        Icon::None);
        // Expected last, after the box that says the update was canceled.
        if (c.incomplete) {
            local.op.ExpectError(
                "The programmer's firmware is incomplete: the update stopped after its erase "
                "began.\nThe programmer needs a successful update before it works again.");
        }
        local.host.ExpectFileChoice(file);
        local.host.runUnscriptedModals = true;
        // Passed in closed: unlike CUpdateDlg, RunFirmwareUpdate opens the programmer itself.
        plink::BridgeHandle handle;
        const auto outcome = update::RunFirmwareUpdate(local.host, *local.bridge, handle);
        EXPECT_FALSE(outcome.updated);
        EXPECT_EQ(outcome.firmwareIncomplete, c.incomplete);
        EXPECT_TRUE(local.op.AllSeen());
    }
}

TEST_F(UpdateDlgTest, ClosingDuringTheEraseCancelsAndTheEntrySaysSo) {
    const std::string file = bench.WriteMot("fw.mot", kFirmware);
    bench.op.Expect("UPDATE",
                    "Enter update mode...\nPlease insert the programmer and then click OK.",
                    Icon::None);
    bench.op.Expect("INFO", "The updating is canceled.\nDisconnected the USB cable.", Icon::None);
    bench.op.ExpectError(
        "The programmer's firmware is incomplete: the update stopped after its erase began.\n"
        "The programmer needs a successful update before it works again.");
    bench.host.ExpectFileChoice(file);
    // The script runs while the dialog is open, which is the only time a close can fall in the
    // middle of an update.
    bench.host.ExpectModal("update_dlg", [](ui::HeadlessHost& host, ui::Dialog& dlg) {
        // 650 ms in all. The first tick comes at 1 ms, twenty ticks of 20 ms reach step 20 at 401
        // ms, and the next, 200 ms later at 601 ms, sends the erase and sets step 21. The status
        // request would follow at 801 ms, so the dialog closes with the erase unanswered.
        host.RunFor(std::chrono::milliseconds(20 * 20 + 250));  // into the erase of block 0
        EXPECT_EQ(static_cast<CUpdateDlg&>(dlg).updateStep, 21);
        host.Close(dlg);
    });
    plink::BridgeHandle handle;
    const auto outcome = update::RunFirmwareUpdate(bench.host, *bench.bridge, handle);
    EXPECT_FALSE(outcome.updated);
    EXPECT_TRUE(outcome.firmwareIncomplete);
    EXPECT_TRUE(bench.op.AllSeen());
    // The entry closes what it opened, exactly once, also when the operator ends the dialog early.
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_EQ(bench.Count("BridgeClose => 0"), 1);
}

TEST_F(UpdateDlgTest, TheEntryChecksTheDeviceBeforeTheDialog) {
    struct Case {
        std::vector<std::string> settings;  // for programmer 1
        int extra;                          // programmers added
        const char* message;                // nullptr: none
        plink::BootEntry entry;
    };
    // A programmer that can not be opened is the one case without an error box of the entry's own;
    // the caller learns of it from the outcome.
    const Case cases[] = {
        {{"plugged=0"}, 0, "No programmer connected!", plink::BootEntry::NoDevice},
        {{}, 1, "More than 1 programmers are detected!", plink::BootEntry::MoreThanOne},
        {{"boot_mode=0"},
         0,
         "Error!\nOn-board jumpers may not connect!",
         plink::BootEntry::JumpersNotFitted},
        {{"faults=boot-jumper-loose"},
         0,
         "Error!\nOn-board jumpers may not connect!",
         plink::BootEntry::JumpersNotFitted},
        {{"faults=in-use"}, 0, nullptr, plink::BootEntry::OpenFailed},
    };
    for (const auto& c : cases) {
        // The silent case has a null message, which must not be streamed as text.
        SCOPED_TRACE(c.message ? c.message : "silent");
        FirmwareBench local;
        for (const auto& s : c.settings) local.Set(1, s);
        local.AddProgrammers(c.extra);
        // The prompt is expected in every case, as the programmer is looked for only after the
        // operator has been asked to insert it.
        local.op.Expect("UPDATE",
                        "Enter update mode...\nPlease insert the programmer and then click OK.",
                        Icon::None);
        if (c.message) local.op.ExpectError(c.message);
        plink::BridgeHandle handle;
        const auto outcome = update::RunFirmwareUpdate(local.host, *local.bridge, handle);
        EXPECT_EQ(outcome.entry, c.entry);
        EXPECT_FALSE(outcome.updated);
        EXPECT_FALSE(outcome.dialogRan);
        EXPECT_FALSE(handle.IsOpen());
        // Compared with each other and not with a fixed number, so the rule holds whether a case
        // is refused before an open or after it.
        EXPECT_EQ(local.Count("BridgeOpen => 0"), local.Count("BridgeClose => 0"));
        EXPECT_EQ(local.Count("BridgeWrite"), 0);
    }
}

}  // namespace
