// Save As of the media view: a sound as MP3, WAV or Ogg Vorbis (decoded by the audio engine into a
// temporary WAV first), a video re-encoded by the ffmpeg program into AVI, MPEG-2 PS or WMV.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace vexlo::media {

class TMediaView;

struct TSaveRequest {
    QString filter;        // "name|*.ext|name|*.ext"
    QString folder;
    QString proposed;      // file name without its extension
    bool audio = true;     // bit-rate page, else the codec page
    // The encoders of a container (".avi"), the default first (video).
    std::function<QStringList(const QString& ext)> videoCodecs, audioCodecs;
};

struct TSaveChoice {
    bool ok = false;
    QString file;
    int filterIndex = 1;   // 1-based entry of the filter
    int bitRate = 128;     // kbit/s (sound)
    QString videoCodec;    // ffmpeg encoder names (video); empty: the format's default
    QString audioCodec;
};

using TSaveChooser = std::function<TSaveChoice(const TSaveRequest&)>;
// Tests answer the save dialog and the options window themselves; an empty function restores the
// dialog (viewers/media/MediaSaveDialog.h).
void SetSaveChooser(TSaveChooser chooser);

// The text before the n-th "|" of the filter (with a "|" appended), its last 4 characters: the
// extension of a chosen entry's mask for n = 2 × index. Empty when there is no n-th "|".
QString SaveAsFilter(const QString& filter, int n);
// The chosen name with the chosen entry's extension appended unless it already ends in one of the
// known extensions (".avi;.mpg;.wmv;" style list).
QString CompleteSaveName(const QString& name, const QString& filter, int filterIndex, const QString& knownList);

// The encoders offered for a container (".avi", ".mpg", ".wmv"), the default first.
QStringList VideoCodecsFor(const QString& ext);
QStringList AudioCodecsFor(const QString& ext);

// Runs ffmpeg on the source; polls `keepGoing` about every 100 ms while the interface goes on.
// Empty on success; on failure or cancel the partial file is removed and the message returned
// (a cancel returns "cancelled" as its text).
QString ConvertVideo(const QString& source, const QString& target, const QString& videoCodec, const QString& audioCodec,
                     const std::function<bool()>& keepGoing);

// The sound's Save As: decodes to a unique temporary WAV, then writes the chosen format. Returns
// the written file, empty when nothing was written (messages are shown here).
QString SoundSaveAs(TMediaView& view);
QString VideoSaveAs(TMediaView& view);

// Decodes a sound file into a WAV file through a decode-mode engine; empty or the message.
QString AudioToWav(const QString& source, const QString& wav);

}  // namespace vexlo::media
