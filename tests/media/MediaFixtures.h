// Small sound and video files made for the media tests by ffmpeg, sox, espeak-ng and by hand.
#pragma once

#include "viewers/media/AudioOutput.h"
#include "viewers/media/MediaView.h"

#include <QPointer>
#include <QTest>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vexlo::test::media {

// This process's video probe processes (viewers/media/probe: the program vexlo-probe, or a stub
// of that name): their ids and the processor time each has used so far (ms).
std::map<int, long> ProbeProcesses();
// Runs ffmpeg quietly with the arguments; true on success.
bool Ffmpeg(const std::vector<std::string>& args);
// A tiny four-channel module: one square-wave sample played on a few rows.
std::string HandMadeMod();
// Puts null sinks in place of the sound card while it lives; `sink` is the one made last.
class NullSinkScope {
public:
    NullSinkScope();
    ~NullSinkScope();
    NullSinkScope(const NullSinkScope&) = delete;
    NullSinkScope& operator=(const NullSinkScope&) = delete;
    vexlo::media::TNullAudioOutput* sink = nullptr;
};
// Waits until a video's probe or a sound's open, which run off the window's thread, has reached
// its view (true), or a minute has passed. (Inline: the DVD test program links no media view.)
inline bool ProbeEnded(const vexlo::media::TMediaView* view) {
    const QPointer<const vexlo::media::TMediaView> watched(view);
    return watched && QTest::qWaitFor([&] { return !watched || (!watched->Probing() && !watched->OpeningSound()); }, 60000) && watched;
}
inline bool ProbeEnded(const vexlo::media::TMediaView& view) { return ProbeEnded(&view); }
// Waits until a disc's tables, checked off the window's thread, have reached its view (true), or
// a minute has passed.
inline bool DvdChecked(const vexlo::media::TMediaView& view) {
    return QTest::qWaitFor([&] { return !view.CheckingDvd(); }, 60000);
}
// Little-endian readers.
std::uint32_t Le32(const std::string& s, std::size_t at);
std::uint16_t Le16(const std::string& s, std::size_t at);

}  // namespace vexlo::test::media
