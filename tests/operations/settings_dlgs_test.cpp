/*
 * Drives the ID code and power dialogs through a headless window host and checks what each leaves
 * behind: edit text, link state, INI values and the record held by the programmer. The first tests
 * show the ID dialog by itself on an on-line bench. The later ones open both dialogs from the
 * Single Operation dialog, where a lambda given to ExpectModal plays the user inside the modal
 * window. Message boxes and modal scripts must be registered before the click that raises them,
 * because the whole exchange runs inside that click. On-line a change ends up in the INI; off-line
 * it goes into the record and is sent.
 */
#include <gtest/gtest.h>

#include "base/file_lock.h"
#include "oper_bench.h"
#include "operations/id_code_set_dlg.h"
#include "operations/power_set_dlg.h"
#include "operations/settings.h"
#include "operations/single_oper_dlg.h"

namespace {

using operations::CIDCodeSetDlg;
using operations::CPowerSetDlg;
using operations::CSingleOperDlg;
using operations_test::OperBench;
using Bytes = operations::IdBytes;

// The ID of a bench on which none has been set, the byte form of the INI text FFFFFFFFFFFFFF. A
// refused input has to leave exactly this value.
constexpr Bytes kUnset{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Only registers the question and the answer to give; the box itself is raised by a later OK. It
// therefore has to be called before the click.
void ExpectShortQuestion(OperBench& bench, base::Answer answer) {
    bench.op.Expect("WARNING", "Input ID < 7 bytes.\nUse 0xFF to fill higher bytes?",
                    base::Icon::Warning, answer);
}

TEST(IdSettingDialog, OnlineInputOfEveryShape) {
    struct Case {
        const char* input;
        bool asString;
        // Written as "TITLE:text". The title also decides which icon is expected.
        const char* message;  // title and text of the refusal, or nullptr
        bool asked;           // the short-ID question, answered Yes
        Bytes bytes;          // IdCode afterwards
        const char* ini;      // INI "ID code" afterwards
    };
    // Short input is aligned to the right and filled with 0xFF in front: "1122" read as hex gives
    // the two bytes 11 22 after five FF bytes. Read as a string, "AB" gives the character codes 41
    // 42 in the same place. Twelve hex digits make six bytes, so one FF is added and the question
    // is still asked; fourteen digits or seven characters fill the ID and no question comes.
    const Case cases[] = {
        {"1122",
         false,
         nullptr,
         true,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22},
         "FFFFFFFFFF1122"},
        {"AB", true, nullptr, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x41, 0x42}, "FFFFFFFFFF4142"},
        {"0123456789abcd",
         false,
         nullptr,
         false,
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD},
         "0123456789ABCD"},
        {"0123456789ab",
         false,
         nullptr,
         true,
         {0xFF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB},
         "FF0123456789AB"},
        {"PQBloom",
         true,
         nullptr,
         false,
         {0x50, 0x51, 0x42, 0x6C, 0x6F, 0x6F, 0x6D},
         "5051426C6F6F6D"},
        {"\xE9", true, nullptr, true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE9}, "FFFFFFFFFFFFE9"},
        {"", false, "WARNING:You haven't input ID yet!", false, kUnset, "FFFFFFFFFFFFFF"},
        {"0123456789abc", false, "ERROR:Please input with completed byte!", false, kUnset,
         "FFFFFFFFFFFFFF"},
        {"12G4", false, "ERROR:Please input with HEX format!", false, kUnset, "FFFFFFFFFFFFFF"},
        // A blank is no digit: it must not become a byte of 0.
        {"  1122", false, "ERROR:Please input with HEX format!", false, kUnset, "FFFFFFFFFFFFFF"},
        // Four characters of two bytes each do not fit seven bytes.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", true,
         "WARNING:The ID code has 7 bytes: please input at most 7 characters!", false, kUnset,
         "FFFFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        // A new bench for each row, so that an ID accepted in one row cannot be the starting value
        // of the next.
        OperBench bench(false);
        CIDCodeSetDlg dlg(bench.host, bench.console);
        bench.host.Show(dlg);
        auto& w = bench.host.WindowOf(dlg);
        EXPECT_EQ(w.Text(CIDCodeSetDlg::kEdit), "FFFFFFFFFFFFFF");
        EXPECT_EQ(w.Focus(), CIDCodeSetDlg::kEdit);
        // The switch to string input has to come before the typing, because the click replaces the
        // text of the edit and changes its length limit.
        if (c.asString) bench.host.Click(dlg, CIDCodeSetDlg::kInputString);
        bench.host.TypeText(dlg, CIDCodeSetDlg::kEdit, c.input);
        if (c.message) {
            const std::string m = c.message;
            // Splits at the first colon only: the text of the seven-byte warning contains a colon
            // of its own, which must stay in the message.
            const size_t colon = m.find(':');
            const std::string title = m.substr(0, colon);
            bench.op.Expect(title, m.substr(colon + 1),
                            title == "ERROR" ? base::Icon::Error : base::Icon::Warning);
        }
        if (c.asked) ExpectShortQuestion(bench, base::Answer::Yes);
        bench.host.Click(dlg, CIDCodeSetDlg::kOk);
        EXPECT_TRUE(bench.op.AllSeen()) << c.input;
        // The dialog ends only when the input was accepted. After a refusal it stays open and both
        // the link and the INI keep the unset ID.
        EXPECT_EQ(dlg.Ended(), c.message == nullptr) << c.input;
        EXPECT_EQ(bench.console.link.IdCode, c.bytes) << c.input;
        EXPECT_EQ(bench.Ini(operations::kIdCodeKey), c.ini) << c.input;
        // The null check is needed because a std::string must not be built from a null pointer.
        // Only the refusals for a wrong digit are checked for an emptied edit; the other refusals
        // are not checked for it.
        if (std::string(c.message ? c.message : "").find("HEX") != std::string::npos) {
            EXPECT_EQ(w.Text(CIDCodeSetDlg::kEdit), "") << "the refused input is emptied";
        }
    }
}

// Answering No abandons the OK: the dialog stays open, and neither of the two places an ID is
// kept, the link and the INI, may have taken the half-filled value.
TEST(IdSettingDialog, NoToTheQuestionKeepsTheDialogAndTheSettings) {
    OperBench bench(false);
    CIDCodeSetDlg dlg(bench.host, bench.console);
    bench.host.Show(dlg);
    bench.host.TypeText(dlg, CIDCodeSetDlg::kEdit, "1122");
    ExpectShortQuestion(bench, base::Answer::No);
    bench.host.Click(dlg, CIDCodeSetDlg::kOk);
    EXPECT_FALSE(dlg.Ended());
    EXPECT_EQ(bench.console.link.IdCode, kUnset);
    EXPECT_EQ(bench.Ini(operations::kIdCodeKey), "FFFFFFFFFFFFFF");
}

TEST(IdSettingDialog, EnterRunsTheSameCheckAsOk) {
    OperBench bench(false);
    CIDCodeSetDlg dlg(bench.host, bench.console);
    bench.host.Show(dlg);
    bench.host.TypeText(dlg, CIDCodeSetDlg::kEdit, "12G4");
    bench.op.ExpectError("Please input with HEX format!");
    bench.host.PressEnter(dlg);
    EXPECT_FALSE(dlg.Ended());
    // Fourteen digits are seven whole bytes, so no question is registered and this Enter ends the
    // dialog with the OK result. It also shows that the earlier refusal leaves the dialog usable.
    bench.host.TypeText(dlg, CIDCodeSetDlg::kEdit, "AABBCCDDEEFF00");
    bench.host.PressEnter(dlg);
    EXPECT_TRUE(dlg.Ended());
    EXPECT_EQ(dlg.Result(), ui::kIdOk);
    EXPECT_EQ(bench.Ini(operations::kIdCodeKey), "AABBCCDDEEFF00");
}

TEST(IdSettingDialog, InputStringTogglesBetweenDefaultStringAndLoadedText) {
    OperBench bench(false);
    bench.SetIni(operations::kIdCodeKey, "00112233445566778899");  // too long: the edit keeps 14
    bench.SetIni("Default ID string", "Secret12");                 // the edit keeps 7
    CIDCodeSetDlg dlg(bench.host, bench.console);
    bench.host.Show(dlg);
    auto& w = bench.host.WindowOf(dlg);
    EXPECT_EQ(w.Text(CIDCodeSetDlg::kEdit), "00112233445566");
    // The first click lowers the limit from 14 hex digits to 7 characters and puts in the default
    // string, cut to fit: "Secret12" becomes "Secret1".
    bench.host.Click(dlg, CIDCodeSetDlg::kInputString);
    EXPECT_EQ(w.LimitText(CIDCodeSetDlg::kEdit), 7);
    EXPECT_EQ(w.Text(CIDCodeSetDlg::kEdit), "Secret1");
    bench.host.TypeText(dlg, CIDCodeSetDlg::kEdit, "typed");
    // Switching back drops "typed" and restores the text loaded at opening, not a hex form of what
    // was typed. The limit has to return to 14 for those fourteen digits to fit.
    bench.host.Click(dlg, CIDCodeSetDlg::kInputString);
    EXPECT_EQ(w.LimitText(CIDCodeSetDlg::kEdit), 14);
    EXPECT_EQ(w.Text(CIDCodeSetDlg::kEdit), "00112233445566");
    EXPECT_EQ(w.Focus(), CIDCodeSetDlg::kEdit);
}

// The Single Operation dialog around the two settings dialogs.
class SettingsFromSingleOperation : public testing::Test {
protected:
    // Builds the dialog without showing it, so that a test can still prepare the record and the
    // INI values that the dialog reads when it opens.
    void Open(bool offline) {
        bench = std::make_unique<OperBench>(offline);
        dlg = std::make_unique<CSingleOperDlg>(bench->host, *bench->bridge, bench->console);
    }
    // Writes the name, padded with blanks to 12 characters, into bytes 9 to 20 of the console's
    // copy of the record. The programmer's own stored record is not touched. Off-line tests need
    // this, since without a product both settings buttons only warn.
    void GiveRecordAProduct() {
        const std::string name = "OV10A116SP  ";
        std::copy(name.begin(), name.end(), bench->console.link.ProgrammerInfo.bytes.begin() + 9);
    }
    ui::HeadlessWindow& W() { return bench->host.WindowOf(*dlg); }

    // Declared before dlg, so that at the end of a test the dialog is destroyed first, while the
    // host it was built on still exists.
    std::unique_ptr<OperBench> bench;
    std::unique_ptr<CSingleOperDlg> dlg;
};

TEST_F(SettingsFromSingleOperation, NoProductNoDialog) {
    // Both modes are tried because they take the product from different places, the record
    // off-line and the INI on-line, and the warning must come in either.
    for (bool offline : {true, false}) {
        Open(offline);
        bench->host.Show(*dlg);
        for (int button : {CSingleOperDlg::kSetId, CSingleOperDlg::kSetPower}) {
            bench->op.ExpectWarning("No product is selected.");
            bench->host.Click(*dlg, button);  // an unexpected modal window would fail
        }
        EXPECT_TRUE(bench->op.AllSeen());
    }
}

TEST_F(SettingsFromSingleOperation, OfflineIdIsSentAndAFailedSendKeepsItInMemory) {
    for (bool refused : {false, true}) {
        Open(true);
        GiveRecordAProduct();
        bench->host.Show(*dlg);
        // Switched on after Show, so that the fault meets the sending of the ID and not the
        // opening of the dialog.
        if (refused) bench->Set(1, "faults=bad-status");
        bench->host.ExpectModal("id_code_set_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
            host.TypeText(d, CIDCodeSetDlg::kEdit, "11223344556677");
            host.Click(d, CIDCodeSetDlg::kOk);
        });
        if (refused) {
            bench->op.ExpectError("Unknown error!");
        } else {
            bench->op.Expect("INFO", "New ID is set to the programmer.", base::Icon::None);
        }
        // One click covers everything: the modal script enters the ID and presses OK, then the
        // result is sent and the registered box appears.
        bench->host.Click(*dlg, CSingleOperDlg::kSetId);
        EXPECT_TRUE(bench->op.AllSeen());
        const Bytes id{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
        // Holds for both rounds: the console's record takes the new ID even when the programmer
        // refuses it.
        EXPECT_EQ(operations::RecordId(bench->console.link.ProgrammerInfo), id);
        EXPECT_EQ(bench->Ini(operations::kIdCodeKey), "FFFFFFFFFFFFFF")
            << "off-line leaves the INI alone";
        if (refused) bench->Set(1, "faults=");
        // After a refused send the two copies differ: the console holds 11 22 33 44 55 66 77 while
        // the programmer still holds seven FF bytes.
        EXPECT_EQ(operations::RecordId(bench->Stored()), refused ? kUnset : id);
    }
}

TEST_F(SettingsFromSingleOperation, ClosingTheIdDialogSendsNothing) {
    Open(true);
    GiveRecordAProduct();
    bench->host.Show(*dlg);
    bench->host.ExpectModal("id_code_set_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        // A complete, valid ID is typed, so that closing the window is the only reason why nothing
        // is sent or kept.
        host.TypeText(d, CIDCodeSetDlg::kEdit, "11223344556677");
        host.Close(d);
    });
    bench->host.Click(*dlg, CSingleOperDlg::kSetId);
    EXPECT_TRUE(bench->Writes().empty());
    EXPECT_EQ(operations::RecordId(bench->console.link.ProgrammerInfo), kUnset);
}

// Follows the setting both ways: the INI value "50" checks the 5 V button, and the button chosen
// is written back as "00" or "30". The second opening starts from what the first one saved.
TEST_F(SettingsFromSingleOperation, OnlinePowerRoundTripsWithTheIni) {
    Open(false);
    bench->SetIni(operations::kProductNumber, "OV10A116SP");
    bench->SetIni(operations::kPowerSet, "50");
    bench->host.Show(*dlg);
    EXPECT_EQ(W().Text(CSingleOperDlg::kPower), "Output 5.0V");
    bench->host.ExpectModal("power_set_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        auto& w = host.WindowOf(d);
        EXPECT_TRUE(w.IsChecked(CPowerSetDlg::kOutput5V));
        EXPECT_FALSE(w.IsChecked(CPowerSetDlg::kOutput3V));
        EXPECT_FALSE(w.IsChecked(CPowerSetDlg::kNoOutput));
        host.Click(d, CPowerSetDlg::kNoOutput);
        // The buttons exclude one another: choosing no output has to clear the 5 V choice.
        EXPECT_FALSE(w.IsChecked(CPowerSetDlg::kOutput5V));
        host.PressEnter(d);  // "&OK" is the default button
    });
    bench->host.Click(*dlg, CSingleOperDlg::kSetPower);
    EXPECT_EQ(bench->Ini(operations::kPowerSet), "00");
    EXPECT_EQ(bench->console.link.PowerSetting, 0x00);
    EXPECT_EQ(W().Text(CSingleOperDlg::kPower), "Do not output");
    // On-line the new setting reaches the INI and the link state, but nothing is written to the
    // programmer at this point.
    EXPECT_TRUE(bench->Writes().empty());

    bench->host.ExpectModal("power_set_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        EXPECT_TRUE(host.WindowOf(d).IsChecked(CPowerSetDlg::kNoOutput));
        host.Click(d, CPowerSetDlg::kOutput3V);
        host.Click(d, ui::kIdOk);
    });
    bench->host.Click(*dlg, CSingleOperDlg::kSetPower);
    EXPECT_EQ(bench->Ini(operations::kPowerSet), "30");
    EXPECT_EQ(W().Text(CSingleOperDlg::kPower), "Output 3.0V");
}

// Another program in the middle of a change of the settings file: the console
// waits for it, then says in an ERROR box which file it could not change; the file
// keeps its value.
TEST_F(SettingsFromSingleOperation, OnlinePowerWaitsForAnotherProgramsChange) {
    Open(false);
    bench->SetIni(operations::kProductNumber, "OV10A116SP");
    bench->SetIni(operations::kPowerSet, "50");
    bench->host.Show(*dlg);
    const std::string ini = bench->console.PathOf(operations::kSettingsFile);
    // Holds the lock until the test ends, so the whole save attempt below runs against it. If the
    // lock could not be taken, the test would prove nothing, hence the ASSERT.
    base::FileLock other;
    ASSERT_TRUE(other.TryLock(ini, nullptr));
    bench->host.ExpectModal("power_set_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        host.Click(d, CPowerSetDlg::kOutput3V);
        host.Click(d, ui::kIdOk);
    });
    bench->op.ExpectError("Can not save the settings!\n" + ini +
                          " is being changed by another program (" + ini +
                          ".lock is locked); try again when it has finished");
    bench->host.Click(*dlg, CSingleOperDlg::kSetPower);
    // The save failed as a whole: the INI still has the "50" set above and not the "30" of the
    // button that was clicked.
    EXPECT_EQ(bench->Ini(operations::kPowerSet), "50");
}

TEST_F(SettingsFromSingleOperation, OfflinePowerOpensFromTheRecordAndIsSent) {
    Open(true);
    GiveRecordAProduct();
    // 0x12 is none of the codes 0x00, 0x30 and 0x50 used for the three buttons, so the dialog must
    // open with no output checked. It has to be set before the dialog reads the record.
    bench->console.link.ProgrammerInfo.bytes[1] = 0x12;
    bench->host.Show(*dlg);
    bench->host.ExpectModal("power_set_dlg", [](ui::HeadlessHost& host, ui::Dialog& d) {
        EXPECT_TRUE(host.WindowOf(d).IsChecked(CPowerSetDlg::kNoOutput));
        host.Click(d, CPowerSetDlg::kOutput5V);
        host.Click(d, ui::kIdOk);
    });
    bench->op.Expect("INFO", "New power setting is set to the programmer.", base::Icon::None);
    bench->host.Click(*dlg, CSingleOperDlg::kSetPower);
    EXPECT_EQ(W().Text(CSingleOperDlg::kPower), "Output 5.0V");
    // Byte 1 of the record carries the power code, here 0x50 for 5 V. The INI keeps its "00",
    // since an off-line change belongs to the programmer alone.
    EXPECT_EQ(bench->Stored().bytes[1], 0x50);
    EXPECT_EQ(bench->Ini(operations::kPowerSet), "00");
}

}  // namespace
