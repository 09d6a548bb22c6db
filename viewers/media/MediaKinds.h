// What a file is to the media viewers, by its extension alone. Kept apart from the viewers
// themselves: the program asks it without loading the media module.
#pragma once

#include <QString>

namespace vexlo::media {

enum class TMediaFileKind { None, Sound, Video, DvdMenu, Flash };
TMediaFileKind MediaFileKind(const QString& path);

}  // namespace vexlo::media
