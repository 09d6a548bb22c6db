// The sound player of the quick view and the media bar: one sound at a time (streams, WMA, tracker
// modules, http/ftp streams), position and length in milliseconds, live wave and spectrum data for
// the player display, a ten-band equaliser, and a decode mode that writes the sound into a PCM WAV
// file instead of playing it.
#pragma once

#include "viewers/media/AudioOutput.h"
#include "viewers/media/Equalizer.h"
#include "viewers/media/MediaDecoder.h"

#include <QObject>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace vexlo::media {

enum : int { kStatusStopped = 1001, kStatusPlaying = 1002, kStatusPaused = 1003, kStatusDecoded = 1004 };

using TWaveData = std::array<std::uint32_t, 2049>;
using TFftData = std::array<float, 513>;

class TAudioEngine : public QObject, private IAudioSource {
    Q_OBJECT
public:
    explicit TAudioEngine(QObject* parent = nullptr);
    ~TAudioEngine() override;

    void Play(const QString& name);
    // The open of Play, on any thread (a file's open may read for seconds: FFmpeg builds its table
    // of tags as it parses them): the decoder that plays `name`, null when it is no sound. `cancel`
    // stops the open's reads once it is set.
    static std::unique_ptr<TMediaDecoder> OpenSound(const QString& name, const std::atomic<bool>* cancel = nullptr);
    // Plays what OpenSound opened for `name`; nothing plays when `opened` is null.
    void PlayOpened(const QString& name, std::unique_ptr<TMediaDecoder> opened);
    bool PlayUrl(const QString& url);
    void Pause();
    void Resume();
    void Stop();
    bool Ready() const { return true; }
    std::int64_t GetPosition() const;
    std::int64_t GetLength() const;
    QString GetFileName() const { return FileName; }
    int GetPanning() const { return panning_; }
    void GetWaveData(TWaveData& buffer) const;
    static QString GetFileFilter();
    void GetFFTData(TFftData& buffer) const;
    // Length of a file without playing it; -1 when it cannot be opened.
    static std::int64_t GetDuration(const QString& name);
    void SetPosition(std::int64_t ms);
    void SetVolume(int value);
    void SetGlobalVolumes(int value) { SetVolume(value); }
    void SetPanning(int value) { panning_ = value; }
    int GetStatus() const { return Status; }

    void SetDecodeTarget(bool enable, const QString& fileName);
    void SetBufferLength(int ms);
    void SetupEqualizer();
    void SetEqualizerGains(const std::array<int, 10>& gains);
    // Writes the open channel's sound to a WAV file; false (and LastError) when it failed; a
    // partial file is deleted then.
    bool WriteWav(const QString& target);

    bool IsOpen() const { return channel_; }
    bool IsModule() const { return kind_ == TMediaDecoder::Kind::Module; }
    std::int64_t LengthBytes() const { return LengthBytes_; }
    const std::array<int, 10>& EqGains() const { return EqGains_; }
    const TEqualizer& Equalizer() const { return eq_; }
    IAudioOutput* Output() const { return output_.get(); }
    int Rate() const { return rate_; }
    int Channels() const { return channels_; }
    int Bits() const { return bits_; }
    // The text of the last failure of WriteWav (empty when none).
    QString LastError() const { return lastError_; }
    int BufferLength() const { return bufferMs_; }

    static const std::array<int, 10> EqCentres;

    // Limit of a WAV file's data (the header's 32-bit size fields); tests lower it.
    static std::int64_t MaxWavData;

signals:
    // The sound reached its end during playback (it starts again from the beginning).
    void EndReached();

private:
    struct Feed;
    std::int64_t Render(std::uint8_t* out, std::int64_t bytes) override;
    void Remember(const std::uint8_t* data, std::int64_t bytes);
    // Lets the sound that plays go: its output stops, its decoding thread ends by itself.
    void Close();
    int BlockAlign() const { return std::max(1, channels_ * bits_ / 8); }
    double BytesToSeconds(std::int64_t bytes) const;
    std::int64_t SecondsToBytes(double seconds) const;

    // The sound written to a WAV file in the decode mode (on the caller's thread).
    TMediaDecoder decoder_;
    // The sound played: decoded ahead on a thread of its own.
    std::shared_ptr<Feed> feed_;
    bool waitForSound_ = false;   // the output takes sound only when asked, and may wait for it
    TMediaDecoder::Kind kind_ = TMediaDecoder::Kind::None;
    int rate_ = 0, channels_ = 0, bits_ = 16;
    std::unique_ptr<IAudioOutput> output_;
    TEqualizer eq_;
    bool channel_ = false;
    int Status = kStatusStopped;
    std::int64_t LengthBytes_ = 0;
    std::array<int, 10> EqGains_{};
    QString FileName;
    bool DecodeMode = false;
    QString DecodeTarget;
    int Volume = 100;
    int panning_ = 0;
    int bufferMs_ = 500;
    std::int64_t heard_ = 0;   // bytes taken by the output since the last open or seek, as a position
    std::vector<std::int16_t> recent_;   // the last 512 frames played, as 16-bit stereo
    QString lastError_;
    bool endSignalled_ = false;
};

}  // namespace vexlo::media
