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
#include <cstring>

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

TAudioEngine::~TAudioEngine() {
    if (output_) output_->Stop();
}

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
    if (output_) output_->Stop();
    output_.reset();
    channel_ = false;
    decoder_.Close();
    if (!opened) return;
    decoder_.Swap(*opened);
    opened.reset();
    channel_ = true;
    heard_ = 0;
    endSignalled_ = false;
    std::fill(recent_.begin(), recent_.end(), 0);
    LengthBytes_ = decoder_.LengthBytes();
    Status = kStatusPlaying;
    if (!DecodeMode) {
        SetupEqualizer();
        SetEqualizerGains(EqGains_);
        std::array<int, 10> two;
        two.fill(2);
        SetEqualizerGains(two);
        output_ = MakeAudioOutput();
        output_->SetVolume(Volume / 100.0);
        output_->Start(decoder_.Rate(), decoder_.Channels(), decoder_.Bits(), this);
    } else {
        WriteWav(DecodeTarget);
    }
    LengthBytes_ = std::max(LengthBytes_, decoder_.LengthBytes());
    Status = kStatusPlaying;
}

bool TAudioEngine::PlayUrl(const QString& url) {
    FileName = url;
    if (output_) output_->Stop();
    output_.reset();
    decoder_.Close();
    channel_ = decoder_.OpenStream(url.toStdString());
    bool ok = false;
    if (channel_) {
        heard_ = 0;
        endSignalled_ = false;
        output_ = MakeAudioOutput();
        ok = output_->Start(decoder_.Rate(), decoder_.Channels(), decoder_.Bits(), this);
    }
    LengthBytes_ = decoder_.LengthBytes();
    Status = kStatusPlaying;
    return ok;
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
    const std::int64_t ms = std::int64_t(decoder_.BytesToSeconds(std::max<std::int64_t>(0, heard_ - queued)) * 1000);
    return std::max<std::int64_t>(0, ms);
}

std::int64_t TAudioEngine::GetLength() const {
    if (!channel_) return 0;
    return std::max<std::int64_t>(0, std::int64_t(decoder_.BytesToSeconds(LengthBytes_) * 1000));
}

void TAudioEngine::SetPosition(std::int64_t ms) {
    if (DecodeMode || !channel_) return;
    const std::int64_t bytes = decoder_.SecondsToBytes(std::max<std::int64_t>(ms, 0) / 1000.0);
    if (decoder_.Seek(bytes)) {
        heard_ = bytes;
        endSignalled_ = false;
        eq_.Reset();
    }
}

void TAudioEngine::SetVolume(int value) {
    Volume = std::clamp(value, 0, 100);
    if (output_) output_->SetVolume(Volume / 100.0);
}

void TAudioEngine::SetDecodeTarget(bool enable, const QString& fileName) {
    DecodeMode = enable;
    DecodeTarget = fileName;
}

void TAudioEngine::SetupEqualizer() { eq_.Setup(decoder_.Rate(), EqCentres, 3.0); }

void TAudioEngine::SetEqualizerGains(const std::array<int, 10>& gains) {
    EqGains_ = gains;
    for (int i = 0; i < 10; ++i) eq_.SetGain(i, gains[i]);
}

std::int64_t TAudioEngine::Render(std::uint8_t* out, std::int64_t bytes) {
    if (!channel_ || Status != kStatusPlaying) return 0;
    std::int64_t done = 0;
    std::int64_t wrapAt = -1;   // where in this block the sound started again
    while (done < bytes) {
        const std::int64_t n = decoder_.Read(out + done, bytes - done);
        if (n > 0) {
            done += n;
            continue;
        }
        // The end (or a broken stream): a file starts again from the beginning, once per call.
        if (!endSignalled_) {
            endSignalled_ = true;
            QMetaObject::invokeMethod(this, &TAudioEngine::EndReached, Qt::QueuedConnection);
        }
        if (wrapAt >= 0 || n < 0 || LengthBytes_ <= 0 || !decoder_.Seek(0)) break;
        wrapAt = done;
        endSignalled_ = false;
    }
    const int channels = decoder_.Channels();
    const std::int64_t frames = done / std::max(1, decoder_.BlockAlign());
    if (decoder_.Bits() == 8)
        eq_.Process(out, frames, channels);
    else
        eq_.Process(reinterpret_cast<std::int16_t*>(out), frames, channels);
    if (panning_ != 0 && channels == 2 && decoder_.Bits() == 16) {
        auto* s = reinterpret_cast<std::int16_t*>(out);
        const double l = panning_ > 0 ? 1 - panning_ / 100.0 : 1, r = panning_ < 0 ? 1 + panning_ / 100.0 : 1;
        for (std::int64_t i = 0; i < frames; ++i) {
            s[2 * i] = std::int16_t(s[2 * i] * l);
            s[2 * i + 1] = std::int16_t(s[2 * i + 1] * r);
        }
    }
    Remember(out, done);
    heard_ = wrapAt >= 0 ? done - wrapAt : heard_ + done;
    return done;
}

void TAudioEngine::Remember(const std::uint8_t* data, std::int64_t bytes) {
    const int channels = decoder_.Channels();
    const int bits = decoder_.Bits();
    const std::int64_t frames = bytes / std::max(1, decoder_.BlockAlign());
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
    const int channels = decoder_.Channels();
    const int bits = decoder_.Bits();
    const int rate = decoder_.Rate();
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
