// Windows kept on their screen: a saved rectangle moved and shrunk into the work area of the
// screen it lies on (a geometry saved on a bigger screen never lands partly off a smaller one).
#pragma once

#include <QRect>

namespace vexlo::ui {

QRect ClampToScreen(const QRect& saved);

}  // namespace vexlo::ui
