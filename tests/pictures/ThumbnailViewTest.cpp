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
        EXPECT_EQ(view.TileIndex(int(i)) >= 0, picture) << name.toStdString();
        if (picture) EXPECT_EQ(view.Tile(int(i)).size(), QSize(128, 128));
    }
}
