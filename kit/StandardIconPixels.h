// The pictures of the style's standard icons the window shows at start, as pixel data written at
// build time (kit/build/StandardIconDump.cpp): one entry per picture (size, mode and state), in the order the style's icon
// holds them, each in the pixel format of the style's own pixmap (32 bits per pixel).
#pragma once

#include <cstdint>

namespace vexlo::ui::standard_icons {

struct Picture {
    int which;   // QStyle::StandardPixmap
    int width;
    int height;
    int format;  // QImage::Format
    int mode;    // QIcon::Mode
    int state;   // QIcon::State
    const uint32_t* pixels;
};

extern const Picture kPictures[];
extern const int kPictureCount;

}  // namespace vexlo::ui::standard_icons
