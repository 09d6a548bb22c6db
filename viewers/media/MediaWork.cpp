#include "viewers/media/MediaWork.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vexlo::media {

struct TMediaWork {
    std::function<std::function<void()>(const std::atomic<bool>&)> work;
    std::atomic<bool> cancel{false};
    // Who gets the result; cleared (under `m`) when the work is taken back, so the worker never
    // posts to a view being deleted.
    std::mutex m;
    QObject* receiver = nullptr;
};

namespace {

class TWorker {
public:
    static TWorker& Instance() {
        static TWorker worker;
        return worker;
    }

    ~TWorker() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
            for (auto& w : waiting_) w->cancel = true;
            waiting_.clear();
            if (running_) running_->cancel = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void Add(std::shared_ptr<TMediaWork> work) {
        {
            std::lock_guard lock(m_);
            if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
            waiting_.push_back(std::move(work));
        }
        wake_.notify_all();
    }

    void Remove(const std::shared_ptr<TMediaWork>& work) {
        std::lock_guard lock(m_);
        std::erase(waiting_, work);
    }

private:
    void Run() {
        for (;;) {
            std::shared_ptr<TMediaWork> work;
            {
                std::unique_lock lock(m_);
                wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
                if (stop_) return;
                work = waiting_.front();
                waiting_.pop_front();
                running_ = work;
            }
            std::function<void()> done;
            if (!work->cancel) done = work->work(work->cancel);
            {
                std::lock_guard hold(work->m);
                if (work->receiver && !work->cancel && done) {
                    // Run in the receiver's thread, and checked there once more: the work may be
                    // taken back between this post and its turn.
                    QMetaObject::invokeMethod(
                        work->receiver,
                        [work, done = std::move(done)] {
                            if (!work->cancel) done();
                        },
                        Qt::QueuedConnection);
                }
            }
            std::lock_guard lock(m_);
            running_.reset();
        }
    }

    std::mutex m_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<TMediaWork>> waiting_;
    std::shared_ptr<TMediaWork> running_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<TMediaWork> RequestMediaWork(QObject* receiver, std::function<std::function<void()>(const std::atomic<bool>& cancel)> work) {
    auto w = std::make_shared<TMediaWork>();
    w->work = std::move(work);
    w->receiver = receiver;
    TWorker::Instance().Add(w);
    return w;
}

void CancelMediaWork(const std::shared_ptr<TMediaWork>& work) {
    if (!work) return;
    {
        std::lock_guard hold(work->m);
        work->receiver = nullptr;
        work->cancel = true;
    }
    TWorker::Instance().Remove(work);
}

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
