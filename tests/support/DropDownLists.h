// Opening and closing a combo box's drop-down list in a window test as a person does it.
#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QWindow>

namespace vexlo::test {

// True once the box's list is on the screen. Rows are read and chosen only then: a list opened
// and closed again within one pass of the event loop still has its activation queued when it
// closes, and that activation arriving afterwards leaves the hidden list the active window.
inline bool WaitListShown(QComboBox* box, int ms = 30000) {
    return QTest::qWaitForWindowExposed(box->view()->window(), ms);
}

// True once the box's list is off the screen and the box's own window is again both the active
// window and the focus window, so that the next key typed reaches that window's shortcuts.
inline bool WaitListClosed(QComboBox* box, int ms = 30000) {
    QWidget* list = box->view()->window();
    QWidget* main = box->window();
    return QTest::qWaitFor(
        [list, main] {
            const QWindow* shown = list->windowHandle();
            return (!shown || !shown->isExposed()) && QApplication::activeWindow() == main &&
                   QGuiApplication::focusWindow() == main->windowHandle();
        },
        ms);
}

}  // namespace vexlo::test
