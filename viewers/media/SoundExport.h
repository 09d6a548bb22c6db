// Sound encoders of Save As: a PCM WAV file (as the audio engine writes it) to MP3 through LAME or
// to Ogg Vorbis through libvorbisenc. A failure deletes the partial output and says why.
#pragma once

#include <QString>

#include <functional>

namespace vexlo::media {

struct TWavInfo {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    qint64 dataOffset = 0;
    qint64 dataSize = 0;
};
// Reads a PCM WAV header (any chunk order); false when the file is no 8- or 16-bit PCM WAV.
bool ReadWavInfo(const QString& wav, TWavInfo& info);

// `progress` is called now and then (the caller lets the interface breathe there); returning false
// cancels. The result is empty on success, else the message to show.
using TProgress = std::function<bool()>;
QString ExportWavToMp3(const QString& wav, const QString& mp3, int bitRate, const TProgress& progress = {});
QString ExportWavToOgg(const QString& wav, const QString& ogg, int bitRate, const TProgress& progress = {});

}  // namespace vexlo::media
