// Closes that come while the program waits in a nested event loop on a question, a wait box or
// another box of its own. The loop's caller still stands on the window below it: a close let
// through then runs the window's close handling a second time under the question (the second one
// accepts), or destroys the window the caller goes on with once the box is answered. So one rule,
// kept by the loop and not by each window: while a wait runs, a close of a window of the program
// that was on screen when it began (the window manager's, X clicked again, a close() from an event
// handled meanwhile) is refused; the box of the wait itself, windows opened during the wait and
// pop-ups close as before. A wait made with CloseDuringWait::EndsProgram lets the close of a window
// marked by MarkCloseEndsProgram through instead, and once the wait is over with no window of the
// program left on screen the program ends whole (its box kept the "last window closed" end from
// happening).
#pragma once

class QWidget;

namespace vexlo::ui {

enum class CloseDuringWait { Refused, EndsProgram };

class WaitingInLoop {
public:
    // `box`: the window the wait shows (its own close stops the wait), or nullptr.
    explicit WaitingInLoop(CloseDuringWait onClose = CloseDuringWait::Refused, const QWidget* box = nullptr);
    ~WaitingInLoop();
    WaitingInLoop(const WaitingInLoop&) = delete;
    WaitingInLoop& operator=(const WaitingInLoop&) = delete;

private:
    CloseDuringWait onClose_;
    const QWidget* box_;
};

// The window whose close ends the program (the main window): a wait made with
// CloseDuringWait::EndsProgram lets its close through.
void MarkCloseEndsProgram(QWidget* window);

// What ends the program once an EndsProgram wait is over with no window left (QCoreApplication::
// exit(0) by default; a test that runs no event loop of its own records it instead).
void SetProgramEnd(void (*end)());

}  // namespace vexlo::ui
