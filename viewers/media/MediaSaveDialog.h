// The Save As dialog of a sound or a video: the program's save dialog with its preview and its
// "Options..." button, which opens the options window (the bit rate of a sound, the compressors of
// a video). It belongs to the program's interface: the media module reaches it through the host
// that loaded it, a program that links the media code gets it directly.
#pragma once

#include "viewers/media/MediaSaveAs.h"

class QWidget;

namespace vexlo::ui {

// Runs the dialog for `request`; a video's options window follows the dialog unless it was opened
// through "Options..." already. `ok` is false when the dialog was cancelled.
media::TSaveChoice MediaSaveDialog(const media::TSaveRequest& request, QWidget* parent);

}  // namespace vexlo::ui
