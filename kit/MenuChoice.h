// Commands chosen in a menu, a pop-up, a tool bar, the key bar or a drop-down list run once what
// was chosen in has closed and its event handler has returned to the event loop.
//
// A command may run an event loop of its own (a question, a progress window, a wait for a worker
// thread). Run on the stack of the menu's mouse-release or key handler, that loop also carries out
// what the menu's closing asked for (a pop-up made with WA_DeleteOnClose is deleted), and the
// handler then goes on in freed memory. So every such connection goes through OnChosen (or
// RunChosen): a command set off by a choice in one of those is queued, and runs with nothing of the
// menu on the stack. A key that reaches the command as the window's shortcut, and a call from the
// program's own code, run it at once, as before: the keys typed with it keep their order.
#pragma once

#include <QAction>
#include <QObject>

#include <functional>
#include <type_traits>
#include <utility>

namespace vexlo::kit {

// True while the mouse button or key being handled went to a menu, a menu bar, a button, or a
// drop-down list or its open list (cleared once control is back in an event loop).
bool ChoiceUnderway();

// Runs `command` now, or, when it was chosen in a menu, pop-up, bar or list (ChoiceUnderway),
// queued: once control is back in the event loop, and only while `context` still exists.
void RunChosen(QObject* context, std::function<void()> command);

// Starts watching which widget each mouse button and key goes to (once per program; OnChosen
// calls it). Needs the QApplication.
void WatchChoices();

// The one way a command is connected to an action that a menu, pop-up, tool bar or key bar shows.
// `command` takes nothing or the action's checked state.
template <class F>
QMetaObject::Connection OnChosen(QAction* action, QObject* context, F command) {
    WatchChoices();
    return QObject::connect(action, &QAction::triggered, context, [context, command = std::move(command)](bool checked) {
        if constexpr (std::is_invocable_v<F, bool>)
            RunChosen(context, [command, checked] { command(checked); });
        else
            RunChosen(context, command);
    });
}

}  // namespace vexlo::kit
