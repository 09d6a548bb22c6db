// The thumbnail view in a window: tiles for picture rows, the cache files it leaves, a second
// showing that reads only the cache.
#include "PicturesTestSupport.h"

#include "viewers/pictures/ThumbCache.h"

#include <QListView>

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
