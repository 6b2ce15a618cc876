#pragma once
// The host on a screen: each window is the Qt Designer layout of its behaviour
// class, every control found by its id; message boxes, file dialogs and the
// desktop's "open" come from Qt.
#include <map>

#include "ui/host.h"

namespace qthost {

class HostDialog;

class QtHost : public ui::Host {
public:
    explicit QtHost(base::Clock& clock) : clock_(clock) {}

    int RunModal(ui::Dialog& dialog) override;
    void SetTimer(ui::Dialog& dialog, int timerId, int intervalMs) override;
    void KillTimer(ui::Dialog& dialog, int timerId) override;
    std::optional<std::string> ChooseFileToOpen(const ui::FileChoice& choice) override;
    std::optional<std::string> ChooseFileToSave(const ui::FileChoice& choice) override;
    bool OpenWithDesktop(const std::string& path) override;
    base::Clock& clock() override { return clock_; }
    base::Answer MessageBox(const base::Message& message) override;

private:
    base::Clock& clock_;
    std::map<ui::Dialog*, HostDialog*> shown_;  // the windows on screen, for their timers
};

// "Motorola S-record (*.mot)|*.mot||" -> "Motorola S-record (*.mot)".
std::string QtFilter(const std::string& filter);

}  // namespace qthost
