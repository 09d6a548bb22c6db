// The thumbnail view in a window: tiles for picture rows, the cache files it leaves, a second
// showing that reads only the cache.
#include "PicturesTestSupport.h"

#include "viewers/pictures/ThumbCache.h"

#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QRegularExpression>

using namespace vexlo::ui;
using namespace vexlo::test;

TEST_F(PicturesTest, ThumbnailViewMakesTilesForPictureRowsOnly) {
    Magick({"-size", "320x200", "gradient:red-blue", (data / "b.png").string()});
    Magick({"-size", "100x400", "xc:green", (data / "c.gif").string()});
    WriteFile(data / "notes.txt", "text");
    WriteFile(data / "fake.jpg", "not a picture");
    std::filesystem::create_directory(data / "sub.png");
    TForm1& f = OpenWindow(data.path());
    ViewerServices()->ThumbnailViewClick(f, 1);
    TThumbnailView& view = PictureViewers()->Thumbnails();
    view.WaitIdle();
    ASSERT_EQ(view.Panel(), 1);
    ASSERT_NE(view.Grid(), nullptr);
    EXPECT_TRUE(view.Grid()->isVisible());
    const auto& rows = f.ListView1->Model()->Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const QString name = rows[i].Name();
        const bool picture = name == QLatin1String("b.png") || name == QLatin1String("c.gif");
        // A picture's name on something that is none: its tile says so.
        const bool notPicture = name == QLatin1String("fake.jpg");
        EXPECT_EQ(view.TileIndex(int(i)) >= 0, picture || notPicture) << name.toStdString();
        if (picture || notPicture) {
            EXPECT_EQ(view.Tile(int(i)).size(), QSize(128, 128));
        }
        EXPECT_EQ(view.TileReason(int(i)), notPicture ? QStringLiteral("формат рисунка не распознан") : QString()) << name.toStdString();
    }
}

// Every picture that cannot be shown whole says why in its tile, as the quick view says it; such
// a tile is not kept in the cache, and the file is tried again at the next fill.
TEST_F(PicturesTest, APictureThatCannotBeShownSaysWhyInItsTile) {
    MakeCutPictures(data.path());
    WriteFile(data / "empty.gif", "");
    TForm1& f = OpenWindow(data.path());
    ViewerServices()->ThumbnailViewClick(f, 1);
    TThumbnailView& view = PictureViewers()->Thumbnails();
    view.WaitIdle();
    const struct {
        const char* name;
        QString reason;
    } cases[] = {{"whole.jpg", {}},
                 {"cut.jpg", QStringLiteral("рисунок повреждён")},
                 {"whole.gif", {}},
                 {"cut.gif", QStringLiteral("рисунок повреждён")},
                 {"empty.gif", QStringLiteral("рисунок пуст")}};
    for (const auto& c : cases) {
        const int row = f.ListView1->Model()->FindCaption(QString::fromLatin1(c.name));
        ASSERT_GE(row, 0) << c.name;
        EXPECT_GE(view.TileIndex(row), 0) << c.name;
        EXPECT_EQ(view.TileReason(row), c.reason) << c.name;
    }
    EXPECT_EQ(view.Cache().LineCount(), 2);   // the two whole pictures
}

// The window's close lets go of its panels before they go: the thumbnail grid, and the filters
// that call into the window from the panels' events, are gone while the panels are still whole
// (before, the grid went from the dying window's QObject::destroyed and the filters with the
// panels, whose destruction events reached the window that was no TForm1 any more).
TEST_F(PicturesTest, AClosingWindowLetsGoOfItsPanelsBeforeTheyGo) {
    Magick({"-size", "64x64", "xc:red", (data / "a.png").string()});
    TForm1& f = OpenWindow(data.path());
    ViewerServices()->ThumbnailViewClick(f, 1);
    TThumbnailView& view = PictureViewers()->Thumbnails();
    view.WaitIdle();
    ASSERT_NE(view.Grid(), nullptr);
    QPointer<QWidget> left = f.ListView1, right = f.ListView2;
    int gone = 0, goneWithPanels = 0;
    auto watch = [&](QObject* o) {
        QObject::connect(o, &QObject::destroyed, [&] {
            ++gone;
            if (!left || !right) ++goneWithPanels;
        });
    };
    watch(view.Grid());
    // The panels' key filters, and the command line's.
    int filters = 0;
    for (QWidget* owner : {static_cast<QWidget*>(f.ListView1), static_cast<QWidget*>(f.ListView2), static_cast<QWidget*>(f.Edit1)})
        for (QObject* filter : owner->findChildren<QObject*>(QRegularExpression(QStringLiteral("^(Panel|CommandLine)Keys$")),
                                                             Qt::FindDirectChildrenOnly)) {
            watch(filter);
            ++filters;
        }
    EXPECT_EQ(filters, 3);
    form.reset();
    EXPECT_EQ(gone, filters + 1);
    EXPECT_EQ(goneWithPanels, 0);
    EXPECT_EQ(view.Panel(), 0);
}
