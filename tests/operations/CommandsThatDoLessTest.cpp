// Commands that cannot do all they say tell it before they start, or do all of it: F6 and F8 on an
// archive that cannot be changed, F6 out of the Trash. A real main window, keys to its panels,
// scripted answers.
#include "kit/Questions.h"
#include "operations/VexloProgress.h"
#include "shell/VexloModes.h"
#include "tests/transfer/TransferTestUtil.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace commands_that_do_less_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::DirText;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::TransferWindow;
using vexlo::test::WriteFile;

namespace {

// Answers "&Да" to everything and notes, for each question, whether a progress window was on
// screen while it was asked.
class WindowWatcher : public QuestionAnswerer {
public:
    struct Asked {
        QuestionKind kind;
        QString text;
        bool overProgress;
    };
    std::vector<Asked> asked;
    QuestionReply Answer(const QuestionRequest& q) override {
        bool shown = false;
        for (QWidget* w : QApplication::allWidgets())
            if (dynamic_cast<TForm2*>(w) && w->isVisible()) shown = true;
        asked.push_back({q.kind, q.text, shown});
        return {1, {}};
    }
};

// The first row of an archive panel after "..".
QString FirstEntry(TransferWindow& w) {
    const QStringList names = w.Names(1);
    for (const QString& n : names)
        if (n != QLatin1String("..")) return n;
    return {};
}

}  // namespace

// F6 out of an archive and F8 in it, where the archive cannot be changed (a ZIP file marked
// read-only, a RAR, which is only read): the reason comes at once, on its own (no packing window
// behind it), nothing is copied into the other panel and the archive stays as it was.
TEST(ArchivesThatCannotChange, F6AndF8SayWhyBeforeAnythingIsDone) {
    VEXLO_REQUIRE_TOOL("zip");
    TempDir left, right, src;
    WriteFile(src / "a.txt", "alpha\n");
    ASSERT_EQ(RunProgram({"zip", "-q", (left / "ro.zip").string(), "a.txt"}, src.path().string()).exitCode, 0);
    ::chmod((left / "ro.zip").c_str(), 0444);
    struct Case {
        std::string archive;
        Qt::Key key;
        QString why;
    };
    std::vector<Case> cases;
    const QString readOnly = QStringLiteral("Архив %1 нельзя изменить: файл архива доступен только для чтения.")
                                 .arg(QString::fromStdString((left / "ro.zip").string()));
    const QString moveNote = QStringLiteral("\nПереместить из него файлы нельзя, скопировать их можно клавишей F5.");
    cases.push_back({"ro.zip", Qt::Key_F6, readOnly + moveNote});
    cases.push_back({"ro.zip", Qt::Key_F8, readOnly});
    const fs::path rar = vexlo::test::CorpusDir() / "rar" / "read_format_rar_windows.rar";
    if (fs::exists(rar)) {
        fs::copy_file(rar, left / "t.rar");
        const QString onlyRead = QStringLiteral("Архив %1 нельзя изменить: этот тип архивов только читается.")
                                     .arg(QString::fromStdString((left / "t.rar").string()));
        cases.push_back({"t.rar", Qt::Key_F6, onlyRead + moveNote});
        cases.push_back({"t.rar", Qt::Key_F8, onlyRead});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive + (c.key == Qt::Key_F6 ? " F6" : " F8"));
        const std::string before = vexlo::test::FileSizeAndHash(left / c.archive);
        ArchiveExtensions = BuildArchiveExtensions({});
        TransferWindow w(DirText(left.path()), DirText(right.path()));
        w.Focus(1, QString::fromStdString(c.archive));
        w.Key(1, Qt::Key_Return);
        ASSERT_TRUE(w.form->Panel(1).path.startsWith(QStringLiteral("Архив:")));
        const QString entry = FirstEntry(w);
        ASSERT_FALSE(entry.isEmpty());
        WindowWatcher answers;
        {
            ScopedAnswerer scope(&answers);
            w.Focus(1, entry);
            w.Key(1, c.key);
        }
        ASSERT_EQ(answers.asked.size(), 1u) << answers.asked.back().text.toStdString();
        EXPECT_EQ(answers.asked[0].kind, QuestionKind::ErrorMessage);
        EXPECT_EQ(answers.asked[0].text.toStdString(), c.why.toStdString());
        EXPECT_FALSE(answers.asked[0].overProgress);
        EXPECT_TRUE(fs::is_empty(right.path())) << "nothing copied out";
        EXPECT_EQ(vexlo::test::FileSizeAndHash(left / c.archive), before);
    }
}

// F6 from the Trash (as the system folders show it) into a folder moves the file out of it: the
// file leaves the Trash and its record goes with it, so trash-list no longer names it. F6 from
// the recent files copies, after saying that the files stay where they are.
TEST(SystemFolders, F6MovesFilesOutOfTheTrash) {
    VEXLO_REQUIRE_TOOL("trash-put");
    VEXLO_REQUIRE_TOOL("trash-list");
    TempDir data, files, dst;
    WriteFile(files / "moved.txt", "moved");
    WriteFile(files / "kept.txt", "kept");
    const std::string env = "XDG_DATA_HOME=" + data.path().string();
    for (const char* f : {"moved.txt", "kept.txt"})
        ASSERT_EQ(RunProgram({"trash-put", (files / f).string()}, {}, {env}).exitCode, 0);
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
    {
        TransferWindow w(QStringLiteral("Системные папки\\Корзина"), DirText(dst.path()));
        ASSERT_TRUE(w.Names(1).contains("moved.txt")) << w.Names(1).join(",").toStdString();
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        w.Focus(1, QStringLiteral("moved.txt"));
        w.Key(1, Qt::Key_F6);
        EXPECT_EQ(ReadFile(dst / "moved.txt"), "moved");
        EXPECT_FALSE(fs::exists(data / "Trash/files/moved.txt"));
        EXPECT_FALSE(fs::exists(data / "Trash/info/moved.txt.trashinfo"));
        const std::string listed = RunProgram({"trash-list"}, {}, {env}).out;
        EXPECT_EQ(listed.find("moved.txt"), std::string::npos) << listed;
        EXPECT_NE(listed.find("kept.txt"), std::string::npos) << listed;
        EXPECT_FALSE(w.Names(1).contains("moved.txt"));
        EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front().text.toStdString();
    }
    WriteFile(files / "recent.txt", "recent");
    WriteFile(data / "recently-used.xbel",
              "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n<bookmark href=\"file://" + (files / "recent.txt").string() +
                  "\"/>\n</xbel>\n");
    {
        TransferWindow w(QStringLiteral("Системные папки\\Недавние файлы"), DirText(dst.path()));
        ASSERT_TRUE(w.Names(1).contains("recent.txt")) << w.Names(1).join(",").toStdString();
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        w.Focus(1, QStringLiteral("recent.txt"));
        w.Key(1, Qt::Key_F6);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Из системных папок перемещаются только файлы Корзины: эти файлы "
                                                          "будут скопированы, а сами останутся на месте."));
        EXPECT_EQ(ReadFile(dst / "recent.txt"), "recent");
        EXPECT_EQ(ReadFile(files / "recent.txt"), "recent");
    }
    qunsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace commands_that_do_less_test
