// The thumbnail cache's files: their layout after a fill, lookups, a second showing from the cache
// alone, names the line files cannot hold, a damaged data file, two processes, repeated switching.
#include "PicturesTestSupport.h"

#include "viewers/pictures/ThumbCache.h"
#include "viewers/pictures/ThumbnailTile.h"

#include <QAction>
#include <QFile>
#include <QImage>

#include <fstream>
#include <sstream>

using namespace vexlo::ui;
using namespace vexlo::test;

namespace {

// Splits a file at each '\n' and drops a '\r' just before it; a last line without an end is still
// returned. The flag stays true only if every '\n' has its '\r', so "a\r\nb\n" gives "a", "b" and
// false. A file with no line end at all leaves it true.
std::vector<std::string> Lines(const std::filesystem::path& p, bool* crlf = nullptr) {
    const std::string all = ReadFile(p);
    std::vector<std::string> out;
    if (crlf) *crlf = true;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] != '\n') continue;
        if (crlf && (i == 0 || all[i - 1] != '\r')) *crlf = false;
        // The length cannot fall below zero: for an empty line the character before '\n' is the
        // previous '\n' or the start of the file, or else a '\r' that belongs to this line.
        out.push_back(all.substr(start, i - start - (i > 0 && all[i - 1] == '\r' ? 1 : 0)));
        start = i + 1;
    }
    if (start < all.size()) out.push_back(all.substr(start));
    return out;
}

// A tile of one colour, encoded by the cache's own encoder. After a lookup the colour tells which
// of the added tiles came back.
QByteArray TileJpeg(QColor c) {
    QImage tile(128, 128, QImage::Format_RGB32);
    tile.fill(c);
    return TThumbCache::EncodeTile(tile);
}

// Checks the three files: aligned lines, offsets at JPEG starts, 128x128 tiles of quality 50.
void ExpectValidCache(const std::filesystem::path& home, size_t expectedLines) {
    bool crlf = false;
    const auto db = Lines(home / "VexloImg.db", &crlf);
    EXPECT_TRUE(crlf);
    const auto addr = Lines(home / "VexloImg.Addr");
    // Line i of the address file belongs to line i of the list, so the counts must agree before
    // the two are read side by side.
    ASSERT_EQ(db.size(), addr.size());
    EXPECT_EQ(db.size(), expectedLines);
    const std::string img = ReadFile(home / "VexloImg.img");
    std::vector<long long> offsets;
    // Offsets are decimal text and are read as 64-bit numbers.
    for (const std::string& a : addr) offsets.push_back(std::stoll(a));
    for (size_t i = 0; i < offsets.size(); ++i) {
        SCOPED_TRACE(db[i]);
        // Two bytes are read at each offset, so the second must lie inside the file as well.
        ASSERT_LT(size_t(offsets[i]) + 1, img.size());
        // FF D8 is the marker every JPEG starts with.
        EXPECT_EQ(uint8_t(img[size_t(offsets[i])]), 0xFF);
        EXPECT_EQ(uint8_t(img[size_t(offsets[i]) + 1]), 0xD8);
        // No length is stored: a tile ends where the next begins, and the last one at the end of
        // the file. With offsets 0 and 900 in a file of 2000 bytes the tiles are 0-899 and
        // 900-1999. This needs offsets that rise in line order.
        const size_t end = i + 1 < offsets.size() ? size_t(offsets[i + 1]) : img.size();
        const QByteArray jpeg = QByteArray::fromStdString(img.substr(size_t(offsets[i]), end - size_t(offsets[i])));
        EXPECT_EQ(QImage::fromData(jpeg, "JPEG").size(), QSize(128, 128));
        if (i == 0 && HaveTool("identify")) {
            WriteFile(home / "tile0.jpg", jpeg.toStdString());
            const RunResult q = RunProgram({"identify", "-format", "%Q %wx%h %[jpeg:colorspace]", (home / "tile0.jpg").string()});
            // Ten characters cover the quality and the size, "50 128x128"; the colour space after
            // them is not compared.
            EXPECT_EQ(q.out.substr(0, 10), "50 128x128");
        }
        // The last ';' is the one that parts name and size, as a file name may contain others.
        EXPECT_NE(db[i].rfind(';'), std::string::npos);
    }
}

}  // namespace

TEST_F(PicturesTest, CacheLookupsAreExactAndTheFirstLineWins) {
    const QString folder = Q(home.path());
    {
        // This cache is closed at the end of the block, so the lookups further down work from what
        // was written to the files.
        TThumbCache cache(folder);
        ASSERT_TRUE(cache.Open());
        ASSERT_FALSE(cache.ReadOnly());
        EXPECT_TRUE(cache.Add("/p/a.jpg", 100, TileJpeg(Qt::red)));
        EXPECT_TRUE(cache.Add("/p/a.jpg.bmp", 100, TileJpeg(Qt::green)));
        EXPECT_TRUE(cache.Add("/p/A.jpg", 100, TileJpeg(Qt::blue)));
        EXPECT_TRUE(cache.Add("/p/a.jpg", 200, TileJpeg(Qt::yellow)));   // the file grew
        EXPECT_TRUE(cache.Add("/p/a.jpg", 100, TileJpeg(Qt::black)));    // a later line, same key and size
        // The list keeps one name per line, so a name with a line feed or a carriage return would
        // break its layout. Add refuses it and returns false.
        EXPECT_FALSE(cache.Add("/p/new\nline.jpg", 5, TileJpeg(Qt::red)));
        EXPECT_FALSE(cache.Add("/p/cr\r.jpg", 5, TileJpeg(Qt::red)));
        cache.Close();
    }
    TThumbCache cache(folder);
    ASSERT_TRUE(cache.Open());
    // A miss gives an invalid colour, which near() rejects, so a lookup that finds nothing cannot
    // pass as a match.
    auto colourAt = [&](const QByteArray& key, int64_t size) {
        const int64_t off = cache.Find(key, size);
        return off < 0 ? QColor() : QColor(cache.ReadTile(off).pixel(64, 64));
    };
    auto near = [](QColor a, QColor b) {
        // JPEG does not keep colours exactly, hence a tolerance of less than 8 in each channel
        // instead of equality.
        return a.isValid() && std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 && std::abs(a.blue() - b.blue()) < 8;
    };
    EXPECT_TRUE(near(colourAt("/p/a.jpg", 100), Qt::red));       // first in list order
    EXPECT_TRUE(near(colourAt("/p/a.jpg", 200), Qt::yellow));
    EXPECT_TRUE(near(colourAt("/p/a.jpg.bmp", 100), Qt::green)); // a longer name never takes a prefix's line
    EXPECT_TRUE(near(colourAt("/p/A.jpg", 100), Qt::blue));      // letter case tells files apart
    // The reverse of the prefix case: a shorter name must not match a longer line that begins with
    // it.
    EXPECT_EQ(cache.Find("/p/a.jp", 100), -1);
    EXPECT_EQ(cache.Find("/p/a.jpg", 300), -1);
    // Seven calls of Add, two refused. The repeated key and size still counts as a line of its
    // own, though lookups never reach it.
    EXPECT_EQ(cache.LineCount(), 5);
}

TEST_F(PicturesTest, LinesWithoutAddressesAreMissesAndOffsetsAre64Bit) {
    WriteFile(home / "VexloImg.db", "/p/one.jpg;10\r\n/p/two.jpg;20\r\n/p/three.jpg;30\r\n");
    // Two addresses for three names, so the third line has none. 5000000000 is above 2^32 =
    // 4294967296; cut to 32 bits it would become 705032704.
    WriteFile(home / "VexloImg.Addr", "5000000000\r\n0\r\n");
    WriteFile(home / "VexloImg.img", TileJpeg(Qt::red).toStdString());
    TThumbCache cache(Q(home.path()));
    ASSERT_TRUE(cache.Open());
    // Find reports the stored offset without holding it against the size of the data file; it is
    // ReadTile that finds nothing there.
    EXPECT_EQ(cache.Find("/p/one.jpg", 10), 5000000000LL);  // beyond 4 GiB: kept, and reads as no tile
    EXPECT_TRUE(cache.ReadTile(5000000000LL).isNull());
    EXPECT_EQ(cache.Find("/p/two.jpg", 20), 0);
    EXPECT_EQ(cache.Find("/p/three.jpg", 30), -1);
    // The line files are compared only after closing, as the test expects them to be brought into
    // step by then.
    cache.Close();
    // The line files are written back aligned.
    EXPECT_EQ(Lines(home / "VexloImg.db").size(), Lines(home / "VexloImg.Addr").size());
}

TEST_F(PicturesTest, ASecondProcessReadsTheCacheButNeverWritesIt) {
    TThumbCache first(Q(home.path()));
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(first.Add("/p/a.jpg", 1, TileJpeg(Qt::red)));
    // Closing and opening again puts the tile into the files, where the second cache can find it,
    // and leaves the first one holding the lock once more.
    first.Close();
    ASSERT_TRUE(first.Open());
    // The second holder runs in another process: the lock is per open file, so a second open in
    // this process stands in for it.
    TThumbCache second(Q(home.path()));
    ASSERT_TRUE(second.Open());
    EXPECT_TRUE(second.ReadOnly());
    EXPECT_GE(second.Find("/p/a.jpg", 1), 0);
    EXPECT_FALSE(second.Add("/p/b.jpg", 1, TileJpeg(Qt::blue)));
    // The size is taken before the wipe, so the check after it notices a file that was emptied as
    // well as one that was deleted.
    const auto imgSize = std::filesystem::file_size(home / "VexloImg.img");
    second.Wipe();  // not the holder: deletes nothing
    EXPECT_TRUE(std::filesystem::exists(home / "VexloImg.img"));
    EXPECT_EQ(std::filesystem::file_size(home / "VexloImg.img"), imgSize);
    first.Close();
    // One line: the refused Add of b.jpg left no trace in the files.
    ExpectValidCache(home.path(), 1);
}

TEST_F(PicturesTest, AFilledViewLeavesAValidCacheAndTheNextShowingReadsOnlyIt) {
    // Pictures of unlike formats and shapes: larger than a tile, one pixel wide or high, a
    // compressed palette bitmap, and a name with a line break.
    Magick({"-size", "1600x1200", "plasma:fractal", "-seed", "5", (data / "big.jpg").string()});
    Magick({"-size", "300x200", "gradient:red-blue", (data / "b.png").string()});
    Magick({"-size", "100x400", "xc:green", "-type", "palette", "-compress", "RLE", "BMP3:" + (data / "c.bmp").string()});
    Magick({"-size", "1x4000", "xc:red", (data / "tall.png").string()});
    Magick({"-size", "4000x1", "xc:blue", (data / "wide.png").string()});
    Magick({"-size", "90x90", "gradient:", (data / "line\nbreak.png").string()});
    {
        TForm1& f = OpenWindow(data.path());
        ViewerServices()->ThumbnailViewClick(f, 1);
        // Tiles are made in the background, so the view has to be idle before they are looked at.
        PictureViewers()->Thumbnails().WaitIdle();
        // The name with a line break (shown as "␊") still gets its tile, but no line.
        const int row = f.ListView1->Model()->FindCaption(QStringLiteral("line␊break.png"));
        ASSERT_GE(row, 0);
        EXPECT_GE(PictureViewers()->Thumbnails().TileIndex(row), 0);
        f.close();
    }
    // The window and the viewers are taken down before the files are checked, so that nothing has
    // the cache open any more.
    form.reset();
    RemovePictureViewers();
    // Six pictures but five lines, because the name with the line break is not stored.
    ExpectValidCache(home.path(), 5);
    const auto imgSize = std::filesystem::file_size(home / "VexloImg.img");
    // The tall and wide pictures are fitted and centred in their tiles.
    TThumbCache cache(Q(home.path()));
    ASSERT_TRUE(cache.Open());
    const auto size = [&](const char* name) { return int64_t(std::filesystem::file_size(data / name)); };
    // The key is the full path in the file system's own encoding, together with the size of the
    // file in bytes. Both must match what the view stored.
    const QImage tall = cache.ReadTile(cache.Find(QFile::encodeName(Q(data / "tall.png")), size("tall.png")));
    ASSERT_EQ(tall.size(), QSize(128, 128));
    // A one-pixel red line down the middle (softened by the JPEG), background on both sides.
    int redness = 0;
    // Red minus green is near zero for any grey, so the measure does not depend on how bright the
    // background is. Eight columns around the middle are searched, because the line is a single
    // pixel wide and blurred.
    for (int x = 60; x <= 67; ++x) redness = std::max(redness, QColor(tall.pixel(x, 64)).red() - QColor(tall.pixel(x, 64)).green());
    EXPECT_GT(redness, 40);
    EXPECT_LT(QColor(tall.pixel(20, 64)).red() - QColor(tall.pixel(20, 64)).green(), 20);
    // Has to come before the window opens: while this object holds the cache, another opening of
    // it would be read-only.
    cache.Close();

    // Second showing: every tile from the cache, no picture decoded.
    for (const char* name : {"big.jpg", "b.png", "c.bmp", "tall.png", "wide.png"}) std::filesystem::permissions(data / name, std::filesystem::perms::none);
    TForm1& f = OpenWindow(data.path());
    ViewerServices()->ThumbnailViewClick(f, 1);
    TThumbnailView& view = PictureViewers()->Thumbnails();
    view.WaitIdle();
    for (const char* name : {"big.jpg", "b.png", "c.bmp", "tall.png", "wide.png"}) {
        const int row = f.ListView1->Model()->FindCaption(QString::fromLatin1(name));
        // The files can no longer be opened by an ordinary user, so a tile here has to come from
        // the cache. Permissions do not stop a superuser, which is where the count of decoded
        // pictures below decides.
        EXPECT_GE(view.TileIndex(row), 0) << name;
    }
    EXPECT_EQ(view.PicturesDecoded(), 1);  // only the name the cache cannot hold
    // Switching the view off and on again re-reads nothing new and adds no lines.
    for (int i = 0; i < 3; ++i) {
        // Switches panel 1 back from thumbnails, so each round closes the view and fills it again.
        f.pol->trigger();
        ViewerServices()->ThumbnailViewClick(f, 1);
        view.WaitIdle();
    }
    f.close();
    for (const char* name : {"big.jpg", "b.png", "c.bmp", "tall.png", "wide.png"})
        std::filesystem::permissions(data / name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ExpectValidCache(home.path(), 5);
    // The same size as after the first showing means that no tile was appended a second time.
    EXPECT_EQ(std::filesystem::file_size(home / "VexloImg.img"), imgSize);
}

TEST_F(PicturesTest, ADamagedDataFileIsWipedOnceAndMadeAnew) {
    Magick({"-size", "300x200", "gradient:red-blue", (data / "b.png").string()});
    Magick({"-size", "200x300", "gradient:green-white", (data / "c.png").string()});
    {
        TForm1& f = OpenWindow(data.path());
        ViewerServices()->ThumbnailViewClick(f, 1);
        PictureViewers()->Thumbnails().WaitIdle();
        f.close();
    }
    form.reset();
    RemovePictureViewers();
    ExpectValidCache(home.path(), 2);
    // Garbage over the whole data file: every stored tile is broken.
    const auto imgSize = std::filesystem::file_size(home / "VexloImg.img");
    // The length is kept, so the stored offsets still point inside the file and the damage shows
    // only when the tiles are read.
    WriteFile(home / "VexloImg.img", std::string(imgSize, 'x'));
    TForm1& f = OpenWindow(data.path());
    ViewerServices()->ThumbnailViewClick(f, 1);
    TThumbnailView& view = PictureViewers()->Thumbnails();
    view.WaitIdle();
    for (const char* name : {"b.png", "c.png"}) EXPECT_GE(view.TileIndex(f.ListView1->Model()->FindCaption(QString::fromLatin1(name))), 0);
    f.close();
    // Exactly two lines: the old ones were removed, not kept beside the new. A second wipe for the
    // other broken tile would have thrown away one that was already made anew.
    ExpectValidCache(home.path(), 2);
}

TEST_F(PicturesTest, TheUserWipeSwitchesTheViewOffAndDeletesTheFiles) {
    Magick({"-size", "300x200", "gradient:red-blue", (data / "b.png").string()});
    TForm1& f = OpenWindow(data.path());
    ViewerServices()->ThumbnailViewClick(f, 1);
    PictureViewers()->Thumbnails().WaitIdle();
    QAction* wipe = f.findChild<QAction*>(QStringLiteral("DelCacheMenu"));
    ASSERT_NE(wipe, nullptr);
    // The wipe is complete when trigger() returns, so the files are checked without waiting.
    wipe->trigger();
    EXPECT_FALSE(f.EskisMenu->isChecked());
    EXPECT_TRUE(f.pol->isChecked());
    // Panel 0 means that neither panel shows thumbnails.
    EXPECT_EQ(PictureViewers()->Thumbnails().Panel(), 0);
    EXPECT_FALSE(std::filesystem::exists(home / "VexloImg.img"));
    EXPECT_FALSE(std::filesystem::exists(home / "VexloImg.db"));
    EXPECT_FALSE(std::filesystem::exists(home / "VexloImg.Addr"));
    // On again: a new, empty cache fills.
    ViewerServices()->ThumbnailViewClick(f, 1);
    PictureViewers()->Thumbnails().WaitIdle();
    f.close();
    // The cache can be used again after a wipe within the same session, and holds just the one
    // picture of the folder.
    ExpectValidCache(home.path(), 1);
}

TEST_F(PicturesTest, OnlyOnePanelShowsThumbnails) {
    Magick({"-size", "30x20", "xc:red", (data / "b.png").string()});
    TForm1& f = OpenWindow(data.path());
    ViewerServices()->ThumbnailViewClick(f, 2);
    PictureViewers()->Thumbnails().WaitIdle();
    EXPECT_EQ(PictureViewers()->Thumbnails().Panel(), 2);
    // While panel 2 shows thumbnails, a request for panel 1 is turned down; the view does not move
    // over. The menu of panel 1 must agree, with pol checked and EskisMenu not.
    ViewerServices()->ThumbnailViewClick(f, 1);
    EXPECT_EQ(PictureViewers()->Thumbnails().Panel(), 2);
    EXPECT_FALSE(f.EskisMenu->isChecked());
    EXPECT_TRUE(f.pol->isChecked());
    EXPECT_TRUE(f.Eskis2Menu->isChecked());
}
