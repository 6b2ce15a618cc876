#include "operations/read_dlg.h"

#include <unistd.h>

#include <cstdio>

#include "base/safe_file.h"
#include "formats/hex_view_line.h"
#include "formats/srecord_writer.h"
#include "link/page_read.h"
#include "operations/top_addr_dlg.h"

namespace operations {

namespace {
constexpr ui::Rgb kBlack{0, 0, 0};
constexpr const char* kWaitForReading = "Wait for reading... ";
constexpr const char* kPause = "&Pause";
constexpr const char* kGo = "&Go";
}  // namespace

CReadDlg::CReadDlg(ui::Host& host, plink::Link& link, ConsoleState& state)
    : Dialog(host, "read_dlg"), readAddress(state.readStart & ~0xFFu), link_(link), state_(state) {}

void CReadDlg::OnInitDialog() {
    auto& w = window();
    run_.emplace(link_, state_.CurrentProgrammer, ReadRange{state_.readStart, state_.readEnd});
    run_->onPage = [this](uint32_t pageAddress, const plink::PageBytes& page) {
        for (const auto& line : PageViewLines(pageAddress, page, run_->range()))
            window().ListBoxAdd(kHexView, line);
    };
    pages = run_->pages();
    position = 0;
    readState = ReadState::Reading;
    w.SetBackground(kProgress, kBlack);
    w.ProgressSetRange(kProgress, 0, pages);
    w.ProgressSetPos(kProgress, 0);
    SetTimer(TIMER_READ, kFirstTickMs);
}

void CReadDlg::OnTimer(int timerId) {
    if (timerId != TIMER_READ) return;
    ReadOnePage();
}

void CReadDlg::ReadOnePage() {
    auto& w = window();
    KillTimer(TIMER_READ);
    if (readAddress > state_.readEnd) {
        readState = ReadState::Complete;
        w.SetText(kStatus, "Read completed. But not saved.");
        w.Enable(kPauseGo, false);
        w.Enable(kSave, true);
        w.Show(kProgress, false);
        return;
    }
    const auto result = run_->ReadNext();
    lastResult = result;
    if (result != plink::PageReadResult::Read) {
        readState = ReadState::Stopped;
        return;
    }
    readAddress = run_->address();
    ++position;
    w.ProgressSetPos(kProgress, position);
    const unsigned percent = pages ? position * 100u / pages : 100u;
    w.SetText(kStatus, kWaitForReading + std::to_string(percent) + "%");
    SetTimer(TIMER_READ, kPageTickMs);
}

void CReadDlg::OnCommand(int id) {
    auto& w = window();
    switch (id) {
        case kPauseGo:
            KillTimer(TIMER_READ);
            if (w.Text(kPauseGo) == kPause) {
                const std::string status = w.Text(kStatus);
                const size_t dots = status.find("...");
                // A status without "..." ("Save completed.") gives the share read itself.
                const std::string done =
                    dots != std::string::npos
                        ? status.substr(dots + 3)
                        : " " + std::to_string(pages ? position * 100u / pages : 100u) + "%";
                w.SetText(kStatus, "Reading is paused." + done + " is read.");
                w.SetText(kPauseGo, kGo);
                w.Enable(kSave, true);
                readState = ReadState::Paused;
            } else {
                SetTimer(TIMER_READ, kPageTickMs);
                w.SetText(kPauseGo, kPause);
                w.Enable(kSave, false);
                readState = ReadState::Reading;
                // Reading on: a file saved during the pause no longer holds the read.
                dataSaved = false;
            }
            break;
        case kAddress:
            ShowTopAddress();
            break;
        case kSave:
            Save();
            break;
        default:
            break;
    }
}

void CReadDlg::ShowTopAddress() {
    CTopAddrDlg dlg(host_, state_);
    if (dlg.DoModal() != ui::kIdOk) return;
    auto& w = window();
    const auto line = static_cast<int>((state_.topAddress >> 4) - (state_.readStart >> 4));
    if (line < w.ListBoxCount(kHexView)) {
        w.ListBoxSetTopIndex(kHexView, line);
        w.ListBoxSelect(kHexView, line);
    } else if (w.ListBoxCount(kHexView) > 0) {
        // Not read yet: the view goes as far as it can and selects no line, so
        // that no other line passes for the one asked for.
        w.ListBoxSetTopIndex(kHexView, w.ListBoxCount(kHexView) - 1);
        w.ListBoxSelect(kHexView, -1);
    }
}

void CReadDlg::OnCancel() {
    KillTimer(TIMER_READ);
    if (dataSaved) {
        EndDialog(ui::kIdOk);
        return;
    }
    const base::Answer answer = MessageBox(
        {"Save?", "Save the data to file?", base::Icon::Question, base::Buttons::YesNoCancel});
    if (answer == base::Answer::No) {
        EndDialog(ui::kIdCancel);
        return;
    }
    if (answer == base::Answer::Yes && Save()) {
        EndDialog(ui::kIdOk);
        return;
    }
    // Cancel, or a save that did not happen (chooser cancelled, file not
    // written): the read is kept and the operator may save or cancel again. A
    // read that was running goes on.
    if (readState == ReadState::Reading) SetTimer(TIMER_READ, kPageTickMs);
}

std::vector<std::string> CReadDlg::HexViewLines() {
    auto& w = window();
    std::vector<std::string> lines;
    const int count = w.ListBoxCount(kHexView);
    lines.reserve(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) lines.push_back(w.ListBoxText(kHexView, row));
    return lines;
}

bool CReadDlg::Save() {
    const ui::FileChoice choice{"Save read data", "Motorola Format(*.mot)|*.mot", ".mot", "",
                                std::nullopt};
    saveFault.clear();
    const auto cannotCreate = [this](const std::string& path, const std::string& reason) {
        saveFault = reason;
        MessageBox(base::ErrorBox("Can not create file!\n" + path + ": " + reason));
        return false;
    };
    std::string path;
    for (;;) {
        const auto chosen = host_.ChooseFileToSave(choice);
        if (!chosen) return false;
        path = *chosen;
        // A link, a FIFO, a device or a folder is never replaced: no question
        // about overwriting what can not be written over.
        if (const std::string refused = base::WhyNotReplaceable(path); !refused.empty())
            return cannotCreate(path, refused);
        if (::access(path.c_str(), R_OK) != 0) break;  // no file to read: nothing to lose
        if (MessageBox({"WARNING", "Over write the selected file?", base::Icon::Warning,
                        base::Buttons::YesNo}) == base::Answer::Yes) {
            break;
        }
    }
    // Written through a temporary and renamed: a failed write (a full disk)
    // leaves the old file as it was and is reported like a file not created.
    const formats::Status written =
        formats::WriteSRecordFile(path, HexViewLines(), state_.readStart, state_.readEnd);
    if (!written) return cannotCreate(path, written.error().what);
    window().SetText(kStatus, SavedStatus());
    dataSaved = true;
    return true;
}

std::string CReadDlg::SavedStatus() {
    if (readAddress > state_.readEnd) return "Save completed.";
    // A read not complete: the hex view, and so the file, ends with the last
    // page read, which lies wholly inside the range.
    if (window().ListBoxCount(kHexView) == 0)
        return "Save completed. Read not complete: no data saved.";
    char text[80];
    std::snprintf(text, sizeof text, "Save completed. Read not complete: saved up to 0x%05X.",
                  static_cast<unsigned>(readAddress - 1));
    return text;
}

}  // namespace operations
