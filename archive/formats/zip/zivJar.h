// The JAR writer: a ZIP writer that stores or deflates (no bzip2) and names archives ".jar".
#pragma once

#include "archive/formats/zip/zivZip.h"

namespace vexlo::archive {

class TJar : public TZip {
public:
    TJar();
};

}  // namespace vexlo::archive
