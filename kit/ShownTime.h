// When a window of the program was on the screen, by the window system's own clock: the one a key's
// time is given in. A key typed before the box, question or view it lands in was on the screen was
// typed for what stood there before, never for it (KeyTypedBeforeShown in kit/CoolHintMemo.h).
#pragma once

class QKeyEvent;
class QWidget;

namespace vexlo::ui {

// `window` is on the screen now: its time is asked of the window system (an empty change of a
// property of the window, whose notice carries the server's time). Without an X server nothing is
// asked and keys are judged otherwise.
void NoteWindowShown(QWidget* window);

enum class TypedWhen {
    Before,   // the key's time is not later than the window's (or the window's notice has not come
              // yet: the key came first in the window system's order)
    After,
    Unknown,  // no time for the key or the window (no X server, a key sent to a control directly)
};
TypedWhen WhenTyped(const QKeyEvent* e, const QWidget* window);

}  // namespace vexlo::ui
