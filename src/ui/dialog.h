#pragma once
// The behaviour of one window: it carries the window's state and runs its steps
// in answer to events. It never sees a widget; its host shows it and calls the
// handlers below.
#include <string>

#include "ui/host.h"
#include "ui/window.h"

namespace ui {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

class Dialog {
public:
    // `layout` names the window's layout, e.g. "main_dlg" for resources/main_dlg.ui.
    Dialog(Host& host, std::string layout) : host_(host), layout_(std::move(layout)) {}
    virtual ~Dialog() = default;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    const std::string& layout() const { return layout_; }

    // Runs the window modally and returns what EndDialog was given.
    int DoModal() { return host_.RunModal(*this); }
    void EndDialog(int result) {
        result_ = result;
        ended_ = true;
    }
    bool Ended() const { return ended_; }
    int Result() const { return result_; }

    // Events.
    virtual void OnInitDialog() {}
    virtual void OnOK() { EndDialog(kIdOk); }
    virtual void OnCancel() { EndDialog(kIdCancel); }  // Esc, or id 2
    // The close box or Alt+F4; as Esc unless the window tells them apart.
    virtual void OnClose() { OnCancel(); }
    virtual void OnCommand(int /*id*/) {}  // a button or check box clicked
    virtual void OnTimer(int /*timerId*/) {}
    virtual void OnSysCommand(int /*command*/) {}
    // A report list's row changed its selection or check mark; -1 names no row.
    virtual void OnListItemChanged(int /*id*/, int /*row*/) {}
    virtual void OnListDoubleClick(int /*id*/, int /*row*/) {}
    // Enter in a report list with `row` selected; true when the window took it,
    // otherwise Enter presses the default button.
    virtual bool OnListEnter(int /*id*/, int /*row*/) { return false; }
    virtual void OnListRightDoubleClick(int /*id*/) {}
    virtual void OnTreeSelChanged(int /*id*/) {}
    virtual void OnDestroy() {}

    // Set by the host while the window is shown.
    void Attach(Window* window) { window_ = window; }
    Window& window() { return *window_; }
    bool HasWindow() const { return window_ != nullptr; }
    void ResetEnd() {
        ended_ = false;
        result_ = 0;
    }

protected:
    base::Answer MessageBox(const base::Message& message) { return host_.MessageBox(message); }
    void SetTimer(int timerId, int intervalMs) { host_.SetTimer(*this, timerId, intervalMs); }
    void KillTimer(int timerId) { host_.KillTimer(*this, timerId); }

    Host& host_;

private:
    std::string layout_;
    Window* window_ = nullptr;
    bool ended_ = false;
    int result_ = 0;
};

}  // namespace ui
