/*
 * Sorts paths into media kinds by comparing lower-cased extensions with fixed lists. The lists are
 * built on first use and then shared by reference. Only IsDvdFile looks at the disk, and only for
 * a .vob, whose folder it has to list.
 */
#include "viewers/media/MediaKinds.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace vexlo::media {

const QStringList& SoundExtensions() {
    static const QStringList list = QStringLiteral(".mp1;.mp2;.mp3;.wav;.ogg;.oga;.wma;.mod;.s3m;.it;.xm;.mtm;.umx;.mo3;.ac3;"
                                                   ".aac;.m4a;.flac;.opus;.mka;.aif;.aiff;.au;.mid")
                                        .split(QLatin1Char(';'));
    return list;
}

const QStringList& VideoExtensions() {
    static const QStringList list = QStringLiteral(".avi;.mpg;.mpeg;.mpe;.vob;.wmv;.asf;.flv;.mp4;.m4v;.mkv;.mov;.webm;.ogv;.3gp;"
                                                   ".ts;.m2ts;.divx")
                                        .split(QLatin1Char(';'));
    return list;
}

const QStringList& OtherVideoExtensions() {
    static const QStringList list{QStringLiteral(".ifo"), QStringLiteral(".swf")};
    return list;
}

// The directory part is cut off first, so a dot in a folder name does not count: "a.mp3/song" is
// None and "a/Song.MP3" is Sound. Flash and DvdMenu are tested by name, not through
// OtherVideoExtensions, so an extension added to that list needs a branch here too.
TMediaFileKind MediaFileKind(const QString& path) {
    const QString name = QFileInfo(path).fileName().toLower();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return TMediaFileKind::None;
    const QString ext = name.mid(dot);
    if (ext == QLatin1String(".swf")) return TMediaFileKind::Flash;
    if (ext == QLatin1String(".ifo")) return TMediaFileKind::DvdMenu;
    if (SoundExtensions().contains(ext)) return TMediaFileKind::Sound;
    if (VideoExtensions().contains(ext)) return TMediaFileKind::Video;
    return TMediaFileKind::None;
}

bool IsDvdFile(const QString& path) {
    const QFileInfo file(path);
    const QString ext = file.suffix().toLower();
    if (ext == QLatin1String("ifo")) return true;
    if (ext != QLatin1String("vob")) return false;
    // Lists the folder because the name may be in any letter case, which a plain lookup would miss
    // on a case-sensitive file system.
    const QStringList names = file.absoluteDir().entryList(QDir::Files);
    return std::any_of(names.begin(), names.end(), [](const QString& n) { return n.compare(QLatin1String("VIDEO_TS.IFO"), Qt::CaseInsensitive) == 0; });
}

}  // namespace vexlo::media
