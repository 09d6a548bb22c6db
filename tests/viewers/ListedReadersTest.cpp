// The readers of a listed file against a named pipe put in its place after the listing, at the
// very open (support/IoFaults swaps it there): each says what stands there now and none waits on
// it. A pipe waited on would hang the test; a releaser thread gives such a reader a writer at once,
// so the old behaviour fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "kit/Questions.h"
#include "platform/FileInfo.h"
#include "support/FifoWatch.h"
#include "support/IoFaults.h"
#include "support/TestSupport.h"
#include "viewers/Text.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/quickview/QuickView.h"

using namespace vexlo::ui;
using namespace vexlo::test;
namespace fs = std::filesystem;
namespace vp = vexlo::platform;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

QString FifoReason() { return QString::fromStdString(vp::NotRegularFileText(vp::SpecialFile::Fifo)); }

struct Reader {
    const char* name;
    const char* file;  // the listed name (its extension picks the viewer)
    // Reads the file; returns what the reader said (a message, an error text).
    std::function<QString(const fs::path&)> read;
    // What it must say; empty: only that it gave nothing (an invalid size, a failed reader).
    std::function<QString(const fs::path&)> expected;
};

QString QuickViewSays(const fs::path& p) {
    TQuickView view{TQuickViewEnv{}};
    view.resize(400, 300);
    TQuickViewItem item;
    item.path = Q(p);
    view.ShowQuickView(item);
    return view.RichEdit1->toPlainText();
}

QString QuickViewRefusal(const fs::path& p) {
    return QStringLiteral("Файл «%1» нельзя показать: это не обычный файл (именованный канал (FIFO)).").arg(Q(p.filename()));
}

TEST(ListedReaders, APipeSwappedInAtTheOpenIsNamedAndNeverWaitedOn) {
    TempDir dir;
    // A picture, an executable's start, a text, a PDF's start: what the name held when listed.
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(Q(dir.path() / "picture.bmp"), "BMP"));
    const std::string bmp = ReadFile(dir.path() / "picture.bmp");

    const Reader readers[] = {
        {"quick view, text", "notes.txt", QuickViewSays, QuickViewRefusal},
        {"quick view, picture", "photo.bmp", QuickViewSays, QuickViewRefusal},
        {"quick view, program", "tool.exe", QuickViewSays, QuickViewRefusal},
        {"quick view, PDF", "paper.pdf", QuickViewSays, QuickViewRefusal},
        {"picture loader (viewer, thumbnails, slide show)", "photo.bmp",
         [](const fs::path& p) {
             QString error;
             const QImage img = LoadImageFile(Q(p), {}, &error);
             return img.isNull() ? error : QStringLiteral("a picture");
         },
         [](const fs::path&) { return FifoReason(); }},
        {"picture size (properties)", "photo.bmp",
         [](const fs::path& p) { return ImageFileSize(Q(p)).isValid() ? QStringLiteral("a size") : QString(); },
         nullptr},
        // No resources to read in what stands there now.
        {"version reader (properties)", "tool.exe", [](const fs::path& p) { return VersionInfoDisplayText(Q(p)); },
         [](const fs::path&) { return QStringLiteral("Информация о файле:\nNot information."); }},
        {"editor", "notes.txt",
         [](const fs::path& p) {
             ScriptedAnswerer answers;
             ScopedAnswerer scope(&answers);
             {
                 TFormT editor(QStringList{QStringLiteral("scrivlet"), Q(p)});
                 editor.FormShow();
             }
             QString said;
             for (const QuestionRequest& q : answers.Asked()) said += q.text;
             return said;
         },
         [](const fs::path& p) {
             return QStringLiteral("Файл %1 нельзя открыть: %2.").arg(Q(p.filename()), FifoReason());
         }},
    };
    TempDir home;
    setenv("VEXLO_HOME", home.path().c_str(), 1);
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        const fs::path listed = dir.path() / r.file;
        const fs::path pipe = dir.path() / "pipe";
        fs::remove(listed);
        fs::remove(pipe);
        const std::string ext = listed.extension().string();
        WriteFile(listed, ext == ".bmp"   ? bmp
                          : ext == ".exe" ? std::string("MZ") + std::string(200, '\0')
                          : ext == ".pdf" ? std::string("%PDF-1.4\n%%EOF\n")
                                          : std::string("plain text\n"));
        const QString said = ReadAsAPipeIsSwappedIn(listed, pipe, r.read);
        if (r.expected) EXPECT_EQ(said.toStdString(), r.expected(listed).toStdString());
        else EXPECT_TRUE(said.isEmpty()) << said.toStdString();
    }
    unsetenv("VEXLO_HOME");
}

}  // namespace

namespace {

// Descriptors of this process open on `file`.
int OpenDescriptorsOf(const fs::path& file) {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) == file) ++n;
    }
    return n;
}

// The quick view reads the file it looked at through one descriptor, and lets it go once the item
// is shown: a text on show keeps no drive busy.
TEST(ListedReaders, TheQuickViewLetsTheShownFileGo) {
    TempDir dir;
    const fs::path text = dir.path() / "notes.txt";
    WriteFile(text, "plain text\n");
    TQuickView view{TQuickViewEnv{}};
    view.resize(400, 300);
    TQuickViewItem item;
    item.path = Q(text);
    view.ShowQuickView(item);
    EXPECT_EQ(view.RichEdit1->toPlainText().toStdString(), "plain text\n");
    EXPECT_EQ(OpenDescriptorsOf(fs::canonical(text)), 0);
}

// A web page in the quick view loads what it names from its folder only when it is a regular
// file: a pipe there is neither opened nor waited on.
TEST(ListedReaders, AWebPageLoadsNoPipe) {
    TempDir dir;
    WriteFile(dir.path() / "page.html", "<html><body><h1>Hello page</h1><img src=\"pipe.png\"></body></html>");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);
    PipeReleaser releaser(dir.path() / "pipe.png");
    TQuickViewEnv env;
    env.rules = [] { return std::vector<TQuickViewRule>{{QStringLiteral("*.html"), 4}}; };
    env.matchFile = [](const QString& masks, const QString& name) { return masks == QStringLiteral("*.html") && name.endsWith(QStringLiteral(".html")); };
    TQuickView view{env};
    view.resize(400, 300);
    TQuickViewItem item;
    item.path = Q(dir.path() / "page.html");
    view.ShowQuickView(item);
    ASSERT_NE(view.WebViewer, nullptr);
    EXPECT_TRUE(view.WebViewer->toPlainText().contains(QStringLiteral("Hello page")));
    EXPECT_FALSE(view.WebViewer->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("pipe.png"))).isValid());
    EXPECT_EQ(releaser.Stop(), 0) << "the page's picture was opened as a pipe";
}

}  // namespace
