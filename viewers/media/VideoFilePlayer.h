// Video files as the media view plays them. ProbeVideo tells, before anything is shown, whether a
// file holds a picture or sound stream that decodes at all and how long it is. TVideoFilePlayer
// plays a file through the FFmpeg libraries itself (pictures into the video window's sink, paced
// by a clock; sound to the audio output): for the files whose length only their container knows
// (Matroska, WebM), which the system's player neither measures nor seeks in.
#pragma once

#include "viewers/media/VideoProbe.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>

class QVideoSink;

namespace vexlo::media {

// May run on any thread; `cancel` set gives the work up at its next read.
TVideoProbe ProbeVideo(const QString& path, const std::atomic<bool>* cancel = nullptr);

class TVideoFilePlayer : public QObject {
    Q_OBJECT
public:
    explicit TVideoFilePlayer(QVideoSink* sink, QObject* parent = nullptr);
    ~TVideoFilePlayer() override;

    // Opens the file (or takes it as its probe opened it) and shows its first picture; false when
    // nothing in it decodes.
    bool Open(const QString& path, std::shared_ptr<TOpenedVideo> probed = nullptr);
    void Play();
    void Pause();
    // Back to the start, paused.
    void Stop();
    bool Playing() const { return playing_; }
    std::int64_t Length() const { return length_; }     // ms
    std::int64_t Position() const;                       // ms
    void SetPosition(std::int64_t ms);
    QSize VideoSize() const { return videoSize_; }
    // Bytes of sound decoded so far (48 kHz, stereo, 16-bit).
    std::int64_t SoundBytes() const;

    // One step of playback: what the timer does every 10 ms.
    void Step();

signals:
    void EndReached();

private:
    struct Impl;
    bool ReadPacket();
    void DecodeVideo();
    void DecodeAudio();
    bool NeedMore(std::int64_t now) const;
    void Seek(std::int64_t ms);

    std::unique_ptr<Impl> d_;
    QVideoSink* sink_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::int64_t clockBase_ = 0;   // the position when the clock started (or stopped)
    std::int64_t length_ = 0;
    std::int64_t skipBefore_ = 0;  // after a seek: frames before this are decoded but not kept
    QSize videoSize_;
    bool playing_ = false;
    bool ended_ = false;
    bool showNext_ = false;        // after a seek: show the next picture at once
};

}  // namespace vexlo::media
