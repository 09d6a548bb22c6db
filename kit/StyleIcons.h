// The style's standard icons, looked up once per style and icon. A lookup decodes every size of
// the icon's pictures (16, 32 and 128 pixels for most), so the tool bar, the drive boxes and the
// progress animation share one decoded icon instead of decoding it for each use.
#pragma once

#include <QIcon>
#include <QProxyStyle>
#include <QStyle>

class QApplication;

namespace vexlo::ui {

QIcon CachedStandardIcon(QStyle* style, QStyle::StandardPixmap which);

// The theme's icon `themeName` when the theme has it, else the style's standard icon `fallback`
// (cached as above), decoded only when the theme has no icon of that name.
QIcon ThemeOrStandardIcon(const QString& themeName, QStyle* style, QStyle::StandardPixmap fallback);

// The Fusion style with the standard icons the window shows at start made from pixel data built
// into the program (StandardIconPixels.h) instead of decoded from Qt's PNG files: the first PNG
// decode loads every image-format plugin Qt has, which then waits until a picture is really opened.
// An icon is taken from the built-in data only where Fusion itself would use its own pictures (no
// theme icon of the names it asks the theme for, left-to-right); everything else is Fusion's.
class TStandardIconStyle : public QProxyStyle {
    Q_OBJECT
public:
    TStandardIconStyle();
    QIcon standardIcon(StandardPixmap which, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

// Makes TStandardIconStyle the application's style when that is Fusion (any other style, chosen by
// the platform or the user, stays as it is). Before the first widget is made.
void UseStandardIconStyle(QApplication& app);

// The name of a style as QStyleFactory knows it, also for a proxy style (whose own name is empty).
QString StyleKey(const QStyle* style);

// The built-in pictures of `which` as an icon, or a null icon when there are none (for the tests:
// the icon the style above gives where the theme has none).
QIcon BuiltInStandardIcon(QStyle::StandardPixmap which);

// The theme icon names Fusion asks for before it uses its own pictures of `which`.
QStringList StandardIconThemeNames(QStyle::StandardPixmap which);

}  // namespace vexlo::ui
