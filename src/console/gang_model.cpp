/*
 * Keeps one state record per listed programmer for the gang run and turns it into the texts shown
 * for it. Prepare decides from the check mark who takes part, the phase setters then move the line
 * on, and success or failure settles the result code that the result texts are looked up from.
 * Summary counts ended lines, so Stop has to come first if those still running are to count as
 * failed.
 */
#include "console/gang_model.h"

#include <cstdio>
#include <string_view>

#include "console/gang_run.h"
#include "link/programmer_errors.h"

namespace console {

bool GangLine::HasProduct() const {
    // The dashes are compared exactly, leading spaces included, so this literal must stay in step
    // with the text listed for no product.
    return !product.empty() && product != "      ------";
}

// Clears what the previous run left behind. Even a line that takes part stays in NotTakingPart
// until Started moves it on.
void GangLine::Prepare(bool checked) {
    takesPart = checked && HasProduct();
    absence = takesPart      ? GangAbsence::None
              : HasProduct() ? GangAbsence::NotChecked
                             : GangAbsence::NoProduct;
    phase = GangPhase::NotTakingPart;
    failedIn = GangPhase::NotTakingPart;
    percent = -1;
    result = kEpvUnfinished;
    lost = false;
    noFile = file == LineTexts(plink::InfoRecord::Empty())[1];
}

void GangLine::NotStarted() {
    takesPart = false;
    absence = GangAbsence::NotStarted;
    phase = GangPhase::NotTakingPart;
}

void GangLine::Programming(int reported) {
    phase = GangPhase::Programming;
    percent = reported;
}

void GangLine::Succeeded() {
    phase = GangPhase::Done;
    result = plink::CodeOf(plink::ProgrammerError::None);
}

void GangLine::Failed(uint8_t code) {
    // Taken before phase is overwritten, otherwise the step the line stopped in would be lost.
    failedIn = phase;
    phase = GangPhase::Failed;
    result = code;
}

void GangLine::Lost() {
    // The lost texts need this code as well as the flag; with any other result the code's own
    // texts are shown.
    Failed(kEpvUnfinished);
    lost = true;
}

std::string GangLine::StatusText() const {
    // A failure shows as soon as it is known, not only with the results.
    if (phase == GangPhase::Failed) return ResultStatus();
    switch (phase) {
        case GangPhase::WaitingForConnect:
            return "Wait for connecting......";
        case GangPhase::Erasing:
            return "Wait for Erasing......";
        case GangPhase::Programming:
            return "Wait for programming......";
        case GangPhase::Done:
            return plink::TextsOf(plink::ProgrammerError::None).status;
        case GangPhase::NotTakingPart:
        case GangPhase::Failed:
            break;
    }
    return absence == GangAbsence::NotStarted ? "" : "N.A.";
}

std::string GangLine::PercentText() const {
    if (!takesPart) return "";
    if (percent < 0) return "0%";
    char text[16];
    std::snprintf(text, sizeof text, "%3d", percent);
    // Padded to three places, then cut to three: 7 gives "  7%", 100 gives "100%".
    return std::string(text).substr(0, 3) + "%";
}

EpvResultTexts GangLine::ResultTexts() const {
    if (lost && result == kEpvUnfinished) return {kLostStatus, kLostInformation};
    EpvResultTexts texts = console::ResultTexts(result);
    // A line stopped without a code is excluded, so it keeps its own texts even when the
    // programmer held no file.
    if (noFile && result != kEpvUnfinished && std::string_view(texts.information) == "Cancel")
        texts = {"External flash is empty!", "No file is loaded"};
    return texts;
}

std::string GangLine::ResultStatus() const {
    if (takesPart) return ResultTexts().status;
    return absence == GangAbsence::NotStarted ? "" : "N.A.";
}

std::string GangLine::ResultInformation() const {
    return takesPart ? ResultTexts().information : "";
}

const char* GangLine::AbsenceLogText() const {
    return absence == GangAbsence::NotStarted ? "Can not start E.P.V!" : "N.A.";
}

const char* GangLine::ResultLogText() const {
    if (lost && result == kEpvUnfinished) return kLostStatus;
    return console::ResultLogText(result);
}

const char* GangUnlisted::LogText() const {
    switch (why) {
        case UnlistedReason::InUse:
            return "In use by another program!";
        case UnlistedReason::NotOpened:
            return "Can not open the programmer!";
        case UnlistedReason::NotSetUp:
            return "Can not set up the programmer!";
        case UnlistedReason::NoReset:
            return "Reset error!!!";
        case UnlistedReason::NoAnswer:
            break;
    }
    return "Can not get information!";
}

// The open result is judged first, so the step name counts only after a successful open. Any step
// other than the two named here ends as NotSetUp.
UnlistedReason UnlistedReasonOf(int openResult, const std::string& failedStep) {
    if (openResult == plink::kBridgeDeviceBusy) return UnlistedReason::InUse;
    if (openResult != plink::kBridgeSuccess) return UnlistedReason::NotOpened;
    if (failedStep == "reset") return UnlistedReason::NoReset;
    if (failedStep == "information read") return UnlistedReason::NoAnswer;
    return UnlistedReason::NotSetUp;
}

std::string SnText(int line) {
    char sn[16];
    std::snprintf(sn, sizeof sn, "%02d", line);
    return sn;
}

// The row is the place in the list and must be within the array; the number may skip values. The
// caller sets count itself.
void GangModel::Listed(int row, int number, const std::array<std::string, 4>& texts) {
    GangLine& line = lines[static_cast<size_t>(row)];
    line.line = number;
    line.sn = SnText(number);
    line.product = texts[0];
    line.file = texts[1];
}

// Lines that already ended keep their result, so a second call changes nothing.
void GangModel::Stop() {
    for (auto& line : lines) {
        if (line.Running()) line.Failed(kEpvUnfinished);
    }
}

// With 01 done, 02 failed and 04 still erasing, this gives one passed, one failed and "02" as the
// failed line.
GangSummary GangModel::Summary() const {
    GangSummary summary;
    for (int i = 0; i < count; ++i) {
        const GangLine& line = lines[static_cast<size_t>(i)];
        if (!line.takesPart) continue;
        if (line.phase == GangPhase::Done) {
            ++summary.passed;
        } else if (line.phase == GangPhase::Failed) {
            ++summary.failed;
            summary.failedLines.push_back(line.sn);
        }
    }
    return summary;
}

}  // namespace console
