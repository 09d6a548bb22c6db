// Printing as the program sees it: the module libvexlo_print.so (Qt Print Support) is loaded the
// first time something is printed or previewed, never at start-up.
#pragma once

#include "viewers/print/PrintModuleApi.h"

#include <QString>

namespace vexlo::ui::printmod {

// The module's table, loading it on first use; nullptr when it cannot be loaded (the reason in
// LoadError()).
const print::TPrintModuleApi* Api();
QString LoadError();

}  // namespace vexlo::ui::printmod
