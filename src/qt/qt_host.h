#pragma once
// The host on a screen: each window is the Qt Designer layout of its behaviour
// class, every control found by its id; message boxes, file dialogs and the
// desktop's "open" come from Qt.
#include <map>
#include <vector>

#include "ui/host.h"

class QWidget;
class QPoint;
class QRect;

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

    // The settings file that keeps the folder of the last file chosen to open,
    // where the next chooser starts; empty: the choosers start in the working folder.
    void SetSettingsFile(const std::string& path) { settingsFile_ = path; }
    // Keeps the folder of a file chosen to open for the next chooser.
    void NoteChosenFile(const std::string& path);
    // The window of this layout opens where it was left, at the size it was
    // left (kept in the settings file when it closes).
    void RememberPlaceOf(const std::string& layout) { rememberedLayout_ = layout; }

    // The window that owns what opens now: the topmost window of this host, or
    // the application's active window.
    QWidget* Owner() const;

private:
    base::Clock& clock_;
    std::map<ui::Dialog*, HostDialog*> shown_;  // the windows on screen, for their timers
    std::vector<HostDialog*> stack_;            // the modal windows, innermost last
    std::string settingsFile_;
    std::string rememberedLayout_;
};

// Where the last file chosen to open was, in the settings file.
inline constexpr const char* kChooserSection = "File chooser";
inline constexpr const char* kLastFolderKey = "Last folder";
// Where the remembered window was left: its place on the screen, its size in
// the normal state, and whether it was maximized.
inline constexpr const char* kWindowSection = "Main window";
inline constexpr const char* kLeftKey = "Left";
inline constexpr const char* kTopKey = "Top";
inline constexpr const char* kWidthKey = "Width";
inline constexpr const char* kHeightKey = "Height";
inline constexpr const char* kMaximizedKey = "Maximized";

// Room a message box leaves beside its title for the title bar's icon and buttons.
inline constexpr int kTitleBarButtonsWidth = 160;

// The place kept for a window: where its frame stands in the normal state, which
// is what move() takes back. A maximized window knows only its normal client
// area (`normal`); the frame stands the decorations above and left of it
// (`framePos` to `clientPos` now), or the window would creep by them each time
// it is closed maximized.
QPoint FramePlaceToKeep(bool maximized, const QRect& normal, const QPoint& framePos,
                        const QPoint& clientPos);

// "Motorola S-record (*.mot)|*.mot||" -> "Motorola S-record (*.mot)".
std::string QtFilter(const std::string& filter);

}  // namespace qthost
