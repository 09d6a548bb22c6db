/*
 * Presets the JAR writer: .jar extension, store or deflate, deflate chosen first.
 */
#include "archive/core/zivJar.h"

namespace vexlo::archive {

TJar::TJar() {
    ownDefaultExt_ = ".jar";
    defaultExt_ = ".jar";
    supportedMethods_ = {cmStore, cmDeflate};
    CompressMethod = cmDeflate;
}

}  // namespace vexlo::archive
