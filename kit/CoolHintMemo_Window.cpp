// The balloon window and the interactive answerer that builds one box per question.
#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPolygon>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "kit/Edits.h"
#include "kit/EventSounds.h"
#include "kit/Language.h"
#include "kit/Questions.h"
#include "kit/ShownTime.h"
#include "kit/SpdBtns.h"

// QtGui's own road for a key to the shortcuts (its test library uses it): sends ShortcutOverride to
// `o` and, unless it is taken there, offers the key to the shortcuts of the active window; true
// when a shortcut took the key.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace vexlo::ui {

// The caption a box's button has in the other language (the Russian one while English is shown).
constexpr const char* kOtherCaption = "vexloOtherCaption";


namespace {

TCoolHintWindowMemo* g_window = nullptr;
std::function<void(TCoolHintWindowMemo*)> g_shownHook;

QColor InfoBk() { return QColor(0xFF, 0xFF, 0xE1); }

void CloseOpenBalloon() {
    if (!g_window) return;
    g_window->State = 2;
    g_window->close();
}

// The keyboard around the boxes with buttons. A person answering a question types on without
// waiting for the screen, so no key may be lost or act out of turn:
// - while a box waits it is the only place keys go: typed before it had the focus they are
//   addressed to the window below, and come to the box; clicks on the program's other windows and
//   their close requests wait as well;
// - keys that reach a box already answered, and every key typed until the box's caller has acted
//   on the answer, are held and then handed on in the order typed to what comes next: the next
//   box, or the window the box came over, which gets the keyboard back at once;
// - an answered box stays alive (hidden) until the keyboard is elsewhere: keys already on their
//   way to its window would be dropped with it.
// Qt's own modality is never used: it drops the keys typed at the window below while the box
// opens. Over a modal dialog the box is a window of the dialog, which the dialog does not block.
class BoxKeys : public QObject {
public:
    static BoxKeys& Instance() {
        static auto* keys = new BoxKeys;  // lives as long as the process
        return *keys;
    }

    void Waiting(TCoolHintWindowMemo* box) {
        // Older answered boxes stay until the keyboard is at a window other than a box: on a busy
        // machine keys typed at one of them may still be on their way (one box follows another
        // when a run of keys opens them, and the keyboard goes from box to box).
        // Over a modal dialog the keys go back to the dialog, also when the system has not made it
        // the active window yet: the window below it takes no keys while it is open.
        QWidget* home = QApplication::activeModalWidget();
        if (!home) home = QApplication::activeWindow();
        if (const Box* below = Find(home)) home = below->home;
        boxes_.push_back({box, home, false, false});
        // Asked before the other filters (the main window's keys): installed last, asked first.
        qApp->removeEventFilter(this);
        qApp->installEventFilter(this);
        ScheduleFlush();  // keys held for the command that asks are the box's
    }

    void Answered(TCoolHintWindowMemo* box) {
        Box* b = Find(box);
        if (!b || b->answered) return;
        b->answered = true;
        // The key that answered a question of a command that holds its run goes on the command's
        // way: the keys typed on with it are the command's as well.
        if (runHolds_ > 0) OpenRunOfLastKey();
        if (!TopWaiting()) GiveKeysTo(b->home);
    }

    // The box's entry point has read the answer: held keys go on once its caller is back in an
    // event loop. The box is deleted here later.
    void Returned(TCoolHintWindowMemo* box) {
        box->hide();
        Answered(box);
        Box* b = Find(box);
        if (!b) {
            box->deleteLater();
            return;
        }
        b->returned = true;
        SetHome(b->home);
        ScheduleFlush();
    }

    // A command holds the keys (KeysHeldWhileRunning): the window it was started in.
    void Hold() {
        ++holds_;
        qApp->removeEventFilter(this);
        qApp->installEventFilter(this);
    }
    void Release(QWidget* window) {
        if (holds_ > 0) --holds_;
        if (holds_ > 0) return;
        if (window && window->isVisible() && !TopWaiting()) SetHome(window);
        ScheduleFlush();
    }
    // A command holds the keys of the run of keys that started it (KeysOfTheRunHeld): those typed
    // on with the command's key, each within the input interval of the one before. The run is
    // open only when the command's key itself came a moment ago through the window system.
    void HoldRun() {
        if (runHolds_++ == 0) OpenRunOfLastKey();
        qApp->removeEventFilter(this);
        qApp->installEventFilter(this);
    }
    // The run of keys is the command's when its last key came a moment ago: the command's own key,
    // or the key that answered what the command asked (a question, a modal dialog).
    void OpenRunOfLastKey() {
        const qint64 interval = QApplication::keyboardInputInterval();
        runOpen_ = last_.number != 0 && clock_.elapsed() - last_.LastAt() <= interval;
    }
    void ReleaseRun(QWidget* window) {
        if (runHolds_ > 0) --runHolds_;
        if (runHolds_ > 0) return;
        runOpen_ = false;
        if (window && window->isVisible() && !TopWaiting() && holds_ == 0) SetHome(window);
        ScheduleFlush();
    }
    // Keys wait while a command holds them all, and while it holds those of its run: the run is
    // still going on, or keys of it are still held (what is typed after them waits its turn).
    bool Holding() const { return holds_ > 0 || (runHolds_ > 0 && (runOpen_ || !held_.empty())); }
    // A key press that comes now goes to the box that waits or is held (see eventFilter).
    bool TakesKeys() const { return TopWaiting() || Holding() || !held_.empty() || Blocked(); }
    // The key being handled was typed ahead: held while a box or a command had the keyboard.
    bool HandingOn() const { return passing_ != nullptr; }
    // The key being handled was held while a command held the keys (typed while it ran).
    bool HandingOnHeld() const { return passing_ != nullptr && passingForCommand_; }

    // Every key press is noted as the system hands it to one of the program's windows (once per
    // key, whatever the controls it goes through then), for the runs of keys below.
    void WatchKeys() {
        if (watching_) return;
        watching_ = true;
        clock_.start();
        qApp->installEventFilter(this);
    }
    // The press `e` repeats a key held down: the system says so, or it gave the press the very time
    // of the release just before it (the server's repeat of a key, when the toolkit did not see the
    // pair together on a busy machine).
    bool Repeats(const QKeyEvent* e) const {
        // (Only for keys of the window system, which gives each key its code: keys made up by a
        // program often share one time.)
        return e->isAutoRepeat() || (e->nativeScanCode() != 0 && e->timestamp() != 0 && e->timestamp() == lastRelease_.stamp &&
                                     e->nativeScanCode() == lastRelease_.scanCode && e->key() == lastRelease_.key);
    }
    // A key of the press's run answered a question (not with its cancelling button): the questions
    // that follow in the same run take no key of it (RunAnsweredBefore). The run is the one the key
    // was noted in when it came, however it reaches the box: from the system at once, or handed on
    // (typed at the window below before the box had the keyboard, or held behind other keys), and
    // whatever keys were noted after it meanwhile.
    void AnsweredBy(const QKeyEvent* e) {
        if (const quint64 run = RunOf(e); run != 0) answeredRun_ = run;
    }
    // The key being handled acted for the person without a box (the command line's Enter ran the
    // line): its run of keys has had its answer, as by a question's button.
    void RunActed() {
        if (passing_) {
            if (passingRun_ != 0) answeredRun_ = passingRun_;
            return;
        }
        if (last_.number != 0 && clock_.elapsed() - last_.LastAt() <= QApplication::keyboardInputInterval())
            answeredRun_ = last_.run;
    }
    bool RunAnsweredBefore(const QKeyEvent* e) const {
        const quint64 run = RunOf(e);
        return run != 0 && run == answeredRun_;
    }
    // The run of keys the press `e` was noted in (0 for one never noted: sent to a control directly).
    quint64 RunOf(const QKeyEvent* e) const {
        if (e == passing_) return passingRun_;
        return e == last_.event ? last_.run : 0;
    }
    // The number of the key press `e` as it was noted (0 for one not noted: typed ahead and
    // handed on, or sent to a control directly).
    quint64 NumberOf(const QKeyEvent* e) const { return e != passing_ && e == last_.event ? last_.number : 0; }
    // The press `e` belongs to the run of keys before it: it was typed before the box that has it
    // showed (handed on), it repeats, or it came within the keyboard's input interval of the key
    // press before it, unless that was `acted`, a key the box itself acted on.
    bool InRunOfKeys(const QKeyEvent* e, quint64 acted) const {
        if (HandingOn() || Repeats(e)) return true;
        const Press& before = e == last_.event ? beforeLast_ : last_;
        if (before.number == 0 || before.number == acted) return false;
        if (e == last_.event) return before.Reaches(last_.stamp, last_.at);
        return before.Reaches(0, clock_.elapsed());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A key is noted at its first sight: the shortcut check (the focused control's override,
        // timed by the system) or the press handed to the window; a key a shortcut takes is never
        // pressed at a window.
        if ((event->type() == QEvent::KeyPress && watched->isWindowType()) ||
            (event->type() == QEvent::ShortcutOverride && !passOverride_ && static_cast<QKeyEvent*>(event)->timestamp() != 0))
            NotePress(static_cast<const QKeyEvent*>(event));
        if (event->type() == QEvent::KeyRelease && watched->isWindowType()) {
            const auto* ke = static_cast<const QKeyEvent*>(event);
            lastRelease_ = {ke->key(), ke->nativeScanCode(), ke->timestamp()};
            // The last key pressed is let go: the pause before the next key runs from here.
            if (watching_ && last_.number != 0 && ke->key() == last_.key &&
                (ke->timestamp() == 0 || last_.stamp == 0 || qint32(quint32(ke->timestamp()) - quint32(last_.stamp)) >= 0)) {
                last_.upStamp = ke->timestamp();
                last_.upAt = clock_.elapsed();
            }
        }
        if (boxes_.empty() && held_.empty() && holds_ == 0 && runHolds_ == 0) return false;
        const QEvent::Type type = event->type();
        // A modal dialog of the command that holds its run has closed (its Enter, its Esc): the keys
        // typed on with the key that closed it are the command's, which goes on now.
        if (type == QEvent::Hide && runHolds_ > 0)
            if (const auto* w = qobject_cast<const QWidget*>(watched); w && w->isWindow() && w->isModal())
                OpenRunOfLastKey();
        const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
        if (runOpen_ && (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)) NoteRunGoesOn(static_cast<const QKeyEvent*>(event));
        TCoolHintWindowMemo* top = TopWaiting();
        if (!key && (!top || !HeldInput(type))) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || event == passing_ || (type == QEvent::ShortcutOverride && PassOverride(event))) return false;
        QWidget* window = widget->window();
        // The box's own keys are its own: no shortcut of the window below acts on them (that
        // window may still count as the active one while the box takes the keyboard).
        if (window == top) {
            if (type != QEvent::ShortcutOverride) return false;
            event->accept();
            return true;
        }
        // Menus and dialogs opened over the box go their own way.
        if (window->windowType() == Qt::Popup || (window->isModal() && !IsHome(window))) return false;
        if (!key) {
            if (type == QEvent::MouseButtonPress) {
                top->raise();
                top->activateWindow();
            }
            if (type == QEvent::Close) event->ignore();
            return true;
        }
        const bool toAnswered = Find(window) != nullptr;
        const bool inTurn = held_.empty() && !Blocked();
        const auto* ke = static_cast<const QKeyEvent*>(event);
        // While a command holds the keys and no box waits, Esc with nothing held before it reaches
        // the command at once (it stops it; typed at a box already answered, it goes to the window
        // below the box). Behind held keys it waits its turn (see Flush).
        if (!top && Holding() && ke->key() == Qt::Key_Escape && held_.empty()) {
            if (!toAnswered) return false;
            const Box* b = Find(window);
            if (type == QEvent::KeyPress && b && b->home)
                Deliver({type, ke->key(), ke->modifiers(), ke->nativeScanCode(), ke->nativeVirtualKey(),
                         ke->nativeModifiers(), ke->text(), ke->isAutoRepeat(), ke->count(), ke->timestamp(), false,
                         RunOf(ke)},
                        b->home->window());
            if (type == QEvent::ShortcutOverride) event->accept();
            return true;
        }
        if (!top && !toAnswered && inTurn && !Holding()) return false;
        // Taken here: no shortcut acts on it where it landed.
        if (type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        TypedKey typed{type,           ke->key(),  ke->modifiers(),      ke->nativeScanCode(), ke->nativeVirtualKey(),
                       ke->nativeModifiers(), ke->text(), ke->isAutoRepeat(), ke->count(),          ke->timestamp()};
        typed.run = RunOf(ke);
        if (top && !toAnswered && inTurn) {
            Deliver(typed, TypedAheadTarget(typed, top));  // typed ahead of the box that waits: its key
            return true;
        }
        // A release goes on only after its press did: the release of a key that answered the box
        // (Esc, Enter) must not act once more where the keys go next.
        typed.forCommand = !top && Holding();
        const std::pair<int, quint32> which{typed.key, typed.scanCode};
        if (type == QEvent::KeyPress) {
            heldPresses_.push_back(which);
        } else {
            const auto press = std::find(heldPresses_.begin(), heldPresses_.end(), which);
            if (press == heldPresses_.end()) return true;
            heldPresses_.erase(press);
        }
        held_.push_back(typed);
        ScheduleFlush();
        return true;
    }

private:
    struct Box {
        QPointer<TCoolHintWindowMemo> box;
        QPointer<QWidget> home;  // the window the box came over: the keys go back there
        bool answered;
        bool returned;
    };
    struct TypedKey {
        QEvent::Type type;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode, virtualKey, nativeModifiers;
        QString text;
        bool autoRepeat;
        int count;
        quint64 stamp = 0;  // the window system's time of the key: where it goes next judges it by it
        bool forCommand = false;  // held while a command held the keys (typed while it ran)
        quint64 run = 0;          // the run of keys it was noted in (0: not noted)
    };

    struct Press {
        const QEvent* event = nullptr;  // while it is being handled only
        quint64 number = 0;
        quint64 stamp = 0;  // the system's time of the key, 0 when it gives none
        qint64 at = 0;      // when it came (clock_)
        int key = 0;
        quint64 run = 0;    // its run of keys: presses each within the input interval of the one before
        // When the key was let go (0 / -1: not yet). A key is at the keyboard from its press to its
        // release: the pause that ends a run of keys is the one between a key's release and the
        // next press ("Shift+F2" held a moment, then Enter, is one run however long the key was down).
        quint64 upStamp = 0;
        qint64 upAt = -1;
        qint64 LastAt() const { return std::max(at, upAt); }
        // A press at the system's time `stamp` (0: none), come at `now` (clock_), follows this key
        // within the keyboard's input interval. The system's times are judged where both keys have
        // one (32 bits of milliseconds that wrap), else the times they came.
        bool Reaches(quint64 stamp, qint64 now) const {
            const qint32 interval = qint32(QApplication::keyboardInputInterval());
            if (stamp != 0 && this->stamp != 0) {
                if (quint32(stamp - this->stamp) <= quint32(interval)) return true;
                return upStamp != 0 && qint32(quint32(stamp) - quint32(upStamp)) <= interval;
            }
            return now - LastAt() <= interval;
        }
    };
    // The press `e` was typed before the last key noted: a key handed on (held, then sent again
    // with its own time, which the toolkit offers to the shortcuts once more), never a new one.
    bool TypedBeforeLastNoted(const QKeyEvent* e) const {
        return e->timestamp() != 0 && last_.stamp != 0 && qint32(quint32(e->timestamp()) - quint32(last_.stamp)) < 0;
    }
    void NotePress(const QKeyEvent* e) {
        if (!watching_) return;
        // Modifiers pressed for the next key (Shift of Shift+F6) part no run and make none.
        const int k = e->key();
        if (k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta || k == Qt::Key_AltGr)
            return;
        // Noted again, it would seem to come after a pause (its time is behind the keys typed since)
        // and begin a run of its own: the keys typed on would no longer be of the run they are of.
        if (TypedBeforeLastNoted(e)) return;
        // The same key seen again (its override on the way up the controls, then its press).
        if (last_.number != 0 && e->timestamp() != 0 && e->timestamp() == last_.stamp && k == last_.key) {
            last_.event = e;
            return;
        }
        beforeLast_ = last_;
        const qint64 at = clock_.elapsed();
        // A press after a pause (by the system's times where both have one) begins a new run.
        const bool goesOn = last_.number != 0 && last_.Reaches(e->timestamp(), at);
        if (!goesOn) ++runCount_;
        last_ = {e, ++pressCount_, e->timestamp(), at, k, runCount_};
    }

    // The run of keys that started a command ends with the first key typed after a pause, and
    // with a key that did not come through the window system (sent to a control directly: no
    // person typed it in the run). Keys handed on and modifiers alone neither end it nor go on.
    void NoteRunGoesOn(const QKeyEvent* e) {
        if (e == passing_ || passOverride_ || TypedBeforeLastNoted(e)) return;
        const int k = e->key();
        if (k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta || k == Qt::Key_AltGr)
            return;
        if (NumberOf(e) == 0 || !InRunOfKeys(e, 0)) runOpen_ = false;
    }

    BoxKeys() {
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* now) {
            // Once the keyboard is at another window, no key is on its way to an answered box.
            if (now && !Find(WidgetOf(now))) DropReturned();
            ScheduleFlush();
        });
    }

    void SetHome(QWidget* home) {
        if (!home || home == home_) return;
        home_ = home;
        // Keys typed at a window that goes away go with it.
        disconnect(homeGone_);
        homeGone_ = connect(home_, &QObject::destroyed, this, [this] {
            held_.clear();
            heldPresses_.clear();
        });
    }

    static QWidget* WidgetOf(QWindow* window) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->windowHandle() == window) return w;
        return nullptr;
    }
    Box* Find(const QWidget* box) {
        if (box)
            for (Box& b : boxes_)
                if (b.box == box) return &b;
        return nullptr;
    }
    bool IsHome(const QWidget* window) const {
        for (const Box& b : boxes_)
            if (b.home == window) return true;
        return false;
    }
    TCoolHintWindowMemo* TopWaiting() const {
        for (auto it = boxes_.rbegin(); it != boxes_.rend(); ++it)
            if (!it->answered && it->box) return it->box;
        return nullptr;
    }
    // A box is answered and its caller has not acted on the answer yet.
    bool Blocked() const {
        for (const Box& b : boxes_)
            if (b.answered && !b.returned && b.box) return true;
        return false;
    }
    void DropReturned() {
        for (auto it = boxes_.begin(); it != boxes_.end();) {
            if (it->box && !it->returned) {
                ++it;
                continue;
            }
            if (it->box) it->box->deleteLater();
            it = boxes_.erase(it);
        }
    }

    // What else than keys waits for the box.
    static bool HeldInput(QEvent::Type type) {
        return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
               type == QEvent::MouseButtonRelease || type == QEvent::Wheel || type == QEvent::ContextMenu ||
               type == QEvent::Close;
    }

    static void GiveKeysTo(QWidget* home) {
        if (!home || !home->isVisible()) return;
        QWidget* window = home->window();
        window->activateWindow();
        // At once for the program too (the system's notice follows): a held key's shortcuts act in
        // the active window only.
        if (QApplication::activeWindow() != window) QApplication::setActiveWindow(window);
    }

    void ScheduleFlush() {
        if (flushPending_ || held_.empty()) return;
        flushPending_ = true;
        QMetaObject::invokeMethod(this, [this] { Flush(); }, Qt::QueuedConnection);
    }

    // Hands on the first held key; the next follows from the next pass of whatever event loop runs
    // then, so that when a key opens a box the keys after it go to that box.
    void Flush() {
        flushPending_ = false;
        if (held_.empty() || Blocked()) return;
        QWidget* target = TopWaiting();
        if (!target && Holding()) {
            // The command that holds them hands them on when it ends; only an Esc whose turn has
            // come goes on now, to stop it (with the releases before it: a release acts nowhere).
            if (held_.front().type != QEvent::KeyRelease && held_.front().key != Qt::Key_Escape) return;
            QWidget* home = home_ && home_->isVisible() ? home_.data() : QApplication::activeWindow();
            const TypedKey esc = held_.front();
            held_.pop_front();
            ScheduleFlush();
            if (home) Deliver(esc, home->window());
            return;
        }
        if (!target) {
            target = home_ && home_->isVisible() ? home_.data() : QApplication::activeWindow();
            if (!target) {
                held_.clear();  // nowhere left for them to go
                heldPresses_.clear();
                return;
            }
            if (QApplication::activeWindow() != target->window()) GiveKeysTo(target);
        }
        const TypedKey typed = held_.front();
        held_.pop_front();
        ScheduleFlush();
        auto* box = qobject_cast<TCoolHintWindowMemo*>(target);
        Deliver(typed, box ? TypedAheadTarget(typed, box) : target->window());
    }

    // Where a key typed before `box` showed goes. A message (one "&Ok") stands for the question of
    // the command whose key opened it: Enter and Esc typed with that key close it. Any other key
    // was typed for the window, not to answer a message (a letter must not close it, and a Down
    // must not be lost): it goes to the window the box came over.
    QWidget* TypedAheadTarget(const TypedKey& k, TCoolHintWindowMemo* box) {
        // Modifiers alone stay with the box (Shift alone would open the saved folders' list).
        static const int kBoxKeys[] = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Shift,
                                       Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta, Qt::Key_AltGr};
        if (std::find(std::begin(kBoxKeys), std::end(kBoxKeys), k.key) != std::end(kBoxKeys) ||
            box->Buttons().size() != 1)
            return box;
        const Box* b = Find(box);
        return b && b->home && b->home->isVisible() ? b->home->window() : box;
    }

    // The key as if typed at `window`: a press goes to the window's shortcuts first (a box has
    // none), then to the control that has the window's keys.
    void Deliver(const TypedKey& k, QWidget* window) {
        QPointer<QWidget> to = window->focusWidget() ? window->focusWidget() : window;
        if (k.type == QEvent::KeyPress && !qobject_cast<TCoolHintWindowMemo*>(window)) {
            passOverride_ = true;
            overrideEvent_ = nullptr;
            const bool taken =
                qt_sendShortcutOverrideEvent(to, 0, k.key, k.modifiers, k.text, k.autoRepeat, ushort(k.count));
            passOverride_ = false;
            overrideEvent_ = nullptr;
            if (taken || !to) return;
        }
        QKeyEvent e(k.type, k.key, k.modifiers, k.scanCode, k.virtualKey, k.nativeModifiers, k.text, k.autoRepeat,
                    ushort(k.count));
        e.setTimestamp(k.stamp);
        const QEvent* outer = passing_;
        const bool outerForCommand = passingForCommand_;
        const quint64 outerRun = passingRun_;
        passing_ = &e;
        passingForCommand_ = k.forCommand;
        passingRun_ = k.run;
        QApplication::sendEvent(to, &e);
        passing_ = outer;
        passingForCommand_ = outerForCommand;
        passingRun_ = outerRun;
    }

    // The ShortcutOverride that Deliver sends itself passes (on its way up the parents); any other,
    // of a handler the key starts, is looked at as usual.
    bool PassOverride(const QEvent* event) {
        if (!passOverride_) return false;
        if (!overrideEvent_) overrideEvent_ = event;
        return event == overrideEvent_;
    }

    std::vector<Box> boxes_;
    std::deque<TypedKey> held_;
    std::vector<std::pair<int, quint32>> heldPresses_;  // held presses whose release has not come
    QPointer<QWidget> home_;
    QMetaObject::Connection homeGone_;
    int holds_ = 0;
    int runHolds_ = 0;
    bool runOpen_ = false;  // the keys typed now are still in the run of the command's key
    bool flushPending_ = false;
    bool passOverride_ = false;
    const QEvent* overrideEvent_ = nullptr;
    const QEvent* passing_ = nullptr;
    bool passingForCommand_ = false;
    quint64 passingRun_ = 0;  // the run of keys the key handed on was noted in
    bool watching_ = false;
    QElapsedTimer clock_;
    Press last_, beforeLast_;
    quint64 runCount_ = 0;
    quint64 answeredRun_ = 0;  // the last run of keys in which a key answered a question
    struct Release {
        int key = 0;
        quint32 scanCode = 0;
        quint64 stamp = 0;
    } lastRelease_;  // the last key released
    quint64 pressCount_ = 0;
};

struct ButtonPlace {
    QString caption;
    int left, top, width;
};

struct BoxLayout {
    int width = 0, height = 0;
    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
    QList<ButtonPlace> buttons;
    int defaultButton = 1, cancelButton = 1;
    bool arrowsLocked = false;
};

BoxLayout LayoutFor(const QuestionRequest& q) {
    BoxLayout s;
    const QString yes = QStringLiteral("&Да"), no = QStringLiteral("&Нет");
    switch (q.kind) {
    case QuestionKind::Message:
    case QuestionKind::ErrorMessage:
        s = {307, 130, q.kind == QuestionKind::ErrorMessage ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation,
             {{QStringLiteral("&Ok"), 25, 100, 257}}, 1, 1, true};
        break;
    case QuestionKind::YesNo:
        s = {307, 160, QStyle::SP_MessageBoxWarning, {{yes, 25, 130, 120}, {no, 162, 130, 120}}, 1, 2, false};
        break;
    case QuestionKind::YesNoCancel:
        s = {310, 130, QStyle::SP_MessageBoxInformation,
             {{yes, 20, 100, 83}, {no, 113, 100, 83}, {QStringLiteral("&Отмена"), 206, 100, 83}}, 1, 3, false};
        break;
    case QuestionKind::YesAllNoAll:
    case QuestionKind::OverwriteAppend:
        s = {350, 200, QStyle::SP_MessageBoxWarning,
             {{yes, 15, 170, 72}, {QStringLiteral("Да для &всех"), 97, 170, 72}, {no, 179, 170, 72},
              {QStringLiteral("Н&ет для всех"), 261, 170, 72}},
             1, 3, false};
        if (q.kind == QuestionKind::OverwriteAppend) {
            s.width = 430;
            s.buttons.append({QStringLiteral("&Дописать"), 343, 170, 72});
        }
        break;
    case QuestionKind::Input:
        s = {310, 150, QStyle::SP_MessageBoxInformation, {{yes, 25, 115, 120}, {no, 162, 115, 120}}, 1, 2, true};
        break;
    case QuestionKind::Choice: {
        // Any other set of buttons: one row, 90 pixels each, the last one cancels.
        const int n = int(qMax<qsizetype>(q.buttons.size(), 1));
        s.width = qMax(310, 20 + n * 97);
        s.height = 160;
        s.icon = QStyle::SP_MessageBoxQuestion;
        for (int i = 0; i < n; ++i)
            s.buttons.append({q.buttons.value(i, QStringLiteral("&Ok")), 15 + i * 97, 130, 90});
        s.defaultButton = 1;
        s.cancelButton = n;
        break;
    }
    case QuestionKind::InfoList:
        break;
    }
    return s;
}

// The box's own font: the boxes are laid out for an 8-point form font.
QFont BoxFont(const QWidget* box) {
    QFont f = box->font();
    f.setPointSize(8);
    f.setBold(false);
    return f;
}

// The text as the box lays it out: a long path or name may break after a "/" and, as a last resort,
// inside a run of more than 30 characters without a blank (a zero-width space), so that no part of
// it runs past the box's edge.
QString Breakable(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 16);
    int run = 0;
    for (const QChar c : text) {
        out += c;
        if (c.isSpace()) {
            run = 0;
            continue;
        }
        if (c == QLatin1Char('/') || ++run >= 30) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

// The rectangle the text of a box with buttons is drawn in, for a window `width` wide: right of the
// icon (drawn at 20..52), so that the icon never covers the text's first letters.
QRect TextArea(int width, int height) { return QRect(56, 40, width - 64, height - 40); }
// The same for the list pop-up, below its title.
QRect ListTextArea(int width, int height) { return QRect(20, 57, width - 20, height - 57); }

// The most a box may take of the screen it shows on: a box never grows past it (its buttons stay
// within reach).
QSize ScreenRoom() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() : QSize(1024, 768);
}

// The text as it is drawn `width` pixels wide (wrapped at word boundaries, as the painter wraps it)
// in at most `height` pixels: whole when it fits; else its first lines, a line "…" and its last
// lines, so that both what happened and why stay in view.
QString FittedText(const QString& text, const QFont& font, int width, int height) {
    const QString breakable = Breakable(text);
    QTextLayout layout(breakable, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QList<QString> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        lines << breakable.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    const int lineHeight = std::max(QFontMetrics(font).lineSpacing(), 1);
    const int fit = std::max(height / lineHeight, 1);
    if (lines.size() <= fit) return breakable;
    if (fit < 3) return QFontMetrics(font).elidedText(lines.first(), Qt::ElideRight, width);
    const int tail = std::min(3, (fit - 1) / 3);
    const QList<QString> kept = lines.first(fit - 1 - tail) + QList<QString>{QStringLiteral("…")} + lines.last(tail);
    return kept.join(QLatin1Char('\n'));
}

// The room for a box's text above its edit and buttons.
int TextRoom(const TCoolHintWindowMemo* box, int height) {
    int room = height;
    for (const TSpeedButtons* b : box->Buttons()) room = std::min(room, b->y());
    if (box->Edit) room = std::min(room, box->Edit->y());
    return room - 4 - TextArea(box->width(), height).top();
}

constexpr int kTextFlags = Qt::AlignHCenter | Qt::TextWordWrap;

// The height of a box's text drawn `width` pixels wide (as the painter breaks it).
int TextHeight(const QFont& font, const QString& text, int width) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(width, 1), 1 << 24), kTextFlags, Breakable(text)).height();
}

// Sizes a box to its text and buttons. Buttons whose captions would be clipped (a larger desktop
// font, a longer translation) are widened, keeping the row's gaps, and the window widened to hold
// the row. The text is shown whole: the edit and the buttons move down (the window grows) to make
// room for its lines; a text that would make the box taller than the screen widens the box, up to
// the screen's width; only what is taller still scrolls (PlaceBalloon adds the scroll bar).
QSize FitContents(TCoolHintWindowMemo* box, const QList<TSpeedButtons*>& buttons, QSize size, const QString& text) {
    const QFont font = BoxFont(box);
    const QFontMetrics fm(font);
    if (!buttons.isEmpty()) {
        const int firstLeft = buttons.first()->x();
        const int gap = buttons.size() > 1 ? buttons[1]->x() - (buttons[0]->x() + buttons[0]->width()) : 0;
        bool widen = false;
        for (TSpeedButtons* b : buttons) {
            QString caption = b->Caption();
            caption.remove(QLatin1Char('&'));
            if (fm.horizontalAdvance(caption) + 12 > b->width()) widen = true;
        }
        if (widen) {
            int x = firstLeft;
            for (TSpeedButtons* b : buttons) {
                QString caption = b->Caption();
                caption.remove(QLatin1Char('&'));
                const int w = std::max(b->width(), fm.horizontalAdvance(caption) + 12);
                b->setGeometry(x, b->y(), w, b->height());
                x += w + gap;
            }
            size.setWidth(std::max(size.width(), x - gap + firstLeft));
        }
    }
    int rowTop = size.height();
    for (TSpeedButtons* b : buttons) rowTop = std::min(rowTop, b->y());
    if (box->Edit) rowTop = std::min(rowTop, box->Edit->y());
    const int top = TextArea(size.width(), size.height()).top();
    const int below = size.height() - rowTop;  // the edit and the buttons
    const auto heightAt = [&](int width) {
        return std::max(size.height(), top + TextHeight(font, text, TextArea(width, 0).width()) + 4 + below);
    };
    const QSize screen = ScreenRoom();
    int width = std::min(size.width(), screen.width());
    while (heightAt(width) > screen.height() && width < screen.width())
        width = std::min(screen.width(), width + std::max(40, width / 4));
    const int height = std::min(heightAt(width), screen.height());
    // The buttons stay in the middle of a widened box; the edit takes its width.
    const int dx = std::max(0, (width - size.width()) / 2), dy = height - size.height();
    for (TSpeedButtons* b : buttons) b->move(b->x() + dx, b->y() + dy);
    if (box->Edit) box->Edit->setGeometry(box->Edit->x(), box->Edit->y() + dy, box->Edit->width() + (width - size.width()),
                                          box->Edit->height());
    return QSize(width, height);
}

void PlaceBalloon(TCoolHintWindowMemo* box, const QRect& rect, const QString& text);
void ShapeBalloon(TCoolHintWindowMemo* box, const QRect& rect, const QString& text);

class BalloonAnswererImpl : public QuestionAnswerer {
public:
    QuestionReply Answer(const QuestionRequest& q) override {
        if (q.kind == QuestionKind::InfoList) return ShowList(q);
        // One box at a time: a new question closes the open box, which then answers as closed.
        CloseOpenBalloon();
        const BoxLayout layout = LayoutFor(q);
        auto* box = new TCoolHintWindowMemo;
        g_window = box;
        QList<TSpeedButtons*> buttons;
        for (int i = 0; i < layout.buttons.size(); ++i) {
            auto* b = new TSpeedButtons(box);
            b->SetDrawTxt(true);
            b->SetCaption(LangText(layout.buttons[i].caption));
            // Its word in the other language answers too ("н" for "&No": "нет").
            b->setProperty(kOtherCaption, layout.buttons[i].caption);
            b->Tagins = true;
            b->SetColor(InfoBk());
            b->SetTransparent(false);
            b->setGeometry(layout.buttons[i].left, layout.buttons[i].top, layout.buttons[i].width, 22);
            b->Tag = i + 1;
            b->setObjectName(QStringLiteral("SP%1").arg(i + 1));
            buttons.append(b);
        }
        if (q.kind == QuestionKind::Input) {
            box->Edit = new TEdit2(box);
            box->Edit->setGeometry(5, 80, 300, 22);
            box->Edit->setFrame(true);
            box->Edit->SetColor(InfoBk());
            box->Edit->setText(q.input);
            if (!q.passwordChar.isNull()) box->Edit->setEchoMode(QLineEdit::Password);
            box->Edit->installEventFilter(box);
        }
        const QSize size = FitContents(box, buttons, QSize(layout.width, layout.height), LangText(q.text));
        box->ArrowKeysLocked = layout.arrowsLocked;
        const int defaultButton =
            q.defaultButton >= 1 && q.defaultButton <= buttons.size() ? q.defaultButton : layout.defaultButton;
        box->ButtonIndex = defaultButton;
        box->DefaultButton = buttons.value(defaultButton - 1);
        box->GuardsEnterOfTheRun = q.replaces || q.destructive;
        box->SafeButtonNumber = SafeButton(q.kind, int(buttons.size()));
        box->CancelButton = buttons.value(layout.cancelButton - 1);
        box->Icon = QApplication::style()->standardIcon(layout.icon);
        if (!q.waits) {
            // A note: on screen until closed, while the caller goes on; it takes no keys.
            QObject::connect(box, &QDialog::finished, box, [box] {
                if (g_window == box) g_window = nullptr;
                box->deleteLater();
            });
            box->setAttribute(Qt::WA_ShowWithoutActivating);
            PlaceBalloon(box, QRect(q.at.x(), q.at.y(), size.width(), size.height()), LangText(q.text));
            box->show();
            return {};
        }
        ShowBalloon(box, QRect(q.at.x(), q.at.y(), size.width(), size.height()), LangText(q.text));

        QuestionReply reply;
        for (TSpeedButtons* b : buttons) {
            if (b->Tag == 10) {
                reply.button = int(buttons.indexOf(b)) + 1;
                break;
            }
        }
        if (box->Edit && reply.button == 1) reply.input = box->Edit->text();
        if (g_window == box) g_window = nullptr;
        BoxKeys::Instance().Returned(box);
        return reply;
    }

private:
    QuestionReply ShowList(const QuestionRequest& q) {
        auto* box = new TCoolHintWindowMemo;
        g_window = box;
        box->Title = q.title;
        box->Icon = QApplication::windowIcon();
        ShowBalloon(box, QRect(q.at.x(), q.at.y(), 310, 150), LangText(q.text));
        if (g_window == box) g_window = nullptr;
        delete box;
        return {};
    }
};

}  // namespace

TCoolHintWindowMemo::TCoolHintWindowMemo(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setFocusPolicy(Qt::StrongFocus);
    // The boxes are laid out in pixels for an 8-point form font; a larger desktop font would clip
    // the captions of the narrow buttons.
    // Every property is the box's own: a box made a window of a dialog later (ShowBalloon) keeps
    // the font its text was measured in, whatever font the dialog has.
    QFont f = font();
    f.setPointSize(8);
    f.setResolveMask(QFont::AllPropertiesResolved);
    setFont(f);
    move(-1000, -1000);
}

TCoolHintWindowMemo::~TCoolHintWindowMemo() {
    if (g_window == this) g_window = nullptr;
    // A box with buttons may go long after it was answered; only the list pop-up's end says that
    // no list is on screen.
    if (!DefaultButton) SetInfoBalloonShown(false);
}

QList<TSpeedButtons*> TCoolHintWindowMemo::Buttons() const {
    QList<TSpeedButtons*> out;
    for (int i = 1; i <= 5; ++i)
        if (auto* b = findChild<TSpeedButtons*>(QStringLiteral("SP%1").arg(i), Qt::FindDirectChildrenOnly)) out.append(b);
    return out;
}

QRegion TCoolHintWindowMemo::BalloonRegion(int w, int h) const {
    QPainterPath body;
    body.addRoundedRect(QRectF(0, 25, w, h - 25), 12.5, 12.5);
    QRegion region(body.toFillPolygon().toPolygon());
    // The pointer: two polygons walked through a grid of points, filled by the winding rule.
    const int count = 15 * TailHeight;
    for (int which = 0; which < 2; ++which) {
        QPolygon poly;
        for (int r = 0; r < 16 && poly.size() < count; ++r)
            for (int c = 0; c < 26 && poly.size() < count; ++c)
                poly << (which == 0 ? QPoint(30 + r + (6 * c / 20), r + c) : QPoint(45 + r, 15 + r + c));
        region += QRegion(poly, Qt::WindingFill);
    }
    return region;
}

void TCoolHintWindowMemo::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(rect(), InfoBk());
    p.setPen(Qt::black);
    p.drawLine(14, 25, 38, 25);
    p.drawLine(38, 25, 30, 1);
    p.drawLine(30, 1, 52, 25);
    p.drawLine(52, 25, w - 13, 25);
    p.drawLine(w - 2, 28, w - 2, h - 11);
    p.drawLine(w - 11, h - 2, 0, h - 2);
    p.drawLine(0, h, 0, 25);
    auto arc = [&](int cx, int cy, int from, int to) {
        for (int a = from; a <= to; ++a)
            p.drawPoint(cx + int(std::trunc(15 * std::cos(a * 3.14 / 180))),
                        cy + int(std::trunc(15 * std::sin(a * 3.14 / 180))));
    };
    arc(14, 39, 180, 270);
    arc(14, h - 16, 90, 180);
    arc(w - 16, h - 16, 0, 90);
    arc(w - 16, 39, 270, 360);
    if (DefaultButton) {
        p.setFont(TextFont());
        const QRect area = TextRect();
        if (TextScroll && TextScroll->isVisible()) {
            p.save();
            p.setClipRect(area);
            p.drawText(QRect(area.left(), area.top() - TextScroll->value(), area.width(), 1 << 24), kTextFlags, ShownText());
            p.restore();
        } else {
            p.drawText(QRect(area.topLeft(), QSize(area.width(), h - area.top())), kTextFlags, ShownText());
        }
        Icon.paint(&p, 20, 35, 32, 32);
    } else {
        p.setPen(palette().color(QPalette::ToolTipText));
        QFont title = font();
        title.setPointSize(12);
        title.setBold(true);
        p.setFont(title);
        p.drawText(QRect(30, 32, w - 30, h - 32), Qt::AlignHCenter | Qt::TextSingleLine, Title);
        p.setFont(TextFont());
        p.drawText(ListTextArea(w, h), Qt::AlignLeft | Qt::TextWordWrap, ShownText());
        Icon.paint(&p, 20, 27, 32, 32);
    }
}

QFont TCoolHintWindowMemo::TextFont() const {
    QFont f = font();
    f.setPointSize(DefaultButton ? 8 : 10);
    f.setBold(false);
    return f;
}

QString TCoolHintWindowMemo::ShownText() const {
    const int w = width(), h = height();
    if (!DefaultButton) {
        const QRect area = ListTextArea(w, h);
        return FittedText(WithFormatMarks(Text), TextFont(), area.width(), area.height() - 4);
    }
    return Breakable(WithFormatMarks(Text));
}

QRect TCoolHintWindowMemo::TextRect() const {
    QRect area = TextArea(width(), height());
    area.setHeight(std::max(TextRoom(this, height()), 1));
    if (TextScroll && TextScroll->isVisible()) area.setRight(TextScroll->x() - 4);
    return area;
}

bool TCoolHintWindowMemo::ScrollText(int key) {
    if (!TextScroll || !TextScroll->isVisible()) return false;
    QScrollBar* s = TextScroll;
    switch (key) {
    case Qt::Key_Up: s->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Down: s->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case Qt::Key_PageUp: s->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case Qt::Key_PageDown: s->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    case Qt::Key_Home: s->triggerAction(QAbstractSlider::SliderToMinimum); break;
    case Qt::Key_End: s->triggerAction(QAbstractSlider::SliderToMaximum); break;
    default: return false;
    }
    return true;
}

void TCoolHintWindowMemo::wheelEvent(QWheelEvent* e) {
    if (TextScroll && TextScroll->isVisible()) {
        QApplication::sendEvent(TextScroll, e);
        return;
    }
    QDialog::wheelEvent(e);
}

namespace {

// The letter a caption underlines ("&Да" -> "д"), lower case; none when it underlines nothing.
QChar UnderlinedLetter(const QString& caption) {
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != QLatin1Char('&')) continue;
        if (caption[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return caption[i + 1].toLower();
    }
    return {};
}

}  // namespace

QList<TSpeedButtons*> TCoolHintWindowMemo::ButtonsOfLetter(const QKeyEvent* e) const {
    // The letters the key stands for: its text and its key code (the text of Alt+letter may be
    // empty). A letter answers the button that underlines it, in the language the box is shown in
    // or in the button's word of the other language ("&Yes" is "&Да": "y" and "д"; "&No" is
    // "&Нет": "n" and "н"), never by the key it shares with a letter of the other layout (the key
    // of "y" types "н", a "no").
    QList<QChar> typed;
    const auto add = [&typed](QChar c) {
        if (!c.isNull() && c.isLetterOrNumber() && !typed.contains(c.toLower())) typed << c.toLower();
    };
    if (e->text().size() == 1) add(e->text().front());
    if (e->key() > 0 && e->key() <= 0xFFFF) add(QChar(char16_t(e->key())));
    QList<TSpeedButtons*> matching;
    for (TSpeedButtons* b : Buttons()) {
        if (!b->isEnabled()) continue;
        const QChar shown = UnderlinedLetter(b->Caption());
        const QChar other = UnderlinedLetter(b->property(kOtherCaption).toString());
        if ((!shown.isNull() && typed.contains(shown)) || (!other.isNull() && typed.contains(other))) matching << b;
    }
    return matching;
}

TSpeedButtons* TCoolHintWindowMemo::ButtonForLetter(const QKeyEvent* e) {
    const QList<TSpeedButtons*> buttons = Buttons();
    const QList<TSpeedButtons*> matching = ButtonsOfLetter(e);
    if (matching.isEmpty()) return nullptr;
    if (matching.size() == 1) return matching.front();
    // Several buttons underline the letter ("&Да", "&Дописать"): each press makes the next of them
    // the one Enter presses, as a dialog's shared access keys move the focus.
    const qsizetype at = matching.indexOf(DefaultButton);
    TSpeedButtons* next = matching[(at + 1) % matching.size()];
    if (DefaultButton) DefaultButton->SetDefault(false);
    DefaultButton = next;
    ButtonIndex = int(buttons.indexOf(next)) + 1;
    next->SetDefault(true);
    return nullptr;
}

bool TCoolHintWindowMemo::BalloonKeyPress(int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (DefaultButton) DefaultButton->Click();
        return true;
    }
    if (key == Qt::Key_Escape) {
        if (CancelButton) CancelButton->Click();
        return true;
    }
    return false;
}

bool TCoolHintWindowMemo::BalloonKeyDown(int key) {
    if (ArrowKeysLocked || (key != Qt::Key_Left && key != Qt::Key_Right)) return false;
    const QList<TSpeedButtons*> buttons = Buttons();
    if (buttons.isEmpty()) return false;
    // Numbers without a button are skipped; the ends wrap around.
    int index = ButtonIndex;
    for (int step = 0; step < 5; ++step) {
        index += key == Qt::Key_Left ? -1 : 1;
        if (index < 1) index = 5;
        if (index > 5) index = 1;
        if (findChild<TSpeedButtons*>(QStringLiteral("SP%1").arg(index), Qt::FindDirectChildrenOnly)) break;
    }
    auto* next = findChild<TSpeedButtons*>(QStringLiteral("SP%1").arg(index), Qt::FindDirectChildrenOnly);
    if (!next) return false;
    ButtonIndex = index;
    if (DefaultButton) DefaultButton->SetDefault(false);
    DefaultButton = next;
    next->SetDefault(true);
    return true;
}

namespace {

// Said in a box once an Enter (another key) typed with the command was not taken for its answer.
const char kEnterOfTheRunNote[] =
    "Enter, нажатый вместе с командой, на этот вопрос не отвечает. Чтобы ответить, нажмите Enter ещё раз.";
const char kKeyOfTheRunNote[] =
    "Клавиша, нажатая вместе с командой, на этот вопрос не отвечает. Чтобы ответить, нажмите её ещё раз.";

}  // namespace

bool TCoolHintWindowMemo::RefusesKeyOfTheRun(const QKeyEvent* e) {
    if (!DefaultButton) return false;
    const int k = e->key();
    const bool enter = k == Qt::Key_Return || k == Qt::Key_Enter;
    const Qt::KeyboardModifiers mods = e->modifiers();
    // The keys that answer: Enter, Esc, a button's letter (in an input box with Alt only: without
    // it a letter is text, and typed ahead it stays text).
    const bool letter = !(mods & (Qt::ControlModifier | Qt::MetaModifier)) && (!Edit || (mods & Qt::AltModifier)) &&
                        !ButtonsOfLetter(e).isEmpty();
    if (!enter && k != Qt::Key_Escape && !letter) return false;
    bool refused = false;
    if (Buttons().size() < 2 && !Edit) {
        // A message (one "&Ok") stands for the command that opened it: the Enter and Esc typed with
        // the command close it (the run of keys ends there), as they always have; unless a key of
        // that run has already answered or acted (the command line's Enter that ran the line the
        // message reports on): then, as after any answer, it takes no key of the run but Esc.
        refused = k != Qt::Key_Escape && BoxKeys::Instance().RunAnsweredBefore(e);
    } else {
        refused = KeyTypedBeforeShown(e, this);
        // A question that follows another one answered in the same run of keys (the parent's delete
        // question after "F8 Enter" in the tree, typed on) takes no key of that run but Esc.
        if (!refused && k != Qt::Key_Escape) refused = BoxKeys::Instance().RunAnsweredBefore(e);
        // A question that replaces or destroys takes no key of the command's run either (typed after
        // it showed, within the input interval of the key before) but for the Enter of its safe button.
        if (!refused && GuardsEnterOfTheRun && k != Qt::Key_Escape && !(enter && ButtonIndex == SafeButtonNumber))
            refused = BoxKeys::Instance().InRunOfKeys(e, actedKey_);
    }
    if (!refused) return false;
    if (enterNoteShown_) return true;
    enterNoteShown_ = true;
    // The note goes below the question, the box growing to hold it.
    Text += QStringLiteral("\n\n") + LangText(QString::fromUtf8(enter ? kEnterOfTheRunNote : kKeyOfTheRunNote));
    const QSize grown = FitContents(this, Buttons(), size(), Text);
    ShapeBalloon(this, QRect(BalloonBounds.topLeft(), grown), Text);
    update();
    return true;
}

void TCoolHintWindowMemo::NoteAnswerBy(const QKeyEvent* e, const TSpeedButtons* button) {
    if (button && button != CancelButton && (Buttons().size() > 1 || Edit)) BoxKeys::Instance().AnsweredBy(e);
}

void TCoolHintWindowMemo::keyPressEvent(QKeyEvent* e) {
    if (RefusesKeyOfTheRun(e)) return;
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) NoteAnswerBy(e, DefaultButton);
    if (BalloonKeyPress(e->key())) return;
    // A button's underlined letter presses it, with or without Alt.
    if (DefaultButton && !(e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        TSpeedButtons* const before = DefaultButton;
        if (TSpeedButtons* b = ButtonForLetter(e)) {
            NoteAnswerBy(e, b);
            b->Click();
            return;
        }
        if (DefaultButton != before || ScrollText(e->key())) {
            actedKey_ = BoxKeys::Instance().NumberOf(e);
            return;
        }
    }
    if (BalloonKeyDown(e->key())) actedKey_ = BoxKeys::Instance().NumberOf(e);
}

void TCoolHintWindowMemo::keyReleaseEvent(QKeyEvent* e) {
    if (!DefaultButton && !e->isAutoRepeat()) {
        State = 2;
        close();
    }
}

bool TCoolHintWindowMemo::eventFilter(QObject* watched, QEvent* event) {
    // The window sees the edit's keys first: Enter and Esc answer, everything else edits.
    if (watched == Edit && event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (RefusesKeyOfTheRun(ke)) return true;
        if (ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) NoteAnswerBy(ke, DefaultButton);
        if (BalloonKeyPress(ke->key())) return true;
        // Letters edit the text; with Alt they press the button that underlines them.
        if ((ke->modifiers() & Qt::AltModifier) && !(ke->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
            if (TSpeedButtons* b = ButtonForLetter(ke)) {
                NoteAnswerBy(ke, b);
                b->Click();
                return true;
            }
        }
        if ((ke->key() == Qt::Key_Up || ke->key() == Qt::Key_Down || ke->key() == Qt::Key_PageUp ||
             ke->key() == Qt::Key_PageDown) &&
            ScrollText(ke->key()))
            return true;
        if (!ArrowKeysLocked && (ke->key() == Qt::Key_Left || ke->key() == Qt::Key_Right)) {
            BalloonKeyDown(ke->key());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TCoolHintWindowMemo::closeEvent(QCloseEvent* e) {
    if (!DefaultButton) State = 2;
    e->ignore();
    if (isVisible()) done(QDialog::Rejected);
}

void TCoolHintWindowMemo::done(int result) {
    setResult(result);
    hide();
    if (result == QDialog::Accepted) emit accepted();
    else if (result == QDialog::Rejected) emit rejected();
    emit finished(result);
}

TCoolHintWindowMemo* BalloonWindow() { return g_window; }

int CountTextLines(const QString& text) { return 1 + int(text.count(QLatin1Char('\r'))); }

namespace {

// Places and shapes a box; the callers show it.
void ShapeBalloon(TCoolHintWindowMemo* box, const QRect& rect, const QString& text) {
    QPalette pal = box->palette();
    pal.setColor(QPalette::Window, InfoBk());
    box->setPalette(pal);
    // No box grows past the screen's work area, and none is placed past it.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QSize most = work.size();
    int w = std::min(rect.width(), most.width()), h = std::min(rect.height(), most.height());
    box->Text = text;
    if (!box->DefaultButton) h = std::min(QFontMetrics(box->font()).height() * CountTextLines(text) + 80, most.height());
    int x = rect.x(), y = rect.y();
    // A box about a window stays inside it where it fits (a balloon at a row near the window's
    // right edge moves left instead of running past it).
    QWidget* over = QApplication::activeModalWidget();
    if (!over || over == box) over = QApplication::activeWindow();
    if (over && over != box && !qobject_cast<TCoolHintWindowMemo*>(over) && over->isVisible()) {
        const QRect frame = over->frameGeometry();
        if (w <= frame.width()) x = std::clamp(x, frame.left(), frame.right() + 1 - w);
        if (h <= frame.height()) y = std::clamp(y, frame.top(), frame.bottom() + 1 - h);
    }
    x = std::clamp(x, work.left(), work.right() + 1 - w);
    y = std::clamp(y, work.top(), work.bottom() + 1 - h);
    box->BalloonBounds = QRect(x, y, w, h);
    box->setGeometry(box->BalloonBounds);
    if (box->DefaultButton) {
        // A text taller than the room left for it (a box as high as the screen) scrolls.
        if (box->TextScroll) box->TextScroll->hide();
        const QFont font = BoxFont(box);
        QRect area = box->TextRect();
        if (TextHeight(font, text, area.width()) > area.height()) {
            if (!box->TextScroll) {
                box->TextScroll = new QScrollBar(Qt::Vertical, box);
                box->TextScroll->setFocusPolicy(Qt::NoFocus);
                QObject::connect(box->TextScroll, &QScrollBar::valueChanged, box, qOverload<>(&QWidget::update));
            }
            const int bar = box->TextScroll->sizeHint().width();
            box->TextScroll->setGeometry(w - 10 - bar, area.top(), bar, area.height());
            box->TextScroll->show();
            area = box->TextRect();
            const int line = std::max(QFontMetrics(font).lineSpacing(), 1);
            box->TextScroll->setRange(0, std::max(0, TextHeight(font, text, area.width()) - area.height()));
            box->TextScroll->setPageStep(std::max(area.height() - line, line));
            box->TextScroll->setSingleStep(line);
            box->TextScroll->setValue(0);
        }
    }
    box->TailHeight = 25;
    box->Shape = box->BalloonRegion(w, h);
    // The offscreen platform of the tests cannot shape windows; it would only complain.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) box->setMask(box->Shape);
    if (box->DefaultButton) box->DefaultButton->SetDefault(true);
}

// Places and shapes a box and plays the sound; the callers show it.
void PlaceBalloon(TCoolHintWindowMemo* box, const QRect& rect, const QString& text) {
    ShapeBalloon(box, rect, text);
    PlayEventSound(QStringLiteral("Сообщение"));
    // The hook in force when the box is on screen, and only while it still is (a box answered or
    // closed before its turn came is not waiting any more).
    if (g_shownHook) {
        QTimer::singleShot(0, box, [box] {
            if (g_shownHook && box->isVisible()) g_shownHook(box);
        });
    }
}

}  // namespace

void ShowBalloon(TCoolHintWindowMemo* box, const QRect& rect, const QString& text) {
    PlaceBalloon(box, rect, text);
    if (box->DefaultButton) {
        if (box->Edit) box->Edit->setFocus();
        else box->setFocus();
        // Over a modal dialog the box is one of the dialog's windows (else the dialog would keep it
        // from input), never modal itself: the system would drop the keys typed at the dialog
        // while the box opens. The box's keyboard keeps the rest of the program waiting (BoxKeys).
        if (QWidget* dialog = QApplication::activeModalWidget(); dialog && dialog != box) {
            box->setParent(dialog, box->windowFlags());
            box->setGeometry(box->BalloonBounds);
        }
        BoxKeys& keys = BoxKeys::Instance();
        keys.Waiting(box);
        QEventLoop loop;
        QObject::connect(box, &QDialog::finished, &loop, [&keys, &loop, box] {
            keys.Answered(box);
            loop.quit();
        });
        box->show();
        box->raise();
        box->activateWindow();
        NoteWindowShown(box);
        if (box->isVisible()) loop.exec();
        keys.Answered(box);
        return;
    }
    box->State = 1;
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    box->show();
    if (box->State != 2) {
        QEventLoop loop;
        QObject::connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    box->hide();
}

KeysHeldWhileRunning::KeysHeldWhileRunning() : window_(QApplication::activeWindow()) {
    if (qApp) BoxKeys::Instance().Hold();
}

KeysHeldWhileRunning::~KeysHeldWhileRunning() {
    if (qApp) BoxKeys::Instance().Release(window_);
}

KeysOfTheRunHeld::KeysOfTheRunHeld() : window_(QApplication::activeWindow()) {
    if (qApp) BoxKeys::Instance().HoldRun();
}

KeysOfTheRunHeld::~KeysOfTheRunHeld() {
    if (qApp) BoxKeys::Instance().ReleaseRun(window_);
}

void KeyOfTheRunActed() {
    if (qApp) BoxKeys::Instance().RunActed();
}

bool HandingOnTypedKey() { return qApp && BoxKeys::Instance().HandingOn(); }

bool KeysHeldForTheWindow() { return qApp && BoxKeys::Instance().TakesKeys(); }

bool KeyRepeats(const QKeyEvent* e) { return e->isAutoRepeat() || (qApp && BoxKeys::Instance().Repeats(e)); }

bool KeyTypedBeforeShown(const QKeyEvent* e, const QWidget* window) {
    // A key held down types for what it was pressed at; its repeats never act anew.
    if (KeyRepeats(e)) return true;
    switch (WhenTyped(e, window)) {
    case TypedWhen::Before: return true;
    case TypedWhen::After: return false;
    case TypedWhen::Unknown: break;
    }
    // No time to judge by (no X server, or a key sent to a control directly): a key handed on
    // from a command that held the keys was typed while it ran, before what it opened.
    return qApp && BoxKeys::Instance().HandingOnHeld();
}

QuestionAnswerer* BalloonAnswerer() {
    static BalloonAnswererImpl instance;
    return &instance;
}

void InstallBalloonBoxes() {
    BoxKeys::Instance().WatchKeys();
    SetInteractiveAnswerer(BalloonAnswerer());
    SetCloseBalloonHandler(&CloseOpenBalloon);
}

void SetBalloonShownHook(std::function<void(TCoolHintWindowMemo*)> hook) { g_shownHook = std::move(hook); }

}  // namespace vexlo::ui
