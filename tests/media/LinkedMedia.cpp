// The media tests link the media code itself: the program's loader uses that instead of loading
// libvexlo_media.so, so the tests and the program share one media player window.
#include "shell/MediaModule.h"
#include "viewers/media/MediaModuleApi.h"

namespace {

const bool kLinked = [] {
    vexlo::ui::mediamod::UseMediaApi(vexlo::media::LinkedMediaApi());
    return true;
}();

}  // namespace
