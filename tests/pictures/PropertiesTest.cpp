// The picture rows of the properties sheet and the scaled write-back through Save As.
#include "PicturesTestSupport.h"

#include "kit/Language.h"
#include "kit/Questions.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/pictures/PicDlgs.h"
#include "viewers/pictures/PictureCommands.h"
#include "viewers/pictures/VexloProperty.h"

#include <QHeaderView>
#include <QTreeWidget>

using namespace vexlo::ui;
using namespace vexlo::test;

TEST_F(PicturesTest, PictureRowsLinkWidthAndHeightThroughTheProportion) {
    struct Case {
        int w, h;
        int row;          // edited row
        QString answer;
        QString proportion, megapixels, width, height;
    };
    const std::vector<Case> cases = {
        {1600, 1200, 0, QStringLiteral("800"), QStringLiteral("0.75"), QStringLiteral("1.92"), QStringLiteral("800"), QStringLiteral("600")},
        {1000, 500, 1, QStringLiteral("300"), QStringLiteral("0.5"), QStringLiteral("0.5"), QStringLiteral("600"), QStringLiteral("300")},
        {1000, 500, 1, QStringLiteral("много"), QStringLiteral("0.5"), QStringLiteral("0.5"), QStringLiteral("1000"), QStringLiteral("много")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        TForm14 sheet;
        sheet.FillPictureRows(c.w, c.h);
        EXPECT_EQ(sheet.Value(2), c.proportion);
        EXPECT_EQ(sheet.Value(3), c.megapixels);
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        answers.Push(1, c.answer);
        sheet.ListView1DblClick(c.row);
        EXPECT_EQ(sheet.Value(0), c.width);
        EXPECT_EQ(sheet.Value(1), c.height);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Введите новое значение ")));
        // The megapixels row cannot be edited: no question.
        sheet.ListView1DblClick(3);
        EXPECT_EQ(answers.Asked().size(), 1u);
    }
    // An empty picture has no proportion and nothing is divided by zero.
    TForm14 empty;
    empty.FillPictureRows(0, 0);
    EXPECT_EQ(empty.Value(2), QStringLiteral("0"));
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    answers.Push(1, QStringLiteral("10"));
    empty.ListView1DblClick(0);
    EXPECT_EQ(empty.Value(1), QStringLiteral("0"));
}

TEST_F(PicturesTest, ScaledTargetSizesAreChecked) {
    QSize s;
    EXPECT_TRUE(ScaledTargetSize(QStringLiteral("800"), QStringLiteral("600"), &s));
    EXPECT_EQ(s, QSize(800, 600));
    for (auto [w, h] : std::vector<std::pair<const char*, const char*>>{
             {"0", "600"}, {"800", "-1"}, {"40000", "10"}, {"abc", "10"}, {"30000", "30000"}})
        EXPECT_FALSE(ScaledTargetSize(QString::fromLatin1(w), QString::fromLatin1(h), &s)) << w << "x" << h;
}

namespace {

// The properties sheet of `picture`: a new width typed into its first row, Ok, and the picture of
// that size saved as PNG under `target`. `proportion`, when given, is what the sheet must show.
void ResizeThroughTheSheet(const QString& picture, const QString& width, const QString& target,
                           const QString& proportion = {}) {
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    answers.Push(1, width);
    PictureDialogRunner() = [&](QDialog& d) {
        if (auto* sheet = dynamic_cast<TForm14*>(&d)) {
            if (!proportion.isEmpty()) {
                EXPECT_EQ(sheet->Value(2), proportion);
            }
            sheet->ListView1DblClick(0);
            sheet->Button1Click();
            return int(QDialog::Accepted);
        }
        if (auto* save = dynamic_cast<TSavePictDialog*>(&d)) {
            save->selectNameFilter(QStringLiteral("PNG Image (*.png)"));
            save->selectFile(target);
            return int(QDialog::Accepted);
        }
        return int(QDialog::Rejected);
    };
    PicturePropertiesClick(PictureViewers()->Host(), picture);
    PictureDialogRunner() = nullptr;
}

}  // namespace

TEST_F(PicturesTest, OkWithANewWidthWritesTheScaledPictureThroughSaveAs) {
    Magick({"-size", "1600x1200", "gradient:red-blue", (data / "big.png").string()});
    OpenWindow(data.path());
    ResizeThroughTheSheet(Q(data / "big.png"), QStringLiteral("800"), Q(data / "small"), QStringLiteral("0.75"));
    EXPECT_TRUE(PropertiesOk);
    EXPECT_EQ(ImageFileSize(Q(data / "small.png")), QSize(800, 600));
    const RunResult id = RunProgram({"identify", "-format", "%wx%h", (data / "small.png").string()});
    EXPECT_EQ(id.out, "800x600");
    EXPECT_EQ(ImageFileSize(Q(data / "big.png")), QSize(1600, 1200));  // the original stays
}

// A picture over the decoders' pixel cap (a 12000 x 12000 JPEG, 144 Mpx) is read no larger than the
// new size needs: made smaller it is resized (before, it was read whole, refused, and nothing
// happened, without a word). The work runs off the window's thread.
TEST_F(PicturesTest, APictureOverThePixelCapIsResizedSmaller) {
    {
        QImage big(12000, 12000, QImage::Format_Grayscale8);
        ASSERT_FALSE(big.isNull());
        big.fill(128);
        ASSERT_TRUE(big.save(Q(data / "huge.jpg"), "JPEG", 50));
    }
    OpenWindow(data.path());
    ResizeThroughTheSheet(Q(data / "huge.jpg"), QStringLiteral("1000"), Q(data / "small"));
    EXPECT_TRUE(PropertiesOk);
    EXPECT_EQ(ImageFileSize(Q(data / "small.png")), QSize(1000, 1000));
    const RunResult id = RunProgram({"identify", "-format", "%wx%h", (data / "small.png").string()});
    EXPECT_EQ(id.out, "1000x1000");
}

// Every property's name is shown whole in both languages, also in a larger font ("Proportion
// (height/width):" was cut to "Proportion (height/widt…").
TEST_F(PicturesTest, PropertyNamesAreShownWhole) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Russian");
        if (english) {
            ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((SourceDir() / "shell/English.lng").string())));
        }
        TForm14 sheet;
        QFont big = sheet.font();
        big.setPointSize(12);
        sheet.setFont(big);
        sheet.FillPictureRows(1600, 1200);
        sheet.show();
        QApplication::processEvents();
        EXPECT_GE(sheet.ListView1->columnWidth(0), static_cast<const QAbstractItemView*>(sheet.ListView1)->sizeHintForColumn(0));
        EXPECT_GT(sheet.ListView1->columnWidth(1), 0);
        UnloadLanguageModule();
    }
}
