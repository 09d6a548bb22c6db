#include "viewers/media/AudioEngine.h"

#include "viewers/media/Fft.h"

#include "platform/SystemErrors.h"
#include "platform/WorkFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace vexlo::media {

const std::array<int, 10> TAudioEngine::EqCentres = {80, 170, 310, 600, 1000, 3000, 6000, 10000, 12000, 14000};
std::int64_t TAudioEngine::MaxWavData = 0xFFFFFFFFLL - 36;

namespace {

constexpr int kRecentFrames = 512;

std::string LocalName(const QString& name) { return QFile::encodeName(name).toStdString(); }

bool IsUrl(const QString& name) {
    const QString up = name.left(7).toUpper();
    return up.startsWith(QLatin1String("HTTP://")) || up.startsWith(QLatin1String("FTP://")) ||
           name.left(8).toUpper().startsWith(QLatin1String("HTTPS://"));
}

void PutLe32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}
void PutLe16(char* p, std::uint16_t v) {
    p[0] = char(v & 0xFF);
    p[1] = char(v >> 8);
}

}  // namespace

TAudioEngine::TAudioEngine(QObject* parent) : QObject(parent), recent_(kRecentFrames * 2, 0) { SetBufferLength(500); }

TAudioEngine::~TAudioEngine() { Close(); }

void TAudioEngine::SetBufferLength(int ms) { bufferMs_ = std::clamp(ms, 150, 2000); }

QString TAudioEngine::GetFileFilter() {
    return QStringLiteral(
        "mp1/mp2/mp3/wav/ogg/mod/s3m/it/umx/mo3/mtm/xm|*.mp1;*.mp2;*.mp3;*.wav;*.ogg;*.mod;*.s3m;*.it;*.umx;*.mo3;*.mtm;*.xm|"
        "Streams (mp1/mp2/mp3/wav/ogg)|*.mp1;*.mp2;*.mp3;*.wav;*.ogg|"
        "Trackers (mod/s3m/it/umx/mo3/mtm/xm)|*.mod;*.s3m;*.it;*.umx;*.mo3;*.mtm;*.xm");
}

std::unique_ptr<TMediaDecoder> TAudioEngine::OpenSound(const QString& name, const std::atomic<bool>* cancel) {
    auto decoder = std::make_unique<TMediaDecoder>();
    // A stream's address (a playlist's entry) goes to FFmpeg as it is; its reads on the network
    // ask `cancel` too.
    if (name.contains(QLatin1String("://"))) {
        if (decoder->OpenStream(name.toStdString(), cancel)) return decoder;
        return nullptr;
    }
    const std::string local = LocalName(name);
    // Tracker modules go to the module player first: the stream libraries also claim some of them.
    if (IsModuleName(local) && decoder->OpenModule(local)) return decoder;
    if (cancel && cancel->load()) return nullptr;
    if (decoder->OpenStream(local, cancel)) return decoder;
    if (cancel && cancel->load()) return nullptr;
    if (decoder->OpenModule(local)) return decoder;
    return nullptr;
}

// The sound being played, decoded ahead of its output on a thread of its own. The output takes
// what is decoded by then and never waits on the decoder, whose read may search megabytes of a
// damaged file for its next frame: the thread that drives the output (the window's) goes on
// answering. The decoding thread holds the feed with the engine; a feed let go of ends after the
// read under way (which its end also cuts short), with nobody waiting for it.
struct TAudioEngine::Feed {
    struct Taken {
        std::int64_t bytes = 0;
        std::int64_t endAt = -1;  // where in the block the sound reached its end (-1: it did not)
        bool last = false;        // that end is the last: the sound does not start again
    };

    Feed(std::unique_ptr<TMediaDecoder> d, bool loops) : decoder(std::move(d)), loop(loops) {
        const std::int64_t second = std::int64_t(decoder->Rate()) * decoder->BlockAlign();
        room = std::max<std::int64_t>(second / 2, 64 << 10);
        decoder->SetCancel(&quit);
    }

    // The thread's work: decodes while there is room, seeks when asked, ends when let go of.
    static void Run(std::shared_ptr<Feed> f) {
        std::vector<std::uint8_t> block(16384);
        const std::int64_t size = std::int64_t(block.size()) - std::int64_t(block.size()) % f->decoder->BlockAlign();
        bool wrapped = false;   // the sound started again and gave nothing since
        for (;;) {
            std::int64_t seek = -1;
            std::uint64_t generation = 0;
            {
                std::unique_lock lock(f->m);
                f->wanted.wait(lock, [&] { return f->quit || f->seekTo >= 0 || (!f->done && f->Ready() < f->room); });
                if (f->quit) return;
                seek = std::exchange(f->seekTo, -1);
                generation = f->generation;
            }
            if (seek >= 0) {
                f->decoder->Seek(seek);
                wrapped = false;
            }
            std::int64_t n = f->decoder->Read(block.data(), size);
            bool end = false, last = false;
            if (n <= 0) {
                // The end (or a broken stream): a file starts again from the beginning, unless
                // it gave nothing since it last did.
                end = true;
                last = n < 0 || !f->loop || wrapped || !f->decoder->Seek(0);
                wrapped = !last;
                n = 0;
            } else {
                wrapped = false;
            }
            std::lock_guard lock(f->m);
            if (generation != f->generation || f->quit) continue;   // a seek came meanwhile
            f->ready.append(reinterpret_cast<const char*>(block.data()), std::size_t(n));
            f->produced += n;
            if (end) f->ends.push_back({f->produced, last});
            if (last) f->done = true;
            f->filled.notify_all();
        }
    }

    // Decoded and not taken yet (under the lock).
    std::int64_t Ready() const { return std::int64_t(ready.size() - readAt); }

    // Up to `bytes` of what is decoded; with `wait`, waits until that much is (or the sound ends).
    Taken Take(std::uint8_t* out, std::int64_t bytes, bool wait) {
        std::unique_lock lock(m);
        if (wait) filled.wait(lock, [&] { return done || Ready() >= std::min(bytes, room); });
        Taken t;
        std::int64_t take = std::min(bytes, Ready());
        // One end per block: the block stops at a second one (or at the last).
        while (!ends.empty() && ends.front().at <= consumed + take) {
            const End e = ends.front();
            if (t.endAt >= 0) {
                take = e.at - consumed;
                break;
            }
            ends.pop_front();
            t.endAt = e.at - consumed;
            t.last = e.last;
            if (e.last) {
                take = t.endAt;
                break;
            }
        }
        std::memcpy(out, ready.data() + readAt, std::size_t(take));
        readAt += std::size_t(take);
        consumed += take;
        if (readAt > (1u << 20) && readAt * 2 > ready.size()) {
            ready.erase(0, readAt);
            readAt = 0;
        }
        t.bytes = take;
        wanted.notify_one();
        return t;
    }

    // What is decoded is dropped; the thread goes on from `bytes`.
    void Seek(std::int64_t bytes) {
        std::lock_guard lock(m);
        ready.clear();
        readAt = 0;
        ends.clear();
        produced = consumed = 0;
        done = false;
        seekTo = bytes;
        ++generation;
        wanted.notify_one();
    }

    void Quit() {
        std::lock_guard lock(m);
        quit = true;
        wanted.notify_one();
        filled.notify_all();
    }

    struct End {
        std::int64_t at;   // in bytes produced
        bool last;
    };
    std::mutex m;
    std::condition_variable wanted;   // the thread waits for room, a seek or its end
    std::condition_variable filled;   // a waiting taker waits for sound
    std::atomic<bool> quit{false};
    std::unique_ptr<TMediaDecoder> decoder;   // the thread's alone
    const bool loop;
    std::int64_t room = 0;
    std::string ready;
    std::size_t readAt = 0;
    std::int64_t produced = 0, consumed = 0;
    std::deque<End> ends;
    bool done = false;
    std::int64_t seekTo = -1;
    std::uint64_t generation = 0;
};

double TAudioEngine::BytesToSeconds(std::int64_t bytes) const {
    if (rate_ <= 0) return 0;
    return double(bytes / BlockAlign()) / rate_;
}

std::int64_t TAudioEngine::SecondsToBytes(double seconds) const {
    if (rate_ <= 0 || seconds <= 0) return 0;
    return static_cast<std::int64_t>(seconds * rate_) * BlockAlign();
}

void TAudioEngine::Close() {
    if (output_) output_->Stop();
    output_.reset();
    if (feed_) feed_->Quit();
    feed_.reset();
    decoder_.Close();
    channel_ = false;
    kind_ = TMediaDecoder::Kind::None;
    rate_ = channels_ = 0;
    bits_ = 16;
}

void TAudioEngine::Play(const QString& name) {
    if (IsUrl(name)) {
        Volume = 100;
        FileName = name;
        PlayUrl(name);
        return;
    }
    PlayOpened(name, OpenSound(name));
}

void TAudioEngine::PlayOpened(const QString& name, std::unique_ptr<TMediaDecoder> opened) {
    Volume = 100;
    FileName = name;
    Close();
    if (!opened) return;
    kind_ = opened->GetKind();
    rate_ = opened->Rate();
    channels_ = opened->Channels();
    bits_ = opened->Bits();
    LengthBytes_ = opened->LengthBytes();
    channel_ = true;
    heard_ = 0;
    endSignalled_ = false;
    std::fill(recent_.begin(), recent_.end(), 0);
    Status = kStatusPlaying;
    if (!DecodeMode) {
        SetupEqualizer();
        SetEqualizerGains(EqGains_);
        std::array<int, 10> two;
        two.fill(2);
        SetEqualizerGains(two);
        feed_ = std::make_shared<Feed>(std::move(opened), LengthBytes_ > 0);
        std::thread(&Feed::Run, feed_).detach();
        output_ = MakeAudioOutput();
        waitForSound_ = output_->WaitsForSound();
        output_->SetVolume(Volume / 100.0);
        output_->Start(rate_, channels_, bits_, this);
    } else {
        decoder_.Swap(*opened);
        opened.reset();
        WriteWav(DecodeTarget);
        LengthBytes_ = std::max(LengthBytes_, decoder_.LengthBytes());
    }
    Status = kStatusPlaying;
}

bool TAudioEngine::PlayUrl(const QString& url) {
    FileName = url;
    auto opened = std::make_unique<TMediaDecoder>();
    if (!opened->OpenStream(url.toStdString())) opened.reset();
    const QString name = FileName;
    PlayOpened(name, std::move(opened));
    Status = kStatusPlaying;
    return channel_ && output_;
}

void TAudioEngine::Pause() {
    if (output_) output_->Pause();
    Status = kStatusPaused;
}

void TAudioEngine::Resume() {
    if (output_) output_->Resume();
    Status = kStatusPlaying;
}

void TAudioEngine::Stop() {
    if (output_) output_->Pause();
    Status = kStatusStopped;
}

std::int64_t TAudioEngine::GetPosition() const {
    if (Status == kStatusStopped || Status == kStatusDecoded || !channel_) return 0;
    const std::int64_t queued = output_ ? output_->QueuedBytes() : 0;
    const std::int64_t ms = std::int64_t(BytesToSeconds(std::max<std::int64_t>(0, heard_ - queued)) * 1000);
    return std::max<std::int64_t>(0, ms);
}

std::int64_t TAudioEngine::GetLength() const {
    if (!channel_) return 0;
    return std::max<std::int64_t>(0, std::int64_t(BytesToSeconds(LengthBytes_) * 1000));
}

void TAudioEngine::SetPosition(std::int64_t ms) {
    if (DecodeMode || !channel_ || !feed_) return;
    const std::int64_t bytes = SecondsToBytes(std::max<std::int64_t>(ms, 0) / 1000.0);
    feed_->Seek(bytes);
    heard_ = bytes;
    endSignalled_ = false;
    eq_.Reset();
}

void TAudioEngine::SetVolume(int value) {
    Volume = std::clamp(value, 0, 100);
    if (output_) output_->SetVolume(Volume / 100.0);
}

void TAudioEngine::SetDecodeTarget(bool enable, const QString& fileName) {
    DecodeMode = enable;
    DecodeTarget = fileName;
}

void TAudioEngine::SetupEqualizer() { eq_.Setup(rate_, EqCentres, 3.0); }

void TAudioEngine::SetEqualizerGains(const std::array<int, 10>& gains) {
    EqGains_ = gains;
    for (int i = 0; i < 10; ++i) eq_.SetGain(i, gains[i]);
}

std::int64_t TAudioEngine::Render(std::uint8_t* out, std::int64_t bytes) {
    if (!channel_ || !feed_ || Status != kStatusPlaying) return 0;
    bytes -= bytes % BlockAlign();
    const Feed::Taken taken = feed_->Take(out, bytes, waitForSound_);
    std::int64_t done = taken.bytes;
    std::int64_t wrapAt = -1;   // where in this block the sound started again
    if (taken.endAt >= 0) {
        if (!endSignalled_) QMetaObject::invokeMethod(this, &TAudioEngine::EndReached, Qt::QueuedConnection);
        endSignalled_ = taken.last;
        if (!taken.last) wrapAt = taken.endAt;
    }
    const int channels = channels_;
    const std::int64_t frames = done / BlockAlign();
    if (bits_ == 8)
        eq_.Process(out, frames, channels);
    else
        eq_.Process(reinterpret_cast<std::int16_t*>(out), frames, channels);
    if (panning_ != 0 && channels == 2 && bits_ == 16) {
        auto* s = reinterpret_cast<std::int16_t*>(out);
        const double l = panning_ > 0 ? 1 - panning_ / 100.0 : 1, r = panning_ < 0 ? 1 + panning_ / 100.0 : 1;
        for (std::int64_t i = 0; i < frames; ++i) {
            s[2 * i] = std::int16_t(s[2 * i] * l);
            s[2 * i + 1] = std::int16_t(s[2 * i + 1] * r);
        }
    }
    Remember(out, done);
    heard_ = wrapAt >= 0 ? done - wrapAt : heard_ + done;
    // An output with a clock of its own that finds nothing decoded yet plays silence meanwhile
    // (not counted as heard), so it keeps its pace instead of taking the gap for the end.
    if (!waitForSound_ && done < bytes && !taken.last) {
        std::memset(out + done, bits_ == 8 ? 0x80 : 0, std::size_t(bytes - done));
        done = bytes;
    }
    return done;
}

void TAudioEngine::Remember(const std::uint8_t* data, std::int64_t bytes) {
    const int channels = channels_;
    const int bits = bits_;
    const std::int64_t frames = bytes / BlockAlign();
    const std::int64_t first = std::max<std::int64_t>(0, frames - kRecentFrames);
    const std::int64_t count = frames - first;
    // Shift what stays, then append the newest frames as 16-bit stereo.
    std::memmove(recent_.data(), recent_.data() + 2 * count, sizeof(std::int16_t) * 2 * (kRecentFrames - count));
    std::int16_t* dst = recent_.data() + 2 * (kRecentFrames - count);
    for (std::int64_t f = first; f < frames; ++f) {
        std::int16_t l, r;
        if (bits == 8) {
            l = std::int16_t((int(data[f * channels]) - 128) * 256);
            r = channels == 2 ? std::int16_t((int(data[f * channels + 1]) - 128) * 256) : l;
        } else {
            const auto* s = reinterpret_cast<const std::int16_t*>(data);
            l = s[f * channels];
            r = channels == 2 ? s[f * channels + 1] : l;
        }
        *dst++ = l;
        *dst++ = r;
    }
}

void TAudioEngine::GetWaveData(TWaveData& buffer) const {
    buffer.fill(0);
    const bool active = output_ && Status == kStatusPlaying && !DecodeMode && channel_;
    if (!active) return;
    for (int f = 0; f < kRecentFrames; ++f)
        buffer[f] = std::uint32_t(std::uint16_t(recent_[2 * f])) | (std::uint32_t(std::uint16_t(recent_[2 * f + 1])) << 16);
}

void TAudioEngine::GetFFTData(TFftData& buffer) const {
    buffer.fill(0);
    const bool active = output_ && Status == kStatusPlaying && !DecodeMode && channel_;
    if (!active) return;
    std::vector<double> mono(kRecentFrames);
    for (int f = 0; f < kRecentFrames; ++f) mono[f] = (recent_[2 * f] + recent_[2 * f + 1]) / 65536.0;
    const std::vector<float> mags = SpectrumMagnitudes(mono);
    std::copy(mags.begin(), mags.end(), buffer.begin());
}

std::int64_t TAudioEngine::GetDuration(const QString& name) {
    TMediaDecoder d;
    const std::string local = LocalName(name);
    if (!d.OpenStream(local) && !d.OpenModule(local)) return -1;
    return std::max<std::int64_t>(0, std::int64_t(d.BytesToSeconds(d.LengthBytes()) * 1000));
}

bool TAudioEngine::WriteWav(const QString& target) {
    lastError_.clear();
    const int channels = channels_;
    const int bits = bits_;
    const int rate = rate_;
    const int align = channels * bits / 8;
    // Written aside and put in the target's place only when whole: a failure leaves the target as
    // it was, and removes nothing but the work file.
    platform::TWholeFileWriter work;
    QFile file;
    auto fail = [&](const QString& why) {
        file.close();
        work.Discard();
        lastError_ = why;
        Stop();
        Status = kStatusDecoded;
        return false;
    };
    if (const int error = work.Open(QFile::encodeName(target).toStdString(), 0666))
        return fail(QStringLiteral("Не удалось создать файл %1 (%2).").arg(target, QString::fromStdString(platform::SystemErrorText(error))));
    if (!file.open(work.Fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return fail(QStringLiteral("Не удалось создать файл %1 (%2).").arg(target, file.errorString()));
    char header[44] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);
    PutLe16(header + 22, std::uint16_t(channels));
    PutLe32(header + 24, std::uint32_t(rate));
    PutLe32(header + 28, std::uint32_t(align * rate));
    PutLe16(header + 32, std::uint16_t(align));
    PutLe16(header + 34, std::uint16_t(bits));
    std::memcpy(header + 36, "data", 4);
    if (file.write(header, 44) != 44) return fail(QStringLiteral("Ошибка записи файла %1 (%2).").arg(target, file.errorString()));

    std::vector<std::uint8_t> block(10240);
    std::int64_t data = 0;
    while (channel_) {
        const std::int64_t n = decoder_.Read(block.data(), std::int64_t(block.size()));
        if (n < 0) return fail(QStringLiteral("Ошибка декодирования файла %1.").arg(FileName));
        if (n == 0) break;   // the end: a read that gives nothing ends the loop
        if (data + n > MaxWavData)
            return fail(QStringLiteral("Звук длиннее, чем вмещает файл WAV (4 ГБ): файл %1 не записан.").arg(target));
        if (file.write(reinterpret_cast<const char*>(block.data()), n) != n)
            return fail(QStringLiteral("Ошибка записи файла %1 (%2).").arg(target, file.errorString()));
        data += n;
        QCoreApplication::processEvents();
        if (Status == kStatusStopped) break;
    }
    Stop();
    PutLe32(header, std::uint32_t(data + 36));
    if (!file.seek(4) || file.write(header, 4) != 4) return fail(QStringLiteral("Ошибка записи файла %1.").arg(target));
    PutLe32(header, std::uint32_t(data));
    if (!file.seek(40) || file.write(header, 4) != 4 || !file.flush())
        return fail(QStringLiteral("Ошибка записи файла %1.").arg(target));
    file.close();
    int error = ::fsync(work.Fd()) == 0 ? 0 : errno;
    if (!error) error = work.Place(true);
    if (!error) error = work.Close();
    if (error)
        return fail(QStringLiteral("Ошибка записи файла %1 (%2).").arg(target, QString::fromStdString(platform::SystemErrorText(error))));
    Status = kStatusDecoded;
    return true;
}

}  // namespace vexlo::media
