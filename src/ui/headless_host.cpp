/*
 * Plays the operator and the event loop for dialogs that have no screen. Show builds an in-memory
 * window from the dialog's layout, and the gestures change that window's state and then call the
 * dialog's handler directly, on the caller's stack. No timer runs by itself: FireNext runs one
 * tick, and RunFor, RunUntilEnded and RunModal repeat it. Scripts and file answers wait in two
 * queues taken from the front, so tests must queue them in the order the windows will ask. A
 * dialog must go through Show before a gesture looks up its window, and Destroy ends its timers
 * with it.
 */
#include "ui/headless_host.h"

#include <algorithm>
#include <cctype>

namespace ui {

// The clock and operator are kept by reference and must outlive the host. So must whatever the
// fault callback captures, since the destructor may still call it.
HeadlessHost::HeadlessHost(base::Clock& clock, base::Operator& op, Fault fault)
    : clock_(clock), op_(op), fault_(std::move(fault)) {}

// Expectations nobody used up are reported here, so a test also fails when a window it waited for
// did not appear. The callback must not throw: an exception leaving a destructor terminates the
// program.
HeadlessHost::~HeadlessHost() {
    for (const auto& script : modalScripts_) {
        if (fault_) fault_("expected modal window never shown: " + script.first);
    }
    for (const auto& answer : fileAnswers_) {
        if (fault_) fault_("expected file chooser never shown" + (answer ? ": " + *answer : ""));
    }
}

void HeadlessHost::Show(Dialog& dialog) {
    std::string error;
    auto layout = LoadLayout(dialog.layout(), error);
    if (!layout) {
        if (fault_) fault_(error);
        // An empty layout stands in, so the dialog still gets a window and its handlers can run
        // after the fault.
        layout = LayoutSpec{dialog.layout(), "", {}};
    }
    auto window = std::make_unique<HeadlessWindow>(std::move(*layout), fault_);
    dialog.Attach(window.get());
    // The end state is cleared before OnInitDialog, so a dialog shown again starts open, and one
    // that ends itself while initialising stays ended for RunModal to see.
    dialog.ResetEnd();
    windows_[&dialog] = std::move(window);
    dialog.OnInitDialog();
}

void HeadlessHost::Destroy(Dialog& dialog) {
    if (!windows_.count(&dialog)) return;
    // OnDestroy runs while the window is still attached, so it can read the controls. Timers go
    // afterwards, which also removes any it started.
    dialog.OnDestroy();
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.dialog == &dialog; }),
                  timers_.end());
    dialog.Attach(nullptr);
    windows_.erase(&dialog);
}

HeadlessWindow& HeadlessHost::WindowOf(Dialog& dialog) {
    // Throws std::out_of_range for a dialog that is not shown.
    return *windows_.at(&dialog);
}

int HeadlessHost::RunModal(Dialog& dialog) {
    Show(dialog);
    if (!dialog.Ended() && runUnscriptedModals &&
        (modalScripts_.empty() || modalScripts_.front().first != dialog.layout())) {
        // Only timers can end it now; without one it would never end.
        while (!dialog.Ended()) {
            // With no upper bound on the deadline, this returns false only when no timer is left
            // at all. Timers of other open dialogs fire here too.
            if (!FireNext(base::TimePoint::max())) {
                if (fault_) fault_("modal window " + dialog.layout() + " waits for an operator");
                dialog.EndDialog(kIdCancel);
            }
        }
    }
    if (!dialog.Ended()) {
        if (modalScripts_.empty() || modalScripts_.front().first != dialog.layout()) {
            if (fault_) {
                fault_("unexpected modal window " + dialog.layout() +
                       (modalScripts_.empty() ? ""
                                              : " (expected " + modalScripts_.front().first + ")"));
            }
            dialog.EndDialog(kIdCancel);
        } else {
            Script script = std::move(modalScripts_.front().second);
            // The script leaves the queue before it runs, so a modal window opened from inside it
            // finds the next script at the front.
            modalScripts_.pop_front();
            script(*this, dialog);
            if (!dialog.Ended()) {
                if (fault_) fault_("the script left modal window " + dialog.layout() + " open");
                dialog.EndDialog(kIdCancel);
            }
        }
    }
    // Read before Destroy, so an EndDialog call in OnDestroy can not change what the caller gets.
    const int result = dialog.Result();
    Destroy(dialog);
    return result;
}

void HeadlessHost::ExpectModal(const std::string& layout, Script script) {
    modalScripts_.emplace_back(layout, std::move(script));
}

void HeadlessHost::ExpectFileChoice(std::optional<std::string> answer) {
    fileAnswers_.push_back(std::move(answer));
}

std::optional<std::string> HeadlessHost::ChooseFileToOpen(const FileChoice& choice) {
    // Recorded even when no answer is queued, so checks see unexpected choosers as well.
    fileChoices.push_back(choice);
    if (fileAnswers_.empty()) {
        if (fault_) fault_("unexpected file chooser: " + choice.title);
        return std::nullopt;
    }
    auto answer = fileAnswers_.front();
    fileAnswers_.pop_front();
    return answer;
}

std::optional<std::string> HeadlessHost::ChooseFileToSave(const FileChoice& choice) {
    // Open and save choosers share one queue of answers and one record.
    return ChooseFileToOpen(choice);
}

bool HeadlessHost::OpenWithDesktop(const std::string& path) {
    opened.push_back(path);
    return desktopOpens;
}

void HeadlessHost::SetTimer(Dialog& dialog, int timerId, int intervalMs) {
    // Setting a running timer again replaces it, so a dialog has at most one timer per id.
    KillTimer(dialog, timerId);
    // A zero interval still waits one tick, so a timer that never stops itself
    // can not starve the others.
    const auto interval = std::chrono::milliseconds(std::max(intervalMs, 1));
    // The interval is stored as asked, so TimerInterval reports 0 for a zero interval although the
    // deadline is 1 ms away.
    timers_.push_back(Timer{&dialog, timerId, intervalMs, clock_.Now() + interval});
}

void HeadlessHost::KillTimer(Dialog& dialog, int timerId) {
    timers_.erase(
        std::remove_if(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.dialog == &dialog && t.id == timerId; }),
        timers_.end());
}

bool HeadlessHost::TimerActive(Dialog& dialog, int timerId) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.dialog == &dialog && t.id == timerId; });
}

int HeadlessHost::TimerInterval(Dialog& dialog, int timerId) const {
    for (const auto& t : timers_) {
        if (t.dialog == &dialog && t.id == timerId) return t.intervalMs;
    }
    return -1;
}

// Runs the earliest timer if it is due no later than `end`. On equal deadlines, the one set first
// wins.
bool HeadlessHost::FireNext(base::TimePoint end) {
    auto next = std::min_element(timers_.begin(), timers_.end(),
                                 [](const Timer& a, const Timer& b) { return a.due < b.due; });
    if (next == timers_.end() || next->due > end) return false;
    const base::TimePoint due = next->due;
    if (due > clock_.Now()) clock_.Sleep(due - clock_.Now());
    // Copied out because OnTimer may set or kill timers, which invalidates `next`.
    Dialog* dialog = next->dialog;
    const int id = next->id;
    // The next tick counts from this tick's deadline, so that neither a late
    // wake-up nor the work of the tick stretches the period.
    const base::Duration period = std::chrono::milliseconds(std::max(next->intervalMs, 1));
    const base::TimePoint following = due + period;
    next->due = following;
    dialog->OnTimer(id);
    // A tick that overran its period gets one tick at once and drops the other
    // deadlines it missed, rather than firing them back to back.
    for (auto& t : timers_) {
        // For example, a 100 ms timer due at 1000 gets 1100 as its next deadline. If its work
        // lasts until 1350, it becomes due at 1350, then at 1450; 1200 and 1300 are dropped. The
        // comparison with `following` leaves alone a timer that OnTimer set anew.
        if (t.dialog == dialog && t.id == id && t.due == following && following < clock_.Now())
            t.due = clock_.Now();
    }
    if (afterTimer) afterTimer(*dialog);
    return true;
}

void HeadlessHost::RunFor(base::Duration span) {
    const base::TimePoint end = clock_.Now() + span;
    while (FireNext(end)) {
    }
    // Brings the clock to the end of the span even when the last tick came earlier or no timer
    // ran.
    if (end > clock_.Now()) clock_.Sleep(end - clock_.Now());
}

bool HeadlessHost::RunUntilEnded(Dialog& dialog, base::Duration limit) {
    const base::TimePoint end = clock_.Now() + limit;
    while (!dialog.Ended()) {
        // On false the clock stays at the last tick; it is not moved on to the limit.
        if (!FireNext(end)) return false;
    }
    return true;
}

void HeadlessHost::Click(Dialog& dialog, int id) {
    HeadlessWindow& window = WindowOf(dialog);
    // Cancel is let through without a control, as a window can be cancelled without having such a
    // button.
    if (!window.HasControl(id) && id != kIdCancel) {
        if (fault_)
            fault_("click on control " + std::to_string(id) + " that " + dialog.layout() +
                   " lacks");
        return;
    }
    if (window.HasControl(id) && (!window.IsEnabled(id) || !window.IsVisible(id))) {
        if (fault_) fault_("click on disabled or hidden control " + std::to_string(id));
        return;
    }
    // The check state changes before OnCommand, so the handler reads the new value.
    if (window.HasControl(id) && window.layout().controls.at(id).kind == "QCheckBox") {
        window.SetCheck(id, !window.IsChecked(id));
    }
    if (window.HasControl(id) && window.layout().controls.at(id).kind == "QRadioButton") {
        window.SetCheck(id, true);
    }
    if (id == kIdOk) {
        dialog.OnOK();
    } else if (id == kIdCancel) {
        dialog.OnCancel();
    } else {
        dialog.OnCommand(id);
    }
}

void HeadlessHost::Close(Dialog& dialog) {
    dialog.OnClose();
}

void HeadlessHost::PressEscape(Dialog& dialog) {
    // Goes straight to the handler, so unlike Click with id 2 it works even if the Cancel button
    // is disabled.
    dialog.OnCancel();
}

void HeadlessHost::SelectRow(Dialog& dialog, int listId, int row) {
    HeadlessWindow& window = WindowOf(dialog);
    window.ListSelect(listId, row);
    dialog.OnListItemChanged(listId, row);
}

void HeadlessHost::ToggleRowCheck(Dialog& dialog, int listId, int row) {
    HeadlessWindow& window = WindowOf(dialog);
    window.ListSetCheck(listId, row, !window.ListCheck(listId, row));
    dialog.OnListItemChanged(listId, row);
}

void HeadlessHost::DoubleClickRow(Dialog& dialog, int listId, int row) {
    WindowOf(dialog).ListSelect(listId, row);
    dialog.OnListDoubleClick(listId, row);
}

void HeadlessHost::RightDoubleClick(Dialog& dialog, int listId) {
    dialog.OnListRightDoubleClick(listId);
}

void HeadlessHost::SelectTreeNode(Dialog& dialog, int treeId, TreeNode node) {
    WindowOf(dialog).TreeSelect(treeId, node);
    dialog.OnTreeSelChanged(treeId);
}

void HeadlessHost::TypeText(Dialog& dialog, int id, const std::string& text) {
    HeadlessWindow& window = WindowOf(dialog);
    std::string typed = text;
    // An edit whose layout says "uppercase" turns typed letters into capitals.
    if (window.HasControl(id) && window.layout().controls.at(id).role == "uppercase") {
        // The cast matters: std::toupper is undefined for negative values, which a plain char may
        // hold.
        for (char& c : typed) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    window.SetText(id, typed);
}

void HeadlessHost::PressEnter(Dialog& dialog) {
    HeadlessWindow& window = WindowOf(dialog);
    for (const auto& [id, spec] : window.layout().controls) {
        if (spec.kind != "QPushButton" || !window.IsDefaultButton(id) || !window.IsVisible(id))
            continue;
        if (window.IsEnabled(id)) Click(dialog, id);
        // The first visible default button settles it: if it is disabled, Enter does nothing.
        return;
    }
}

void HeadlessHost::PressEnterInList(Dialog& dialog, int listId) {
    HeadlessWindow& window = WindowOf(dialog);
    const int row = window.ListSelected(listId);
    // OnListEnter is asked only for a selected row in an enabled list; otherwise Enter goes on to
    // the default button.
    if (row >= 0 && window.IsEnabled(listId) && dialog.OnListEnter(listId, row)) return;
    PressEnter(dialog);
}

void HeadlessHost::PressSpace(Dialog& dialog, int listId) {
    HeadlessWindow& window = WindowOf(dialog);
    const int row = window.ListSelected(listId);
    if (row < 0 || !window.IsEnabled(listId)) return;
    ToggleRowCheck(dialog, listId, row);
}

void HeadlessHost::ChooseSystemMenu(Dialog& dialog, int command) {
    dialog.OnSysCommand(command);
}

}  // namespace ui
