// The editor against LibreOffice: an RTF LibreOffice wrote keeps its text and formatting through
// our open and save (both sides converted to text and HTML by LibreOffice and compared), our RTF
// opens in LibreOffice, and a .docx opens through the converter and goes back out as a .doc.
// LibreOffice needs seconds per conversion, so the conversions are few and batched.
#include "viewers/AbnOfficeConverter.h"
#include "viewers/Text.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "kit/Questions.h"
#include "support/RtfTables.h"
#include "support/TestSupport.h"

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// The fixture every test converts from: written here as HTML, turned into RTF or DOCX by LibreOffice.
const char* const kSourceHtml = R"(<html><head><meta charset="utf-8"></head><body>
<p style="text-align:center"><font face="Liberation Serif" size="5"><b>Заголовок</b></font></p>
<p>Обычный <i>курсив</i> <u>подчёркнутый</u> <s>зачёркнутый</s> <b><i>оба</i></b> x<sup>2</sup> H<sub>2</sub>O <font color="#ff0000">красный</font> <font color="#0000ff">синий</font></p>
<p style="text-align:right">Справа € 中文</p>
<p style="text-align:justify">Tab	here and a longer justified paragraph.</p>
<table border="1"><tr><td>A1</td><td>B1</td></tr><tr><td>A2</td><td><b>B2</b></td></tr></table>
<p>После таблицы</p>
</body></html>
)";

// soffice --headless with a profile of the test's own; returns true when it ran.
bool RunOffice(const fs::path& profile, std::vector<std::string> args) {
    std::vector<std::string> argv{"soffice", "-env:UserInstallation=file://" + profile.string(), "--headless"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = vexlo::test::RunProgram(argv);
    return r.exitCode == 0;
}

// Paragraph alignment and runs of equal character format, from LibreOffice's HTML read by Qt.
QString FormatSignature(const std::string& html) {
    QTextDocument doc;
    doc.setHtml(QString::fromStdString(html));
    QString out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (b.text().trimmed().isEmpty()) continue;
        const Qt::Alignment a = b.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        out += QStringLiteral("P%1 ").arg(a & Qt::AlignHCenter ? "c" : a & Qt::AlignRight ? "r" : a & Qt::AlignJustify ? "j" : "l");
        QString lastKey = QStringLiteral("-");
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat cf = it.fragment().charFormat();
            const QString t = it.fragment().text().trimmed();
            if (t.isEmpty()) continue;
            QString key;
            if (cf.fontWeight() >= QFont::DemiBold) key += 'B';
            if (cf.fontItalic()) key += 'I';
            if (cf.fontUnderline()) key += 'U';
            if (cf.fontStrikeOut()) key += 'S';
            if (cf.verticalAlignment() == QTextCharFormat::AlignSuperScript) key += '^';
            if (cf.verticalAlignment() == QTextCharFormat::AlignSubScript) key += '_';
            // Black and "automatic" print alike; LibreOffice writes either.
            if (cf.hasProperty(QTextFormat::ForegroundBrush) && cf.foreground().color() != Qt::black)
                key += cf.foreground().color().name();
            // Neighbouring runs that look alike are one run (fonts for other scripts split them).
            if (key != lastKey) out += '[' + key + ']';
            out += t + ' ';
            lastKey = key;
        }
        out += '\n';
    }
    return out;
}

// Paragraphs with indents and tab stops: a word at the margin, then words that start lines (the
// second one after a line break inside the paragraph) and words after tab stops.
const char* const kIndentsRtf =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Liberation Sans;}}\\pard\\plain\\f0\\fs24 Margin\\par"
    "\\pard\\li1440\\fi-360\\tx2880 One\\tab Two\\line Three\\par"
    "\\pard\\li2268\\ri567\\fi567\\tx4536 Four\\tab Five\\line Six\\par}";
const char* const kIndentWords[] = {"One", "Two", "Three", "Four", "Five", "Six"};

// Where LibreOffice prints each word of a PDF, in points from where it prints "Margin".
std::map<std::string, double> PrintedWords(const fs::path& pdf) {
    const auto r = vexlo::test::RunProgram({"pdftotext", "-bbox", pdf.string(), "-"});
    std::map<std::string, double> at;
    const QRegularExpression word(QStringLiteral("<word xMin=\"([0-9.]+)\"[^>]*>([^<]+)</word>"));
    for (auto it = word.globalMatch(QString::fromStdString(r.out)); it.hasNext();) {
        const auto m = it.next();
        at[m.captured(2).toStdString()] = m.captured(1).toDouble();
    }
    const double margin = at["Margin"];
    for (auto& [w, x] : at) x -= margin;
    return at;
}

// Where the editor shows each word of its document, in points from where it shows "Margin".
std::map<std::string, double> ShownWords(const QTextDocument* doc) {
    std::map<std::string, double> at;
    const double pixelsPerPoint = vexlo::test::ScreenPixels(20);
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        doc->documentLayout()->blockBoundingRect(b);
        for (const char* w : kIndentWords) {
            const int i = int(b.text().indexOf(QLatin1String(w)));
            if (i < 0) continue;
            const QTextLine line = b.layout()->lineForTextPosition(i);
            at[w] = line.cursorToX(i) / pixelsPerPoint;
        }
    }
    return at;
}

class Office : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vexlo::test::HaveTool("soffice")) GTEST_SKIP() << "needs soffice";
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        WriteFile(dir / "src.html", kSourceHtml);
    }
    void TearDown() override { unsetenv("VEXLO_HOME"); }
    TempDir home, dir;
};

}  // namespace

TEST_F(Office, RtfFromLibreOfficeKeepsItsFormattingThroughOpenAndSave) {
    const fs::path profile = dir / "profile";
    ASSERT_TRUE(RunOffice(profile, {"--infilter=HTML (StarWriter)", "--convert-to", "rtf", "--outdir", dir.path().string(),
                                 (dir / "src.html").string()}));
    fs::rename(dir / "src.rtf", dir / "lo.rtf");
    {
        QStringList args{QStringLiteral("scrivlet"), QString::fromStdString((dir / "lo.rtf").string())};
        TFormT form(args);
        form.FormShow();
        ASSERT_EQ(form.DocumentFormat, kFormatRtf);
        ScriptedAnswerer script;
        script.Push(1, QString::fromStdString((dir / "ours.rtf").string()) + QStringLiteral("|Текст RTF"));
        ScopedAnswerer scope(&script);
        ASSERT_TRUE(form.SaveDocumentAs());
    }
    // Both documents through LibreOffice: our RTF must open there, and say the same.
    const fs::path out = dir / "out";
    ASSERT_TRUE(RunOffice(profile, {"--convert-to", "html:HTML (StarWriter)", "--outdir", out.string(),
                                 (dir / "lo.rtf").string(), (dir / "ours.rtf").string()}));
    ASSERT_TRUE(RunOffice(profile, {"--convert-to", "txt:Text (encoded):UTF8", "--outdir", out.string(),
                                 (dir / "lo.rtf").string(), (dir / "ours.rtf").string()}));
    const std::string loText = ReadFile(out / "lo.txt"), ourText = ReadFile(out / "ours.txt");
    EXPECT_NE(loText.find("Заголовок"), std::string::npos);
    EXPECT_EQ(loText, ourText);
    const QString loSig = FormatSignature(ReadFile(out / "lo.html"));
    const QString ourSig = FormatSignature(ReadFile(out / "ours.html"));
    EXPECT_TRUE(loSig.contains(QStringLiteral("[BI]оба []x [^]2"))) << loSig.toStdString();
    EXPECT_EQ(loSig.toStdString(), ourSig.toStdString());
}

TEST_F(Office, DocxOpensThroughTheConverterAndGoesBackOutAsDoc) {
    const fs::path profile = dir / "profile";
    ASSERT_TRUE(RunOffice(profile, {"--infilter=HTML (StarWriter)", "--convert-to", "docx:MS Word 2007 XML", "--outdir",
                                 dir.path().string(), (dir / "src.html").string()}));
    ASSERT_TRUE(fs::exists(dir / "src.docx"));
    {
        QStringList args{QStringLiteral("scrivlet"), QString::fromStdString((dir / "src.docx").string())};
        TFormT form(args);
        ASSERT_FALSE(form.OfficeConverter->Program().isEmpty());
        form.FormShow();
        EXPECT_EQ(form.DocumentFormat, QStringLiteral("Word 2007-2019"));
        EXPECT_EQ(form.StatusPanel[2]->text(), QStringLiteral("Word 2007-2019"));
        EXPECT_TRUE(form.RichEdit1->toPlainText().contains(QStringLiteral("После таблицы")));
        ScriptedAnswerer script;
        script.Push(1, QString::fromStdString((dir / "back.doc").string()) + QStringLiteral("|Word 97-2002"));
        ScopedAnswerer scope(&script);
        ASSERT_TRUE(form.SaveDocumentAs());
        EXPECT_EQ(form.DocumentFormat, QStringLiteral("Word 97-2002(*.doc;*.dot)"));
        EXPECT_TRUE(script.Asked().size() == 1) << script.Asked().back().text.toStdString();
    }
    const std::string head = ReadFile(dir / "back.doc").substr(0, 8);
    EXPECT_EQ(head, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));  // an OLE compound file
    const fs::path out = dir / "out";
    ASSERT_TRUE(RunOffice(profile, {"--convert-to", "txt:Text (encoded):UTF8", "--outdir", out.string(),
                                 (dir / "back.doc").string(), (dir / "src.docx").string()}));
    const std::string back = ReadFile(out / "back.txt");
    EXPECT_NE(back.find("После таблицы"), std::string::npos);
    EXPECT_EQ(back, ReadFile(out / "src.txt"));
}

// Indents and tab stops are the same lengths in the editor as in LibreOffice, both ways: an RTF
// LibreOffice saved shows each line and tab where LibreOffice prints it, and the RTF the editor
// saves from it prints the same.
TEST_F(Office, IndentsAndTabStopsKeepTheirSizeBothWays) {
    VEXLO_REQUIRE_TOOL("pdftotext");
    const fs::path profile = dir / "profile";
    WriteFile(dir / "hand.rtf", kIndentsRtf);
    ASSERT_TRUE(RunOffice(profile, {"--convert-to", "rtf", "--outdir", (dir / "lo").string(), (dir / "hand.rtf").string()}));
    fs::rename(dir / "lo" / "hand.rtf", dir / "lo.rtf");
    std::map<std::string, double> shown;
    {
        QStringList args{QStringLiteral("scrivlet"), QString::fromStdString((dir / "lo.rtf").string())};
        TFormT form(args);
        form.FormShow();
        ASSERT_EQ(form.DocumentFormat, kFormatRtf);
        form.setWindowState(Qt::WindowNoState);
        form.setGeometry(100, 100, 800, 600);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        shown = ShownWords(form.RichEdit1->document());
        ScriptedAnswerer script;
        script.Push(1, QString::fromStdString((dir / "ours.rtf").string()) + QStringLiteral("|Текст RTF"));
        ScopedAnswerer scope(&script);
        ASSERT_TRUE(form.SaveDocumentAs());
    }
    const fs::path out = dir / "out";
    ASSERT_TRUE(RunOffice(profile, {"--convert-to", "pdf", "--outdir", out.string(), (dir / "lo.rtf").string(),
                                 (dir / "ours.rtf").string()}));
    const std::map<std::string, double> printed = PrintedWords(out / "lo.pdf"), ours = PrintedWords(out / "ours.pdf");
    // One inch in from the margin (3/4 for the first line), the tab at two inches.
    EXPECT_NEAR(printed.at("One"), 54, 0.5);
    EXPECT_NEAR(printed.at("Two"), 144, 0.5);
    EXPECT_NEAR(printed.at("Three"), 72, 0.5);
    for (const char* w : kIndentWords) {
        SCOPED_TRACE(w);
        ASSERT_TRUE(shown.count(w) && ours.count(w));
        EXPECT_NEAR(shown.at(w), printed.at(w), 1.0);
        EXPECT_NEAR(ours.at(w), printed.at(w), 0.5);
    }
}

TEST(OfficeConverter, ListsAndFiltersWithAndWithoutLibreOffice) {
    setenv("VEXLO_SOFFICE", "/nonexistent/soffice", 1);
    {
        TAbnOfficeConverter none;
        EXPECT_TRUE(none.ImportNames.isEmpty());
        EXPECT_TRUE(none.ExportNames.isEmpty());
        EXPECT_TRUE(none.ImportFilter().isEmpty());
        QStringList args{QStringLiteral("scrivlet")};
        TFormT form(args);
        EXPECT_EQ(form.FormatNames().size(), 5);
        // The format menu says why there are no converters.
        bool said = false;
        for (QAction* a : form.PopupMenu2->actions()) said |= a->text().contains(QStringLiteral("LibreOffice"));
        EXPECT_TRUE(said);
    }
    unsetenv("VEXLO_SOFFICE");
    if (!vexlo::test::HaveTool("soffice")) return;
    TAbnOfficeConverter conv;
    ASSERT_EQ(conv.ImportNames.size(), conv.ImportExtensions.size());
    const int word = int(conv.ImportNames.indexOf(QStringLiteral("Word 97-2002")));
    ASSERT_GE(word, 0);
    EXPECT_EQ(conv.ImportExtensions[word], QStringLiteral("doc dot"));
    EXPECT_TRUE(conv.ImportFilter().startsWith(QStringLiteral("Word 97-2002(*.doc;*.dot)|*.doc;*.dot|")));
    EXPECT_FALSE(conv.ImportFilter().endsWith('|'));
    EXPECT_FALSE(conv.ExportNames.contains(QStringLiteral("Windows Write")));  // import only
}
