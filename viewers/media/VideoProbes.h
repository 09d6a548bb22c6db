// The probes of the media views, off the window's thread, on a line of their own
// (viewers/media/WorkLine.h); a view's request waits only while another one runs. Each probe runs
// in a process of its own, which a view that goes (the cursor moved on to the next row) kills at
// once, whatever FFmpeg is doing in it (a file of tens of thousands of tags keeps it busy for
// minutes with no read between the tags): the next video's probe never waits for it. Moving the
// cursor over many videos never lines their probes up, and a probe's result reaches only the view
// that asked for it, and only while it still waits for it.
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
// Takes the request back: dropped if it still waits, its process killed if it runs (a probe in
// this process stops at its next read); its `done` is not called after this returns.
void CancelProbe(const std::shared_ptr<TProbeRequest>& request);

// The probe runs in a process of its own (the program vexlo-probe beside the media module): a
// request taken back kills it, whatever FFmpeg is doing. Only where that process cannot start is
// the file probed in this one. SetProbeProgram names another program (the tests, which link the
// media code themselves); empty: the one beside the module.
void SetProbeProgram(const QString& program);
QString ProbeProgram();
// Probe processes running now.
int ProbeChildren();
// Tests: the probe process's own answer (false: none came, or none could be started).
bool ProbeVideoInChild(const QString& path, TVideoProbe* probe);

// Tests: the probes begun so far, and the function the worker probes with (empty: ProbeVideo).
int ProbesBegun();
int ProbesRunning();
using TProbeFunction = std::function<TVideoProbe(const QString& path, const std::atomic<bool>* cancel)>;
void SetProbeFunctionForTests(TProbeFunction probe);

}  // namespace vexlo::media
