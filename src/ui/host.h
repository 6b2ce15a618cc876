#pragma once
// What a window's behaviour asks of the host that shows it: modal windows,
// window timers, message boxes, file choosers and the desktop's "open".
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/operator.h"

namespace ui {

class Dialog;

// The chooser's own words, for a window whose texts are not English: its
// labels, buttons and column heads, a folder's and a file's type, and the
// locale its sizes and dates are written in. Set on the chooser itself, they
// show whether or not the toolkit has translations of its own.
struct ChooserWords {
    std::string lookIn, fileName, fileType, accept, reject;
    std::vector<std::string> columns;  // name, size, type, date modified
    std::string folderType;
    std::string fileTypeFormat;  // "%1": the file's suffix in capitals
    std::string locale;          // "zh_CN"
};

struct FileChoice {
    std::string title;
    std::string filter;  // "Motorola S-record (*.mot)|*.mot||" as the windows give it
    std::string defaultExtension;
    std::string initialName;
    std::optional<ChooserWords> words;  // none: the host's own
};

class Host : public base::Operator {
public:
    // Shows the dialog modally: calls OnInitDialog, serves events until the
    // dialog ends, calls OnDestroy; returns the dialog's result.
    virtual int RunModal(Dialog& dialog) = 0;
    // A window timer: OnTimer(timerId) every intervalMs until killed. Setting an
    // existing id restarts it with the new interval.
    virtual void SetTimer(Dialog& dialog, int timerId, int intervalMs) = 0;
    virtual void KillTimer(Dialog& dialog, int timerId) = 0;
    virtual std::optional<std::string> ChooseFileToOpen(const FileChoice& choice) = 0;
    virtual std::optional<std::string> ChooseFileToSave(const FileChoice& choice) = 0;
    // Opens the file with the desktop's associated program; false if it could not.
    virtual bool OpenWithDesktop(const std::string& path) = 0;
    virtual base::Clock& clock() = 0;
};

}  // namespace ui
