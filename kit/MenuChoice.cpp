#include "kit/MenuChoice.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

namespace vexlo::kit {

namespace {

// A widget a choice is made in: a menu or menu bar, a button (tool bars, the key bar), a drop-down
// box, or anything in a pop-up window (a menu, the open list of a drop-down box).
bool ChoosesCommands(QObject* receiver) {
    auto* w = qobject_cast<QWidget*>(receiver);
    if (!w) return false;
    if (qobject_cast<QMenu*>(w) || qobject_cast<QMenuBar*>(w) || qobject_cast<QAbstractButton*>(w) ||
        qobject_cast<QComboBox*>(w))
        return true;
    const QWidget* window = w->window();
    return window && window->windowType() == Qt::Popup;
}

class ChoiceWatch : public QObject {
public:
    explicit ChoiceWatch(QObject* parent) : QObject(parent) {}

    bool underway = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Shortcut:
            // A key that reaches an action as its shortcut is the window's key, not a choice,
            // unless the action is an item of the open pop-up: then the key chose in it.
            if (event->type() == QEvent::Shortcut) {
                auto* action = qobject_cast<QAction*>(watched);
                QWidget* popup = QApplication::activePopupWidget();
                underway = action && popup && action->associatedObjects().contains(popup);
            } else {
                underway = ChoosesCommands(watched);
            }
            // The handler of this event runs before anything posted now: once it is over the
            // choice is, too (a posted event is taken in order by the next loop that runs).
            if (underway && !clearPosted_) {
                clearPosted_ = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        clearPosted_ = false;
                        underway = false;
                    },
                    Qt::QueuedConnection);
            }
            break;
        default: break;
        }
        return false;
    }

private:
    bool clearPosted_ = false;
};

QPointer<ChoiceWatch> g_watch;

}  // namespace

void WatchChoices() {
    if (g_watch || !qApp) return;
    g_watch = new ChoiceWatch(qApp);
    qApp->installEventFilter(g_watch);
}

bool ChoiceUnderway() { return g_watch && g_watch->underway; }

void RunChosen(QObject* context, std::function<void()> command) {
    WatchChoices();
    if (!ChoiceUnderway()) {
        command();
        return;
    }
    QMetaObject::invokeMethod(context ? context : qApp, std::move(command), Qt::QueuedConnection);
}

}  // namespace vexlo::kit
