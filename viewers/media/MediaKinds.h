// What a file is to the media viewers, by its extension alone. Kept apart from the viewers
// themselves: the program asks it without loading the media module.
#pragma once

#include <QString>

namespace vexlo::media {

enum class TMediaFileKind { None, Sound, Video, DvdMenu, Flash };
TMediaFileKind MediaFileKind(const QString& path);
// A file of a DVD-Video folder that plays the disc: an .ifo, or a .vob with VIDEO_TS.IFO beside it.
bool IsDvdFile(const QString& path);

}  // namespace vexlo::media
