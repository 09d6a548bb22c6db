// A video file opened through libavformat with its streams analysed: what the probe reads and
// what our own player (VideoFilePlayer) plays from. The probe's child process
// (viewers/media/probe) is built from this alone, with no Qt.
#pragma once

#include "viewers/media/ScanGuard.h"
#include "viewers/media/VideoProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdint>
#include <string>

namespace vexlo::media {

struct TVideoFormat {
    AVFormatContext* fmt = nullptr;
    TScanGuard guard;  // no read goes on for ever through a stretch without packets
    TVideoFormat() = default;
    TVideoFormat(const TVideoFormat&) = delete;
    TVideoFormat& operator=(const TVideoFormat&) = delete;
    ~TVideoFormat() {
        if (fmt) avformat_close_input(&fmt);
    }
    // Opens what FFmpeg finds by `name` (a descriptor's /proc name, or a stream's address) and
    // analyses its streams.
    bool Open(const std::string& name, const std::atomic<bool>* cancel = nullptr);
};

struct TOpenedVideo {
    TVideoFormat f;
};

AVCodecContext* OpenVideoDecoder(AVFormatContext* fmt, int stream);
// The file's length in ms; `streamLengths` says whether a stream gave one of its own.
std::int64_t VideoLength(const AVFormatContext* fmt, bool* streamLengths);
// ProbeVideo's work on what FFmpeg finds by `name`.
TVideoProbe ProbeVideoName(const std::string& name, const std::atomic<bool>* cancel = nullptr);

}  // namespace vexlo::media
