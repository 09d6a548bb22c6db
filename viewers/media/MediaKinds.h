// What a file is to the media viewers, by its extension alone. Kept apart from the viewers
// themselves: the program asks it without loading the media module.
#pragma once

#include <QString>
#include <QStringList>

namespace vexlo::media {

enum class TMediaFileKind { None, Sound, Video, DvdMenu, Flash };
TMediaFileKind MediaFileKind(const QString& path);
// A file of a DVD-Video folder that plays the disc: an .ifo, or a .vob with VIDEO_TS.IFO beside it.
bool IsDvdFile(const QString& path);

// The extensions (lower case, with their dot) of each kind the media views take: what plays as
// sound, what plays as video, and what they explain or play otherwise (a DVD's menu file, Flash).
const QStringList& SoundExtensions();
const QStringList& VideoExtensions();
const QStringList& OtherVideoExtensions();

}  // namespace vexlo::media
