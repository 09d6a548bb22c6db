// The media tests link the media code itself: the program's loader uses that instead of loading
// libvexlo_media.so, so the tests and the program share one media player window. The video probe
// process is the one built beside the program.
#include "shell/MediaModule.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaModuleApi.h"
#include "viewers/media/VideoProbes.h"

namespace {

const bool kLinked = [] {
    vexlo::ui::mediamod::UseMediaApi(vexlo::media::LinkedMediaApi());
    vexlo::media::SetProbeProgram(QString::fromStdString((vexlo::test::BinaryDir() / "vexlo-probe").string()));
    return true;
}();

}  // namespace
