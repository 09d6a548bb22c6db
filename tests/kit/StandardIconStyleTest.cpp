// The standard icons shown at start come from pixel data built into the program: each must be
// Fusion's own icon (the PNG pictures Qt decodes) pixel for pixel, in every size, mode and state,
// and the style must leave to Fusion every icon that Fusion would take from the icon theme.
#include "kit/StandardIconPixels.h"
#include "kit/StyleIcons.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QStyleFactory>
#include <QStyleOption>

#include <memory>
#include <set>

#include "support/TestSupport.h"

using namespace vexlo::ui;

namespace {

std::set<int> BuiltInIcons() {
    std::set<int> out;
    for (int i = 0; i < standard_icons::kPictureCount; ++i) out.insert(standard_icons::kPictures[i].which);
    return out;
}

std::string Describe(const QImage& image) {
    return std::to_string(image.width()) + "x" + std::to_string(image.height()) + " format " +
           std::to_string(int(image.format())) + " " +
           vexlo::test::SizeAndHash(std::string(reinterpret_cast<const char*>(image.constBits()),
                                                size_t(image.sizeInBytes())));
}

// Both icons hold the same pictures: the same sizes, and the same pixels and pixel format in every
// size (also sizes between and beyond them, which the icon scales), mode and state.
void ExpectSameIcon(const QIcon& expected, const QIcon& actual, const std::string& what) {
    ASSERT_FALSE(actual.isNull()) << what;
    for (QIcon::State state : {QIcon::Off, QIcon::On}) {
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
            const QList<QSize> sizes = expected.availableSizes(mode, state);
            EXPECT_EQ(sizes, actual.availableSizes(mode, state)) << what;
            QList<QSize> drawn = sizes;
            drawn << QSize(16, 16) << QSize(22, 22) << QSize(24, 24) << QSize(48, 48) << QSize(256, 256);
            for (const QSize& size : drawn) {
                const QImage a = expected.pixmap(size, mode, state).toImage();
                const QImage b = actual.pixmap(size, mode, state).toImage();
                EXPECT_EQ(Describe(a), Describe(b)) << what << " at " << size.width() << "x" << size.height()
                                                    << " mode " << int(mode) << " state " << int(state);
            }
        }
    }
}

}  // namespace

TEST(StandardIconStyle, BuiltInPicturesAreFusionsDecodedPictures) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    ASSERT_TRUE(fusion);
    TStandardIconStyle style;
    EXPECT_EQ(StyleKey(&style), QStringLiteral("fusion"));
    const std::set<int> icons = BuiltInIcons();
    // The icons the window shows at start: panels, drive boxes, tool bars, menus, progress.
    for (int which : {9, 14, 15, 16, 17, 18, 20, 21, 25, 27, 28, 31, 33, 34, 35, 36, 37, 38, 50, 53, 59, 61})
        EXPECT_TRUE(icons.count(which)) << "standard icon " << which << " is not built in";
    ASSERT_TRUE(QIcon::themeName().isEmpty());  // offscreen: Fusion draws its own pictures
    for (int which : icons) {
        const auto sp = static_cast<QStyle::StandardPixmap>(which);
        const std::string what = "standard icon " + std::to_string(which);
        ExpectSameIcon(fusion->standardIcon(sp), BuiltInStandardIcon(sp), what);
        ExpectSameIcon(fusion->standardIcon(sp), style.standardIcon(sp), what + " through the style");
    }
    // Right to left, the style gives Fusion's mirrored pictures.
    QStyleOption rtl;
    rtl.direction = Qt::RightToLeft;
    ExpectSameIcon(fusion->standardIcon(QStyle::SP_ArrowRight, &rtl), style.standardIcon(QStyle::SP_ArrowRight, &rtl),
                   "right-to-left arrow");
    ExpectSameIcon(fusion->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &rtl),
                   style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &rtl), "right-to-left extension");
}

TEST(StandardIconStyle, IconsOfTheThemeStayFusionsChoice) {
    // A theme with an icon of every name Fusion (or any desktop) may ask for: where Fusion takes the
    // theme's icon, the style gives that same icon; where it does not, the built-in pictures.
    vexlo::test::TempDir themes;
    const QString root = QString::fromStdString((themes / "vexlotest").string());
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/16x16")));
    {
        QFile index(root + QStringLiteral("/index.theme"));
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=vexlotest\nDirectories=16x16\n\n[16x16]\nSize=16\nType=Fixed\n");
    }
    const char* names[] = {
        "folder", "folder-open", "folder-new", "folder-remote", "computer", "network-server", "network-workgroup",
        "network-wired", "drive-harddisk", "drive-optical", "drive-removable-media", "media-floppy", "media-optical",
        "user-home", "user-desktop", "user-trash", "user-trash-full", "text-x-generic", "application-x-executable",
        "emblem-symbolic-link", "inode-directory", "go-up", "go-down", "go-next", "go-previous", "go-first", "go-last",
        "go-home", "go-parent", "view-list-details", "view-list-icons", "view-list-text", "view-list-tree",
        "view-refresh", "view-preview", "process-stop", "document-open", "document-save", "document-new",
        "document-properties", "edit-clear", "edit-delete", "edit-find", "help-contents", "help-about",
        "dialog-information", "dialog-warning", "dialog-error", "dialog-question", "dialog-ok", "dialog-ok-apply",
        "dialog-cancel", "dialog-close", "window-close", "media-playback-start", "media-playback-pause",
        "media-playback-stop", "media-seek-forward", "media-seek-backward", "media-skip-forward",
        "media-skip-backward", "audio-volume-medium", "audio-volume-muted", "arrow-up", "arrow-down", "arrow-left",
        "arrow-right", "system-run", "info", "information"};
    QImage marker(16, 16, QImage::Format_ARGB32);
    marker.fill(QColor(255, 0, 255));
    for (const char* name : names)
        ASSERT_TRUE(marker.save(root + QStringLiteral("/16x16/") + QLatin1String(name) + QStringLiteral(".png")));

    const QStringList oldPaths = QIcon::themeSearchPaths();
    const QString oldTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({QString::fromStdString(themes.path().string())});
    QIcon::setThemeName(QStringLiteral("vexlotest"));
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    TStandardIconStyle style;
    for (int which : BuiltInIcons()) {
        const auto sp = static_cast<QStyle::StandardPixmap>(which);
        const std::string what = "standard icon " + std::to_string(which);
        const QIcon fromFusion = fusion->standardIcon(sp);
        const bool themed = fromFusion.pixmap(QSize(16, 16)).toImage().pixel(4, 4) == marker.pixel(4, 4);
        EXPECT_EQ(themed, !StandardIconThemeNames(sp).isEmpty()) << what;
        ExpectSameIcon(fromFusion, style.standardIcon(sp), what + " with a theme");
    }
    QIcon::setThemeName(oldTheme);
    QIcon::setThemeSearchPaths(oldPaths);
}
