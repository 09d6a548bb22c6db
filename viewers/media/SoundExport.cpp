/*
 * Turns 8-bit or 16-bit PCM WAV sound into MP3 or Ogg Vorbis. Both exports take the same path: a
 * walk over the header finds the format and the sample bytes, the samples are read block by block
 * as 16-bit frames, the encoder's output goes to a work file, and that file takes the target's
 * place as the last step. An empty error text means go on; once it is set, the loops end, the
 * encoder is freed and the placing is skipped.
 */
#include "viewers/media/SoundExport.h"

#include <lame.h>
#include <vorbis/vorbisenc.h>

#include "platform/SystemErrors.h"
#include "platform/WorkFiles.h"

#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace vexlo::media {

namespace {

// Built byte by byte, so the host's byte order does not matter: 44 AC 00 00 gives 0xAC44, 44100.
// The casts to quint8 are needed where char is signed, or 0xAC would spread its sign over the
// upper bits.
quint32 Le32(const char* p) {
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16 | quint32(quint8(p[3])) << 24;
}
quint16 Le16(const char* p) { return quint16(quint8(p[0]) | quint8(p[1]) << 8); }

// Reads the next block of 16-bit samples (8-bit samples are widened); the count of frames.
qint64 ReadFrames(QFile& in, const TWavInfo& info, qint64& left, std::vector<std::int16_t>& out, qint64 frames) {
    // Bytes of one frame: 16-bit stereo gives 2 * 16 / 8 = 4. ReadWavInfo accepts 8 or 16 bits and
    // 1 or 2 channels, so the division below is not by zero.
    const int align = info.channels * info.bits / 8;
    const qint64 want = std::min<qint64>(left, frames * align);
    std::vector<char> raw(std::size_t(std::max<qint64>(want, 0)));
    const qint64 got = want > 0 ? in.read(raw.data(), want) : 0;
    // 0 is the end of the data, a negative value a read error; the callers tell the two apart.
    if (got <= 0) return got;
    left -= got;
    // Bytes that do not fill a frame are dropped: 10 bytes of 16-bit stereo give 2 frames.
    const qint64 n = got / align;
    out.resize(std::size_t(n * info.channels));
    if (info.bits == 8) {
        // 8-bit WAV samples are unsigned with silence at 128: 0 becomes -32768, 128 becomes 0, 255
        // becomes 32512.
        for (qint64 i = 0; i < n * info.channels; ++i) out[std::size_t(i)] = std::int16_t((quint8(raw[std::size_t(i)]) - 128) * 256);
    } else {
        std::memcpy(out.data(), raw.data(), std::size_t(n * align));
    }
    return n;
}

// The Vorbis encoder takes a managed bit rate only within a range that depends on the sample rate
// and the channels (8 kHz mono: 8 … 32 kbit/s). The bit rate asked for, else the nearest it takes
// at the sound's own rate, else its quality scale at about that bit rate.
bool InitVorbis(vorbis_info& vi, int channels, int rate, int kbps) {
    std::vector<int> tries = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};
    // Nearest first; the stable sort keeps the lower of two equally near rates in front, so for
    // 104 the list begins 96, 112, 80, 128.
    std::stable_sort(tries.begin(), tries.end(), [kbps](int a, int b) { return std::abs(a - kbps) < std::abs(b - kbps); });
    tries.insert(tries.begin(), kbps);
    for (const int b : tries) {
        vorbis_info_init(&vi);
        if (vorbis_encode_init(&vi, channels, rate, -1, long(b) * 1000, -1) == 0) return true;
        // A refused set-up is cleared before the next try. On success vi stays set up, and
        // clearing it falls to the caller.
        vorbis_info_clear(&vi);
    }
    // Nominal bit rates of the quality steps -1 … 10 (44.1 kHz stereo).
    static const int kQualityKbps[] = {45, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 500};
    // Finds the highest step whose rate is not above the one asked for: 130 stops at 128, step 5,
    // which gives quality (5 - 1) / 10 = 0.4. Anything below 64 stays at step 0, quality -0.1.
    int step = 0;
    while (step < 11 && kQualityKbps[step + 1] <= kbps) ++step;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, (step - 1) / 10.0f) == 0) return true;
    vorbis_info_clear(&vi);
    return false;
}

// What was written went to a work file of its own (see Output), which goes with it: the target
// keeps whatever it held.
QString Failed(const QString& target, const QString& why) {
    // Both values go in through one arg call, so a "%2" inside the file's name is not taken for
    // the place of the reason.
    return QStringLiteral("Не удалось записать файл %1: %2. Неполный файл удалён.").arg(target, why);
}

// The encoded sound goes into a work file beside the target, put in its place only when whole.
class Output {
public:
    // A failure is left in error_, so OpenError() has to be checked before File() is written to.
    explicit Output(const QString& target) : target_(target) {
        if (const int error = work_.Open(QFile::encodeName(target).toStdString(), 0666)) {
            error_ = QString::fromStdString(platform::SystemErrorText(error));
            return;
        }
        // The descriptor is only lent to file_: work_ still needs it for the sync and the placing
        // after file_ is closed.
        if (!file_.open(work_.Fd(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) error_ = file_.errorString();
    }
    // Empty when the work file is open.
    const QString& OpenError() const { return error_; }
    QFile& File() { return file_; }
    // Flushed and put in the target's place: empty, or why not.
    QString Place() {
        // The order matters: Qt's buffer goes to the descriptor, the descriptor is synced to disk,
        // and then the file is placed, so the target's name does not come to stand for data still
        // unwritten.
        if (!file_.flush()) return file_.errorString();
        file_.close();
        int error = ::fsync(work_.Fd()) == 0 ? 0 : errno;
        if (!error) error = work_.Place(true);
        if (const int closed = work_.Close(); closed && !error) error = closed;
        return error ? QString::fromStdString(platform::SystemErrorText(error)) : QString();
    }

private:
    QString target_, error_;
    platform::TWholeFileWriter work_;
    // Declared after work_, so it is destroyed first, while the descriptor it borrows is still
    // there.
    QFile file_;
};

}  // namespace

// Walks the chunks by their 8-byte headings (name and size) and stops at the sample data, so the
// format chunk has to come before it. On false, info may be partly filled.
bool ReadWavInfo(const QString& wav, TWavInfo& info) {
    QFile f(wav);
    if (!f.open(QIODevice::ReadOnly)) return false;
    char head[12];
    if (f.read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
    bool haveFmt = false;
    for (;;) {
        char ch[8];
        if (f.read(ch, 8) != 8) return false;
        const quint32 size = Le32(ch + 4);
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            char fmt[16];
            if (size < 16 || f.read(fmt, 16) != 16) return false;
            // Format tag 1 is plain PCM; float, compressed and extensible headers are turned away.
            if (Le16(fmt) != 1) return false;
            info.channels = Le16(fmt + 2);
            info.rate = int(Le32(fmt + 4));
            info.bits = Le16(fmt + 14);
            haveFmt = true;
            // Skips what the format chunk holds past the 16 bytes read, and the pad byte RIFF puts
            // after a chunk of odd size: a size of 18 skips 2 more bytes.
            if (!f.seek(f.pos() + (size - 16) + (size & 1))) return false;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            info.dataOffset = f.pos();
            // A size field larger than the rest of the file is cut to what is there.
            info.dataSize = std::min<qint64>(size, f.size() - f.pos());
            return haveFmt && (info.bits == 8 || info.bits == 16) && info.channels >= 1 && info.channels <= 2 && info.rate > 0;
        } else if (!f.seek(f.pos() + size + (size & 1))) {
            return false;
        }
    }
}

QString ExportWavToMp3(const QString& wav, const QString& mp3, int bitRate, const TProgress& progress) {
    TWavInfo info;
    if (!ReadWavInfo(wav, info)) return Failed(mp3, QStringLiteral("исходный звук не прочитан"));
    QFile in(wav);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(info.dataOffset)) return Failed(mp3, in.errorString());
    Output output(mp3);
    if (!output.OpenError().isEmpty()) return Failed(mp3, output.OpenError());
    QFile& out = output.File();
    lame_global_flags* gf = lame_init();
    if (!gf) {
        out.close();
        return Failed(mp3, QStringLiteral("кодировщик MP3 не запускается"));
    }
    // The source's own rate and channels; constant bit rate, no VBR header.
    lame_set_in_samplerate(gf, info.rate);
    // Left to itself, LAME may choose a lower output rate for a low bit rate. MP3 has a fixed set
    // of rates, so an unusual source rate is refused by lame_init_params below.
    lame_set_out_samplerate(gf, info.rate);
    lame_set_num_channels(gf, info.channels);
    lame_set_mode(gf, info.channels == 1 ? MONO : STEREO);
    lame_set_VBR(gf, vbr_off);
    lame_set_brate(gf, bitRate);
    lame_set_bWriteVbrTag(gf, 0);
    lame_set_quality(gf, 2);
    if (lame_init_params(gf) < 0) {
        lame_close(gf);
        out.close();
        return Failed(mp3, QStringLiteral("кодировщик MP3 не принимает %1 Гц, %2 кбит/с").arg(info.rate).arg(bitRate));
    }
    const int chunk = 1152 * 8;
    std::vector<std::int16_t> pcm;
    // LAME's worst case for one call, 1.25 bytes per sample plus 7200: 18720 bytes for 9216
    // frames. A larger chunk needs a larger buffer.
    std::vector<unsigned char> buf(std::size_t(1.25 * chunk + 7200));
    qint64 left = info.dataSize;
    int blocks = 0;
    QString error;
    for (;;) {
        const qint64 n = ReadFrames(in, info, left, pcm, chunk);
        if (n < 0) {
            error = in.errorString();
            break;
        }
        if (n == 0) break;
        const int bytes = info.channels == 2
                              ? lame_encode_buffer_interleaved(gf, pcm.data(), int(n), buf.data(), int(buf.size()))
                              : lame_encode_buffer(gf, pcm.data(), nullptr, int(n), buf.data(), int(buf.size()));
        if (bytes < 0) {
            error = QStringLiteral("ошибка кодировщика MP3 (%1)").arg(bytes);
            break;
        }
        if (out.write(reinterpret_cast<const char*>(buf.data()), bytes) != bytes) {
            error = out.errorString();
            break;
        }
        // Asked once in 8 blocks, that is 73728 frames, or about 1.7 seconds of sound at 44.1 kHz.
        if (++blocks % 8 == 0 && progress && !progress()) {
            error = QStringLiteral("прервано");
            break;
        }
    }
    if (error.isEmpty()) {
        // The encoder still holds the last samples; without the flush the end of the sound would
        // be missing.
        const int bytes = lame_encode_flush(gf, buf.data(), int(buf.size()));
        if (bytes < 0 || out.write(reinterpret_cast<const char*>(buf.data()), bytes) != bytes)
            error = QStringLiteral("ошибка кодировщика MP3");
    }
    lame_close(gf);
    if (error.isEmpty()) error = output.Place();
    return error.isEmpty() ? QString() : Failed(mp3, error);
}

// Same course as the MP3 export, but the encoder works in stages: samples go into the analysis,
// blocks come out of it, blocks become packets, and packets are gathered into Ogg pages, which are
// what gets written.
QString ExportWavToOgg(const QString& wav, const QString& ogg, int bitRate, const TProgress& progress) {
    TWavInfo info;
    if (!ReadWavInfo(wav, info)) return Failed(ogg, QStringLiteral("исходный звук не прочитан"));
    QFile in(wav);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(info.dataOffset)) return Failed(ogg, in.errorString());
    Output output(ogg);
    if (!output.OpenError().isEmpty()) return Failed(ogg, output.OpenError());
    QFile& out = output.File();

    vorbis_info vi;
    if (!InitVorbis(vi, info.channels, info.rate, bitRate)) {
        out.close();
        return Failed(ogg, QStringLiteral("кодировщик Ogg Vorbis не принимает %1 Гц, %2 кбит/с").arg(info.rate).arg(bitRate));
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    std::mt19937 rng(std::random_device{}());
    // An Ogg stream carries a serial number; a random one keeps streams apart if files are later
    // joined.
    ogg_stream_init(&os, int(rng() & 0x7FFFFFFF));
    QString error;
    auto writePage = [&](const ogg_page& og) {
        if (out.write(reinterpret_cast<const char*>(og.header), og.header_len) != og.header_len ||
            out.write(reinterpret_cast<const char*>(og.body), og.body_len) != og.body_len)
            error = out.errorString();
    };
    {
        ogg_packet h, hc, hcode;
        // A Vorbis stream opens with three header packets. They are flushed below rather than
        // paged out, so the sound starts on a fresh page, as the format requires.
        vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
        ogg_stream_packetin(&os, &h);
        ogg_stream_packetin(&os, &hc);
        ogg_stream_packetin(&os, &hcode);
        ogg_page og;
        while (error.isEmpty() && ogg_stream_flush(&os, &og)) writePage(og);
    }
    std::vector<std::int16_t> pcm;
    qint64 left = info.dataSize;
    bool eos = false;
    int blocks = 0;
    while (!eos && error.isEmpty()) {
        const qint64 n = ReadFrames(in, info, left, pcm, 4096);
        if (n < 0) {
            error = in.errorString();
            break;
        }
        if (n == 0) {
            // Zero samples tells the encoder that the sound is over; the last packet is then
            // marked, and its page sets eos below, which ends the loop.
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, int(n));
            // The encoder wants one float array per channel: interleaved samples are split, and
            // -32768 becomes -1.0.
            for (qint64 i = 0; i < n; ++i)
                for (int c = 0; c < info.channels; ++c) buffer[c][i] = pcm[std::size_t(i * info.channels + c)] / 32768.0f;
            vorbis_analysis_wrote(&vd, int(n));
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                ogg_page og;
                while (error.isEmpty() && ogg_stream_pageout(&os, &og)) {
                    writePage(og);
                    if (ogg_page_eos(&og)) eos = true;
                }
            }
        }
        if (++blocks % 16 == 0 && progress && !progress()) error = QStringLiteral("прервано");
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    // Cleared last, because the analysis state refers to it.
    vorbis_info_clear(&vi);
    if (error.isEmpty()) error = output.Place();
    return error.isEmpty() ? QString() : Failed(ogg, error);
}

}  // namespace vexlo::media
