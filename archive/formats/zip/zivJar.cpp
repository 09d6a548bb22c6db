/*
 * Adapts the inherited ZIP writer through constructor settings alone.
 */
#include "archive/formats/zip/zivJar.h"

namespace vexlo::archive {

TJar::TJar() {
    ownDefaultExt_ = ".jar";
    defaultExt_ = ".jar";
    // Bit n admits method n.
    SupportedMethods = (1u << cmStore) | (1u << cmDeflate);
    CompressMethod = cmDeflate;
    arcType_ = atJar;
}

}  // namespace vexlo::archive
