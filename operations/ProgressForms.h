// The table of the running operations' progress windows. The main window reads it: a visible one
// keeps it from closing, and it centres them when it is resized.
#pragma once

#include <QPointer>
#include <QWidget>

#include <array>

namespace vexlo::ui {

constexpr int kMaxProgressForms = 50;
extern std::array<QPointer<QWidget>, kMaxProgressForms> ProgressForms;
int FreeProgressSlot();  // first free slot, -1 when all are taken

}  // namespace vexlo::ui
