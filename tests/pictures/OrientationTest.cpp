// Photos are shown the way they were taken: a JPEG's EXIF orientation turns it in the loader (all
// eight, either byte order of the TIFF structure, ImageMagick's -auto-orient as the oracle), in
// its size as the properties sheet gives it, its tile (also one cached before pictures were
// turned), the quick view with its Copy, and the slide show. The file itself stays as it was.
#include "PicturesTestSupport.h"

#include "kit/Questions.h"
#include "shell/StyleRules.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/pictures/PictureCommands.h"
#include "viewers/pictures/ThumbCache.h"
#include "viewers/pictures/ThumbnailTile.h"
#include "viewers/pictures/VexloProperty.h"
#include "viewers/quickview/QuickView.h"

#include <QBuffer>
#include <QClipboard>
#include <QCryptographicHash>
#include <QImageWriter>
#include <QLabel>

using namespace vexlo::ui;
using namespace vexlo::test;

namespace {

// 400 x 200 in four quarters: red, green above; blue, yellow below.
std::string QuarterPhoto() {
    const TempDir dir;
    const auto file = dir / "plain.jpg";
    Magick({"-size", "200x100", "xc:red", "(", "-size", "200x100", "xc:lime", ")", "+append", "(", "-size", "200x100", "xc:blue",
            "-size", "200x100", "xc:yellow", "+append", ")", "-append", "-quality", "95", file.string()});
    return ReadFile(file);
}

bool Near(QRgb a, QRgb b) { return std::abs(qRed(a) - qRed(b)) < 48 && std::abs(qGreen(a) - qGreen(b)) < 48 && std::abs(qBlue(a) - qBlue(b)) < 48; }

// The colours at the centres of the picture's four quarters.
std::vector<QRgb> Quarters(const QImage& img, QRect area = {}) {
    if (area.isNull()) area = img.rect();
    std::vector<QRgb> out;
    for (int y : {1, 3})
        for (int x : {1, 3}) out.push_back(img.pixel(area.x() + area.width() * x / 4, area.y() + area.height() * y / 4));
    return out;
}

void ExpectSameQuarters(const std::vector<QRgb>& got, const std::vector<QRgb>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(Near(got[i], want[i])) << "quarter " << i << std::hex << ": " << got[i] << " want " << want[i];
}

// The picture as ImageMagick turns it by its orientation.
QImage Oracle(const std::filesystem::path& file) {
    const TempDir dir;
    Magick({file.string(), "-auto-orient", (dir / "oracle.png").string()});
    return QImage(Q(dir / "oracle.png"));
}

QByteArray Hash(const std::filesystem::path& p) {
    return QCryptographicHash::hash(QByteArray::fromStdString(ReadFile(p)), QCryptographicHash::Sha256).toHex();
}

}  // namespace

TEST_F(PicturesTest, EveryExifOrientationTurnsThePictureAsTheOracleDoesAndLeavesTheFile) {
    const std::string plain = QuarterPhoto();
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (const bool little : {true, false}) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << (little ? " II" : " MM"));
            const auto file = data / ("o" + std::to_string(orientation) + (little ? "l" : "b") + ".jpg");
            WriteFile(file, WithExifOrientation(plain, orientation, little));
            const QByteArray before = Hash(file);
            const QImage oracle = Oracle(file);
            ASSERT_FALSE(oracle.isNull());
            const QSize turned = orientation >= 5 ? QSize(200, 400) : QSize(400, 200);
            ASSERT_EQ(oracle.size(), turned);

            EXPECT_EQ(ImageFileSize(Q(file)), turned);
            QString error;
            const QImage whole = LoadImageFile(Q(file), {}, &error);
            ASSERT_EQ(whole.size(), turned) << error.toStdString();
            ExpectSameQuarters(Quarters(whole), Quarters(oracle));
            const QImage small = LoadImageFile(Q(file), QSize(64, 64));
            ASSERT_EQ(small.size(), FitSize(turned, QSize(64, 64)));
            ExpectSameQuarters(Quarters(small), Quarters(oracle));
            // The tile fits the turned picture into its square.
            const QImage tile = MakeTileFromFile(Q(file));
            ASSERT_EQ(tile.size(), QSize(128, 128));
            const QSize fitted = FitSize(turned, QSize(128, 128));
            ExpectSameQuarters(Quarters(tile, QRect(QPoint((128 - fitted.width()) / 2, (128 - fitted.height()) / 2), fitted)),
                               Quarters(oracle));
            EXPECT_EQ(Hash(file), before);
        }
    }
}

// The properties sheet gives the size of the picture as shown.
TEST_F(PicturesTest, ThePropertiesSheetGivesTheTurnedSize) {
    WriteFile(data / "photo.jpg", WithExifOrientation(QuarterPhoto(), 6, true));
    OpenWindow(data.path());
    QString width, height;
    PictureDialogRunner() = [&](QDialog& d) {
        if (auto* sheet = dynamic_cast<TForm14*>(&d)) {
            width = sheet->Value(0);
            height = sheet->Value(1);
        }
        return int(QDialog::Rejected);
    };
    PicturePropertiesClick(PictureViewers()->Host(), Q(data / "photo.jpg"));
    PictureDialogRunner() = nullptr;
    EXPECT_EQ(width, QStringLiteral("200"));
    EXPECT_EQ(height, QStringLiteral("400"));
}

// The quick view shows the photo turned, and Copy puts it on the clipboard turned.
TEST_F(PicturesTest, TheQuickViewShowsAndCopiesThePhotoTurned) {
    WriteFile(data / "photo.jpg", WithExifOrientation(QuarterPhoto(), 8, false));
    const QImage oracle = Oracle(data / "photo.jpg");
    SetQuickViewPictureLoader([](const QString& path, QSize fitInto, QString* error, const QString& name) { return LoadImageFile(path, fitInto, error, name); });
    TQuickViewEnv env;
    env.rules = [] { return std::vector<TQuickViewRule>{{QStringLiteral("*.jpg"), 2}}; };
    env.matchFile = [](const QString& masks, const QString& name) { return MatchFile(masks, name); };
    TQuickView view(env);
    view.resize(600, 500);
    view.show();
    TQuickViewItem item;
    item.path = Q(data / "photo.jpg");
    view.ShowQuickView(item);
    ASSERT_EQ(view.WhatIsShown(), TQuickView::Shown::Picture);
    ASSERT_EQ(view.Image1->Image().size(), QSize(200, 400));
    ExpectSameQuarters(Quarters(view.Image1->Image()), Quarters(oracle));
    view.Copypopup->trigger();
    const QImage copied = QApplication::clipboard()->image();
    ASSERT_EQ(copied.size(), QSize(200, 400));
    ExpectSameQuarters(Quarters(copied), Quarters(oracle));
    SetQuickViewPictureLoader({});
}

// A tile cached before pictures were turned is drawn again, turned, and the cache's line for the
// file points at the new tile from then on: no line is added, the next showing reads the cache.
TEST_F(PicturesTest, AThumbnailCachedUnturnedIsDrawnAgainTurned) {
    WriteFile(data / "photo.jpg", WithExifOrientation(QuarterPhoto(), 6, true));
    const QImage oracle = Oracle(data / "photo.jpg");
    const QByteArray key = QFile::encodeName(Q(data / "photo.jpg"));
    const int64_t size = int64_t(std::filesystem::file_size(data / "photo.jpg"));
    {
        // The tile as it used to be made: the picture as stored, no comment of ours.
        QImage old(128, 128, QImage::Format_RGB32);
        old.fill(Qt::magenta);
        QByteArray jpeg;
        QBuffer b(&jpeg);
        b.open(QIODevice::WriteOnly);
        QImageWriter w(&b, "jpeg");
        w.setQuality(50);
        ASSERT_TRUE(w.write(old));
        TThumbCache cache(Q(home.path()));
        ASSERT_TRUE(cache.Open());
        ASSERT_TRUE(cache.Add(key, size, jpeg));
        bool stale = false;
        EXPECT_FALSE(cache.ReadTile(cache.Find(key, size), &stale).isNull());
        EXPECT_TRUE(stale);
        cache.Close();
    }
    const QSize fitted = FitSize(QSize(200, 400), QSize(128, 128));
    const QRect inTile(QPoint((128 - fitted.width()) / 2, (128 - fitted.height()) / 2), fitted);
    for (int showing = 1; showing <= 2; ++showing) {
        SCOPED_TRACE(showing);
        TForm1& f = OpenWindow(data.path());
        ViewerServices()->ThumbnailViewClick(f, 1);
        TThumbnailView& view = PictureViewers()->Thumbnails();
        view.WaitIdle();
        const int row = f.ListView1->Model()->FindCaption(QStringLiteral("photo.jpg"));
        ASSERT_GE(view.TileIndex(row), 0);
        ExpectSameQuarters(Quarters(view.Tile(row).toImage(), inTile), Quarters(oracle));
        EXPECT_EQ(view.PicturesDecoded(), showing == 1 ? 1 : 0);
        f.close();
        form.reset();
        RemovePictureViewers();
        TThumbCache cache(Q(home.path()));
        ASSERT_TRUE(cache.Open());
        EXPECT_EQ(cache.LineCount(), 1);
        bool stale = true;
        EXPECT_FALSE(cache.ReadTile(cache.Find(key, size), &stale).isNull());
        EXPECT_FALSE(stale);
        cache.Close();
    }
}

// The slide show shows the photo turned.
TEST_F(PicturesTest, TheSlideShowShowsThePhotoTurned) {
    WriteFile(data / "photo.jpg", WithExifOrientation(QuarterPhoto(), 6, false));
    TForm1& f = OpenWindow(data.path());
    f.ListView1->setFocus();
    QTest::keyClick(f.ListView1, Qt::Key_W, Qt::ControlModifier);
    TSlideShow& show = PictureViewers()->SlideShow();
    ASSERT_TRUE(show.Running());
    ASSERT_TRUE(show.CurrentFile().endsWith(QStringLiteral("photo.jpg")));
    ASSERT_TRUE(SlideMade(show));
    auto* picture = show.Area()->findChild<QLabel*>(QStringLiteral("SlidePicture"));
    ASSERT_NE(picture, nullptr);
    const QImage shown = picture->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());
    EXPECT_GT(shown.height(), shown.width());
    QTest::keyClick(&f, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(show.Running());
}
