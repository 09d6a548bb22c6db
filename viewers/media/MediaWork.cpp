#include "viewers/media/MediaWork.h"

#include "viewers/media/WorkLine.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <mutex>

namespace vexlo::media {

struct TMediaWork {
    std::function<std::function<void()>(const std::atomic<bool>&)> work;
    // Held by the line while it waits or runs (and by its result on the way to the receiver): the
    // job holds the work, not the other way round, so a worker left on it keeps what it reads.
    std::weak_ptr<TLineJob> job;
    // Who gets the result; cleared (under `m`) when the work is taken back, so the worker never
    // posts to a view being deleted.
    std::mutex m;
    QObject* receiver = nullptr;
};

namespace {

TWorkLine& Line() {
    static auto* line = new TWorkLine;  // never destroyed: see TWorkLine
    return *line;
}

}  // namespace

std::shared_ptr<TMediaWork> RequestMediaWork(QObject* receiver, std::function<std::function<void()>(const std::atomic<bool>& cancel)> work) {
    auto w = std::make_shared<TMediaWork>();
    w->work = std::move(work);
    w->receiver = receiver;
    auto line = std::make_shared<TLineJob>();
    w->job = line;
    line->run = [w, job = std::weak_ptr<TLineJob>(line)] {
        const auto self = job.lock();
        if (!self) return;
        std::function<void()> done = w->work(self->cancel);
        std::lock_guard hold(w->m);
        if (w->receiver && !self->cancel && done) {
            // Run in the receiver's thread, and checked there once more: the work may be taken
            // back between this post and its turn.
            QMetaObject::invokeMethod(
                w->receiver,
                [self, done = std::move(done)] {
                    if (!self->cancel) done();
                },
                Qt::QueuedConnection);
        }
    };
    Line().Add(std::move(line));
    return w;
}

void CancelMediaWork(const std::shared_ptr<TMediaWork>& work) {
    if (!work) return;
    const std::shared_ptr<TLineJob> job = work->job.lock();
    {
        std::lock_guard hold(work->m);
        work->receiver = nullptr;
        if (job) job->cancel = true;
    }
    if (job) Line().TakeBack(job);
}

int MediaWorkRunning() { return Line().Running(); }

TEscapeStopsWait::TEscapeStopsWait(QObject* parent, std::function<void()> cancelled) : QObject(parent), cancelled_(std::move(cancelled)) {
    QCoreApplication::instance()->installEventFilter(this);
}

TEscapeStopsWait::~TEscapeStopsWait() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool TEscapeStopsWait::eventFilter(QObject*, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    // A view whose window is no longer on show (a player window closed) leaves Esc to the
    // windows that are.
    if (auto* view = qobject_cast<QWidget*>(parent()); view && !view->window()->isVisible()) return false;
    if (type == QEvent::ShortcutOverride) {
        // Taken as a key, not as the shortcut of a window (the player window's Esc closes it).
        event->accept();
        return true;
    }
    // Acted on once the key's handling is over: this object goes with the wait.
    QTimer::singleShot(0, parent(), [cancel = cancelled_] { cancel(); });
    QCoreApplication::instance()->removeEventFilter(this);
    return true;
}

}  // namespace vexlo::media
