#include "operations/ProgressForms.h"

namespace vexlo::ui {

std::array<QPointer<QWidget>, kMaxProgressForms> ProgressForms;

int FreeProgressSlot() {
    for (int i = 0; i < kMaxProgressForms; ++i)
        if (!ProgressForms[size_t(i)]) return i;
    return -1;
}

}  // namespace vexlo::ui
