// What a video's probe tells the media view before anything is shown, and the form the probe's
// child process (viewers/media/probe) hands it over in. No Qt and no FFmpeg here: the child
// includes this too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vexlo::media {

struct TOpenedVideo;

struct TVideoProbe {
    bool playable = false;       // a picture or sound stream whose first frame decodes
    std::int64_t lengthMs = 0;   // the file's length (0 when unknown)
    bool streamLengths = false;  // a stream carries a length of its own (not only the container)
    bool picture = false;        // the file has a picture stream (else it is sound only)
    bool frameRate = false;      // the picture stream gives its average frame rate
    bool cut = false;            // a read stopped in a long stretch without packets (TScanGuard)
    // The file as the probe opened and analysed it, for TVideoFilePlayer::Open (when it played).
    std::shared_ptr<TOpenedVideo> opened;
};

// The one rule for which player a probed video goes to: true for our own (TVideoFilePlayer).
// The system's player takes a video's length from its streams alone and seeks only within it,
// so a file whose length only its container knows goes to ours. So does one whose picture
// stream gives no frame rate (a file cut after a few packets): the system's player divides by
// it and ends the program. So does one where the probe's reads had to stop in a long stretch
// without packets (a download cut off and filled with zeros): the system's player would read
// all of it, on the window's thread, before it shows anything.
inline bool PlaysOnOwnPlayer(const TVideoProbe& probe) {
    return (probe.lengthMs > 0 && !probe.streamLengths) || !probe.frameRate || probe.cut;
}

// The probe's answer on the child's pipe: a 4-byte length (little-endian) and that many bytes,
// always kProbeAnswerSize; the parent reads no more than that.
inline constexpr std::size_t kProbeAnswerSize = 16;
inline constexpr std::size_t kProbeWireSize = 4 + kProbeAnswerSize;
std::array<unsigned char, kProbeWireSize> EncodeProbe(const TVideoProbe& probe);
// False when `bytes` is not one whole answer.
bool DecodeProbe(const unsigned char* bytes, std::size_t size, TVideoProbe* probe);

}  // namespace vexlo::media
