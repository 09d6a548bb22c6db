#include "kit/WindowWaits.h"

#include "kit/CoolHintMemo.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <vector>

namespace vexlo::ui {

namespace {

constexpr const char* kEndsProgramProperty = "vexloCloseEndsProgram";

void EndProgramNow() { QCoreApplication::exit(0); }
void (*g_endProgram)() = EndProgramNow;

struct Wait {
    const WaitingInLoop* wait;
    CloseDuringWait onClose;
    const QWidget* box;
    // The windows on screen when the wait began: the wait stands over them. One opened during the
    // wait (a dialog of its own) closes as it will.
    std::vector<QPointer<QWidget>> below;
};

bool IsProgramWindow(const QWidget* w) {
    const Qt::WindowType type = w->windowType();
    return (type == Qt::Window || type == Qt::Dialog) && !qobject_cast<const TCoolHintWindowMemo*>(w);
}

class CloseGuard : public QObject {
public:
    static CloseGuard& Instance() {
        static auto* guard = new CloseGuard;  // lives as long as the process
        return *guard;
    }

    void Begin(const WaitingInLoop* wait, CloseDuringWait onClose, const QWidget* box) {
        if (waits_.empty() && qApp) qApp->installEventFilter(this);
        std::vector<QPointer<QWidget>> below;
        if (qApp)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w != box && w->isVisible() && IsProgramWindow(w)) below.emplace_back(w);
        waits_.push_back({wait, onClose, box, std::move(below)});
    }

    void End(const WaitingInLoop* wait, const QWidget* box) {
        std::erase_if(waits_, [wait](const Wait& w) { return w.wait == wait; });
        if (!waits_.empty()) return;
        if (qApp) qApp->removeEventFilter(this);
        // A window let close under a wait that ends the program: its "last window closed" end was
        // kept from happening by the box, which was still on screen (and goes now). The windows of
        // the window that closed (a dialog of its own the wait stood over, its monitor) go with it:
        // left alone on screen, they would leave the program without its window once they close.
        const std::vector<QPointer<QWidget>> closed = std::exchange(closedUnderWait_, {});
        if (!closed.empty() && !AnyWindowShown(box, closed)) g_endProgram();
    }

    // Refused, let through to end the program, or none of the guard's business.
    enum class Verdict { Free, Refused, EndsProgram };

    Verdict Judge(const QWidget* window) const {
        if (waits_.empty() || !window || !window->isWindow() || !IsProgramWindow(window)) return Verdict::Free;
        bool under = false;
        bool endsProgram = window->property(kEndsProgramProperty).toBool();
        for (const Wait& w : waits_) {
            if (w.box && (w.box == window || w.box->isAncestorOf(window))) return Verdict::Free;
            if (std::none_of(w.below.begin(), w.below.end(), [window](const QPointer<QWidget>& b) { return b.data() == window; }))
                continue;
            under = true;
            if (w.onClose != CloseDuringWait::EndsProgram) endsProgram = false;
        }
        if (!under) return Verdict::Free;
        return endsProgram ? Verdict::EndsProgram : Verdict::Refused;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close || waits_.empty()) return false;
        // The window manager's close reaches the native window first; a widget's own close() the
        // widget. Both are judged by the widget.
        const QWidget* window = qobject_cast<QWidget*>(watched);
        if (!window) {
            auto* handle = qobject_cast<QWindow*>(watched);
            if (!handle) return false;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->windowHandle() == handle) window = w;
            if (!window) return false;
        }
        switch (Judge(window)) {
        case Verdict::Free: return false;
        case Verdict::EndsProgram: closedUnderWait_.emplace_back(const_cast<QWidget*>(window)); return false;
        case Verdict::Refused: break;
        }
        event->ignore();
        return true;
    }

private:
    // A window of the program on screen, other than `leaving` and the windows of `closed`.
    static bool AnyWindowShown(const QWidget* leaving, const std::vector<QPointer<QWidget>>& closed) {
        const auto ofClosed = [&closed](const QWidget* w) {
            for (const QWidget* p = w; p; p = p->parentWidget())
                if (std::any_of(closed.begin(), closed.end(), [p](const QPointer<QWidget>& c) { return c.data() == p; }))
                    return true;
            return false;
        };
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != leaving && w->isVisible() && IsProgramWindow(w) && !ofClosed(w)) return true;
        return false;
    }

    std::vector<Wait> waits_;
    // The windows let close under a wait that ends the program.
    std::vector<QPointer<QWidget>> closedUnderWait_;
};

}  // namespace

WaitingInLoop::WaitingInLoop(CloseDuringWait onClose, const QWidget* box) : onClose_(onClose), box_(box) {
    CloseGuard::Instance().Begin(this, onClose_, box_);
}

WaitingInLoop::~WaitingInLoop() { CloseGuard::Instance().End(this, box_); }

void MarkCloseEndsProgram(QWidget* window) {
    if (window) window->setProperty(kEndsProgramProperty, true);
}

void SetProgramEnd(void (*end)()) { g_endProgram = end ? end : EndProgramNow; }

}  // namespace vexlo::ui
