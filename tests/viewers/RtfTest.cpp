// The RTF reader and writer on their own: formatting read from hand-written RTF, escapes, tables,
// pictures, and the writer's output read back unchanged.
#include "viewers/rtf/RtfReader.h"
#include "viewers/rtf/RtfWriter.h"

#include "support/RtfParagraphs.h"
#include "support/RtfTables.h"

#include <gtest/gtest.h>

#include <ctime>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

using namespace vexlo::ui;

namespace {

// One line per run of equal format, one line per paragraph: a comparable picture of a document.
QString Signature(const QTextDocument& doc) {
    QString out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const Qt::Alignment a = b.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        out += QStringLiteral("P align=%1\n").arg(a & Qt::AlignHCenter ? "c" : a & Qt::AlignRight ? "r" : a & Qt::AlignJustify ? "j" : "l");
        QString prevKey, text;
        auto flush = [&] {
            if (!text.isEmpty()) out += QStringLiteral("  [%1] %2\n").arg(prevKey, text);
            text.clear();
        };
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat cf = f.charFormat();
            QString key;
            if (cf.fontWeight() >= QFont::DemiBold) key += 'B';
            if (cf.fontItalic()) key += 'I';
            if (cf.fontUnderline()) key += 'U';
            if (cf.fontStrikeOut()) key += 'S';
            if (cf.verticalAlignment() == QTextCharFormat::AlignSuperScript) key += '^';
            if (cf.verticalAlignment() == QTextCharFormat::AlignSubScript) key += '_';
            if (cf.hasProperty(QTextFormat::ForegroundBrush)) key += ' ' + cf.foreground().color().name();
            if (cf.fontPointSize() > 0) key += QStringLiteral(" %1pt").arg(cf.fontPointSize());
            if (key != prevKey) { flush(); prevKey = key; }
            text += f.text();
        }
        flush();
    }
    return out;
}

QString Families(const QTextDocument& doc) {
    QStringList all;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            all << it.fragment().charFormat().fontFamilies().toStringList().value(0);
    all.removeDuplicates();
    return all.join(',');
}

}  // namespace

TEST(Rtf, ReadsCharacterAndParagraphFormatting) {
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset204 Arial;}{\\f1\\froman Times New Roman;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
        "{\\*\\generator Hand;}{\\info{\\title Skip me}}"
        "\\pard\\qc\\f0\\fs28 Plain {\\b bold} {\\i italic} {\\ul under}{\\ulnone  } {\\strike gone}\\par"
        "\\pard\\qr\\f1\\fs20\\cf1 red{\\cf2  blue} x{\\super 2}{\\sub i}\\par"
        "\\pard\\li720\\fi-360 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\uc1\\u8364?\\u-3913?\\tab end\\par}";
    QTextDocument doc;
    ASSERT_TRUE(RtfReader::Read(rtf, &doc));
    const QString sig = Signature(doc);
    EXPECT_TRUE(sig.contains(QStringLiteral("P align=c\n  [ 14pt] Plain \n  [B 14pt] bold\n"))) << sig.toStdString();
    EXPECT_TRUE(sig.contains(QStringLiteral("[I 14pt] italic"))) << sig.toStdString();
    EXPECT_TRUE(sig.contains(QStringLiteral("[U 14pt] under"))) << sig.toStdString();
    EXPECT_TRUE(sig.contains(QStringLiteral("[S 14pt] gone"))) << sig.toStdString();
    EXPECT_TRUE(sig.contains(QStringLiteral("P align=r\n  [ #ff0000 10pt] red\n  [ #0000ff 10pt]  blue\n  [ #ff0000 10pt]  x\n  [^ #ff0000 10pt] 2\n  [_ #ff0000 10pt] i\n")))
        << sig.toStdString();
    EXPECT_EQ(doc.findBlockByNumber(2).text(), QStringLiteral("Привет €\uF0B7\tend"));
    EXPECT_DOUBLE_EQ(doc.findBlockByNumber(2).blockFormat().leftMargin(), vexlo::test::ScreenPixels(720));
    EXPECT_DOUBLE_EQ(doc.findBlockByNumber(2).blockFormat().textIndent(), vexlo::test::ScreenPixels(-360));
    EXPECT_EQ(Families(doc), QStringLiteral("Arial,Times New Roman"));
    EXPECT_FALSE(doc.toPlainText().contains(QStringLiteral("Skip me")));
}

TEST(Rtf, EscapesFollowTheFontsCodePage) {
    // \'hh bytes decode in the code page of the font's charset; \uc2 drops two fallback bytes.
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Latin;}{\\f1\\fcharset204 Cyr;}{\\f2\\fcharset161 Greek;}}"
        "\\f0 \\'e9 {\\f1 \\'e9} {\\f2 \\'e1} {\\uc2\\u1046\\'3f\\'3f} \\{braces\\} back\\\\slash\\~nb\\par}";
    QTextDocument doc;
    ASSERT_TRUE(RtfReader::Read(rtf, &doc));
    EXPECT_EQ(doc.firstBlock().text(), QStringLiteral("é й α Ж {braces} back\\slash\u00A0nb"));
}

TEST(Rtf, TableOfTheInsertTableCommand) {
    // The editor's table command writes N cell edges but always three cell marks per row.
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049\\deftab708\\viewkind4\\uc1\\trowd\\trgaph108\\trleft-108"
        "\\clbrdrt\\brdrw15\\brdrs\\cellx1750\\clbrdrt\\brdrw15\\brdrs\\cellx3500"
        "\\pard\\intbl\\f0\\fs24\\cell\\cell\\cell\\row\\intbl\\cell\\cell\\cell\\row\\pard\\par}";
    QTextDocument doc;
    ASSERT_TRUE(RtfReader::Read(rtf, &doc));
    QTextTable* table = nullptr;
    for (QTextFrame* f : doc.rootFrame()->childFrames())
        if ((table = qobject_cast<QTextTable*>(f))) break;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->columns(), 3);
}

TEST(Rtf, WriterOutputReadsBackUnchanged) {
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset204 Arial;}{\\f1 Courier New;}}{\\colortbl;\\red0\\green128\\blue0;}"
        "\\pard\\qj\\f0\\fs24 Text {\\b\\i both} {\\cf1\\ul green} \\'c0\\'e1\\'e2 \\u20013? {\\f1\\fs18 mono}\\par"
        "\\trowd\\cellx2000\\cellx4000\\pard\\intbl A1\\cell B1\\cell\\row\\trowd\\cellx2000\\cellx4000\\pard\\intbl A2\\cell {\\b B2}\\cell\\row"
        "\\pard\\qc after {\\super sup}{\\strike s}\\par}";
    QTextDocument first;
    ASSERT_TRUE(RtfReader::Read(rtf, &first));
    const QByteArray written = RtfWriter::Write(&first);
    QTextDocument second;
    ASSERT_TRUE(RtfReader::Read(written, &second)) << written.toStdString();
    EXPECT_EQ(Signature(first), Signature(second)) << written.toStdString();
    EXPECT_EQ(first.toPlainText(), second.toPlainText());
    EXPECT_EQ(Families(first), Families(second));
    EXPECT_TRUE(first.toPlainText().contains(QStringLiteral("Абв 中")));
    // Written a second time, the RTF is the same: nothing drifts.
    EXPECT_EQ(RtfWriter::Write(&second), written);
}

TEST(Rtf, PicturesRoundTrip) {
    QImage img(24, 12, QImage::Format_RGB32);
    img.fill(Qt::red);
    QTextDocument doc;
    doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("mem://a")), img);
    QTextCursor c(&doc);
    c.insertText(QStringLiteral("before "));
    QTextImageFormat f;
    f.setName(QStringLiteral("mem://a"));
    f.setWidth(48);
    f.setHeight(24);
    c.insertImage(f);
    c.insertText(QStringLiteral(" after"));
    const QByteArray rtf = RtfWriter::Write(&doc);
    ASSERT_TRUE(rtf.contains("\\pngblip"));
    QTextDocument back;
    ASSERT_TRUE(RtfReader::Read(rtf, &back));
    QTextImageFormat got;
    for (auto it = back.firstBlock().begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isImageFormat()) got = it.fragment().charFormat().toImageFormat();
    ASSERT_TRUE(got.isValid());
    EXPECT_DOUBLE_EQ(got.width(), 48);
    EXPECT_DOUBLE_EQ(got.height(), 24);
    const QImage res = back.resource(QTextDocument::ImageResource, QUrl(got.name())).value<QImage>();
    EXPECT_EQ(res.size(), QSize(24, 12));
    EXPECT_EQ(QColor(res.pixel(3, 3)), QColor(Qt::red));
}

TEST(Rtf, RejectsWhatIsNotRtf) {
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("keep"));
    EXPECT_FALSE(RtfReader::Read("plain text", &doc));
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("keep"));
    // Truncated or hostile input ends without hanging or crashing.
    const QByteArray deep = "{\\rtf1 " + QByteArray(2000000, '{') + "x" + QByteArray(2000000, '}') + "}";
    ASSERT_TRUE(RtfReader::Read(deep, &doc));
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("x"));
    for (const char* bad : {"{\\rtf1", "{\\rtf1 {\\pict\\pngblip 89504e", "{\\rtf1\\bin999999 x", "{\\rtf1\\'", "{\\rtf1\\u-", "{\\rtf1}}}}{{{"})
        EXPECT_TRUE(RtfReader::Read(bad, &doc)) << bad;
}

TEST(Rtf, NumberedParagraphsRoundTrip) {
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText(QStringLiteral("intro"));
    c.insertBlock();
    QTextListFormat lf;
    lf.setStyle(QTextListFormat::ListLowerRoman);
    c.createList(lf);
    c.insertText(QStringLiteral("one"));
    c.insertBlock();
    c.insertText(QStringLiteral("two"));
    const QByteArray rtf = RtfWriter::Write(&doc);
    QTextDocument back;
    ASSERT_TRUE(RtfReader::Read(rtf, &back));
    EXPECT_EQ(back.toPlainText(), QStringLiteral("intro\none\ntwo")) << rtf.toStdString();
    const QTextBlock one = back.findBlockByNumber(1), two = back.findBlockByNumber(2);
    ASSERT_NE(one.textList(), nullptr);
    EXPECT_EQ(one.textList(), two.textList());
    EXPECT_EQ(one.textList()->format().style(), QTextListFormat::ListLowerRoman);
    EXPECT_EQ(back.findBlockByNumber(0).textList(), nullptr);
}

TEST(Rtf, HyperlinkFieldsBecomeLinksAndStayLinks) {
    const QByteArray rtf =
        "{\\rtf1\\ansi See {\\field{\\*\\fldinst HYPERLINK \"https://example.org/a?b=1\"}{\\fldrslt {\\ul the site}}} now.\\par}";
    QTextDocument doc;
    ASSERT_TRUE(RtfReader::Read(rtf, &doc));
    EXPECT_EQ(doc.firstBlock().text(), QStringLiteral("See the site now."));
    for (int pass = 0; pass < 2; ++pass) {
        QString href;
        for (auto it = doc.firstBlock().begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor()) href = it.fragment().charFormat().anchorHref();
        EXPECT_EQ(href, QStringLiteral("https://example.org/a?b=1")) << pass;
        const QByteArray again = RtfWriter::Write(&doc);
        ASSERT_TRUE(RtfReader::Read(again, &doc));
    }
}

TEST(Rtf, MangledInputNeverCrashes) {
    // Deterministic mutations of a document with every construct the reader knows.
    const QByteArray seed =
        "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset204 Arial;}}{\\colortbl;\\red1\\green2\\blue3;}"
        "\\pard\\qc{\\b\\cf1 x\\'e0\\u1046?}{\\*\\pn\\pnlvlblt}{\\pntext \\'95\\tab}item\\par"
        "\\trowd\\cellx100\\cellx200\\pard\\intbl a\\cell b\\cell\\row\\pard"
        "{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt l}}{\\pict\\pngblip\\picw1\\pich1 89504e470d0a1a0a}\\par}";
    uint32_t state = 12345;
    auto next = [&] { state = state * 1103515245u + 12345u; return state >> 8; };
    const char alphabet[] = "{}\\'0123456789abcdefu-;\r\n ";
    for (int round = 0; round < 3000; ++round) {
        QByteArray data = seed;
        const int edits = 1 + int(next() % 6);
        for (int e = 0; e < edits; ++e) {
            const int at = int(next() % uint32_t(data.size()));
            switch (next() % 3) {
            case 0: data[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
            case 1: data.remove(at, int(next() % 8)); break;
            default: data.insert(at, data.mid(int(next() % uint32_t(data.size())), int(next() % 16))); break;
            }
        }
        QTextDocument doc;
        RtfReader::Read(data, &doc);
        RtfWriter::Write(&doc);
    }
    SUCCEED();
}

TEST(Rtf, LargeDocumentReadsInReasonableTime) {
    // About 4 MB of RTF: 20,000 paragraphs with a few runs each.
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset204 Arial;}}";
    for (int i = 0; i < 20000; ++i)
        rtf += "\\pard\\qj\\f0\\fs24 Paragraph " + QByteArray::number(i) + " {\\b bold \\'e0\\'e1} {\\i italic} plain text to make it longer\\par\n";
    rtf += "}";
    QElapsedTimer t;
    t.start();
    QTextDocument doc;
    ASSERT_TRUE(RtfReader::Read(rtf, &doc));
    const qint64 readMs = t.restart();
    EXPECT_EQ(doc.blockCount(), 20001);
    EXPECT_FALSE(doc.isUndoAvailable());
    const QByteArray out = RtfWriter::Write(&doc);
    std::printf("RTF of %lld bytes: read %lld ms, written (%lld bytes) %lld ms\n", static_cast<long long>(rtf.size()),
                static_cast<long long>(readMs), static_cast<long long>(out.size()), static_cast<long long>(t.elapsed()));
}

// A word processor's table: its columns are as wide beside the text as its author made them, at the
// screen's resolution as the text is (931 twips are 62 pixels at 96 dpi, not 931 / 20 = 47), so
// "Name" and "Apples" stay whole on their lines. Written back, the cell edges are the same.
TEST(Rtf, TableColumnsFollowTheScreensResolution) {
    QTextDocument doc;
    ASSERT_TRUE(RtfReader::Read(vexlo::test::kWordProcessorTable, &doc));
    doc.setTextWidth(600);
    const vexlo::test::TableLayout laid = vexlo::test::LayOutFirstTable(&doc);
    ASSERT_EQ(laid.columnWidths.size(), 2u);
    EXPECT_NEAR(laid.columnWidths[0], vexlo::test::ScreenPixels(931), 1.0);
    EXPECT_NEAR(laid.columnWidths[1], vexlo::test::ScreenPixels(1502 - 931), 1.0);
    EXPECT_TRUE(laid.wordsWhole);
    const QByteArray written = RtfWriter::Write(&doc);
    for (const char* edge : {"\\cellx931", "\\cellx1502", "\\cellx2000"})
        EXPECT_TRUE(written.contains(edge)) << edge << " not in " << written.toStdString();
}

// Indents, spacing, line spacing and tab stops are twips, 1440 to the inch, and the document lays
// them out at the screen's resolution as the text is (1440 twips: 96 pixels at 96 dpi, not
// 1440 / 20 = 72), so the lines stand where a word processor puts them: tab stops too, which RTF
// counts from the margin. Written back, every length is the same number of twips.
TEST(Rtf, ParagraphLengthsFollowTheScreensResolution) {
    using vexlo::test::ScreenPixels;
    {
        QTextDocument doc;
        ASSERT_TRUE(RtfReader::Read(vexlo::test::kHangingParagraph, &doc));
        doc.setTextWidth(500);
        const vexlo::test::ParagraphLayout laid = vexlo::test::LayOutParagraph(doc.findBlockByNumber(1), vexlo::test::kAfterTab);
        EXPECT_NEAR(laid.firstLine, ScreenPixels(1440 - 360), 0.5);
        EXPECT_NEAR(laid.otherLines, ScreenPixels(1440), 0.5);
        EXPECT_NEAR(laid.at, ScreenPixels(2880), 0.5);
        const QByteArray written = RtfWriter::Write(&doc);
        EXPECT_TRUE(written.contains("\\pard\\ql\\li1440\\fi-360\\tx2880 ")) << written.toStdString();
    }
    struct Case {
        QByteArray rtf;      // one paragraph's words, also what the writer must give back
        double left, right, firstLine, before, after;  // twips
        int spacing;         // QTextBlockFormat::LineHeightTypes
        double height;       // twips, or percent
    };
    const Case cases[] = {
        {"\\li1134\\ri283\\fi-567\\sb240\\sa120\\tx3402\\tx5670", 1134, 283, -567, 240, 120, QTextBlockFormat::SingleHeight, 0},
        {"\\li720\\sl-360\\slmult0", 720, 0, 0, 0, 0, QTextBlockFormat::FixedHeight, 360},
        {"\\fi360\\sl300\\slmult0", 0, 0, 360, 0, 0, QTextBlockFormat::MinimumHeight, 300},
        {"\\sa1\\sl360\\slmult1", 0, 0, 0, 0, 1, QTextBlockFormat::ProportionalHeight, 150},
    };
    QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}";
    for (const Case& c : cases) rtf += "\\pard" + c.rtf + " a\\tab b\\par";
    rtf += "}";
    QTextDocument doc;
    ASSERT_TRUE(RtfReader::Read(rtf, &doc));
    const QByteArray written = RtfWriter::Write(&doc);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.rtf.toStdString());
        const QTextBlockFormat f = doc.findBlockByNumber(int(i)).blockFormat();
        EXPECT_DOUBLE_EQ(f.leftMargin(), ScreenPixels(c.left));
        EXPECT_DOUBLE_EQ(f.rightMargin(), ScreenPixels(c.right));
        EXPECT_DOUBLE_EQ(f.textIndent(), ScreenPixels(c.firstLine));
        EXPECT_DOUBLE_EQ(f.topMargin(), ScreenPixels(c.before));
        EXPECT_DOUBLE_EQ(f.bottomMargin(), ScreenPixels(c.after));
        EXPECT_EQ(f.lineHeightType(), c.spacing);
        if (c.spacing == QTextBlockFormat::ProportionalHeight) EXPECT_DOUBLE_EQ(f.lineHeight(), c.height);
        else if (c.spacing != QTextBlockFormat::SingleHeight) EXPECT_DOUBLE_EQ(f.lineHeight(), ScreenPixels(c.height));
        EXPECT_TRUE(written.contains("\\pard\\ql" + c.rtf + " ")) << written.toStdString();
    }
    // An inch of indent on the screen is an inch in the file.
    QTextDocument ruled;
    QTextCursor c(&ruled);
    QTextBlockFormat inch;
    inch.setLeftMargin(ScreenPixels(1440));
    c.setBlockFormat(inch);
    c.insertText(QStringLiteral("x"));
    EXPECT_TRUE(RtfWriter::Write(&ruled).contains("\\li1440 ")) << RtfWriter::Write(&ruled).toStdString();
}

namespace {

// A report table of `rows` rows of `columns` cells; with `growing`, row n has n cells instead.
QByteArray RtfReportTable(int rows, int columns, bool growing) {
    QByteArray r = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20\n";
    for (int row = 1; row <= rows; ++row) {
        const int cells = growing ? row : columns;
        r += "\\trowd";
        for (int c = 1; c <= cells; ++c) r += "\\cellx" + QByteArray::number(c * 900);
        r += "\n";
        for (int c = 1; c <= cells; ++c) r += "\\intbl C" + QByteArray::number(row) + "." + QByteArray::number(c) + "\\cell";
        r += "\\row\n";
    }
    return r + "}";
}

// The processor time this thread has had, in milliseconds: unlike the clock on the wall it does
// not grow while other programs have the processor, so a busy machine does not skew a comparison.
qint64 ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The fastest of two: reading `rtf` and, when `laidOut`, laying it out 800 pixels wide, in the
// processor time of this thread.
qint64 FastestMs(const QByteArray& rtf, bool forShow, bool laidOut) {
    qint64 best = -1;
    for (int i = 0; i < 2; ++i) {
        const qint64 start = ThreadCpuMs();
        QTextDocument doc;
        RtfReader::Read(rtf, &doc, forShow);
        if (laidOut) {
            doc.setTextWidth(800);
            (void)doc.documentLayout()->documentSize();
        }
        const qint64 ms = ThreadCpuMs() - start;
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

}  // namespace

// A table four times as long takes well under sixteen times as long (what a cost that grows with
// the square of the rows gives) to read, and, as the quick view reads it to show it, to lay out:
// before, 500 rows of 10 cells took 2.5 s to show, 1,000 rows 5.4 s, 2,000 rows 17.8 s, and a
// table whose row n has n cells grew faster still. Every cell keeps its text, in order; read to
// be edited, a long table is made of pieces too and is written back as the one table it was.
// One table row of `cells` cells ("W1" ...), each with its own \cellx mark.
QByteArray RtfOneRow(int cells) {
    QByteArray rtf = "{\\rtf1\\ansi\\trowd";
    for (int i = 1; i <= cells; ++i) rtf += "\\cellx" + QByteArray::number(10 * i);
    rtf += ' ';
    for (int i = 1; i <= cells; ++i) rtf += "\\intbl W" + QByteArray::number(i) + "\\cell ";
    return rtf + "\\row}";
}

TEST(Rtf, TablesReadAndLayOutInTimeLinearInTheirSize) {
    struct Case {
        const char* name;
        QByteArray small, large;
        bool forShow, laidOut;
    } cases[] = {
        {"read", RtfReportTable(600, 10, false), RtfReportTable(2400, 10, false), false, false},
        {"shown", RtfReportTable(300, 10, false), RtfReportTable(1200, 10, false), true, true},
        {"growing rows, shown", RtfReportTable(40, 0, true), RtfReportTable(80, 0, true), true, true},
        {"one wide row, shown", RtfOneRow(1500), RtfOneRow(6000), true, true},
        {"long table of one column, shown", RtfReportTable(1500, 1, false), RtfReportTable(6000, 1, false), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 small = std::max<qint64>(FastestMs(c.small, c.forShow, c.laidOut), 5);
        const qint64 large = FastestMs(c.large, c.forShow, c.laidOut);
        std::printf("%s: %lld ms, four times the cells %lld ms\n", c.name, static_cast<long long>(small), static_cast<long long>(large));
        EXPECT_LT(large, small * 12);
    }
    QTextDocument edited, shown;
    const QByteArray rtf = RtfReportTable(300, 10, false);
    RtfReader::Read(rtf, &edited);
    RtfReader::Read(rtf, &shown, true);
    int rows = 0;
    for (QTextFrame* f : edited.rootFrame()->childFrames()) {
        const QTextTable* piece = qobject_cast<QTextTable*>(f);
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(piece->columns(), 10);
        rows += piece->rows();
    }
    EXPECT_EQ(rows, 300);
    // Written back: 300 rows one after the other, no paragraph between any two of them.
    const QByteArray written = RtfWriter::Write(&edited);
    EXPECT_EQ(written.count("\\row"), 300);
    const qsizetype firstRow = written.indexOf("\\trowd"), lastRow = written.lastIndexOf("\\row");
    ASSERT_GE(firstRow, 0);
    EXPECT_EQ(written.mid(firstRow, lastRow - firstRow).count("\\par\n"), 0);
    QTextDocument again;
    ASSERT_TRUE(RtfReader::Read(written, &again));
    EXPECT_EQ(again.toPlainText(), edited.toPlainText());
    QString expected;
    for (int row = 1; row <= 300; ++row)
        for (int col = 1; col <= 10; ++col) expected += QStringLiteral("C%1.%2 ").arg(row).arg(col);
    for (QTextDocument* doc : {&edited, &shown}) {
        QString cells = doc->toPlainText().simplified() + QLatin1Char(' ');
        EXPECT_EQ(cells, expected);
    }
    // A row wider than a piece goes on in pieces of its own, every cell in its order.
    QTextDocument wide;
    RtfReader::Read(RtfOneRow(1200), &wide, true);
    QString wideExpected;
    for (int i = 1; i <= 1200; ++i) wideExpected += QStringLiteral("W%1 ").arg(i);
    EXPECT_EQ(wide.toPlainText().simplified() + QLatin1Char(' '), wideExpected);
}

// \picwgoal100000\picscalex100000: goal and scale multiplied in int overflowed (undefined; the
// sanitized build stopped). The size is worked out in floating point and kept within 16,384 pixels,
// in proportion.
TEST(Rtf, PictureSizesFromTheFileNeverOverflow) {
    QImage img(4, 2, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(img.save(&buffer, "PNG"));
    for (const char* size : {"\\picwgoal100000\\pichgoal50000\\picscalex100000\\picscaley100000",
                             "\\picwgoal999999999\\pichgoal999999999\\picscalex999999999\\picscaley999999999"}) {
        SCOPED_TRACE(size);
        const QByteArray rtf = QByteArray("{\\rtf1\\ansi{\\pict\\pngblip\\picw4\\pich2") + size + " " + png.toHex() + "}}";
        QTextDocument doc;
        ASSERT_TRUE(RtfReader::Read(rtf, &doc));
        QTextImageFormat f;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat()) f = it.fragment().charFormat().toImageFormat();
        ASSERT_TRUE(f.isValid());
        EXPECT_GT(f.width(), 0);
        EXPECT_LE(f.width(), 16384);
        EXPECT_LE(f.height(), 16384);
        EXPECT_GT(f.height(), 0);
    }
}

// Read a part at a time (the editor's large documents), a document is the one a whole read makes,
// written back byte for byte the same, for parts as small as the reader makes them; and the undo
// history stays off until the last part is in.
TEST(Rtf, ADocumentReadInPartsIsTheDocumentReadWhole) {
    QByteArray rtf = RtfReportTable(1200, 7, false);
    rtf.chop(1);
    rtf += "\\pard\\qc{\\b Bold} after the table\\par\\u1055?\\'e0 {\\i italic}\\par}";
    QTextDocument whole;
    ASSERT_TRUE(RtfReader::Read(rtf, &whole));
    QTextDocument parts;
    parts.setPlainText(QStringLiteral("what was there before"));
    RtfPartsReader reader;
    ASSERT_TRUE(reader.Begin(rtf, &parts));
    EXPECT_FALSE(parts.isUndoRedoEnabled());
    int n = 1;
    while (!reader.Next(0)) ++n;
    std::printf("%d parts\n", n);
    EXPECT_GT(n, 10);
    EXPECT_TRUE(parts.isUndoRedoEnabled());
    EXPECT_EQ(parts.toPlainText(), whole.toPlainText());
    EXPECT_EQ(RtfWriter::Write(&parts), RtfWriter::Write(&whole));
    RtfPartsReader notRtf;
    EXPECT_FALSE(notRtf.Begin("plain text", &parts));
    EXPECT_EQ(parts.toPlainText(), whole.toPlainText());
}

// Written a part at a time (the editor's save of a large document, a paragraph or a table row each
// turn of the window's events), a document gives the bytes a whole write gives, whatever its
// shape: paragraphs, lists, links, pictures, tables before, between and after paragraphs, a frame
// that is not a table, an empty document.
TEST(Rtf, ADocumentWrittenInPartsIsTheDocumentWrittenWhole) {
    QImage img(6, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    QByteArray tableAtEnd = RtfReportTable(40, 3, false);
    QByteArray tableFirst = RtfReportTable(5, 4, false);
    tableFirst.chop(1);
    tableFirst += "\\pard between\\par\\trowd\\cellx500\\pard\\intbl x\\cell\\row\\pard after\\par}";
    struct Case {
        const char* name;
        QByteArray rtf;   // or, when empty, html
        QString html;
        int units;        // paragraphs outside tables and table rows
    };
    const std::vector<Case> cases = {
        {"empty", "{\\rtf1\\ansi }", {}, 1},
        {"paragraphs", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard\\qj {\\b bold} \\'e0\\par\\pard\\qc {\\cf0 two}\\par three\\par}", {}, 3},
        {"list and link", "{\\rtf1\\ansi{\\*\\pn\\pnlvlbody\\pndec\\pnstart1}{\\pntext 1.\\tab}one\\par{\\field{\\*\\fldinst HYPERLINK \"http://x.example/\"}{\\fldrslt here}}\\par}", {}, 2},
        {"picture", "{\\rtf1\\ansi before {\\pict\\pngblip\\picw6\\pich4 " + png.toHex() + "} after\\par}", {}, 1},
        {"word processor table", vexlo::test::kWordProcessorTable, {}, 4},
        {"table at the end", tableAtEnd, {}, 40},
        {"tables between paragraphs", tableFirst, {}, 9},
        {"frame inside", {}, QStringLiteral("<p>a</p><table><tr><td>c1</td><td>c2</td></tr></table><p>b</p><p>c</p>"), 3},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        if (c.rtf.isEmpty()) doc.setHtml(c.html);
        else ASSERT_TRUE(RtfReader::Read(c.rtf, &doc)) << c.name;
        if (c.rtf.isEmpty()) {
            // A frame of its own between the paragraphs.
            QTextCursor at(&doc);
            at.movePosition(QTextCursor::End);
            QTextFrameFormat ff;
            ff.setBorder(1);
            at.insertFrame(ff)->firstCursorPosition().insertText(QStringLiteral("framed"));
        }
        const QByteArray whole = RtfWriter::Write(&doc);
        RtfWriter parts(&doc);
        int n = 1;
        while (!parts.Next(0)) ++n;
        EXPECT_GE(n, c.units) << c.name;
        EXPECT_EQ(parts.Take(), whole) << c.name;
        // Stopped after a part and taken at once: the rest is written then.
        RtfWriter cut(&doc);
        cut.Next(0);
        EXPECT_EQ(cut.Take(), whole) << c.name;
    }
}
