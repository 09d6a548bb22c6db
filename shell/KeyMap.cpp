// The window-level keys of the main window, seen before the focused control: Alt+digit saves the
// panel's folder, Shift+digit goes to a saved folder, Shift alone shows the saved folders, "/" in a
// panel gives the command line the focus; and the command line's history keys.
#include "shell/VexloMenus.h"

#include "kit/CoolHintMemo.h"
#include "operations/FileCommands.h"
#include "shell/HistoryDialog.h"
#include "shell/Navigation.h"
#include "shell/VexloM.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>


namespace vexlo::ui {

namespace {

int g_historyIndex = 0;

QPoint WindowCentre(TForm1& f) { return f.mapToGlobal(QPoint(f.width() / 2, f.height() / 2)); }

// The digit of a main-keyboard key, whatever the keyboard layout: the X key codes of the digit row
// first, then the key's own digit, then the shifted symbols of the common layout.
QChar DigitOf(const QKeyEvent* e) {
    if (e->modifiers() & Qt::KeypadModifier) return {};
    const quint32 code = e->nativeScanCode();
    if (code >= 10 && code <= 19) return QChar(code == 19 ? '0' : char('1' + (code - 10)));
    if (e->key() >= Qt::Key_0 && e->key() <= Qt::Key_9) return QChar(char('0' + (e->key() - Qt::Key_0)));
    static const QString shifted = QStringLiteral(")!@#$%^&*(");
    if (e->key() < 0x10000) {
        const int i = shifted.indexOf(QChar(char16_t(e->key())));
        if (i >= 0) return QChar(char('0' + i));
    }
    return {};
}

int LastPanel() {
    if (ActivePanel() == apLeft || ActivePanel() == apRight) return ActivePanel();
    if (ActiveList()) return ActiveList()->Panel();
    return 1;
}

class WindowKeys : public QObject {
public:
    explicit WindowKeys(TForm1& form) : QObject(&form), form_(form) {}

    // An action of the main window that its key has just set off (a shortcut event reached it):
    // when its command ends (Triggered), the keys typed on with the key make one run with it, and
    // an Enter of that run reaches no row of a panel (EnterInDeleteBurst).
    void Triggered(QAction* action) {
        if (action != keyAction_) return;
        keyAction_ = nullptr;
        CommandOfKeyEnded();
    }

private:
    static QWidget* ModalBox(QObject* watched) {
        auto* box = qobject_cast<QWidget*>(watched);
        return box && box->isWindow() && box->windowModality() != Qt::NonModal ? box : nullptr;
    }
    // A box without a parent is this window's when this window was the active one as it showed.
    void ModalBoxShown(QObject* watched) {
        QWidget* box = ModalBox(watched);
        if (!box || box == &form_) return;
        if (QApplication::activeWindow() == &form_) boxOverWindow_ = box;
        else if (boxOverWindow_ == box) boxOverWindow_ = nullptr;
    }
    // A modal box opened over this window (Ctrl+3's, F7's, any command's) has closed: the window
    // takes the keys back at once, as when a balloon box closes. Left to the window system's notice
    // (none comes without a window manager) no window of the program is active meanwhile: the
    // window's shortcuts do not act, and of a "Ctrl+3 Enter" typed next the Ctrl+3 is lost and the
    // Enter, which was typed for the box, reaches the panel's row.
    void ModalBoxClosed(QObject* watched) {
        QWidget* box = ModalBox(watched);
        if (!box || box == &form_) return;
        const bool ours = box->parentWidget() ? box->parentWidget()->window() == &form_ : boxOverWindow_ == box;
        if (boxOverWindow_ == box) boxOverWindow_ = nullptr;
        if (!ours || !form_.isVisible()) return;
        QWidget* active = QApplication::activeWindow();
        if (active && active != box) return;
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != box) return;
        form_.activateWindow();
        if (QApplication::activeWindow() != &form_) QApplication::setActiveWindow(&form_);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type t = event->type();
        if (t == QEvent::Shortcut) {
            auto* action = qobject_cast<QAction*>(watched);
            if (action && (action->parent() == &form_ || form_.actions().contains(action))) keyAction_ = action;
            return false;
        }
        if (t == QEvent::Show || t == QEvent::Hide) {
            if (t == QEvent::Show) ModalBoxShown(watched);
            else ModalBoxClosed(watched);
            return false;
        }
        // A key that a shortcut takes is never pressed at a control: its first sight (the focused
        // control's override, timed by the window system) is noted as its press, so that the run
        // of keys of the command it starts begins with it.
        if (t == QEvent::ShortcutOverride) {
            if (const auto* ke = static_cast<QKeyEvent*>(event); ke->timestamp() != 0) KeyPressed(ke->timestamp());
            return false;
        }
        if (t != QEvent::KeyPress && t != QEvent::KeyRelease && t != QEvent::FocusIn) return false;
        // (Seen once for each object the key passes, with one time.)
        if (t == QEvent::KeyPress) KeyPressed(static_cast<QKeyEvent*>(event)->timestamp());
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w->window() != &form_) return false;
        if (t == QEvent::FocusIn) {
            if (w == form_.Edit1) ResetCommandHistoryIndex();
            return false;
        }
        // A key goes up the parent chain when a control leaves it: it is looked at once, at the
        // control that has the focus.
        QWidget* focus = QApplication::focusWidget();
        if (focus ? w != focus : w != &form_) return false;
        auto* ke = static_cast<QKeyEvent*>(event);
        if (t == QEvent::KeyRelease) {
            if (ke->isAutoRepeat()) return false;
            // Any key released without Shift held closes the saved-folders balloon.
            if (!(ke->modifiers() & Qt::ShiftModifier) && InfoBalloonShown()) CloseBalloon();
            if (w == form_.Edit1 && ke->modifiers() == Qt::NoModifier &&
                (ke->key() == Qt::Key_Up || ke->key() == Qt::Key_Down)) {
                BrowseCommandHistory(form_, ke->key() == Qt::Key_Down);
                return true;
            }
            return false;
        }
        // An in-place rename takes its own keys.
        if (qobject_cast<QLineEdit*>(w) && w != form_.Edit1) return false;
        const Qt::KeyboardModifiers mods = ke->modifiers() & ~Qt::KeypadModifier;
        // Shift+F6 is no command of this window: said, with the keys that rename and move, so
        // that it does not pass for a command that ran (and the Enter typed after it closes the
        // message instead of opening the row).
        if (ke->key() == Qt::Key_F6 && mods == Qt::ShiftModifier) {
            const int panel = ActivePanel() == apLeft || ActivePanel() == apRight ? ActivePanel() : LastPanel();
            const QPoint at = form_.BalloonPoint(panel);
            BalloonMessage(at.x(), at.y(), QStringLiteral("Shift+F6 ничего не делает. Переименование на месте — F11, "
                                                          "перемещение в другую панель — F6."),
                           false);
            CommandOfKeyEnded();
            return true;
        }
        // A held Enter repeats for the row or line it was pressed at: only its first press opens,
        // runs or enters anything (a program started ten times a second, a document opened again
        // and again, was what a held Enter did).
        if ((ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) && KeyRepeats(ke)) return true;
        // A function key that no command of the window took (Shift+F1, Ctrl+F4, Alt+F3: none has a
        // command, or its command is off now) ends a run of keys as a command does, so the Enter
        // typed with it opens and runs nothing, as with Shift+F6 above.
        if (ke->key() >= Qt::Key_F1 && ke->key() <= Qt::Key_F35 && !KeyRepeats(ke)) CommandOfKeyEnded();
        const QChar digit = DigitOf(ke);
        if (!digit.isNull() && mods == Qt::AltModifier) {
            SaveFolderUnderDigit(form_, LastPanel(), digit);
            return true;
        }
        // Shift+digit goes to a saved folder only while a panel has the keys and the command line
        // is empty; elsewhere, and while the command line holds text, it types its character
        // ("&&", "$HOME", "(", "*"). With no folder under the digit a note says so without taking
        // the keys, and the character goes on as typed at the panel.
        if (!digit.isNull() && mods == Qt::ShiftModifier) {
            auto* view = qobject_cast<TPanelView*>(w);
            if (!view || (form_.Edit1 && !form_.Edit1->text().isEmpty())) return false;
            if (HasSavedFolder(digit)) {
                GoToSavedFolder(form_, view->Panel(), digit);
                return true;
            }
            const QPoint at = WindowCentre(form_);
            BalloonNote(at.x(), at.y(), QStringLiteral("Под таким номером не сохранено ни одного каталога."), true);
            return false;
        }
        if (ke->key() == Qt::Key_Shift && mods == Qt::ShiftModifier && !ke->isAutoRepeat() &&
            !NoPanelFocus() && !InfoBalloonShown() && (ActivePanel() == apLeft || ActivePanel() == apRight) &&
            !SavedDirs.isEmpty()) {
            TPanelView* v = form_.ListOf(ActivePanel());
            const QPoint at = v->mapToGlobal(QPoint(v->width() / 2, v->height() / 2));
            ShowInfoBalloon(at.x(), at.y(), QStringLiteral("Сохранённые каталоги:"), SavedDirsBalloonText(SavedDirs),
                            QApplication::windowIcon());
            // Taken here: passed on to the panel's parents (the focus may have moved while the
            // balloon was up) it would open the balloon a second time.
            return true;
        }
        // "/" (grey or main keyboard, whatever the layout needs Shift for) in a panel: the command
        // line, which gets the "/" itself and what was typed at the panel just before it ("./",
        // "cd /"): a command typed at the panel arrives whole. Typed in the command line or in a
        // rename it stays a "/" (those are not panels).
        if (ke->key() == Qt::Key_Slash && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
            (ActivePanel() == apLeft || ActivePanel() == apRight)) {
            if (auto* view = qobject_cast<TPanelView*>(w)) {
                TypeWordInCommandLine(form_, view->Panel(), ke->timestamp(),
                                      ke->text().isEmpty() ? QStringLiteral("/") : ke->text());
                return true;
            }
        }
        return false;
    }

private:
    TForm1& form_;
    QPointer<QWidget> boxOverWindow_;
    QPointer<QAction> keyAction_;
};

}  // namespace

QString SavedDirsBalloonText(const QStringList& savedDirs) {
    QString text;
    for (const QString& line : savedDirs) {
        text += line.size() > 30 ? line.left(22) + QStringLiteral("...") + line.right(9) : line;
        // CR LF: the balloon counts its lines by their CR.
        text += QStringLiteral("\r\n");
    }
    return text;
}

bool SaveFolderUnderDigit(TForm1& form, int panel, QChar digit) {
    const QString folder = PanelPath(panel);
    // Paths compare exactly: two folders that differ in case are two folders on Linux.
    for (const QString& line : SavedDirs) {
        if (line.mid(2) == folder) {
            // A note that takes no keys: those typed after Alt+digit go where they were typed.
            const QPoint at = WindowCentre(form);
            BalloonNote(at.x(), at.y(), QStringLiteral("Каталог уже сохранён, под номером ") + line.left(1), false, &form);
            return false;
        }
    }
    for (qsizetype i = 0; i < SavedDirs.size(); ++i) {
        if (SavedDirs[i].startsWith(digit)) {
            SavedDirs.removeAt(i);
            break;
        }
    }
    SavedDirs.append(QString(digit) + QLatin1Char(' ') + folder);
    return true;
}

bool HasSavedFolder(QChar digit) {
    for (const QString& line : SavedDirs)
        if (line.size() > 2 && line.startsWith(digit) && line[1] == QLatin1Char(' ')) return true;
    return false;
}

bool GoToSavedFolder(TForm1& form, int panel, QChar digit) {
    for (const QString& line : SavedDirs) {
        if (line.size() > 2 && line.startsWith(digit) && line[1] == QLatin1Char(' ')) {
            PanelPath(panel) = line.mid(2);
            form.RefreshSavedFolder(form.ListOf(panel));
            return true;
        }
    }
    const QPoint at = WindowCentre(form);
    BalloonMessage(at.x(), at.y(), QStringLiteral("Под таким номером не сохранено ни одного каталога."), true);
    return false;
}

void ResetCommandHistoryIndex() { g_historyIndex = 0; }

void BrowseCommandHistory(TForm1& form, bool down) {
    if (CommandHistory.isEmpty() || !form.Edit1) {
        g_historyIndex = 0;
        return;
    }
    const int last = int(CommandHistory.size()) - 1;
    if (down) {
        if (--g_historyIndex < 0) g_historyIndex = last;
    } else {
        if (++g_historyIndex > last) g_historyIndex = 0;
    }
    const QString& line = CommandHistory[g_historyIndex];
    form.Edit1->setText(CommandLineTextOf(line));
    NoteRecalledLine(line, form.Edit1->text());
    form.Edit1->setCursorPosition(int(form.Edit1->text().size()));
}

void InstallWindowKeys(TForm1& form) {
    auto* keys = new WindowKeys(form);
    qApp->installEventFilter(keys);
    form.OwnHelper(keys);
    // Every command of the window, whoever installed it: connected after its own handler, so the
    // end is seen once the command has returned.
    QList<QAction*> actions = form.actions();
    for (QAction* a : form.findChildren<QAction*>())
        if (!actions.contains(a)) actions.append(a);
    for (QAction* a : actions)
        QObject::connect(a, &QAction::triggered, keys, [keys, a] { keys->Triggered(a); });
}

}  // namespace vexlo::ui
