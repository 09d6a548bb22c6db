// Reads of a media file that the media view waits for (a disc's tables before it plays, a sound's
// tags and figures for its properties, the opening of a sound to play), off the window's thread, on
// a line of their own (viewers/media/WorkLine.h). A read taken back (the view moved on, was closed,
// or Esc was pressed) is dropped if it still waits, or told to stop through its `cancel` flag, which
// every read checks between its steps; one inside a library that cannot be asked is left to finish
// on its own, and the next read does not wait for it. Its result reaches the view that asked only
// while that view still waits for it. The program's end waits for none of them.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace vexlo::media {

struct TMediaWork;

// Runs `work` on the worker; the function it returns runs in `receiver`'s thread afterwards,
// unless the work is taken back (CancelMediaWork) or `receiver` is deleted first.
std::shared_ptr<TMediaWork> RequestMediaWork(QObject* receiver, std::function<std::function<void()>(const std::atomic<bool>& cancel)> work);
// Takes the work back: dropped if it still waits, told to stop if it runs; what it returns is not
// run after this returns.
void CancelMediaWork(const std::shared_ptr<TMediaWork>& work);
// Tests: the works running now (those left to finish on their own among them).
int MediaWorkRunning();

// While a view waits for its work: Esc, wherever the keys are, takes the work back (`cancelled`
// then runs) instead of going on to the window.
class TEscapeStopsWait : public QObject {
public:
    TEscapeStopsWait(QObject* parent, std::function<void()> cancelled);
    ~TEscapeStopsWait() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> cancelled_;
};

}  // namespace vexlo::media
