// The style's standard icons, looked up once per style and icon. A lookup decodes every size of
// the icon's pictures (16, 32 and 128 pixels for most), so the tool bar, the drive boxes and the
// progress animation share one decoded icon instead of decoding it for each use.
#pragma once

#include <QIcon>
#include <QStyle>

namespace vexlo::ui {

QIcon CachedStandardIcon(QStyle* style, QStyle::StandardPixmap which);

// The theme's icon `themeName` when the theme has it, else the style's standard icon `fallback`
// (cached as above), decoded only when the theme has no icon of that name.
QIcon ThemeOrStandardIcon(const QString& themeName, QStyle* style, QStyle::StandardPixmap fallback);

}  // namespace vexlo::ui
