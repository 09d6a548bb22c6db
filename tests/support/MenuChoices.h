// Choosing items of a window's menus in tests as a person does: a press and a release of the mouse
// button on the item, from the window's event loop, noting whether the menu (or button) was deleted
// while its own handler ran; and a closer of the modal windows a command opens.
#pragma once

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace vexlo::test {

// A press and a release of the left button at `at`, delivered as the window system's are. Says
// whether `w` was deleted while one of those handlers ran.
inline bool ClickDeletesDuringHandler(QWidget* w, QPoint at) {
    bool inHandler = true, deleted = false;
    QPointer<QWidget> guard(w);
    const QMetaObject::Connection watch = QObject::connect(w, &QObject::destroyed, [&] { deleted = deleted || inHandler; });
    const QPointF global = w->mapToGlobal(QPointF(at));
    QMouseEvent move(QEvent::MouseMove, QPointF(at), global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    if (guard) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &press);
    }
    if (guard) {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &release);
    }
    inHandler = false;
    if (guard) QObject::disconnect(watch);
    return deleted;
}

// Runs `f` from the window's event loop, as a click is handled in the program (a deletion asked
// for meanwhile waits for that loop, or is carried out by one that runs inside `f`).
inline void FromEventLoop(const std::function<void()>& f) {
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        f();
        loop.quit();
    });
    loop.exec();
}

inline QMenu* OpenPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

inline void ClosePopups() {
    for (int i = 0; i < 10 && QApplication::activePopupWidget(); ++i) QApplication::activePopupWidget()->close();
}

// The items of a menu and its submenus that can be chosen.
inline void ChoosableItems(QMenu* menu, std::vector<QAction*>& out) {
    for (QAction* a : menu->actions()) {
        if (a->isSeparator() || !a->isVisible()) continue;
        if (a->menu()) ChoosableItems(a->menu(), out);
        else if (a->isEnabled()) out.push_back(a);
    }
}

inline QString ItemName(QAction* a) {
    return a->objectName().isEmpty() ? a->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')) : a->objectName();
}

// The chain of menus from `top` down to the one holding `item` (empty when none does).
inline bool MenuPath(QMenu* top, QAction* item, std::vector<QMenu*>& path) {
    path.push_back(top);
    for (QAction* a : top->actions()) {
        if (a == item) return true;
        if (a->menu() && MenuPath(a->menu(), item, path)) return true;
    }
    path.pop_back();
    return false;
}

// The modal windows a command opens are closed with Esc as soon as they show (the font and
// colour dialogs, the packer's, the attributes', the history, ...), whoever runs their loop.
class ModalCloser {
public:
    ModalCloser() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(modal->focusWidget() ? modal->focusWidget() : modal, &esc);
                if (QApplication::activeModalWidget() == modal) modal->close();
            }
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

}  // namespace vexlo::test
