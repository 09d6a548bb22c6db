// Sound decoding for the audio engine: files and internet streams through the FFmpeg libraries,
// tracker modules through libopenmpt. The decoder hands out interleaved PCM in the source's rate:
// mono stays mono, everything else is mixed down to stereo; 8-bit unsigned sources stay 8-bit,
// every other sample format becomes signed 16-bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace vexlo::platform {
class ListedFile;
}

namespace vexlo::media {
// The name the media readers (FFmpeg, TagLib, libopenmpt) are given for a local file: the file is
// opened into `file` as it is now, a regular file only (a pipe or device in its place would hold
// them in open() or read() for ever), and they open it by its descriptor's name while `file`
// stays open. Empty when it cannot be opened (`file` says why). A URL ("scheme://") is given as it is.
std::string OpenedMediaName(const std::string& name, platform::ListedFile& file);

// The highest sample rate a sound may have (eight times the highest studio rate); files that
// claim more are not played.
inline constexpr int kMaxSampleRate = 768000;

class TMediaDecoder {
public:
    enum class Kind { None, Stream, Module };

    TMediaDecoder();
    ~TMediaDecoder();
    TMediaDecoder(const TMediaDecoder&) = delete;
    TMediaDecoder& operator=(const TMediaDecoder&) = delete;

    // Opens a file (or an http/ftp URL) as a stream; false when it is no sound the libraries know.
    // `cancel`, when given, stops the open's reads once it is set (on another thread).
    bool OpenStream(const std::string& nameOrUrl, const std::atomic<bool>* cancel = nullptr);
    // Opens a tracker module (rendered at 44100 Hz, stereo, 16-bit).
    bool OpenModule(const std::string& name);
    void Close();
    // From now on the reads stop (as at the end of the sound) once `cancel` is set.
    void SetCancel(const std::atomic<bool>* cancel);
    // Takes over what `other` has open (opened on another thread), and gives it this one's.
    void Swap(TMediaDecoder& other);

    Kind GetKind() const { return kind_; }
    int Rate() const { return rate_; }
    int Channels() const { return channels_; }
    int Bits() const { return bits_; }
    int BlockAlign() const { return channels_ * bits_ / 8; }
    // Length in bytes of output, from the container's duration (0 for a live stream).
    std::int64_t LengthBytes() const { return lengthBytes_; }
    // Bytes handed out since the start (or the last seek target).
    std::int64_t PositionBytes() const { return position_; }

    // Fills up to `size` bytes (whole frames); 0 at the end, -1 on an error.
    std::int64_t Read(std::uint8_t* out, std::int64_t size);
    // Seeks to a byte position (whole frames); false when the source cannot seek.
    bool Seek(std::int64_t bytes);

    double BytesToSeconds(std::int64_t bytes) const;
    std::int64_t SecondsToBytes(double seconds) const;

private:
    struct Ffmpeg;
    struct Module;
    bool Refill();
    Kind kind_ = Kind::None;
    int rate_ = 0;
    int channels_ = 0;
    int bits_ = 16;
    std::int64_t lengthBytes_ = 0;
    std::int64_t position_ = 0;
    std::unique_ptr<Ffmpeg> ff_;
    std::unique_ptr<Module> mod_;
    std::string pending_;   // decoded bytes not handed out yet
    std::size_t pendingAt_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

// True when the name's lower-cased extension is one of the tracker module kinds.
bool IsModuleName(const std::string& name);

}  // namespace vexlo::media
