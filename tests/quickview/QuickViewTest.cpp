// The quick view on fixtures made here: what each kind of file shows, which commands of its menu
// are enabled, copy to the clipboard and print through the editor process.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QMimeData>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include "viewers/pdf/PdfModule.h"
#include "viewers/pdf/PdfPages.h"

#include <QPdfWriter>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <signal.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "PeFixtures.h"
#include "kit/Language.h"
#include "kit/Questions.h"
#include "operations/VexloFunction.h"
#include "shell/PanelRows.h"
#include "shell/StyleRules.h"
#include "support/MadePdfs.h"
#include "support/MenuChecks.h"
#include "support/RtfParagraphs.h"
#include "support/RtfTables.h"
#include "support/TestSupport.h"
#include "viewers/AbnOfficeConverter.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/quickview/QuickView.h"
#include "platform/SystemErrors.h"

namespace quick_view_test {
namespace {

using namespace vexlo::ui;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

const QString kUtf8Text = QStringLiteral("Привет, мир! UTF-8 текст.\nВторая строка.\n");
const QString kCp1251Text = QStringLiteral("Привет из CP1251.\nСтрока два.\n");

// Rules as a user would set them: pictures, office documents, web pages, an archive kind.
std::vector<TQuickViewRule> TestRules() {
    return {{"*.png;*.jpg", 2}, {"*.docx;*.odt", 3}, {"*.html;*.htm", 4}, {"*.zip", 5}};
}

struct View {
    explicit View(std::function<QString(const QString&)> localCopy = {}, std::vector<TQuickViewRule> rules = TestRules()) {
        TQuickViewEnv env;
        env.localCopy = std::move(localCopy);
        env.rules = [rules] { return rules; };
        env.matchFile = [](const QString& masks, const QString& name) { return MatchFile(masks, name); };
        env.formatSizeUnits = [](int64_t v) { return FormatSizeUnits(v); };
        env.balloonPoint = [] { return QPoint(10, 10); };
        view = std::make_unique<TQuickView>(std::move(env));
        view->resize(600, 500);
        view->show();
    }
    void Show(const fs::path& p, bool folder = false) {
        TQuickViewItem item;
        item.path = Q(p);
        item.folder = folder;
        view->ShowQuickView(item);
    }
    QString Text() const { return view->RichEdit1->toPlainText(); }
    std::unique_ptr<TQuickView> view;
};

void MakeImage(const fs::path& p, const char* format, QSize size, QColor color) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(color);
    ASSERT_TRUE(img.save(Q(p), format)) << p;
}

// A two-frame animated GIF through the image tool (Qt writes no GIF).
void MakeAnimatedGif(const fs::path& dir, const fs::path& out) {
    MakeImage(dir / "f1.png", "PNG", {40, 30}, Qt::red);
    MakeImage(dir / "f2.png", "PNG", {40, 30}, Qt::blue);
    const RunResult r = RunProgram({"convert", "-delay", "20", "-loop", "0", (dir / "f1.png").string(),
                                    (dir / "f2.png").string(), out.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Takes from this thread the capabilities that let root read any file, and gives them back at the
// end: tests run as root, and a file without read permission must stay unreadable for them.
class WithoutReadOverride {
public:
    WithoutReadOverride() {
        head_.version = _LINUX_CAPABILITY_VERSION_3;
        head_.pid = 0;  // this thread only
        if (syscall(SYS_capget, &head_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = syscall(SYS_capset, &head_, lowered) == 0;
    }
    ~WithoutReadOverride() {
        if (lowered_) syscall(SYS_capset, &head_, saved_);
    }

private:
    __user_cap_header_struct head_{};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

// The text below the partial-text line (the line and the blank line after it removed).
QString BodyOfPartialText(const QString& text) {
    const qsizetype at = text.indexOf(QStringLiteral("\n\n"));
    return at < 0 ? QString() : text.mid(at + 2);
}

void MakePdf(const fs::path& p) {
    QPdfWriter writer(Q(p));
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, 600, 600), Qt::black);
    painter.drawText(QPointF(100, 900), QStringLiteral("PDF page one"));
}

}  // namespace

// Qt PDF comes with the module libvexlo_pdf.so: without it a PDF file shows why in the view and,
// the first time, in a balloon; the view works again once the module is found.
TEST(QuickView, PdfWithoutItsModuleSaysSo) {
    TempDir dir;
    MakePdf(dir / "page.pdf");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    vexlo::ui::pdfmod::SetModuleFileForTest(QStringLiteral("libvexlo_pdf_not_there.so"));
    {
        View v;
        v.Show(dir / "page.pdf");
        EXPECT_EQ(v.view->PdfViewer, nullptr);
        EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Text);
        EXPECT_TRUE(v.Text().startsWith(QStringLiteral("Просмотр PDF недоступен: модуль не загружен."))) << v.Text().toStdString();
        EXPECT_TRUE(v.Text().contains(QStringLiteral("libvexlo_pdf_not_there.so"))) << v.Text().toStdString();
        v.Show(dir / "page.pdf");
        EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Text);
    }
    ASSERT_EQ(answers.Asked().size(), 1u);  // the balloon once, the text each time
    EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Просмотр PDF недоступен")));
    vexlo::ui::pdfmod::SetModuleFileForTest(QStringLiteral("libvexlo_pdf.so"));
    View v;
    v.Show(dir / "page.pdf");
    EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Pdf);
    EXPECT_NE(qobject_cast<TPdfPagesView*>(v.view->PdfViewer), nullptr);
}

TEST(QuickView, TextsInUtf8AndCp1251AndRtf) {
    TempDir dir;
    WriteFile(dir / "utf8.txt", kUtf8Text.toStdString());
    const QByteArray cp = QByteArray::fromHex("cff0e8e2e5f220e8e7204350313235312e0ad1f2f0eeeae020e4e2e02e0a");
    WriteFile(dir / "cp1251.txt", cp.toStdString());
    WriteFile(dir / "doc.rtf",
              "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs28 {\\b Bold RTF} and plain.\\par "
              "\\'c2\\'f2\\'ee\\'f0\\'ee\\'e9.\\par}");
    WriteFile(dir / "noext", "GIF89a is no picture without its extension");
    View v;
    v.Show(dir / "utf8.txt");
    EXPECT_EQ(v.Text(), kUtf8Text);
    EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Text);
    v.Show(dir / "cp1251.txt");
    EXPECT_EQ(v.Text(), kCp1251Text);
    v.Show(dir / "doc.rtf");
    EXPECT_EQ(v.Text(), QStringLiteral("Bold RTF and plain.\nВторой.\n"));
    QTextCursor c(v.view->RichEdit1->document());
    c.setPosition(2);
    EXPECT_TRUE(c.charFormat().fontWeight() >= QFont::Bold);
    v.Show(dir / "noext");
    EXPECT_TRUE(v.Text().startsWith("GIF89a"));
    EXPECT_FALSE(v.view->Image1->isVisible());
}

// A word processor's RTF table in the quick view: its columns as wide beside the text as they were
// made, at the screen's resolution as the text is, so no word breaks inside a cell.
// Shown as plain rich text and as an office document (the program's own rules count RTF files as
// office documents, whose paragraphs the view indents).
TEST(QuickView, AWordProcessorsTableKeepsItsWidths) {
    TempDir dir;
    WriteFile(dir / "fruit.rtf", kWordProcessorTable.toStdString());
    for (const bool office : {false, true}) {
        SCOPED_TRACE(office ? "office document" : "rich text");
        View v({}, office ? std::vector<TQuickViewRule>{{"*.doc;*.docx;*.odt;*.rtf", 3}} : TestRules());
        v.Show(dir / "fruit.rtf");
        ASSERT_TRUE(v.Text().contains(QStringLiteral("Apples"))) << v.Text().toStdString();
        const TableLayout laid = LayOutFirstTable(v.view->LaidOutDocument());
        ASSERT_EQ(laid.columnWidths.size(), 2u);
        EXPECT_NEAR(laid.columnWidths[0], ScreenPixels(931), 1.0);
        EXPECT_NEAR(laid.columnWidths[1], ScreenPixels(1502 - 931), 1.0);
        EXPECT_TRUE(laid.wordsWhole);
        // The paragraph before the table is indented as the view indents an office document's:
        // five points (100 twips).
        const QTextBlockFormat first = v.view->RichEdit1->document()->firstBlock().blockFormat();
        EXPECT_DOUBLE_EQ(first.leftMargin(), office ? ScreenPixels(100) : 0.0);
    }
}

// A word processor's indents and tab stops at their size (an inch: 96 pixels at 96 dpi), as rich
// text; as an office document the view gives every paragraph its own small indent (five points,
// the first line five more), and the tab stops stay where they were.
TEST(QuickView, AWordProcessorsIndentsAndTabsKeepTheirSize) {
    TempDir dir;
    WriteFile(dir / "hanging.rtf", kHangingParagraph.toStdString());
    for (const bool office : {false, true}) {
        SCOPED_TRACE(office ? "office document" : "rich text");
        View v({}, office ? std::vector<TQuickViewRule>{{"*.rtf", 3}} : TestRules());
        v.Show(dir / "hanging.rtf");
        ASSERT_TRUE(v.Text().contains(QStringLiteral("One\ttwo"))) << v.Text().toStdString();
        const ParagraphLayout laid = LayOutParagraph(v.view->LaidOutDocument()->findBlockByNumber(1), kAfterTab);
        EXPECT_NEAR(laid.firstLine, ScreenPixels(office ? 200 : 1440 - 360), 0.5);
        EXPECT_NEAR(laid.otherLines, ScreenPixels(office ? 100 : 1440), 0.5);
        EXPECT_NEAR(laid.at, ScreenPixels(2880), 0.5);
    }
}

TEST(QuickView, PicturesIconsAndAnimation) {
    TempDir dir;
    MakeImage(dir / "pic.bmp", "BMP", {120, 80}, QColor(10, 200, 30));
    MakeImage(dir / "icon.ico", "ICO", {32, 32}, QColor(200, 10, 10));
    MakeImage(dir / "photo.png", "PNG", {64, 48}, QColor(0, 0, 250));
    MakeAnimatedGif(dir.path(), dir / "anim.gif");
    View v;
    struct Case {
        const char* name;
        QSize size;
        QColor color;
    } cases[] = {{"pic.bmp", {120, 80}, QColor(10, 200, 30)}, {"icon.ico", {32, 32}, QColor(200, 10, 10)},
                 {"photo.png", {64, 48}, QColor(0, 0, 250)}};
    for (const Case& c : cases) {
        v.Show(dir / c.name);
        EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Picture) << c.name;
        EXPECT_TRUE(v.view->Image1->isVisible()) << c.name;
        EXPECT_FALSE(v.view->RichEdit1->isVisible()) << c.name;
        EXPECT_EQ(v.view->Image1->Image().size(), c.size) << c.name;
        EXPECT_EQ(QColor(v.view->Image1->Image().pixel(1, 1)).rgb(), c.color.rgb()) << c.name;
    }
    v.Show(dir / "anim.gif");
    ASSERT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Animation);
    ASSERT_NE(v.view->GifAnim, nullptr);
    const QImage first = v.view->Image1->grab().toImage();
    ASSERT_TRUE(v.view->GifAnim->JumpToNextFrame());
    const QImage second = v.view->Image1->grab().toImage();
    EXPECT_NE(first, second);
    // The next item stops and frees the animation.
    v.Show(dir / "pic.bmp");
    EXPECT_EQ(v.view->GifAnim, nullptr);
}

TEST(QuickView, VersionInformationOfProgramFiles) {
    TempDir dir;
    std::string err;
    const auto pe32 = MakePeFixture(dir.path(), "t32.dll", PeBits::Pe32, StandardVersionScript(), &err);
    const auto pe64 = MakePeFixture(dir.path(), "t64.exe", PeBits::Pe32Plus, StandardVersionScript(), &err);
    const auto none = MakePeFixture(dir.path(), "none.dll", PeBits::Pe32, "STRINGTABLE\nBEGIN\n  1 \"x\"\nEND\n", &err);
    ASSERT_FALSE(pe32.empty() || pe64.empty() || none.empty()) << err;
    const QString expected = QStringLiteral(
        "Информация о файле:\n"
        "  CompanyName: Acme Widgets\n"
        "  FileDescription: Test library\n"
        "  FileVersion: 5.1.2600.0\n"
        "  InternalName: testlib\n"
        "  LegalCopyright: (C) 2026\n"
        "  OriginalFilename: testlib.dll\n"
        "  ProductName: Widget Suite\n"
        "  ProductVersion: 5.1\n"
        "  Сведения о файле: Pre-release, Private build, Debug\n"
        "  Версия файла: 5.1.2600.0\n"
        "  ОС: Win32 API, запуск в Windows/NT");
    View v;
    for (const auto& p : {pe32, pe64}) {
        v.Show(p);
        EXPECT_EQ(v.Text(), expected) << p;
        EXPECT_TRUE(v.view->Copypopup->isEnabled());
        EXPECT_FALSE(v.view->WalPopup->isEnabled());
    }
    // In English, the system's name too.
    ASSERT_TRUE(LoadLanguageModule(Q(SourceDir() / "shell/English.lng")));
    v.Show(pe32);
    const QString english = v.Text();
    UnloadLanguageModule();
    EXPECT_TRUE(english.endsWith(QStringLiteral(": Win32 API, runs in Windows/NT"))) << english.toStdString();
    v.Show(none);
    EXPECT_EQ(v.Text(), QStringLiteral("Информация о файле:\nNot information."));
    // A damaged block leaves the waiting text.
    std::string image = ReadFile(pe32);
    const size_t at = VersionBlockOffset(image);
    ASSERT_NE(at, std::string::npos);
    image[at] = image[at + 1] = 0;
    WriteFile(dir / "bad.dll", image);
    v.Show(dir / "bad.dll");
    EXPECT_EQ(v.Text(), QStringLiteral("Подождите, идёт просмотр..."));
    EXPECT_TRUE(v.view->RichEdit1->isVisible());
}

// Until the view's first page is drawn, or the file or the page said not to be shown.
bool WaitForPdfPage(TPdfPagesView* pdf) {
    return QTest::qWaitFor(
        [pdf] {
            return pdf->GetState() == TPdfPagesView::State::Damaged || !pdf->PageImage(0).isNull() ||
                   !pdf->PageNote(0).isEmpty();
        },
        120000);
}

// One page drawing `lines` lines.
std::string LinesPdf(int lines) {
    std::string content;
    for (int i = 0; i < lines; ++i) content += "0 0 m 100 100 l S\n";
    return PdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                  "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"});
}

// The pages are drawn by a child process with bounded memory: a file the PDF library cannot open
// says so, a page that needs more memory than the child may have says that instead of being drawn
// (Qt PDF took 690 MB for the 3,000,000 lines), and leaving the file ends its child at once.
TEST(QuickView, PdfFilesThePagesCannotBeDrawnOfSaySo) {
    TempDir dir;
    WriteFile(dir / "text.pdf", "This is no PDF file at all.\n");
    WriteFile(dir / "cut.pdf", LinesPdf(3).substr(0, 60));
    WriteFile(dir / "lines.pdf", LinesPdf(3'000'000));
    WriteFile(dir / "note.txt", "a text");
    WriteFile(dir / "loop.pdf", PdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1000000 >>"}));
    const struct {
        const char* name;
        QString fileNote, pageNote;
    } cases[] = {
        {"text.pdf", QStringLiteral("Файл PDF повреждён или не читается."), {}},
        {"cut.pdf", QStringLiteral("Файл PDF повреждён или не читается."), {}},
        {"lines.pdf", {}, QStringLiteral("Страница не показана: ей нужно больше 512 МБ памяти.")},
        // A page tree whose kids name the tree itself: the library goes round it for ever.
        {"loop.pdf", QStringLiteral("Файл PDF не показан: его чтение заняло слишком много времени процессора."), {}},
    };
    View v;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The child may use 2 s of the processor for the looping file (30 s in the program).
        if (std::string(c.name) == "loop.pdf") qputenv("VEXLO_PDF_PROCESSOR_SECONDS", "2");
        v.Show(dir / c.name);
        ASSERT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Pdf);
        auto* pdf = qobject_cast<TPdfPagesView*>(v.view->PdfViewer);
        ASSERT_NE(pdf, nullptr);
        ASSERT_TRUE(WaitForPdfPage(pdf));
        EXPECT_EQ(pdf->GetState() == TPdfPagesView::State::Damaged ? pdf->Note() : QString(), c.fileNote);
        EXPECT_EQ(pdf->PageNote(0), c.pageNote);
        EXPECT_TRUE(pdf->PageImage(0).isNull());
    }
    qunsetenv("VEXLO_PDF_PROCESSOR_SECONDS");
    ASSERT_TRUE(LoadLanguageModule(Q(SourceDir() / "shell/English.lng")));
    const QString english = LangText(QStringLiteral("Файл PDF не показан: его чтение заняло слишком много времени процессора."));
    UnloadLanguageModule();
    EXPECT_EQ(english.toStdString(), "The PDF file is not shown: reading it took too much processor time.");
    // The page in work when the file is left: its child ends with the view.
    v.Show(dir / "lines.pdf");
    auto* pdf = qobject_cast<TPdfPagesView*>(v.view->PdfViewer);
    ASSERT_NE(pdf, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([pdf] { return pdf->ChildPid() > 0 && pdf->PageCount() == 1; }, 120000));
    const std::string proc = "/proc/" + std::to_string(pdf->ChildPid());
    ASSERT_TRUE(fs::exists(proc));
    v.Show(dir / "note.txt");
    EXPECT_EQ(v.view->PdfViewer, nullptr);
    EXPECT_FALSE(fs::exists(proc));
}

// The child drawing the pages ended from outside (killed by someone, or by the system): the pages
// drawn stay on show, the view says the viewer process ended and draws no other page (the page in
// work says the same); a file still opening says it instead of calling the file damaged. Before,
// the page in work was said to be damaged, and an idle child's end went unsaid.
TEST(QuickView, APdfChildEndedFromOutsideIsSaidAsSuch) {
    TempDir dir;
    {
        QPdfWriter writer(Q(dir / "pages.pdf"));
        writer.setPageSize(QPageSize(QPageSize::A6));
        QPainter painter(&writer);
        for (int page = 0; page < 12; ++page) {
            if (page) writer.newPage();
            painter.fillRect(QRect(0, 0, 600, 600), QColor(page * 20, 0, 0));
        }
    }
    WriteFile(dir / "lines.pdf", LinesPdf(3'000'000));
    WriteFile(dir / "loop.pdf", PdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] /Count 1000000 >>"}));
    WriteFile(dir / "note.txt", "a text");
    const QString ended = QStringLiteral("Процесс просмотра PDF завершился: страницы больше не рисуются.");
    const QString pageEnded = QStringLiteral("Страница не показана: процесс просмотра PDF завершился.");
    const struct {
        const char* name;
        int signal;
        const char* when;   // "drawn": after the first page came; "drawing": with the first page in work; "opening"
    } cases[] = {
        {"pages.pdf", SIGKILL, "drawn"},
        {"pages.pdf", SIGTERM, "drawn"},
        {"lines.pdf", SIGKILL, "drawing"},
        {"loop.pdf", SIGKILL, "opening"},
    };
    View v;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.when + " " + std::to_string(c.signal));
        v.Show(dir / "note.txt");
        v.Show(dir / c.name);
        auto* pdf = qobject_cast<TPdfPagesView*>(v.view->PdfViewer);
        ASSERT_NE(pdf, nullptr);
        const std::string when = c.when;
        if (when == "drawn") ASSERT_TRUE(QTest::qWaitFor([pdf] { return !pdf->PageImage(0).isNull(); }, 120000));
        else if (when == "drawing") ASSERT_TRUE(QTest::qWaitFor([pdf] { return pdf->ChildPid() > 0 && pdf->PageCount() == 1; }, 120000));
        else ASSERT_TRUE(QTest::qWaitFor([pdf] { return pdf->ChildPid() > 0; }, 120000));
        const qint64 pid = pdf->ChildPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid_t(pid), c.signal), 0);
        ASSERT_TRUE(QTest::qWaitFor([pdf] { return pdf->ChildPid() == 0 && !pdf->Note().isEmpty(); }, 60000));
        EXPECT_EQ(pdf->Note(), ended);
        if (when == "opening") {
            EXPECT_EQ(pdf->GetState(), TPdfPagesView::State::Damaged);
            continue;
        }
        EXPECT_EQ(pdf->GetState(), TPdfPagesView::State::Ready);
        if (when == "drawing") {
            EXPECT_EQ(pdf->PageNote(0), pageEnded);
            continue;
        }
        EXPECT_FALSE(pdf->PageImage(0).isNull());   // the page drawn stays
        // No other page is drawn, and no child is started for one.
        pdf->setFocus();
        QTest::keyClick(pdf, Qt::Key_End);
        EXPECT_EQ(pdf->ChildPid(), 0);
        EXPECT_TRUE(pdf->PageImage(11).isNull());
    }
}

// Pages one under another, fitted to the width; the pages come into view with the keys, and only
// those on show (and their neighbours) are drawn.
TEST(QuickView, PdfPagesAreDrawnAsTheyComeIntoView) {
    TempDir dir;
    {
        QPdfWriter writer(Q(dir / "pages.pdf"));
        writer.setPageSize(QPageSize(QPageSize::A6));
        QPainter painter(&writer);
        for (int page = 0; page < 12; ++page) {
            if (page) writer.newPage();
            painter.fillRect(QRect(0, 0, 600, 600), QColor(page * 20, 0, 0));
        }
    }
    View v;
    v.Show(dir / "pages.pdf");
    auto* pdf = qobject_cast<TPdfPagesView*>(v.view->PdfViewer);
    ASSERT_NE(pdf, nullptr);
    ASSERT_TRUE(WaitForPdfPage(pdf));
    ASSERT_EQ(pdf->PageCount(), 12);
    const QImage first = pdf->PageImage(0);
    ASSERT_FALSE(first.isNull());
    EXPECT_NEAR(first.width(), pdf->viewport()->width() * pdf->devicePixelRatioF(), 20);
    EXPECT_TRUE(pdf->PageImage(11).isNull());
    pdf->setFocus();
    QTest::keyClick(pdf, Qt::Key_End);
    ASSERT_TRUE(QTest::qWaitFor([pdf] { return !pdf->PageImage(11).isNull(); }, 120000));
    // The square near the top left (the page around it is left transparent) in the last page's colour.
    const QImage last = pdf->PageImage(11);
    EXPECT_NEAR(QColor(last.pixel(last.width() / 10, last.width() / 10)).red(), 220, 3);
    EXPECT_TRUE(pdf->PageImage(0).isNull());  // far above, let go
    QTest::keyClick(pdf, Qt::Key_Home);
    ASSERT_TRUE(QTest::qWaitFor([pdf] { return !pdf->PageImage(0).isNull(); }, 120000));
    EXPECT_EQ(pdf->PageImage(0).pixel(pdf->PageImage(0).width() / 10, pdf->PageImage(0).width() / 10), qRgb(0, 0, 0));
}

TEST(QuickView, PdfPageAndWebPage) {
    TempDir dir;
    MakePdf(dir / "page.pdf");
    fs::create_directories(dir / "site");
    MakeImage(dir / "site" / "dot.png", "PNG", {4, 4}, Qt::green);
    WriteFile(dir / "secret.txt", "not for the page");
    WriteFile(dir / "site" / "page.html",
              "<html><body><h1>Hello page</h1><p>Some <b>HTML</b> text.</p><img src=\"dot.png\"></body></html>");
    View v;
    v.Show(dir / "page.pdf");
    ASSERT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Pdf);
    auto* pdf = qobject_cast<TPdfPagesView*>(v.view->PdfViewer);
    ASSERT_NE(pdf, nullptr);
    ASSERT_TRUE(WaitForPdfPage(pdf));
    EXPECT_EQ(pdf->GetState(), TPdfPagesView::State::Ready);
    EXPECT_EQ(pdf->PageCount(), 1);
    const QImage page = pdf->PageImage(0);
    ASSERT_FALSE(page.isNull()) << pdf->PageNote(0).toStdString();
    EXPECT_EQ(page.pixel(page.width() / 10, page.width() / 10), qRgb(0, 0, 0));  // the black square at the top left
    // The view shows it: fitted to the width, the page's black square on screen.
    const QImage shown = pdf->viewport()->grab().toImage();
    int black = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) black += QColor(shown.pixel(x, y)).rgb() == QColor(Qt::black).rgb();
    EXPECT_GT(black, shown.width() * shown.width() / 100) << shown.width() << "x" << shown.height();
    EXPECT_EQ(QColor(shown.pixel(shown.width() - 12, shown.height() / 2)).rgb(), QColor(Qt::white).rgb());  // the page's right side
    for (QAction* a : {v.view->Copypopup, v.view->Saveaspopup, v.view->PrintBistrPopup, v.view->WalPopup})
        EXPECT_FALSE(a->isEnabled());

    v.Show(dir / "site" / "page.html");
    EXPECT_EQ(v.view->PdfViewer, nullptr);
    ASSERT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Web);
    ASSERT_NE(v.view->WebViewer, nullptr);
    EXPECT_TRUE(v.view->WebViewer->toPlainText().contains("Hello page"));
    // The page reads its own folder, never a file outside it.
    EXPECT_TRUE(v.view->WebViewer->loadResource(QTextDocument::ImageResource, QUrl("dot.png")).isValid());
    EXPECT_FALSE(v.view->WebViewer->loadResource(QTextDocument::HtmlResource, QUrl("../secret.txt")).isValid());
    EXPECT_FALSE(
        v.view->WebViewer->loadResource(QTextDocument::HtmlResource, QUrl::fromLocalFile(Q(dir / "secret.txt"))).isValid());
}

// A web page over 2 MB shows its start only, under the line a long text gets; a page's picture
// comes from its folder also when the page is made off the window's thread.
TEST(QuickView, ALongWebPageShowsItsStartUnderALineThatSaysSo) {
    TempDir dir;
    std::string page = "<html><body><p>FIRST paragraph</p><img src=\"dot.png\">\n";
    for (int i = 0; page.size() < (3u << 20); ++i) page += "<p>Paragraph " + std::to_string(i) + " of a long page.</p>\n";
    page += "<p>LAST paragraph</p></body></html>\n";
    WriteFile(dir / "long.html", page);
    MakeImage(dir / "dot.png", "PNG", {4, 4}, Qt::green);
    View v;
    v.Show(dir / "long.html");
    ASSERT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Web);
    ASSERT_NE(v.view->WebViewer, nullptr);
    const QString text = v.view->WebViewer->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Файл слишком велик для быстрого просмотра: показано начало,"))) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("FIRST paragraph")));
    EXPECT_FALSE(text.contains(QStringLiteral("LAST paragraph")));
    EXPECT_LT(text.size(), 600 * 1024);
    // The picture the page names was read for it.
    const QTextDocument* doc = v.view->WebViewer->document();
    EXPECT_TRUE(doc->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("dot.png"))).isValid());
}

TEST(QuickView, OfficeDocumentThroughTheConverters) {
    TAbnOfficeConverter probe;
    ASSERT_FALSE(probe.Program().isEmpty()) << "the office converters need LibreOffice (tools/install-deps.sh)";
    TempDir dir, profile;
    WriteFile(dir / "note.txt", kUtf8Text.toStdString());
    const RunResult r = RunProgram({probe.Program().toStdString(), "-env:UserInstallation=file://" + profile.path().string(),
                                    "--headless", "--convert-to", "docx", "--outdir", dir.path().string(),
                                    (dir / "note.txt").string()});
    ASSERT_TRUE(fs::exists(dir / "note.docx")) << r.err << r.out;
    View v;
    v.Show(dir / "note.docx");
    EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Text);
    EXPECT_TRUE(v.Text().contains(QStringLiteral("Привет, мир! UTF-8 текст."))) << v.Text().toStdString();
    EXPECT_TRUE(v.view->PrintBistrPopup->isEnabled());
}

TEST(QuickView, FolderSummaryCountsDiscs) {
    TempDir dir;
    fs::create_directories(dir / "exact");
    fs::create_directories(dir / "more");
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "tree" / "a");
    fs::create_directories(dir / "tree" / "b");
    WriteFile(dir / "exact" / "cd.bin", "");
    ASSERT_EQ(truncate((dir / "exact" / "cd.bin").c_str(), 734003200), 0);
    WriteFile(dir / "more" / "cd.bin", "");
    ASSERT_EQ(truncate((dir / "more" / "cd.bin").c_str(), 734003201), 0);
    for (const char* f : {"x", "a/y", "b/z"}) WriteFile(dir / "tree" / f, "12345");
    View v;
    struct Case {
        const char* folder;
        const char* cds;
        const char* dvds;
        const char* floppies;
    } cases[] = {{"exact", "1", "1", "504"}, {"more", "2", "1", "504"}, {"empty", "0", "0", "0"}};
    for (const Case& c : cases) {
        v.Show(dir / c.folder, true);
        const QString t = v.Text();
        EXPECT_TRUE(t.startsWith(QStringLiteral("Каталог: ") + Q(dir / c.folder) + "\n\n")) << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("     CD дисков (700Мб): ") + c.cds + "\n")) << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("     DVD дисков (4,7Гб): ") + c.dvds + "\n")) << t.toStdString();
        EXPECT_TRUE(t.endsWith(QStringLiteral("     Дискет (1.44Мб): ") + c.floppies)) << t.toStdString();
        for (QAction* a : {v.view->Copypopup, v.view->Saveaspopup, v.view->PrintBistrPopup, v.view->WalPopup})
            EXPECT_FALSE(a->isEnabled());
    }
    v.Show(dir / "tree", true);
    EXPECT_TRUE(v.Text().contains(QStringLiteral("  Файлов: 3\n  Подкаталогов: 2\n"))) << v.Text().toStdString();
    // The size with its unit says its unit once.
    EXPECT_TRUE(v.Text().contains(QStringLiteral("Размер: %1 ( %2 байт)\n").arg(FormatSizeUnits(15), FormatNumber(15))))
        << v.Text().toStdString();

    // A sub-folder that cannot be read: the figures are lower bounds and the summary says what
    // was left out, and why (root reads every folder, so the view runs as an ordinary user's
    // file system identity on this thread).
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(dir / "tree" / "b", fs::perms::none);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        setfsgid(65534);
        setfsuid(65534);
    }
    v.Show(dir / "tree", true);
    if (asRoot) {
        setfsuid(0);
        setfsgid(0);
    }
    fs::permissions(dir / "tree" / "b", fs::perms::owner_all);
    const QString part = v.Text();
    EXPECT_TRUE(part.contains(QStringLiteral("Размер: ≥ %1 ( ≥ %2 байт)\n").arg(FormatSizeUnits(10), FormatNumber(10)))) << part.toStdString();
    EXPECT_TRUE(part.endsWith(QStringLiteral("\nНе удалось прочитать каталог %1/: %2.")
                                  .arg(Q(dir / "tree" / "b"), QString::fromStdString(vexlo::platform::SystemErrorText(EACCES)))))
        << part.toStdString();

    EXPECT_EQ(DiscsNeeded(0, 734003200), 0);
    EXPECT_EQ(DiscsNeeded(734003200LL * 3, 734003200), 3);
    EXPECT_EQ(DiscsNeeded(734003200LL * 3 + 1, 734003200), 4);
}

TEST(QuickView, ParentRowEmptyPathLargeFileAndShortcut) {
    TempDir dir;
    // Lines of 100 characters (99 and a line feed): one line of two million would only measure
    // the text control's layout.
    std::string line(99, 'a');
    line += '\n';
    std::string big;
    while (big.size() < 2000000) big += line;
    big.resize(2000000);
    WriteFile(dir / "big.txt", big);
    big.resize(1999999);
    WriteFile(dir / "small.txt", big);
    WriteFile(dir / "prog.lnk", "whatever");
    View v;
    v.Show(dir / "big.txt");
    EXPECT_TRUE(v.view->ShownPartly());
    // Half a megabyte, cut after its last whole line of 100 bytes.
    EXPECT_TRUE(v.Text().startsWith(PartialTextNotice(524200, 2000000) + "\n\n" + QString(99, 'a') + "\n"))
        << v.Text().left(200).toStdString();
    v.Show(dir / "small.txt");
    EXPECT_FALSE(v.view->ShownPartly());
    EXPECT_EQ(v.Text().size(), 1999999);
    EXPECT_TRUE(v.Text().startsWith(QString(99, 'a') + "\n"));
    // One line of almost two million characters (a minified file) is shown in lines of 10,000
    // characters, wrapped: the text control lays each line out whole on the window's thread.
    WriteFile(dir / "oneline.txt", std::string(1999999, 'c'));
    v.Show(dir / "oneline.txt");
    EXPECT_EQ(v.Text().size(), 1999999 + 199);
    EXPECT_EQ(v.Text().left(10001), QString(10000, 'c') + "\n");
    EXPECT_EQ(v.Text().remove(QLatin1Char('\n')), QString(1999999, 'c'));
    EXPECT_EQ(v.view->RichEdit1->lineWrapMode(), QTextEdit::WidgetWidth);
    v.Show(dir / "small.txt");
    EXPECT_EQ(v.view->RichEdit1->lineWrapMode(), QTextEdit::WidgetWidth);
    v.Show(dir / "prog.lnk");
    EXPECT_EQ(v.Text(), QStringLiteral("Ярлык к программе."));
    TQuickViewItem parent;
    parent.path = Q(dir.path());
    parent.parentRow = true;
    v.view->ShowQuickView(parent);
    EXPECT_EQ(v.Text(), QString());
    v.view->ShowQuickView(TQuickViewItem{});
    EXPECT_EQ(v.Text(), QString());
}

TEST(QuickView, ExtensionListsCompareWholeTokens) {
    const struct {
        const char* ext;
        const char* list;
        bool in;
    } cases[] = {
        {".gif", ".gif;", true},   {".GIF", ".gif;", true},  {".if", ".gif;", false}, {"", ".gif;", false},
        {".", ".gif;", false},     {".flv", ".swf;*.flv;", true}, {".sw", ".swf;*.flv;", false},
        {".ico", ".bmp;.dib;.wmf;.emf;.ico;.cur;", true}, {".ic", ".bmp;.dib;.wmf;.emf;.ico;.cur;", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtensionInList(c.ext, c.list), c.in) << c.ext << " in " << c.list;
}

TEST(QuickView, MediaKindsUseTheRegisteredPlayer) {
    TempDir dir;
    WriteFile(dir / "song.mp3", "ID3 not really music");
    TQuickViewEnv env;
    env.rules = [] { return std::vector<TQuickViewRule>{{"*.mp3", 1}, {"*.mp3", 1}}; };
    env.matchFile = [](const QString& masks, const QString& name) { return MatchFile(masks, name); };
    TQuickView view(env);
    view.resize(400, 300);
    view.show();
    TQuickViewItem item;
    item.path = Q(dir / "song.mp3");
    // No player in this build: the plain fallback.
    view.ShowQuickView(item);
    EXPECT_EQ(view.RichEdit1->toPlainText(), QStringLiteral("ID3 not really music"));
    int made = 0;
    RegisterQuickViewMedia([&made](int kind, const QString&, QWidget* parent) {
        ++made;
        auto* w = new QWidget(parent);
        w->setObjectName(QStringLiteral("player%1").arg(kind));
        return w;
    });
    view.ShowQuickView(item);
    EXPECT_EQ(made, 1);  // two matching rules of one kind set one player up
    ASSERT_NE(view.MediaViewer, nullptr);
    EXPECT_EQ(view.MediaViewer->objectName(), QStringLiteral("player1"));
    EXPECT_TRUE(view.Saveaspopup->isEnabled());
    EXPECT_FALSE(view.Copypopup->isEnabled());
    QPointer<QWidget> player = view.MediaViewer;
    view.Clear();
    EXPECT_TRUE(player.isNull());
    RegisterQuickViewMedia({});
}

// The quick view's menu underlines a different letter in each of its items, in either language.
TEST(QuickView, MenuLettersAreDistinctInBothLanguages) {
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Russian");
        if (english) ASSERT_TRUE(LoadLanguageModule(Q(SourceDir() / "shell/English.lng")));
        struct Unload {
            ~Unload() { UnloadLanguageModule(); }
        } unload;
        TQuickView view{TQuickViewEnv()};
        view.show();
        ASSERT_EQ(view.Saveaspopup->text(), english ? QStringLiteral("Save &as...") : QStringLiteral("Сохранить &как..."));
        ExpectDistinctLetters({{QStringLiteral("quick view"), view.PopupMenu3->actions()}});
    }
}

TEST(QuickView, CopyPutsTextOrPictureOnTheClipboard) {
    TempDir dir;
    WriteFile(dir / "a.txt", "first line\nsecond line");
    MakeImage(dir / "p.bmp", "BMP", {20, 10}, QColor(1, 2, 3));
    MakePdf(dir / "d.pdf");
    View v;
    QClipboard* clip = QApplication::clipboard();
    v.Show(dir / "a.txt");
    clip->setText("before");
    v.view->CopyBistrClick();
    EXPECT_EQ(clip->text(), QStringLiteral("first line\nsecond line"));
    EXPECT_FALSE(v.view->RichEdit1->textCursor().hasSelection());
    QTextCursor c = v.view->RichEdit1->textCursor();
    c.setPosition(0);
    c.setPosition(5, QTextCursor::KeepAnchor);
    v.view->RichEdit1->setTextCursor(c);
    v.view->CopyBistrClick();
    EXPECT_EQ(clip->text(), QStringLiteral("first"));

    v.Show(dir / "p.bmp");
    v.view->Copypopup->trigger();
    const QImage img = clip->image();
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(20, 10));
    EXPECT_EQ(QColor(img.pixel(3, 3)).rgb(), QColor(1, 2, 3).rgb());

    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    v.Show(dir / "d.pdf");
    clip->setText("unchanged");
    v.view->CopyBistrClick();
    EXPECT_EQ(clip->text(), QStringLiteral("unchanged"));
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Копировать из данного элемента напрямую нельзя."));
    v.view->hide();
    v.view->CopyBistrClick();
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[1].text, QStringLiteral("Следует вначале открыть быстрый просмотр(Ctrl+Q)"));
    EXPECT_EQ(clip->text(), QStringLiteral("unchanged"));
}

TEST(QuickView, PrintStartsTheEditorOnTheLocalCopy) {
    TempDir dir, archive;
    // The editor stand-in writes its arguments down.
    const fs::path recorder = dir / "editor.sh";
    WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
    ::chmod(recorder.c_str(), 0755);
    TQuickView::SetEditorProgram(Q(recorder));
    // An item of an archive is shown (and printed) from its extracted copy.
    WriteFile(archive / "report.txt", "extracted text");
    MakeImage(archive / "pic.bmp", "BMP", {30, 20}, Qt::red);
    View v([&](const QString& path) { return Q(archive.path()) + "/" + QFileInfo(path).fileName(); });
    const fs::path args = dir / "editor.sh.args";
    const auto readArgs = [&] { return QString::fromStdString(ReadFile(args)).split('\n', Qt::SkipEmptyParts); };

    v.Show(dir / "in.zip/report.txt");
    EXPECT_EQ(v.Text(), QStringLiteral("extracted text"));
    EXPECT_EQ(v.view->ShownFile(), Q(archive / "report.txt"));
    v.view->PrintBistrPopup->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(fs::exists(args)); }, 10000));
    EXPECT_EQ(readArgs(), (QStringList{"scrivlet", "/print", Q(archive / "report.txt")}));
    fs::remove(args);

    v.Show(dir / "in.zip/pic.bmp");
    v.view->PrintBistrPopupClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(fs::exists(args)); }, 10000));
    const QStringList picture = readArgs();
    ASSERT_EQ(picture.size(), 3);
    EXPECT_EQ(picture[1], QStringLiteral("/printbmp"));
    EXPECT_TRUE(picture[2].endsWith(".bmp"));
    EXPECT_NE(picture[2], Q(archive / "pic.bmp"));
    EXPECT_EQ(QImage(picture[2]).size(), QSize(30, 20));
    QFile::remove(picture[2]);
    TQuickView::SetEditorProgram({});
}

TEST(QuickView, ANewerItemStopsAFolderScanOfAnOlderOne) {
    TempDir dir;
    for (int d = 0; d < 40; ++d) {
        fs::create_directories(dir / "big" / std::to_string(d));
        for (int f = 0; f < 50; ++f) WriteFile(dir / "big" / std::to_string(d) / std::to_string(f), "x");
    }
    WriteFile(dir / "last.txt", "the last item");
    View v;
    // While the big folder is measured (the scan keeps the interface alive), the cursor moves on.
    bool moved = false;
    QTimer::singleShot(0, [&] {
        moved = true;
        v.Show(dir / "last.txt");
    });
    v.Show(dir / "big", true);
    ASSERT_TRUE(moved);
    EXPECT_EQ(v.Text(), QStringLiteral("the last item"));
    EXPECT_EQ(v.view->ShownPath(), Q(dir / "last.txt"));
    EXPECT_EQ(v.view->DisplayCount(), 1);
}

// The editor process reads the quick view's print picture once and removes it; a picture of the
// user's given the same way stays.
TEST(QuickView, EditorRemovesThePrintPictureAfterReadingIt) {
    TempDir tmp;
    const fs::path own = tmp / ("vexlo-" + std::to_string(::getuid()));
    fs::create_directories(own);
    ::chmod(own.c_str(), 0700);
    MakeImage(own / "qv-print1.bmp", "BMP", {40, 30}, Qt::blue);
    MakeImage(tmp / "mine.bmp", "BMP", {40, 30}, Qt::blue);
    const std::vector<std::string> env = {"TMPDIR=" + tmp.path().string(), "QT_QPA_PLATFORM=offscreen",
                                          "VEXLO_HOME=" + (tmp / "home").string()};
    for (const auto& [picture, kept] : {std::pair{own / "qv-print1.bmp", false}, std::pair{tmp / "mine.bmp", true}}) {
        const fs::path pdf = tmp / (picture.stem().string() + ".pdf");
        std::vector<std::string> e = env;
        e.push_back("VEXLO_PRINT_PDF=" + pdf.string());
        const RunResult r = RunProgram({VexloBinary().string(), "scrivlet", "/printbmp", picture.string()}, {}, e);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::exists(pdf) && fs::file_size(pdf) > 0) << picture;
        EXPECT_EQ(fs::exists(picture), kept) << picture;
        // The page carries the picture although its file is gone.
        const RunResult png = RunProgram({"pdftoppm", "-png", "-r", "20", "-singlefile", pdf.string(),
                                          (tmp / picture.stem()).string()});
        ASSERT_EQ(png.exitCode, 0) << png.err;
        const QImage page(Q(tmp / (picture.stem().string() + ".png")));
        ASSERT_FALSE(page.isNull());
        const QColor mid(page.pixel(page.width() / 2, page.height() / 2));
        EXPECT_TRUE(mid.blue() > 240 && mid.red() < 16 && mid.green() < 16) << mid.name().toStdString();
    }
}

// A file too long to be shown whole shows its start under a line that says so, whatever it
// holds; the view never stays on the waiting text.
TEST(QuickView, LongFilesShowTheirStartMarkedAsPartial) {
    TempDir dir;
    // Text lines, 2,000,000 bytes and more.
    std::string lines;
    for (int i = 0; lines.size() < 3000000; ++i) lines += "line " + std::to_string(i) + " of a long log\n";
    WriteFile(dir / "log.txt", lines);
    // One line of Russian UTF-8 with no line feed, where half a megabyte ends inside a letter:
    // the start ends on a whole letter.
    std::string russian;
    while (russian.size() < 2500000) russian += "-Ъ";
    WriteFile(dir / "russian.txt", russian);
    // A 25 MB program: a real executable's bytes over and over.
    const std::string elf = ReadFile("/bin/sh");
    ASSERT_GT(elf.size(), 1000u);
    std::string program;
    program.reserve(25 * 1024 * 1024 + elf.size());
    while (program.size() < 25 * 1024 * 1024) program += elf;
    program.resize(25 * 1024 * 1024);
    WriteFile(dir / "program", program);
    const struct {
        const char* name;
        QString start;  // what the shown text begins with below the partial line
        bool text;      // a text, which the view shows character for character
        bool cut;       // one line, shown in lines of 10,000 characters
    } cases[] = {
        {"log.txt", QStringLiteral("line 0 of a long log\nline 1 of a long log\n"), true, false},
        {"russian.txt", QStringLiteral("-Ъ-Ъ-Ъ"), true, true},
        {"program", QStringLiteral("\x7f" "ELF"), false, false},
    };
    View v;
    for (const auto& c : cases) {
        const std::string bytes = ReadFile(dir / c.name);
        v.Show(dir / c.name);
        EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Text) << c.name;
        EXPECT_TRUE(v.view->ShownPartly()) << c.name;
        EXPECT_TRUE(v.view->RichEdit1->isVisible()) << c.name;
        const QString text = v.Text();
        EXPECT_FALSE(text.contains(QStringLiteral("Подождите"))) << c.name;
        const QString notice = text.left(text.indexOf(QLatin1Char('\n')));
        EXPECT_TRUE(notice.startsWith(QStringLiteral("Файл слишком велик для быстрого просмотра: показано начало, ")))
            << c.name << ": " << notice.toStdString();
        EXPECT_TRUE(notice.endsWith(QStringLiteral(" из ") + FormatNumber(double(bytes.size())) + QLatin1Char('.')))
            << c.name << ": " << notice.toStdString();
        const QString body = BodyOfPartialText(text);
        EXPECT_TRUE(body.startsWith(c.start)) << c.name << ": " << body.left(80).toStdString();
        // A bounded start: no more than half a megabyte, and most of it.
        EXPECT_GT(body.size(), 100000) << c.name;
        EXPECT_LE(body.size(), 512 * 1024) << c.name;
        if (c.text) {
            const QString whole = PlainTextOf(QByteArray::fromStdString(bytes));
            EXPECT_TRUE(whole.startsWith(c.cut ? QString(body).remove(QLatin1Char('\n')) : body)) << c.name << ": " << body.size() << " characters";
        }
        // No shown line is longer than 10,000 characters: the text control lays out a line whole
        // on the window's thread.
        qsizetype longest = 0;
        for (const QStringView shown : QStringView(body).split(QLatin1Char('\n'))) longest = std::max(longest, shown.size());
        EXPECT_LE(longest, 10000) << c.name;
        if (c.cut) EXPECT_EQ(longest, 10000) << c.name;
    }
    // The Russian line is read as UTF-8 to its last whole character.
    v.Show(dir / "russian.txt");
    EXPECT_FALSE(BodyOfPartialText(v.Text()).contains(QChar(0xFFFD)));
    EXPECT_TRUE(BodyOfPartialText(v.Text()).endsWith(QStringLiteral("-Ъ-")));
    // A program with version information and 25 MB of data after it still shows its version.
    std::string err;
    const auto pe = MakePeFixture(dir.path(), "big.exe", PeBits::Pe32, StandardVersionScript(), &err);
    ASSERT_FALSE(pe.empty()) << err;
    std::string image = ReadFile(pe);
    image.resize(image.size() + 25 * 1024 * 1024, '\x5a');
    WriteFile(pe, image);
    v.Show(pe);
    EXPECT_TRUE(v.Text().startsWith(QStringLiteral("Информация о файле:\n  CompanyName: Acme Widgets"))) << v.Text().toStdString();
    // The next short file is shown whole again.
    WriteFile(dir / "short.txt", "short");
    v.Show(dir / "short.txt");
    EXPECT_FALSE(v.view->ShownPartly());
    EXPECT_EQ(v.Text(), QStringLiteral("short"));
}

// A file that cannot be read says why, in the system's words, whatever viewer it would go to.
TEST(QuickView, AnUnreadableFileSaysWhyItCannotBeShown) {
    TempDir dir;
    for (const char* name : {"secret.txt", "secret.exe", "secret.bmp", "secret.png", "secret.gif", "secret.docx"}) {
        WriteFile(dir / name, "GIF89a BM MZ whatever it holds");
        ASSERT_EQ(chmod((dir / name).c_str(), 0), 0);
    }
    ASSERT_EQ(mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
    const struct {
        fs::path path;
        QString reason;
    } cases[] = {
        {dir / "secret.txt", QString::fromStdString(vexlo::platform::SystemErrorText(EACCES))},
        {dir / "secret.exe", QString::fromStdString(vexlo::platform::SystemErrorText(EACCES))},
        {dir / "secret.bmp", QString::fromStdString(vexlo::platform::SystemErrorText(EACCES))},
        {dir / "secret.png", QString::fromStdString(vexlo::platform::SystemErrorText(EACCES))},
        {dir / "secret.gif", QString::fromStdString(vexlo::platform::SystemErrorText(EACCES))},
        {dir / "secret.docx", QString::fromStdString(vexlo::platform::SystemErrorText(EACCES))},
        // The memory of a process: opens, but its first page is mapped nowhere.
        {"/proc/self/mem", QString::fromStdString(vexlo::platform::SystemErrorText(EIO))},
        {dir / "gone.txt", QString::fromStdString(vexlo::platform::SystemErrorText(ENOENT))},
        // A pipe would be waited on for ever: it is named as what it is.
        {dir / "pipe.txt", QStringLiteral("это не обычный файл (именованный канал (FIFO))")},
    };
    View v;
    WithoutReadOverride noOverride;
    const int probe = open((dir / "secret.txt").c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0) close(probe);
    ASSERT_LT(probe, 0) << "the test cannot make a file unreadable here";
    for (const auto& c : cases) {
        v.Show(c.path);
        const QString name = Q(c.path.filename());
        EXPECT_EQ(v.Text().toStdString(), QStringLiteral("Файл «%1» нельзя показать: %2.").arg(name, c.reason).toStdString());
        EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Message) << c.path;
        EXPECT_TRUE(v.view->RichEdit1->isVisible()) << c.path;
        EXPECT_FALSE(v.view->Image1->isVisible()) << c.path;
        EXPECT_FALSE(v.view->Copypopup->isEnabled()) << c.path;
    }
    // In English, the whole message is English (the pipe's reason was left in Russian).
    ASSERT_TRUE(LoadLanguageModule(Q(SourceDir() / "shell/English.lng")));
    v.Show(dir / "pipe.txt");
    const QString english = v.Text();
    UnloadLanguageModule();
    EXPECT_EQ(english.toStdString(), "The file “pipe.txt” cannot be shown: this is not a regular file (named pipe (FIFO)).");
}

// A file that opens and then cannot be read (its data refused once the view holds it: a disk's
// read error, or here its permission taken away meanwhile) is named by its name, never by the
// number of the descriptor the view reads it through, in both languages.
TEST(QuickView, AFileThatFailsAfterItOpenedIsNamedByItsName) {
    TempDir dir;
    const fs::path file = dir / "report.txt";
    WriteFile(file, "the text of the report\n");
    WithoutReadOverride noOverride;
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Russian");
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        TQuickViewEnv env;
        // The rules are looked at once the file is open and held, before its text is read: the
        // read permission goes then.
        env.rules = [file] {
            chmod(file.c_str(), 0);
            return TestRules();
        };
        env.matchFile = [](const QString& masks, const QString& name) { return MatchFile(masks, name); };
        env.formatSizeUnits = [](int64_t v) { return FormatSizeUnits(v); };
        env.balloonPoint = [] { return QPoint(10, 10); };
        TQuickView view(std::move(env));
        view.resize(600, 500);
        view.show();
        if (english) ASSERT_TRUE(LoadLanguageModule(Q(SourceDir() / "shell/English.lng")));
        TQuickViewItem item;
        item.path = Q(file);
        view.ShowQuickView(item);
        const QString text = view.RichEdit1->toPlainText();
        if (english) UnloadLanguageModule();
        const int probe = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe >= 0) close(probe);
        ASSERT_LT(probe, 0) << "the test cannot make a file unreadable here";
        EXPECT_EQ(text.toStdString(),
                  english ? std::string("The file “report.txt” cannot be shown: Permission denied.")
                          : QStringLiteral("Файл «report.txt» нельзя показать: %1.")
                                .arg(QString::fromStdString(vexlo::platform::SystemErrorText(EACCES)))
                                .toStdString());
        EXPECT_EQ(view.WhatIsShown(), TQuickView::Shown::Message);
    }
}

// A picture the view cannot show says why instead of waiting for ever; a large photograph shows at
// the screen's size, and Copy still takes the whole of it.
// Pictures that gave no word: a GIF of no bytes, of one, of text, cut short; a JPEG cut short; a
// small JPEG whose header claims 65000 x 65000 pixels (it is refused at once, without making its
// pixels). Each says why, as the other failures do, and Copy has no waiting text to take.
TEST(QuickView, PicturesThatSaidNothingSayWhy) {
    SetQuickViewPictureLoader([](const QString& path, QSize fitInto, QString* error, const QString& name) { return LoadImageFile(path, fitInto, error, name); });
    TempDir dir;
    const RunResult made = RunProgram({"convert", "-size", "300x200", "gradient:red-blue", "-quality", "90", (dir / "whole.jpg").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string jpeg = ReadFile(dir / "whole.jpg");
    WriteFile(dir / "cut.jpg", jpeg.substr(0, jpeg.size() * 6 / 10));
    // The same picture with the frame's size changed to 65000 x 65000.
    std::string claims = jpeg;
    const size_t sof = claims.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    claims[sof + 5] = claims[sof + 7] = char(65000 >> 8);
    claims[sof + 6] = claims[sof + 8] = char(65000 & 0xFF);
    WriteFile(dir / "claims.jpg", claims);
    MakeAnimatedGif(dir.path(), dir / "anim.gif");
    const std::string gif = ReadFile(dir / "anim.gif");
    WriteFile(dir / "cut.gif", gif.substr(0, gif.size() * 3 / 4));
    WriteFile(dir / "empty.gif", "");
    WriteFile(dir / "one.gif", "G");
    WriteFile(dir / "text.gif", "just some text, not a picture\n");
    View v;
    const struct {
        const char* name;
        QString reason;
    } cases[] = {{"empty.gif", QStringLiteral("рисунок пуст")},
                 {"one.gif", QStringLiteral("формат рисунка не распознан")},
                 {"text.gif", QStringLiteral("формат рисунка не распознан")},
                 {"cut.gif", QStringLiteral("рисунок повреждён")},
                 {"cut.jpg", QStringLiteral("рисунок повреждён")},
                 {"claims.jpg", QStringLiteral("рисунок повреждён")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        v.Show(dir / c.name);
        EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Message);
        EXPECT_EQ(v.Text(), QStringLiteral("Файл «%1» нельзя показать: %2.").arg(QLatin1String(c.name), c.reason));
        EXPECT_TRUE(v.view->RichEdit1->isVisible());
        EXPECT_FALSE(v.view->Image1->isVisible());
        EXPECT_EQ(v.view->GifAnim, nullptr);
        EXPECT_FALSE(v.view->Copypopup->isEnabled());
    }
    EXPECT_FALSE(ImageFileSize(Q(dir / "claims.jpg")).isValid());
    // The whole pictures still show.
    v.Show(dir / "whole.jpg");
    EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Picture);
    v.Show(dir / "anim.gif");
    EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Animation);
    SetQuickViewPictureLoader({});
}

TEST(QuickView, PicturesThatCannotBeShownSayWhyAndLargeOnesShow) {
    SetQuickViewPictureLoader([](const QString& path, QSize fitInto, QString* error, const QString& name) { return LoadImageFile(path, fitInto, error, name); });
    TempDir dir;
    MakeImage(dir / "good.png", "PNG", {40, 30}, Qt::green);
    const std::string png = ReadFile(dir / "good.png");
    WriteFile(dir / "cut.png", png.substr(0, png.size() / 2));
    WriteFile(dir / "text.jpg", "just some text, not a picture");
    QImage photo(7000, 5000, QImage::Format_RGB32);
    photo.fill(QColor(200, 100, 50));
    ASSERT_TRUE(photo.save(Q(dir / "photo.jpg"), "JPG", 90));
    photo = QImage();
    View v;
    const struct {
        const char* name;
        QString reason;
    } cases[] = {{"cut.png", QStringLiteral("рисунок повреждён")}, {"text.jpg", QStringLiteral("формат рисунка не распознан")}};
    for (const auto& c : cases) {
        v.Show(dir / c.name);
        EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Message) << c.name;
        EXPECT_EQ(v.Text(), QStringLiteral("Файл «%1» нельзя показать: %2.").arg(QLatin1String(c.name), c.reason));
        EXPECT_TRUE(v.view->RichEdit1->isVisible()) << c.name;
        EXPECT_FALSE(v.view->Image1->isVisible()) << c.name;
        EXPECT_FALSE(v.view->Copypopup->isEnabled()) << c.name;
    }
    v.Show(dir / "photo.jpg");
    ASSERT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Picture);
    EXPECT_TRUE(v.view->Image1->isVisible());
    const QSize screen = v.view->screen()->size() * v.view->screen()->devicePixelRatio();
    EXPECT_LE(v.view->Image1->Image().width(), screen.width());
    EXPECT_LE(v.view->Image1->Image().height(), screen.height());
    v.view->Copypopup->trigger();
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(7000, 5000));
    SetQuickViewPictureLoader({});
}

// A kernel's file (/proc, /sys) is shown from a copy of what it holds now, read without waiting
// (some wait in a read for ever: /proc/kmsg as root); the viewers never open it again.
TEST(QuickView, AKernelFileIsShownFromWhatItHoldsNow) {
    ASSERT_EQ(::access("/proc/version", R_OK), 0) << "no /proc here";
    View v;
    v.Show("/proc/version");
    EXPECT_EQ(v.view->WhatIsShown(), TQuickView::Shown::Text);
    EXPECT_EQ(v.Text().trimmed().toStdString(), QString::fromStdString(ReadFile("/proc/version")).trimmed().toStdString());
}

}  // namespace
}  // namespace quick_view_test
