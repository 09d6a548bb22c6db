/*
 * Supplies standard icons while avoiding the work of making them again. Two helpers return icons
 * from a cache per style and icon number, trying the desktop theme first where a theme name is
 * given. The style class is a proxy over Fusion that answers standardIcon() from pixel data built
 * into the program, and hands the request to Fusion when direction, theme or a lacking picture
 * rules that out. UseStandardIconStyle() puts this proxy in place of a plain Fusion application
 * style.
 */
#include "kit/StyleIcons.h"

#include "kit/StandardIconPixels.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>

namespace vexlo::ui {

QIcon CachedStandardIcon(QStyle* style, QStyle::StandardPixmap which) {
    static QHash<QString, QIcon> cache;
    // Styles are told apart by name, not by pointer, so two style objects of one name share their
    // icons, and an entry outlives the style that made it.
    const QString key = StyleKey(style) + QLatin1Char('/') + QString::number(static_cast<int>(which));
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, style->standardIcon(which));
    return *it;
}

QIcon ThemeOrStandardIcon(const QString& themeName, QStyle* style, QStyle::StandardPixmap fallback) {
    // As QIcon::fromTheme(name, fallback) chooses, without making the fallback when it is not taken.
    QIcon icon = QIcon::fromTheme(themeName);
    // An icon that offers no sizes has nothing to draw, so it counts as not found.
    if (icon.isNull() || icon.availableSizes().isEmpty()) return CachedStandardIcon(style, fallback);
    return icon;
}

QString StyleKey(const QStyle* style) {
    if (!style) return {};
    // A proxy without a name of its own goes by the style it wraps, through as many unnamed
    // proxies as there are.
    if (const auto* proxy = qobject_cast<const QProxyStyle*>(style); proxy && style->name().isEmpty())
        return StyleKey(proxy->baseStyle());
    return style->name();
}

QStringList StandardIconThemeNames(QStyle::StandardPixmap which) {
    switch (which) {
    case QStyle::SP_MessageBoxInformation: return {QStringLiteral("dialog-information")};
    case QStyle::SP_TrashIcon: return {QStringLiteral("user-trash")};
    case QStyle::SP_ComputerIcon: return {QStringLiteral("computer")};
    case QStyle::SP_DriveFDIcon: return {QStringLiteral("media-floppy")};
    case QStyle::SP_DriveHDIcon: return {QStringLiteral("drive-harddisk")};
    case QStyle::SP_DriveCDIcon: return {QStringLiteral("media-optical")};
    case QStyle::SP_DirOpenIcon: return {QStringLiteral("folder-open")};
    case QStyle::SP_FileIcon: return {QStringLiteral("text-x-generic")};
    case QStyle::SP_FileDialogToParent: return {QStringLiteral("go-up")};
    case QStyle::SP_FileDialogDetailedView: return {QStringLiteral("view-list-details")};
    case QStyle::SP_FileDialogListView: return {QStringLiteral("view-list-icons")};
    case QStyle::SP_FileDialogBack: return {QStringLiteral("go-previous")};
    case QStyle::SP_DirIcon: return {QStringLiteral("folder")};
    case QStyle::SP_ArrowUp: return {QStringLiteral("go-up")};
    case QStyle::SP_ArrowRight: return {QStringLiteral("go-next")};
    case QStyle::SP_BrowserReload: return {QStringLiteral("view-refresh")};
    case QStyle::SP_MediaPlay: return {QStringLiteral("media-playback-start")};
    case QStyle::SP_MediaStop: return {QStringLiteral("media-playback-stop")};
    case QStyle::SP_MediaPause: return {QStringLiteral("media-playback-pause")};
    case QStyle::SP_MediaSkipForward: return {QStringLiteral("media-skip-forward")};
    case QStyle::SP_MediaSeekForward: return {QStringLiteral("media-seek-forward")};
    case QStyle::SP_MediaSeekBackward: return {QStringLiteral("media-seek-backward")};
    // With no names to look up, the theme cannot overrule the built-in picture in standardIcon().
    default: return {};
    }
}

QIcon BuiltInStandardIcon(QStyle::StandardPixmap which) {
    static QHash<int, QIcon> icons;
    if (auto it = icons.constFind(which); it != icons.constEnd()) return *it;
    QIcon icon;
    for (int i = 0; i < standard_icons::kPictureCount; ++i) {
        // Entries with the same number are gathered into one icon. Rows are packed without
        // padding: a picture 16 pixels wide takes 64 bytes a row.
        const standard_icons::Picture& p = standard_icons::kPictures[i];
        if (p.which != static_cast<int>(which)) continue;
        // The image reads the built-in pixels where they are; the pixmap keeps them unconverted
        // (they are in the style's own pixmap format already), so a picture no one draws is never
        // copied.
        const QImage image(reinterpret_cast<const uchar*>(p.pixels), p.width, p.height, p.width * 4,
                           static_cast<QImage::Format>(p.format));
        icon.addPixmap(QPixmap::fromImage(image, Qt::NoOpaqueDetection), static_cast<QIcon::Mode>(p.mode),
                       static_cast<QIcon::State>(p.state));
    }
    // An empty icon is remembered too, so the table is searched once per number even when it holds
    // no picture.
    icons.insert(which, icon);
    return icon;
}

// The proxy takes ownership of the Fusion style made here.
TStandardIconStyle::TStandardIconStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("fusion"))) {}

QIcon TStandardIconStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const {
    // Fusion's own pictures have right-to-left forms for some icons; those come from Fusion.
    const bool rtl = (option && option->direction == Qt::RightToLeft) || (!option && QGuiApplication::isRightToLeft());
    // The direction in the option decides when an option is given; the application's own counts
    // only without one.
    bool own = !rtl;
    // Where the theme has an icon of a name Fusion asks for, Fusion may take it: Fusion decides.
    if (own) {
        for (const QString& name : StandardIconThemeNames(which))
            if (!QIcon::fromTheme(name).isNull()) own = false;
    }
    if (own) {
        if (QIcon icon = BuiltInStandardIcon(which); !icon.isNull()) return icon;
    }
    // Also reached when the built-in table has no picture of this number.
    return QProxyStyle::standardIcon(which, option, widget);
}

void UseStandardIconStyle(QApplication& app) {
    QStyle* current = QApplication::style();
    // The class name must match exactly, so a proxy or a style derived from Fusion stays in place.
    if (!current || qstrcmp(current->metaObject()->className(), "QFusionStyle") != 0) return;
    auto* style = new TStandardIconStyle;
    // The proxy must go by the same name as the style it replaces, because that name is what the
    // icon cache is keyed on; otherwise it is dropped and the current style stays.
    if (StyleKey(style) != current->name()) {
        delete style;
        return;
    }
    // The application takes ownership of the new style and may delete the old one, so `current`
    // must not be used after this.
    app.setStyle(style);
}

}  // namespace vexlo::ui
