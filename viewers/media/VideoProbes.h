// The probes of the media views (ProbeVideo), off the window's thread, on a line of their own
// (viewers/media/WorkLine.h); a view's request waits only while another one runs. A view that goes
// (the cursor moved on to the next row) takes its request back, or stops its running probe at its
// next read; a probe inside a library that cannot be asked (a file of tens of thousands of tags)
// is left to finish on its own, and the next video's probe does not wait for it. Moving the cursor
// over many videos never lines their probes up, and a probe's result reaches only the view that
// asked for it, and only while it still waits for it.
#pragma once

#include "viewers/media/VideoFilePlayer.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QObject;

namespace vexlo::media {

struct TProbeRequest;

// `done` runs in `receiver`'s thread with the probe of `path`, unless the request is taken back
// (CancelProbe) or `receiver` is deleted first.
std::shared_ptr<TProbeRequest> RequestProbe(const QString& path, QObject* receiver, std::function<void(TVideoProbe)> done);
// Takes the request back: dropped if it still waits, stopped at its next read if it runs; its
// `done` is not called after this returns.
void CancelProbe(const std::shared_ptr<TProbeRequest>& request);

// Tests: the probes begun so far, and the function the worker probes with (empty: ProbeVideo).
int ProbesBegun();
int ProbesRunning();
using TProbeFunction = std::function<TVideoProbe(const QString& path, const std::atomic<bool>* cancel)>;
void SetProbeFunctionForTests(TProbeFunction probe);

}  // namespace vexlo::media
