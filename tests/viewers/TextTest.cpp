// The editor window in this process (offscreen): files through every built-in format, the close
// question, find and replace, go to, special characters, printing to PDF, settings.
#include "viewers/Text.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QLineEdit>
#include <QTextList>
#include <QFile>
#include <QAction>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextTable>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QCursor>
#include <QDialog>
#include <QAbstractButton>
#include <QFileDialog>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <QRegularExpression>
#include <QListView>
#include <QGuiApplication>
#include <QScreen>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>

#include "locations/Location.h"
#include "platform/CodePages.h"
#include "platform/Folders.h"
#include "platform/SystemErrors.h"
#include "viewers/TextHost.h"
#include "viewers/TextRuler.h"
#include "kit/Language.h"
#include "kit/Questions.h"
#include "support/MenuChecks.h"
#include "support/RtfParagraphs.h"
#include "support/RtfTables.h"
#include "support/TestSupport.h"

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

// Every editor in these tests keeps its settings in a scratch home.
class Editor : public ::testing::Test {
public:
    void SetUp() override { setenv("VEXLO_HOME", home.path().c_str(), 1); }
    void TearDown() override { unsetenv("VEXLO_HOME"); }

    std::unique_ptr<TFormT> Open(const std::string& file, const std::string& mode = {}) {
        QStringList args{QStringLiteral("scrivlet")};
        if (!mode.empty()) args << QString::fromStdString(mode);
        if (!file.empty()) args << QString::fromStdString(file);
        auto f = std::make_unique<TFormT>(args);
        f->FormShow();
        return f;
    }
    // Opened and shown as a person sees it: a window of 800x600, laid out.
    std::unique_ptr<TFormT> OpenShown(const std::string& file) {
        auto f = Open(file);
        f->setWindowState(Qt::WindowNoState);
        f->setGeometry(100, 100, 800, 600);
        f->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get()));
        return f;
    }

    TempDir home;
    TempDir dir;
};

std::string Utf8ToCp(const std::string& s, vexlo::platform::CodePage cp) {
    std::string out;
    vexlo::platform::Utf8ToCodePage(s, cp, out);
    return out;
}

}  // namespace

TEST_F(Editor, OpenThenSaveIsByteIdenticalInEveryTextFormat) {
    using vexlo::platform::CodePage;
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += char(i);
    binary += std::string("\0\xB6\r\n\n\r\0\0\xB6\xB6 end\r", 14);
    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes += char(i);
    std::string utf16;
    for (char16_t u : std::u16string(u"\uFEFFПривет, мир\r\nstrokа 2\r\n\u4E2D\r\n")) {
        utf16 += char(u & 0xFF);
        utf16 += char(u >> 8);
    }
    struct Case { const char* name; int format; std::string bytes; };
    const Case cases[] = {
        {"cp1251 crlf", 0, Utf8ToCp("Строка один\r\nВторая «строка» №2\r\n\r\nпоследняя", CodePage::Cp1251)},
        {"cp1251 every byte", 0, allBytes + "\r\n"},
        {"cp866 every byte", 1, allBytes},
        {"utf-8 line separator", 0, "a\xE2\x80\xA8" "b \xC3\xA9\n"},
        {"cp1251 lf + nul", 0, Utf8ToCp("Текст", CodePage::Cp1251) + std::string("\0after nul\n", 11) + "tail\n"},
        {"utf-8 with bom and nul", 0, std::string("\xEF\xBB\xBF") + "Юникод — “кавычки” 中文\n" + std::string("\0x\n", 3)},
        {"utf16 odd tail", 3, std::string("a\0b\0\n\0z", 7)},
        {"cp866 crlf", 1, Utf8ToCp("Досовский текст\r\n╔══╗ псевдографика\r\n", CodePage::Cp866)},
        {"utf16 bom crlf", 3, utf16},
        {"binary", 4, binary},
    };
    for (const Case& c : cases) {
        const auto file = dir / (std::string(c.name) + ".txt");
        WriteFile(file, c.bytes);
        auto form = Open(file.string());
        form->TransClick(c.format);
        EXPECT_FALSE(form->Modified()) << c.name;
        // Make it dirty the way a user would, then undo, so the save is a real one.
        form->RichEdit1->textCursor().insertText(QStringLiteral("x"));
        form->RichEdit1->undo();
        ASSERT_TRUE(form->SaveDocument()) << c.name;
        EXPECT_EQ(ReadFile(file), c.bytes) << c.name;
        EXPECT_FALSE(form->Modified()) << c.name;
    }
}

TEST_F(Editor, CaptionAndStatusShowFileAndFormat) {
    const auto file = dir / "notes.txt";
    WriteFile(file, "hello\r\n");
    auto form = Open(file.string());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("notes.txt - Текстовый редактор"));
    EXPECT_EQ(form->StatusPanel[2]->text(), QStringLiteral("Текст (UTF-8)"));
    EXPECT_EQ(form->StatusPanel[0]->text(), QStringLiteral("Линия: 1, позиция: 1, символ: 0"));
    // A file starting "{\rtf1" in any case opens as RTF.
    const auto rtf = dir / "doc.dat";
    WriteFile(rtf, "{\\RTF1\\ansi {\\b bold}\\par}");
    auto r = Open(rtf.string());
    EXPECT_EQ(r->StatusPanel[2]->text(), QStringLiteral("Текст RTF"));
    EXPECT_EQ(r->RichEdit1->toPlainText().trimmed(), QStringLiteral("bold"));
}

TEST_F(Editor, BinaryLoadShowsNulAndSavesItBack) {
    const auto file = dir / "b.bin";
    WriteFile(file, std::string("A\0\xB6Z", 4));
    auto form = Open(file.string());
    form->TransClick(4);
    const QString text = form->RichEdit1->toPlainText();
    EXPECT_EQ(text, QString(QChar(u'A')) + QChar(kNulMarker) + QChar(0x00B6) + QChar(u'Z'));
    // Code 182 typed through the special-character prompt is a NUL byte in a binary document.
    ScriptedAnswerer script;
    script.Push(1, QStringLiteral("182"));
    ScopedAnswerer scope(&script);
    QTextCursor c = form->RichEdit1->textCursor();
    c.setPosition(1);
    form->RichEdit1->setTextCursor(c);
    form->SpecSimvMenuClick();
    ASSERT_TRUE(form->SaveDocument());
    EXPECT_EQ(ReadFile(file), std::string("A\0\0\xB6Z", 5));
    // The text may grow by at most 10000 characters beyond the loaded size.
    form->RichEdit1->moveCursor(QTextCursor::End);
    form->RichEdit1->textCursor().insertText(QString(20000, QChar(u'q')));
    EXPECT_EQ(form->RichEdit1->document()->characterCount() - 1, 4 + 10000);
}

TEST_F(Editor, CloseQuestionClosesOnlyOverASavedDocument) {
    const auto file = dir / "c.txt";
    WriteFile(file, "abc");
    struct Case { const char* name; std::vector<QuestionReply> replies; bool saveFails; bool unnamed; bool keepsOpen; };
    const Case cases[] = {
        {"no", {{2, {}}}, false, false, false},
        {"cancel", {{3, {}}}, false, false, true},
        {"closed box", {{0, {}}}, false, false, true},
        {"yes saves", {{1, {}}}, false, false, false},
        {"yes but save fails", {{1, {}}, {1, {}}}, true, false, true},
        {"yes, save as cancelled", {{1, {}}, {0, {}}}, false, true, true},
    };
    for (const Case& c : cases) {
        TempDir folder;
        const auto f = folder / "c.txt";
        WriteFile(f, "abc");
        auto form = c.unnamed ? Open("") : Open(f.string());
        form->RichEdit1->textCursor().insertText(QStringLiteral("new "));
        if (c.saveFails) {
            // A folder now stands where the file was: no save can replace it (also as root).
            std::filesystem::remove(f);
            std::filesystem::create_directory(f);
            WriteFile(f / "inside", "x");
        }
        ScriptedAnswerer script(c.replies);
        ScopedAnswerer scope(&script);
        const bool keep = form->AskSaveChanges();
        EXPECT_EQ(keep, c.keepsOpen) << c.name;
        if (c.saveFails) {
            EXPECT_TRUE(std::filesystem::is_directory(f)) << c.name;
            // The reason after the name: a folder stands there.
            EXPECT_EQ(script.Asked().back().text, QStringLiteral("Произошла ошибка во время сохранения. Файл не сохранён.\n%1 (%2)")
                                                      .arg(QString::fromStdString(f.string()),
                                                           QString::fromStdString(vexlo::platform::SystemErrorText(EISDIR))));
        }
        if (std::string(c.name) == "yes saves") {
            EXPECT_EQ(ReadFile(f), "new abc") << c.name;
        }
        form->SetModified(false);
    }
}

TEST_F(Editor, SaveAsChoosesFormatAndFile) {
    auto form = Open((dir / "missing-folder/").string());
    EXPECT_TRUE(form->DocumentFile.isEmpty());
    EXPECT_EQ(form->DocumentFormat, kFormatRtf);
    form->RichEdit1->setPlainText(QStringLiteral("Дос"));
    ScriptedAnswerer script;
    script.Push(1, QString::fromStdString((dir / "out.txt").string()) + QStringLiteral("|Текст Dos"));
    ScopedAnswerer scope(&script);
    ASSERT_TRUE(form->SaveDocumentAs());
    EXPECT_EQ(form->DocumentFormat, kFormatDos);
    EXPECT_EQ(ReadFile(dir / "out.txt"), Utf8ToCp("Дос", vexlo::platform::CodePage::Cp866));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("out.txt - Текстовый редактор"));
}

TEST_F(Editor, FindAndReplaceOverTenMegabytes) {
    // 10 MB of lines; "needle" in every 1000th line, "Needle" once near the end.
    std::string text;
    text.reserve(10 << 20);
    int line = 0;
    while (text.size() < (10u << 20)) {
        text += line % 1000 == 7 ? "hay hay needle hay\r\n" : "hay hay hay hay hay\r\n";
        ++line;
    }
    text += "Needle at the end\r\n";
    const auto file = dir / "big.txt";
    WriteFile(file, text);
    auto form = Open(file.string());
    const QString doc = form->RichEdit1->toPlainText();
    const int first = int(doc.indexOf(QStringLiteral("needle")));
    // Find next (F3) from the caret: selects the first match; never wraps.
    form->SearchText = QStringLiteral("needle");
    QElapsedTimer t;
    t.start();
    form->FindNextMenuClick();
    EXPECT_EQ(form->RichEdit1->textCursor().selectionStart(), first);
    EXPECT_EQ(form->RichEdit1->textCursor().selectedText(), QStringLiteral("needle"));
    // Match case in the dialog lower-cases the find text, so "NEEDLE" finds "needle".
    form->RepFind->setText(QStringLiteral("NEEDLE"));
    form->RepMatchCase->setChecked(true);
    form->FindDialogFindNext();
    EXPECT_EQ(form->RichEdit1->textCursor().selectionStart(), int(doc.indexOf(QStringLiteral("needle"), first + 1)));
    form->RepMatchCase->setChecked(false);
    // Replace all from the start: every occurrence, any case, ends after the last one.
    form->RichEdit1->moveCursor(QTextCursor::Start);
    form->RepFind->setText(QStringLiteral("needle"));
    form->RepWith->setText(QStringLiteral("PIN"));
    form->FindDialogReplace(true);
    const QString after = form->RichEdit1->toPlainText();
    QString expected = doc;
    expected.replace(QStringLiteral("needle"), QStringLiteral("PIN"), Qt::CaseInsensitive);
    EXPECT_EQ(after.size(), expected.size());
    EXPECT_TRUE(after == expected);
    std::printf("find and replace over %zu bytes: %lld ms\n", text.size(), static_cast<long long>(t.elapsed()));
    // Nothing left to find: the balloon says so.
    ScriptedAnswerer script;
    ScopedAnswerer scope(&script);
    form->SearchText = QStringLiteral("needle");
    form->FindNextMenuClick();
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].text, QStringLiteral("Не удалось найти текст."));
}

TEST_F(Editor, GoToAndSpecialCharacters) {
    const auto file = dir / "g.txt";
    WriteFile(file, "0123456789\r\nabc");
    auto form = Open(file.string());
    ScriptedAnswerer script({{1, QStringLiteral(" 1 3")}, {1, QStringLiteral("169")}, {1, QStringLiteral("300")}});
    ScopedAnswerer scope(&script);
    form->PereitiMenuClick();
    EXPECT_EQ(form->RichEdit1->textCursor().position(), 13);
    EXPECT_EQ(form->StatusPanel[0]->text(), QStringLiteral("Линия: 2, позиция: 3, символ: 13"));
    form->SpecSimvMenuClick();
    EXPECT_EQ(form->RichEdit1->toPlainText(), QStringLiteral("0123456789\nab©c"));
    form->SpecSimvMenuClick();
    ASSERT_EQ(script.Asked().size(), 4u);
    EXPECT_EQ(script.Asked()[3].text, QStringLiteral("Введён неправильный код символа, введите число от 1 до 255."));
}

TEST_F(Editor, TableCommandAndNumbering) {
    auto form = Open("");
    form->InsertTable(4);
    QTextTable* table = nullptr;
    for (QTextFrame* f : form->RichEdit1->document()->rootFrame()->childFrames())
        if ((table = qobject_cast<QTextTable*>(f))) break;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->columns(), 4);  // four cell edges, three cell marks per row
    form->RichEdit1->moveCursor(QTextCursor::End);
    form->SetNumbering(5);
    ASSERT_NE(form->RichEdit1->textCursor().currentList(), nullptr);
    EXPECT_EQ(form->RichEdit1->textCursor().currentList()->format().style(), QTextListFormat::ListLowerRoman);
    form->SetNumbering(0);
    EXPECT_EQ(form->RichEdit1->textCursor().currentList(), nullptr);
}

// A word processor's RTF table opens with its columns as wide beside the text as they were made
// (at the screen's resolution, as the text is): no word breaks inside a cell.
TEST_F(Editor, AWordProcessorsTableKeepsItsWidths) {
    const auto file = dir / "fruit.rtf";
    WriteFile(file, vexlo::test::kWordProcessorTable.toStdString());
    auto form = OpenShown(file.string());
    ASSERT_EQ(form->DocumentFormat, kFormatRtf);
    const vexlo::test::TableLayout laid = vexlo::test::LayOutFirstTable(form->RichEdit1->document());
    ASSERT_EQ(laid.columnWidths.size(), 2u);
    EXPECT_NEAR(laid.columnWidths[0], vexlo::test::ScreenPixels(931), 1.0);
    EXPECT_NEAR(laid.columnWidths[1], vexlo::test::ScreenPixels(1502 - 931), 1.0);
    EXPECT_TRUE(laid.wordsWhole);
}

// A word processor's indents and tab stops open at their size (an inch: 96 pixels at 96 dpi) and
// are saved back as the same twips.
TEST_F(Editor, AWordProcessorsIndentsAndTabsKeepTheirSize) {
    using vexlo::test::ScreenPixels;
    const auto file = dir / "hanging.rtf";
    WriteFile(file, vexlo::test::kHangingParagraph.toStdString());
    auto form = OpenShown(file.string());
    ASSERT_EQ(form->DocumentFormat, kFormatRtf);
    const vexlo::test::ParagraphLayout laid =
        vexlo::test::LayOutParagraph(form->RichEdit1->document()->findBlockByNumber(1), vexlo::test::kAfterTab);
    EXPECT_NEAR(laid.firstLine, ScreenPixels(1440 - 360), 0.5);
    EXPECT_NEAR(laid.otherLines, ScreenPixels(1440), 0.5);
    EXPECT_NEAR(laid.at, ScreenPixels(2880), 0.5);
    ASSERT_TRUE(form->SaveDocument());
    EXPECT_NE(ReadFile(file).find("\\li1440\\fi-360\\tx2880 "), std::string::npos) << ReadFile(file);
}

namespace {

// The middles of the runs of dark pixels along one row of a picture.
std::vector<int> DarkRuns(const QImage& img, int y) {
    std::vector<int> middles;
    for (int x = 0; x < img.width(); ++x) {
        if (qGray(img.pixel(x, y)) >= 128) continue;
        const int start = x;
        while (x + 1 < img.width() && qGray(img.pixel(x + 1, y)) < 128) ++x;
        middles.push_back((start + x) / 2);
    }
    return middles;
}

// The twips a control word of the RTF gives (the first one), or a large number when none.
int TwipsOf(const std::string& rtf, const char* word) {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\\\%1(-?\\d+)").arg(QLatin1String(word))).match(QString::fromStdString(rtf));
    return m.hasMatch() ? m.captured(1).toInt() : 1 << 30;
}

}  // namespace

// The ruler counts from the text's left edge in centimetres (inches where the locale measures in
// inches) as long as the text shows them; dropped on its marks, the markers give the paragraph
// those indents, on the screen and in the saved file.
TEST_F(Editor, TheRulerShowsAndSetsTrueLengths) {
    using vexlo::test::ScreenPixels;
    struct DefaultLocaleBack {
        QLocale saved;
        ~DefaultLocaleBack() { QLocale::setDefault(saved); }
    } back;
    for (const QLocale& locale : {QLocale(QLocale::Russian, QLocale::Russia), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        const bool metric = locale.measurementSystem() == QLocale::MetricSystem;
        const double unit = metric ? ScreenPixels(1440) / 2.54 : ScreenPixels(1440);
        const int twipsPerUnit = metric ? 567 : 1440;
        const auto file = dir / "ruled.rtf";
        WriteFile(file, "{\\rtf1\\ansi\\pard\\fs24 A paragraph long enough to wrap onto a second line in a window of "
                        "ordinary width, so that both of its indents show, the first line's and the others'.\\par}");
        auto form = OpenShown(file.string());
        auto* ruler = form->findChild<TTextRuler*>();
        ASSERT_NE(ruler, nullptr);
        // Where the text's edges are, on the ruler.
        const QWidget* view = form->RichEdit1->viewport();
        const int margin = int(form->RichEdit1->document()->documentMargin());
        const int textLeft = view->mapTo(form.get(), QPoint(margin, 0)).x() - ruler->mapTo(form.get(), QPoint(0, 0)).x();
        const int textRight = textLeft + view->width() - 2 * margin;

        // Marks: a tall one at each half unit, short ones between, none in between those.
        const QImage marks = ruler->grab().toImage();
        const int base = ruler->height() - 6;
        const int parts = metric ? 4 : 8;
        for (int i = 1; i < 2 * parts; ++i) {
            if (i % parts == 0) continue;  // the numbers
            const int x = textLeft + qRound(i * unit / parts);
            SCOPED_TRACE(i);
            EXPECT_LT(qGray(marks.pixel(x, base - 2)), 128);
            EXPECT_EQ(qGray(marks.pixel(x, base - 4)) < 128, i % (parts / 2) == 0);
            EXPECT_GE(qGray(marks.pixel(x + 3, base - 2)), 128);
        }

        // Before any drag the markers stand for the starting indents: 24 pixels (18 points at 96 dpi).
        EXPECT_EQ(ruler->FirstIndent(), int(24 / ScreenPixels(20)));
        EXPECT_EQ(ruler->LeftIndent(), 0);
        EXPECT_EQ(ruler->RightIndent(), 0);

        // The markers: the first line's pointing down at the top, the left and the right one below.
        const std::vector<int> top = DarkRuns(marks, 3), bottom = DarkRuns(marks, ruler->height() - 2);
        ASSERT_EQ(top.size(), 1u);
        ASSERT_EQ(bottom.size(), 2u);
        const auto drag = [&](QPoint from, int toX) {
            QTest::mousePress(ruler, Qt::LeftButton, {}, from);
            QTest::mouseMove(ruler, QPoint(toX, from.y()));
            QTest::mouseRelease(ruler, Qt::LeftButton, {}, QPoint(toX, from.y()));
        };
        drag({top[0], 3}, textLeft + qRound(2 * unit));
        drag({bottom[0], ruler->height() - 2}, textLeft + qRound(3 * unit));
        drag({bottom[1], ruler->height() - 2}, textRight - qRound(unit));

        // Whole points: the indents are at most a point (and the mouse's pixel) short.
        const double slack = ScreenPixels(20) + 1;
        const QTextBlock block = form->RichEdit1->document()->firstBlock();
        const vexlo::test::ParagraphLayout laid = vexlo::test::LayOutParagraph(block, 0);
        EXPECT_NEAR(laid.firstLine, 2 * unit, slack);
        EXPECT_NEAR(laid.otherLines, 3 * unit, slack);
        EXPECT_NEAR(block.blockFormat().rightMargin(), unit, slack);
        ASSERT_TRUE(form->SaveDocument());
        const std::string saved = ReadFile(file);
        EXPECT_NEAR(TwipsOf(saved, "li"), 3 * twipsPerUnit, 21) << saved;
        EXPECT_NEAR(TwipsOf(saved, "li") + TwipsOf(saved, "fi"), 2 * twipsPerUnit, 21) << saved;
        EXPECT_NEAR(TwipsOf(saved, "ri"), twipsPerUnit, 21) << saved;
    }
}

TEST_F(Editor, PrintsThePreviewToPdf) {
    VEXLO_REQUIRE_TOOL("pdftotext");
    const auto file = dir / "p.txt";
    WriteFile(file, Utf8ToCp("Первая строка\r\nSecond line\r\n\r\nЧетвёртая", vexlo::platform::CodePage::Cp1251));
    auto form = Open(file.string(), "/print");
    EXPECT_TRUE(form->Panel1->isVisibleTo(form.get()));
    const auto pdf = dir / "p.pdf";
    setenv("VEXLO_PRINT_PDF", pdf.c_str(), 1);
    form->PrintPreviewPrint();
    unsetenv("VEXLO_PRINT_PDF");
    const auto r = vexlo::test::RunProgram({"pdftotext", "-layout", pdf.string(), "-"});
    ASSERT_EQ(r.exitCode, 0);
    std::string got = r.out;
    while (!got.empty() && (got.back() == '\f' || got.back() == '\n' || got.back() == ' ')) got.pop_back();
    EXPECT_EQ(got, "Первая строка\nSecond line\n\nЧетвёртая");
}

TEST_F(Editor, SettingsAreReadAndWrittenInVexloIni) {
    WriteFile(home / "Vexlo.ini", "[Txt]\nFndTxt=искомое\nPerTxt=0\n[Scrivlet]\nWinState=0\nLeft=50\nTop=60\nWidth=640\nHeight=480\n[Other]\nKeep=1\n");
    {
        auto form = Open("");
        EXPECT_EQ(form->SearchText, QStringLiteral("искомое"));
        EXPECT_TRUE(form->FindNextMenu->isEnabled());
        EXPECT_FALSE(form->PerenSlovo->isChecked());
        EXPECT_FALSE(form->isMaximized());
        form->SearchText = QStringLiteral("новое");
        form->close();
    }
    const std::string ini = ReadFile(home / "Vexlo.ini");
    EXPECT_NE(ini.find("FndTxt=новое"), std::string::npos) << ini;
    EXPECT_NE(ini.find("WinState=0"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Width=640"), std::string::npos) << ini;
    EXPECT_NE(ini.find("PerTxt=0"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Keep=1"), std::string::npos) << ini;
}

TEST_F(Editor, PicturePrintingModeLaysThePictureOnALandscapePage) {
    QImage img(300, 100, QImage::Format_RGB32);
    img.fill(Qt::blue);
    const auto file = dir / "wide.bmp";
    ASSERT_TRUE(img.save(QString::fromStdString(file.string()), "BMP"));
    auto form = Open(file.string(), "/printbmp");
    EXPECT_EQ(form->ComboBox3->currentText(), QStringLiteral("Альбомная"));
    EXPECT_FALSE(form->Button2->isEnabled());   // "Закрыть" does nothing in this mode
    EXPECT_FALSE(form->Edit1->isEnabled());
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_TRUE(form->RichEdit1->toPlainText().isEmpty());
    const auto pdf = dir / "wide.pdf";
    setenv("VEXLO_PRINT_PDF", pdf.c_str(), 1);
    form->PrintPreviewPrint();
    unsetenv("VEXLO_PRINT_PDF");
    ASSERT_TRUE(std::filesystem::exists(pdf));
    if (vexlo::test::HaveTool("pdfinfo")) {
        const auto info = vexlo::test::RunProgram({"pdfinfo", pdf.string()});
        EXPECT_NE(info.out.find("842 x 595"), std::string::npos) << info.out;  // A4, wider than high
    }
}

TEST_F(Editor, Utf8TextsOpenAsUtf8) {
    const auto file = dir / "u.txt";
    WriteFile(file, "Привет, мир\n");
    auto form = Open(file.string());
    EXPECT_EQ(form->RichEdit1->toPlainText(), QStringLiteral("Привет, мир\n"));
    EXPECT_EQ(form->StatusPanel[2]->text(), QStringLiteral("Текст (UTF-8)"));
    form->RichEdit1->moveCursor(QTextCursor::End);
    form->RichEdit1->textCursor().insertText(QStringLiteral("ещё"));
    ASSERT_TRUE(form->SaveDocument());
    EXPECT_EQ(ReadFile(file), "Привет, мир\nещё");
}

// "Текст Windows" is read (and saved) as UTF-8, plain ASCII and new texts included, and only a file
// that is not UTF-8 as CP1251: the status bar names which; the English interface names it too.
TEST_F(Editor, TheStatusBarNamesTheEncodingAWindowsTextWasReadIn) {
    using vexlo::platform::CodePage;
    struct Case { const char* name; std::string bytes; const char* shown; };
    const Case cases[] = {
        {"utf-8", "Привет, мир\n", "Текст (UTF-8)"},
        {"cp1251", Utf8ToCp("Привет, мир\r\n", CodePage::Cp1251), "Текст Windows (CP1251)"},
        {"plain ascii", "hello\n", "Текст (UTF-8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / (std::string(c.name) + ".txt");
        WriteFile(file, c.bytes);
        auto form = Open(file.string());
        EXPECT_EQ(form->StatusPanel[2]->text(), QString::fromUtf8(c.shown));
        // Another format chosen, then "Текст Windows" again: the same.
        form->TransClick(1);
        EXPECT_EQ(form->StatusPanel[2]->text(), kFormatDos);
        form->TransClick(0);
        EXPECT_EQ(form->StatusPanel[2]->text(), QString::fromUtf8(c.shown));
    }
    // A new document saved as Windows text is written in UTF-8, and says so.
    auto form = Open("");
    form->RichEdit1->textCursor().insertText(QStringLiteral("новый"));
    ScriptedAnswerer script;
    script.Push(1, QString::fromStdString((dir / "new.txt").string()) + QStringLiteral("|Текст Windows"));
    ScopedAnswerer scope(&script);
    ASSERT_TRUE(form->SaveDocumentAs());
    EXPECT_EQ(ReadFile(dir / "new.txt"), "новый");
    EXPECT_EQ(form->StatusPanel[2]->text(), QStringLiteral("Текст (UTF-8)"));
    EXPECT_EQ(LangText(QStringLiteral("Текст (UTF-8)")), QStringLiteral("Текст (UTF-8)"));
    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
    struct Unload {
        ~Unload() { UnloadLanguageModule(); }
    } unload;
    EXPECT_EQ(LangText(QStringLiteral("Текст (UTF-8)")), QStringLiteral("Text (UTF-8)"));
    EXPECT_EQ(LangText(QStringLiteral("Текст Windows (CP1251)")), QStringLiteral("Windows text (CP1251)"));
}

TEST_F(Editor, SavingThroughASymlinkKeepsTheLink) {
    const auto real = dir / "real.txt";
    WriteFile(real, "old\n");
    std::filesystem::create_symlink(real, dir / "link.txt");
    auto form = Open((dir / "link.txt").string());
    form->RichEdit1->textCursor().insertText(QStringLiteral("new "));
    ASSERT_TRUE(form->SaveDocument());
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.txt"));
    EXPECT_EQ(ReadFile(real), "new old\n");
    // A device is not read (it could block or never end): the open fails, naming what it is.
    ScriptedAnswerer script;
    ScopedAnswerer scope(&script);
    auto dev = Open("/dev/zero");
    EXPECT_TRUE(dev->RichEdit1->toPlainText().isEmpty());
    ASSERT_FALSE(script.Asked().empty());
    EXPECT_EQ(script.Asked()[0].text.toStdString(), "Файл zero нельзя открыть: это не обычный файл (символьное устройство).");
}

TEST_F(Editor, OpenTakesTheFormatChosenInTheDialog) {
    const auto file = dir / "dos.txt";
    WriteFile(file, Utf8ToCp("Привет из DOS\r\n", vexlo::platform::CodePage::Cp866));
    auto form = Open("");
    ScriptedAnswerer script;
    script.Push(1, QString::fromStdString(file.string()) + QStringLiteral("|Текст Dos"));
    ScopedAnswerer scope(&script);
    form->OpenMenuClick();
    EXPECT_EQ(form->DocumentFormat, kFormatDos);
    EXPECT_EQ(form->RichEdit1->toPlainText(), QStringLiteral("Привет из DOS\n"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("dos.txt - Текстовый редактор"));
    EXPECT_TRUE(form->FormatTxt->isEnabled());
    // New: an unnamed RTF document, the format menu off.
    form->NewMenuClick();
    EXPECT_TRUE(form->DocumentFile.isEmpty());
    EXPECT_EQ(form->DocumentFormat, kFormatRtf);
    EXPECT_FALSE(form->FormatTxt->isEnabled());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Текстовый редактор"));
}

TEST_F(Editor, ScratchFolderIsThisProcesssOwn) {
    const QString scratch = ScrivletTempDir();
    const QString instance = QString::fromStdString(vexlo::platform::InstanceTempFolder());
    EXPECT_FALSE(instance.isEmpty());
    EXPECT_EQ(scratch, instance.endsWith('/') ? instance : instance + '/');
    EXPECT_TRUE(scratch.startsWith(QString::fromStdString(vexlo::platform::TempFolder())));
}

// ---- Plain texts in the plain control ----

namespace {

// A text of about `bytes` bytes in lines of CP1251 Cyrillic and Latin, CR LF ended, with `marker`
// on a line of its own near the end and one more line after it.
std::string LinesOfText(size_t bytes, const std::string& marker) {
    const std::string line = Utf8ToCp("Строка текста номер ", vexlo::platform::CodePage::Cp1251);
    std::string out;
    out.reserve(bytes + 100);
    for (int i = 0; out.size() < bytes; ++i) out += line + std::to_string(i) + " quick brown fox\r\n";
    out += marker + "\r\n" + line + "last\r\n";
    return out;
}

// Typed characters of any alphabet (the test library's own typing knows only ASCII keys).
void TypeText(QWidget* w, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

// The window shown and active, so its menu keys work as a user's would.
void ShowActive(TFormT& form) {
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
}

}  // namespace

TEST_F(Editor, PlainTextCommandsByKeys) {
    const std::string marker = "zebra near the end";
    const std::string bytes = LinesOfText(3 << 20, marker);
    const auto file = dir / "big.txt";
    WriteFile(file, bytes);
    auto form = Open(file.string());
    ShowActive(*form);
    ASSERT_EQ(form->RichEdit1, form->PlainControl());
    ASSERT_NE(qobject_cast<QPlainTextEdit*>(form->RichEdit1->widget()), nullptr);
    QWidget* edit = form->RichEdit1->widget();
    edit->setFocus();
    QTextDocument* doc = form->RichEdit1->document();

    // Ctrl+End at once, while the rest of the text may still be going in: the caret stands on the
    // last line of the whole text and that line is on screen.
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->RichEdit1->isLoading());
    const std::string utf8 = vexlo::platform::CodePageToUtf8(bytes, vexlo::platform::CodePage::Cp1251);
    const int lines = int(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    EXPECT_EQ(doc->blockCount(), lines);
    QTextCursor c = form->RichEdit1->textCursor();
    EXPECT_TRUE(c.atEnd());
    EXPECT_EQ(c.blockNumber(), lines - 1);
    auto* plain = qobject_cast<QPlainTextEdit*>(edit);
    EXPECT_TRUE(plain->viewport()->rect().contains(plain->cursorRect())) << "the last line is not on screen";
    EXPECT_EQ(form->StatusPanel[0]->text(),
              QStringLiteral("Линия: %1, позиция: 1, символ: %2").arg(lines).arg(doc->characterCount() - 1));
    EXPECT_FALSE(form->Modified());

    // Ctrl+Home, then find (Ctrl+F, the text typed, "Найти далее"): the marker near the end.
    QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(form->RichEdit1->textCursor().position(), 0);
    QTest::keyClick(edit, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(form->RepDlg1->isVisible());
    form->RepFind->clear();
    QTest::keyClicks(form->RepFind, QStringLiteral("zebra"));
    for (QPushButton* b : form->RepDlg1->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("&Найти далее")) QTest::mouseClick(b, Qt::LeftButton);
    const QString text = QString::fromStdString(utf8).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const int at = int(text.indexOf(QStringLiteral("zebra")));
    ASSERT_GT(at, 0);
    EXPECT_EQ(form->RichEdit1->textCursor().selectionStart(), at);
    EXPECT_EQ(form->RichEdit1->textCursor().selectedText(), QStringLiteral("zebra"));
    // F3 again: nothing after it, the balloon says so.
    {
        ScriptedAnswerer script;
        ScopedAnswerer scope(&script);
        form->activateWindow();
        QTest::keyClick(edit, Qt::Key_F3);
        ASSERT_EQ(script.Asked().size(), 1u);
        EXPECT_EQ(script.Asked()[0].text, QStringLiteral("Не удалось найти текст."));
    }

    // Go to (Ctrl+G) a character number.
    {
        ScriptedAnswerer script({{1, QStringLiteral("25")}});
        ScopedAnswerer scope(&script);
        QTest::keyClick(edit, Qt::Key_G, Qt::ControlModifier);
        ASSERT_EQ(script.Asked().size(), 1u);
        EXPECT_EQ(form->RichEdit1->textCursor().position(), 25);
    }

    // Select all and copy: the whole text on the clipboard.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == text);

    // Cut the first word, paste it at the end, undo both: the text as it was.
    QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    const QString word = form->RichEdit1->textCursor().selectedText();
    EXPECT_EQ(word, QStringLiteral("Строка "));
    QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(form->Modified());
    EXPECT_TRUE(doc->lastBlock().text() == word);
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(form->RichEdit1->toPlainText() == text);

    // Word wrap (Ctrl+W) off and on again.
    ASSERT_TRUE(form->PerenSlovo->isChecked());
    QTest::keyClick(edit, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(form->PerenSlovo->isChecked());
    EXPECT_EQ(plain->lineWrapMode(), QPlainTextEdit::NoWrap);
    QTest::keyClick(edit, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(plain->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    // Type at the end and save (Ctrl+S): the file is the old bytes and the typed ones.
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    TypeText(edit, QStringLiteral("Ещё"));
    QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(form->Modified());
    EXPECT_TRUE(ReadFile(file) == bytes + Utf8ToCp("Ещё", vexlo::platform::CodePage::Cp1251));
}

TEST_F(Editor, LargePlainTextsSaveBackByteForByte) {
    using vexlo::platform::CodePage;
    // Texts of several pieces: a CR LF across the first piece's end in a text of CR-ended lines,
    // a line longer than a piece, mixed breaks, UTF-8 with characters of several bytes.
    std::string crOnly;
    while (crOnly.size() < 256 * 1024 - 1) crOnly += "abc\r";
    crOnly.resize(256 * 1024 - 1, 'y');
    crOnly += "\r\nafter the split\r\n" + std::string(300000, 'q') + "\r";
    std::string longLine = std::string(3 << 20, 'w') + "\n" + "tail";
    std::string mixed;
    for (int i = 0; mixed.size() < (2 << 20); ++i) mixed += (i % 3 == 0 ? "line\r\n" : i % 3 == 1 ? "line\n" : "line\r");
    std::string utf8;
    for (int i = 0; utf8.size() < (2 << 20); ++i) utf8 += "Юникод — “кавычки” 中文 " + std::to_string(i) + "\n";
    struct Case { const char* name; std::string bytes; const char* shown; };
    const Case cases[] = {
        {"ascii cr lf across a piece", crOnly, "Текст (UTF-8)"},
        {"a line longer than a piece", longLine, "Текст (UTF-8)"},
        {"mixed breaks", mixed, "Текст (UTF-8)"},
        {"cp1251 lines", LinesOfText(2 << 20, Utf8ToCp("конец", CodePage::Cp1251)), "Текст Windows (CP1251)"},
        {"utf-8 lines", utf8, "Текст (UTF-8)"},
    };
    for (const Case& c : cases) {
        const auto file = dir / "large.txt";
        WriteFile(file, c.bytes);
        auto form = Open(file.string());
        EXPECT_EQ(form->RichEdit1, form->PlainControl()) << c.name;
        EXPECT_EQ(form->StatusPanel[2]->text(), QString::fromUtf8(c.shown)) << c.name;
        // Saved while still loading, and again after an edit and its undo.
        ASSERT_TRUE(form->SaveDocument()) << c.name;
        EXPECT_TRUE(ReadFile(file) == c.bytes) << c.name;
        QTest::keyClick(form->RichEdit1->widget(), Qt::Key_X);
        EXPECT_TRUE(form->Modified()) << c.name;
        form->RichEdit1->undo();
        ASSERT_TRUE(form->SaveDocument()) << c.name;
        EXPECT_TRUE(ReadFile(file) == c.bytes) << c.name;
        EXPECT_FALSE(form->Modified()) << c.name;
    }
}

TEST_F(Editor, ALargeTextGoesInAsItIsReadAndLeavesNoTrace) {
    const std::string bytes = LinesOfText(4 << 20, "end");
    const int lines = int(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    const auto file = dir / "load.txt";
    WriteFile(file, bytes);
    auto form = Open(file.string());
    form->resize(900, 600);
    ShowActive(*form);
    TTextControl* ctl = form->RichEdit1;
    QWidget* edit = ctl->widget();
    edit->setFocus();
    ASSERT_TRUE(ctl->isLoading());
    EXPECT_TRUE(edit->property("readOnly").toBool());
    const int firstBlocks = ctl->document()->blockCount();
    EXPECT_LT(firstBlocks, lines / 4);

    // Reading moves the caret and selects without putting in the whole text: keys that move,
    // select and copy, and clicks.
    for (int i = 0; i < 3; ++i) QTest::keyClick(edit, Qt::Key_Down);
    QTest::keyClick(edit, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(edit, Qt::Key_PageDown);
    QTest::keyClick(edit, Qt::Key_PageUp);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    QTest::mouseClick(ctl->viewport(), Qt::LeftButton, {}, QPoint(40, 20));
    EXPECT_TRUE(ctl->isLoading());
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_GT(ctl->textCursor().blockNumber(), 0);

    // The view going down puts in more as it goes, a few screens ahead, to the end.
    QScrollBar* bar = ctl->verticalScrollBar();
    int moves = 0;
    while (ctl->isLoading() && moves < 100000) {
        bar->setValue(bar->maximum());
        ++moves;
        ASSERT_TRUE(ctl->isLoading() || bar->maximum() - bar->value() <= ctl->document()->blockCount());
    }
    EXPECT_FALSE(ctl->isLoading());
    EXPECT_GT(moves, 2);
    EXPECT_EQ(ctl->document()->blockCount(), lines);
    // The pieces are no edit: not modified, nothing to undo, writable again.
    EXPECT_FALSE(form->Modified());
    EXPECT_FALSE(ctl->document()->isUndoAvailable());
    EXPECT_FALSE(edit->property("readOnly").toBool());
    EXPECT_EQ(ctl->document()->characterCount() - 1,
              int(bytes.size()) - int(std::count(bytes.begin(), bytes.end(), '\n')));

    // A format chosen while a load is pending reloads the file from the start, as that format.
    form->TransClick(0);
    ASSERT_TRUE(form->RichEdit1->isLoading());
    form->TransClick(1);
    EXPECT_EQ(form->DocumentFormat, kFormatDos);
    const QString dos = form->RichEdit1->toPlainText();
    QString expected = QString::fromStdString(vexlo::platform::CodePageToUtf8(bytes, vexlo::platform::CodePage::Cp866));
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_TRUE(dos == expected);
    form->SetModified(false);
}

TEST_F(Editor, SearchAndGoToReachPastWhatIsInWithoutAllOfIt) {
    // "needle" on the line after the first piece and near the end; the text is read only as far as
    // each command needs.
    std::string bytes = LinesOfText(1 << 20, "needle one");
    bytes += LinesOfText(3 << 20, "needle two");
    const auto file = dir / "find.txt";
    WriteFile(file, bytes);
    auto form = Open(file.string());
    TTextControl* ctl = form->RichEdit1;
    ASSERT_TRUE(ctl->isLoading());
    const QString whole = QString::fromStdString(vexlo::platform::CodePageToUtf8(bytes, vexlo::platform::CodePage::Cp1251))
                              .replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const int one = int(whole.indexOf(QStringLiteral("needle one")));
    const int two = int(whole.indexOf(QStringLiteral("needle two")));

    form->SearchText = QStringLiteral("needle");
    form->FindNextMenuClick();
    EXPECT_EQ(ctl->textCursor().selectionStart(), one);
    EXPECT_EQ(ctl->textCursor().selectedText(), QStringLiteral("needle"));
    EXPECT_TRUE(ctl->isLoading()) << "the first match needed only the first megabyte or two";
    form->FindNextMenuClick();
    EXPECT_EQ(ctl->textCursor().selectionStart(), two);
    // Not found: all of it was searched, and the balloon says so.
    {
        ScriptedAnswerer script;
        ScopedAnswerer scope(&script);
        form->SearchText = QStringLiteral("no such word");
        form->FindNextMenuClick();
        ASSERT_EQ(script.Asked().size(), 1u);
        EXPECT_EQ(script.Asked()[0].text, QStringLiteral("Не удалось найти текст."));
        EXPECT_FALSE(ctl->isLoading());
    }

    // Go to a character past what is in, on a fresh load.
    form->TransClick(0);
    ASSERT_TRUE(form->RichEdit1->isLoading());
    ScriptedAnswerer script({{1, QString::number(two)}});
    ScopedAnswerer scope(&script);
    form->PereitiMenuClick();
    EXPECT_EQ(form->RichEdit1->textCursor().position(), two);
    EXPECT_TRUE(form->RichEdit1->textCursor().block().text().startsWith(QStringLiteral("needle two")));
    EXPECT_FALSE(form->Modified());
}

// A CP1251 text file of that UTF-8 content, opened: in the plain control.
std::unique_ptr<TFormT> OpenCp1251(Editor& test, const std::filesystem::path& file, const std::string& utf8,
                                   std::string& bytes) {
    bytes = Utf8ToCp(utf8, vexlo::platform::CodePage::Cp1251);
    WriteFile(file, bytes);
    auto form = test.Open(file.string());
    EXPECT_EQ(form->RichEdit1, form->PlainControl());
    return form;
}

TEST_F(Editor, SwitchingBetweenPlainAndRichFormatsKeepsTheText) {
    std::string bytes;
    auto form = OpenCp1251(*this, dir / "switch.txt", "Первая строка\r\nвторая\nтретья\r\n", bytes);
    const QString text = QStringLiteral("Первая строка\nвторая\nтретья\n");
    EXPECT_TRUE(form->RichEdit1->toPlainText() == text);
    // Plain -> RTF through the format menu: the file read again, as RTF (plain text after all),
    // in the rich control; the plain one is emptied.
    QAction* rtf = form->PopupMenu2->actions().value(2);
    ASSERT_NE(rtf, nullptr);
    ASSERT_EQ(rtf->text(), kFormatRtf);
    rtf->trigger();
    EXPECT_EQ(form->DocumentFormat, kFormatRtf);
    EXPECT_EQ(form->RichEdit1, form->RichControl());
    EXPECT_TRUE(form->RichControl()->widget()->isVisibleTo(form.get()));
    EXPECT_FALSE(form->PlainControl()->widget()->isVisibleTo(form.get()));
    EXPECT_TRUE(form->PlainControl()->document()->isEmpty());
    EXPECT_TRUE(form->RichEdit1->toPlainText() == text);
    EXPECT_EQ(form->StatusPanel[2]->text(), kFormatRtf);
    // Saved as RTF and opened again: the same text.
    ScriptedAnswerer script;
    script.Push(1, QString::fromStdString((dir / "switch.rtf").string()) + QStringLiteral("|Текст RTF"));
    ScopedAnswerer scope(&script);
    ASSERT_TRUE(form->SaveDocumentAs());
    auto again = Open((dir / "switch.rtf").string());
    EXPECT_EQ(again->RichEdit1, again->RichControl());
    EXPECT_TRUE(again->RichEdit1->toPlainText() == text);
    // RTF -> Windows text: back in the plain control.
    form->TransClick(0);
    EXPECT_EQ(form->RichEdit1, form->PlainControl());
    EXPECT_TRUE(form->RichEdit1->toPlainText().startsWith(QStringLiteral("{\\rtf1")));
}

TEST_F(Editor, RichOnlyCommandsMoveAPlainTextIntoTheRichControl) {
    std::string bytes;
    const auto file = dir / "promote.txt";
    auto form = OpenCp1251(*this, file, "один\r\nдва\nтри\rчетыре", bytes);
    QTextCursor c = form->RichEdit1->textCursor();
    c.setPosition(6);
    form->RichEdit1->setTextCursor(c);
    // Numbering needs the rich control: the text, caret and line breaks go along.
    form->SetNumbering(1);
    EXPECT_EQ(form->RichEdit1, form->RichControl());
    EXPECT_EQ(form->RichEdit1->textCursor().position(), 6);
    ASSERT_NE(form->RichEdit1->textCursor().currentList(), nullptr);
    EXPECT_TRUE(form->PlainControl()->document()->isEmpty());
    form->SetNumbering(0);
    EXPECT_TRUE(form->RichEdit1->toPlainText() == QStringLiteral("один\nдва\nтри\nчетыре"));
    ASSERT_TRUE(form->SaveDocument());
    EXPECT_TRUE(ReadFile(file) == bytes);
}

// A document whose name is not UTF-8 (the editor gets it in its lossless text form): it is read,
// its caption shows the name as the panels do, and saving replaces that very file, not one under
// a decoded name.
TEST_F(Editor, ADocumentWhoseNameIsNotUtf8IsReadAndSavedByItsBytes) {
    const auto file = dir / "caf\xE9.txt";
    WriteFile(file, "old text");
    QStringList args{QStringLiteral("scrivlet"), vexlo::locations::PathText(QByteArray::fromStdString(file.string()))};
    TFormT form(args);
    form.FormShow();
    EXPECT_EQ(form.RichEdit1->toPlainText(), QStringLiteral("old text"));
    EXPECT_TRUE(form.windowTitle().startsWith(QStringLiteral("cafй.txt - "))) << form.windowTitle().toStdString();
    form.RichEdit1->selectAll();
    form.RichEdit1->textCursor().insertText(QStringLiteral("new text"));
    ASSERT_TRUE(form.SaveDocument());
    EXPECT_EQ(ReadFile(file), "new text");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

// Keys open the editor's menus under their titles, never at the mouse pointer; the format menu
// marks the document's format; the table menu is a submenu of its item; F1 without the help file
// says so.
TEST_F(Editor, KeyboardMenusOpenUnderTheirTitlesAndHelpSaysWhenItIsMissing) {
    std::string bytes;
    auto form = OpenCp1251(*this, dir / "menus.txt", "text\r\n", bytes);
    form->setWindowState(Qt::WindowNoState);
    form->setGeometry(100, 100, 800, 600);
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->RichEdit1->widget()->setFocus();
    QCursor::setPos(form->mapToGlobal(QPoint(500, 400)));  // the pointer far from the menu bar

    // Where Qt drops a menu of the bar: just below its title.
    const auto under = [](QMenuBar* bar, QAction* title) { return bar->mapToGlobal(bar->actionGeometry(title).bottomLeft() + QPoint(0, 1)); };
    QTest::keyClick(form->RichEdit1->widget(), Qt::Key_F11);
    ASSERT_TRUE(form->PopupMenu2->isVisible());
    QMenuBar* bar = form->menuBar();
    EXPECT_EQ(form->PopupMenu2->pos(), under(bar, form->FormatTxt));
    QStringList marked;
    for (QAction* a : form->PopupMenu2->actions())
        if (a->isChecked()) marked << a->text();
    EXPECT_EQ(marked, QStringList{kFormatWindows});
    form->PopupMenu2->hide();

    QMenu* insert = nullptr;
    for (QAction* a : bar->actions())
        if (a->text() == QStringLiteral("&Вставить")) insert = a->menu();
    ASSERT_NE(insert, nullptr);
    EXPECT_TRUE(insert->actions().contains(form->PopupMenu3->menuAction()));

    ScriptedAnswerer script;
    ScopedAnswerer scope(&script);
    QTest::keyClick(form->RichEdit1->widget(), Qt::Key_F1);
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked().back().text, QStringLiteral("Файл справки Scrivlet.html не найден в папке программы."));
    form->close();

    // The same from Alt and the titles' letters, in the English interface: "Con&vert" drops down
    // under its title with the format marked; "&Insert", then "Insert &table", opens the table
    // menu beside its item.
    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
    struct Unload {
        ~Unload() { UnloadLanguageModule(); }
    } unload;
    auto english = OpenCp1251(*this, dir / "menus-en.txt", "text\r\n", bytes);
    english->setWindowState(Qt::WindowNoState);
    english->setGeometry(100, 100, 800, 600);
    english->show();
    QApplication::setActiveWindow(english.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(english.get()));
    QWidget* text = english->RichEdit1->widget();
    text->setFocus();
    QMenuBar* enBar = english->menuBar();
    ASSERT_EQ(english->FormatTxt->text(), QStringLiteral("Con&vert"));
    QTest::keyClick(text, Qt::Key_V, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return english->PopupMenu2->isVisible(); }, 10000));
    EXPECT_EQ(english->PopupMenu2->pos(), under(enBar, english->FormatTxt));
    marked.clear();
    for (QAction* a : english->PopupMenu2->actions())
        if (a->isChecked()) marked << a->text();
    EXPECT_EQ(marked, QStringList{LangText(kFormatWindows)});
    QTest::keyClick(english->PopupMenu2, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !english->PopupMenu2->isVisible(); }, 10000));

    QMenu* enInsert = nullptr;
    for (QAction* a : enBar->actions())
        if (a->text() == QStringLiteral("&Insert")) enInsert = a->menu();
    ASSERT_NE(enInsert, nullptr);
    QTest::keyClick(text, Qt::Key_I, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return enInsert->isVisible(); }, 10000));
    EXPECT_EQ(enInsert->pos(), under(enBar, enInsert->menuAction()));
    QTest::keyClick(enInsert, Qt::Key_T);
    ASSERT_TRUE(QTest::qWaitFor([&] { return english->PopupMenu3->isVisible(); }, 10000));
    const QRect item(enInsert->mapToGlobal(enInsert->actionGeometry(english->PopupMenu3->menuAction()).topLeft()),
                     enInsert->actionGeometry(english->PopupMenu3->menuAction()).size());
    const QRect table = english->PopupMenu3->geometry();
    EXPECT_TRUE(table.left() >= item.right() - 8 || table.right() <= item.left() + 8) << table.left() << " beside " << item.right();
    EXPECT_LE(std::abs(table.top() - item.top()), 8) << table.top() << " at " << item.top();
    QTest::keyClick(english->PopupMenu3, Qt::Key_Escape);
    QTest::keyClick(enInsert, Qt::Key_Escape);
}

// The menu bar from the keyboard, as on a Windows menu bar: F10 or a lone Alt lights up the first
// title without opening it and without moving the caret; Down or Enter then opens its menu under
// it; Escape closes the menu and then lets the bar go, back to the text; F10 again lets it go too.
TEST_F(Editor, F10AndALoneAltReachTheMenuBar) {
    std::string bytes;
    auto form = OpenCp1251(*this, dir / "bar.txt", "line one\r\nline two\r\n", bytes);
    form->setWindowState(Qt::WindowNoState);
    form->setGeometry(100, 100, 800, 600);
    ShowActive(*form);
    QWidget* text = form->RichEdit1->widget();
    text->setFocus();
    QMenuBar* bar = form->menuBar();
    QAction* file = bar->actions().value(0);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->menu(), nullptr);
    ASSERT_EQ(file->text(), QStringLiteral("&Файл"));
    struct Case {
        const char* name;
        std::function<void()> reach;
        Qt::Key open;
    };
    const Case cases[] = {
        {"F10, Down", [&] { QTest::keyClick(text, Qt::Key_F10); }, Qt::Key_Down},
        {"Alt, Enter", [&] { QTest::keyClick(text, Qt::Key_Alt, Qt::AltModifier); }, Qt::Key_Return},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int caret = form->RichEdit1->textCursor().position();
        c.reach();
        EXPECT_EQ(bar->activeAction(), file);
        EXPECT_TRUE(bar->hasFocus());
        EXPECT_FALSE(file->menu()->isVisible());
        EXPECT_EQ(form->RichEdit1->textCursor().position(), caret);
        QTest::keyClick(bar, c.open);
        ASSERT_TRUE(QTest::qWaitFor([&] { return file->menu()->isVisible(); }, 10000));
        EXPECT_EQ(file->menu()->pos(), bar->mapToGlobal(bar->actionGeometry(file).bottomLeft() + QPoint(0, 1)));
        EXPECT_EQ(form->RichEdit1->textCursor().position(), caret);
        QTest::keyClick(file->menu(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !file->menu()->isVisible(); }, 10000));
        QTest::keyClick(bar, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }, 10000));
        EXPECT_EQ(bar->activeAction(), nullptr);
        EXPECT_TRUE(form->isVisible()) << "Escape reached the window's exit";
    }
    // F10 twice: the bar lights up and lets go again.
    QTest::keyClick(text, Qt::Key_F10);
    EXPECT_EQ(bar->activeAction(), file);
    QTest::keyClick(bar, Qt::Key_F10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }, 10000));
    EXPECT_EQ(bar->activeAction(), nullptr);
}

// The editor's menus, in either language: no two titles of the bar nor two items of one menu share
// their underlined letter; no key is carried twice, nor is a title's Alt+letter (also through the
// Russian layout's key of the same place); every title drops its menu by its Alt+letter; every key
// the menus show, pressed in the text, runs its item and nothing else.
TEST_F(Editor, MenuLettersAndKeysAreUnambiguousInBothLanguages) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Russian");
        if (english)
            ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
        struct Unload {
            ~Unload() { UnloadLanguageModule(); }
        } unload;
        std::string bytes;
        auto form = OpenCp1251(*this, dir / "keys.txt", "text\r\n", bytes);  // a document to convert
        form->setWindowState(Qt::WindowNoState);
        form->setGeometry(100, 100, 800, 600);
        ShowActive(*form);
        QMenuBar* bar = form->menuBar();
        QWidget* text = form->RichEdit1->widget();
        ASSERT_EQ(bar->actions().first()->text(), english ? QStringLiteral("&File") : QStringLiteral("&Файл"));

        vexlo::test::TMenuActions menus{{QStringLiteral("menu bar"), bar->actions()}};
        for (QMenu* m : form->findChildren<QMenu*>())  // (the bar's overflow menu repeats the bar)
            if (!qobject_cast<QToolButton*>(m->parent()) || m->parent()->parent() != bar) menus.emplace_back(m->title(), m->actions());
        vexlo::test::ExpectDistinctLetters(menus);
        vexlo::test::ExpectKeysCarriedOnce(*form, bar);

        for (QAction* title : bar->actions()) {
            QMenu* menu = title == form->FormatTxt ? form->PopupMenu2 : title->menu();
            ASSERT_NE(menu, nullptr) << title->text().toStdString();
            const QChar c = vexlo::test::Mnemonic(title->text());
            ASSERT_FALSE(c.isNull()) << title->text().toStdString();
            text->setFocus();
            // A Russian letter has no ASCII form for QTest to make up: its text goes with it.
            for (const QTest::KeyAction k : {QTest::Press, QTest::Release})
                QTest::sendKeyEvent(k, text, Qt::Key(c.unicode()), QString(c.toLower()), Qt::AltModifier);
            EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 10000)) << title->text().toStdString();
            // Esc closes the menu, a second one leaves the bar for the text.
            QTest::keyClick(menu, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 10000));
            if (bar->hasFocus()) QTest::keyClick(bar, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }, 10000));
        }

        // Each key on its own: the items' own work is left out (Esc would close the window). The
        // editing keys the text takes for itself (copy, paste, undo ...) do that same work there,
        // and then no item may run as well.
        std::map<QAction*, int> count;
        QList<QAction*> keyed;
        for (QAction* a : form->findChildren<QAction*>())
            if (!a->shortcuts().isEmpty()) keyed << a;
        ASSERT_GE(keyed.size(), 20);
        for (QAction* a : keyed) {
            a->setEnabled(true);
            QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
            QObject::connect(a, &QAction::triggered, [&count, a] { ++count[a]; });
        }
        for (QAction* a : keyed) {
            SCOPED_TRACE((a->text() + ' ' + a->shortcut().toString()).toStdString());
            count.clear();
            text->setFocus();
            const QKeyCombination key = a->shortcut()[0];
            QKeyEvent probe(QEvent::ShortcutOverride, key.key(), key.keyboardModifiers());
            probe.ignore();
            QApplication::sendEvent(text, &probe);
            QTest::keyClick(text, key.key(), key.keyboardModifiers());
            if (probe.isAccepted()) {
                EXPECT_TRUE(count.empty());
            } else {
                EXPECT_EQ(count[a], 1);
                EXPECT_EQ(count.size(), 1u);
            }
        }
        for (QAction* a : keyed) QObject::disconnect(a, &QAction::triggered, nullptr, nullptr);
    }
}

// Save As in the Russian interface, the dialog as Qt draws it: sizes in the program's own units,
// kinds and dates in Russian, every column as wide as its texts and all of them inside the list (no
// sideways scroll) in the editor's default window, the places' names whole, no English word left.
TEST_F(Editor, SaveAsDialogSpeaksRussianAndFitsItsColumns) {
    ASSERT_TRUE(UseQtRussian(true)) << "qtbase_ru.qm is missing (qt6-translations-l10n)";
    // Qt keeps the dialog's state in its own settings file: the scratch home's, not the person's.
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    std::filesystem::create_directories(dir / "Папка");
    WriteFile(dir / "таблица.txt", std::string(12 * 1024 + 5, 'x'));
    WriteFile(dir / "большой.txt", std::string(3 * 1024 * 1024, 'x'));
    std::string bytes;
    auto form = OpenCp1251(*this, dir / "письмо.txt", "текст\r\n", bytes);
    form->setWindowState(Qt::WindowNoState);
    form->setGeometry(0, 0, 800, 600);
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->RichEdit1->widget()->setFocus();

    bool seen = false;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        // The folder is read in the background: the test goes on once its rows are listed (a
        // dialog that never lists them is closed, and the test fails).
        if (!list || !list->model() || list->model()->rowCount(list->rootIndex()) < 4) {
            if (waited.elapsed() > 60000) dialog->reject();
            return;
        }
        poll.stop();
        seen = true;
        QApplication::processEvents();
        const QAbstractItemModel* m = list->model();
        const QHeaderView* h = list->header();
        QStringList heads, rows;
        for (int c = 0; c < 4; ++c) {
            heads << m->headerData(c, Qt::Horizontal).toString();
            EXPECT_LE(h->fontMetrics().horizontalAdvance(heads.back()) + 8, h->sectionSize(c)) << heads.back().toStdString();
        }
        EXPECT_EQ(heads.join(QLatin1Char('|')).toStdString(), "Имя|Размер|Тип|Дата изменения");
        for (int r = 0; r < m->rowCount(list->rootIndex()); ++r) {
            QStringList row;
            for (int c = 0; c < 4; ++c) {
                row << m->index(r, c, list->rootIndex()).data().toString();
                if (c > 0) EXPECT_LE(list->fontMetrics().horizontalAdvance(row.back()) + 8, h->sectionSize(c)) << row.back().toStdString();
            }
            // The date in the Russian form, to the minute.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d$")).match(row.takeLast()).hasMatch());
            rows << row.join(QLatin1Char('|'));
        }
        rows.sort();  // the list sorts itself once the folder is read
        EXPECT_EQ(rows.join(QStringLiteral("; ")).toStdString(),
                  "Папка||Каталог; большой.txt|3 Мб|Файл типа TXT; письмо.txt|7 байт|Файл типа TXT; таблица.txt|12 Кб|Файл типа TXT");
        EXPECT_LE(h->length(), list->viewport()->width());
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
        // The places: each name whole.
        auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
        ASSERT_NE(places, nullptr);
        for (int r = 0; r < places->model()->rowCount(); ++r) {
            const QModelIndex at = places->model()->index(r, 0);
            EXPECT_GE(places->visualRect(at).width(), places->sizeHintForIndex(at).width()) << at.data().toString().toStdString();
        }
        // The dialog's own words are Russian: captions, buttons and their tips.
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            QString text = w->toolTip();
            if (auto* b = qobject_cast<QAbstractButton*>(w)) text += b->text();
            if (auto* l = qobject_cast<QLabel*>(w)) text += l->text();
            EXPECT_FALSE(text.contains(latin)) << w->metaObject()->className() << ": " << text.toStdString();
        }
        dialog->reject();
    });
    poll.start(5);
    QTest::keyClick(form->RichEdit1->widget(), Qt::Key_F5);
    poll.stop();
    UseQtRussian(false);
    unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(seen);
}

// The editor's window stays on its screen: the place it starts at (or saved on a bigger screen)
// is moved and shrunk into the work area, never left partly beyond its edges.
TEST_F(Editor, TheWindowStartsInsideTheWorkAreaOfItsScreen) {
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* ini;
        const char* why;
    } cases[] = {
        {"", "the place it starts at without settings"},
        {"[Scrivlet]\r\nLeft=3000\r\nTop=2000\r\nWidth=2500\r\nHeight=1600\r\nWinState=0\r\n", "saved on a bigger screen"},
    };
    for (const auto& c : cases) {
        WriteFile(home / "Vexlo.ini", c.ini);
        auto form = Open({});
        EXPECT_TRUE(avail.contains(QRect(form->pos(), form->size())))
            << c.why << ": " << form->x() << "," << form->y() << " " << form->width() << "x" << form->height() << " on "
            << avail.width() << "x" << avail.height();
    }
}

// The editor on a copy of an archive entry ("/copyof ORIGIN FILE", F4 inside an archive) says in
// its title that the file is a copy outside the archive, and its first save into the copy says
// that the archive itself was not changed. The copy is saved as any file.
TEST_F(Editor, ACopyOfAnArchiveEntrySaysSoInItsTitleAndOnSaving) {
    const auto file = dir / "notes.txt";
    WriteFile(file, "alpha\n");
    QStringList args{QStringLiteral("scrivlet"), QStringLiteral("/copyof"), QStringLiteral("/d/a.zip/notes.txt"),
                     QString::fromStdString(file.string())};
    TFormT form(args);
    form.FormShow();
    EXPECT_TRUE(form.windowTitle().contains(QStringLiteral("(копия вне архива: /d/a.zip/notes.txt)")))
        << form.windowTitle().toStdString();
    EXPECT_EQ(form.DocumentFile.toStdString(), file.string());
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    form.RichEdit1->moveCursor(QTextCursor::End);
    form.RichEdit1->textCursor().insertText(QStringLiteral("beta"));
    ASSERT_TRUE(form.SaveDocument());
    ASSERT_TRUE(form.SaveDocument());
    EXPECT_NE(ReadFile(file).find("beta"), std::string::npos);
    int said = 0;
    for (const QuestionRequest& q : answers.Asked())
        said += q.text.startsWith(QStringLiteral("Сохранено в копию вне архива: ")) && q.text.contains(QStringLiteral("/d/a.zip/notes.txt"));
    EXPECT_EQ(said, 1);  // once, at the first save
}
