// The window's copy (F5) and what it reads: a file swapped for a link or a FIFO after the panel
// listed it is named as left out (never read through, never waited on, nothing made in its
// place); a copy stopped
// with Esc says how many items it copied and that the rest were not, and the rows it did not copy
// keep their marks, as the rows a stopped delete leaves do.
#include "operations/ProgressForms.h"
#include "shell/Marking.h"
#include "shell/VexloM.h"
#include "support/FifoWatch.h"
#include "support/TestSupport.h"
#include "tests/operations/OperationsTestUtil.h"
#include "TypedBalloons.h"
#include "WindowHome.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace copy_sources_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::FaultyIO;
namespace fs = std::filesystem;

namespace {

class CopySources : public WindowHome {
protected:
    void ShowLeft(TForm1& form) {
        ShowWindow(form);
        form.RefreshPanel(form.ListView1);
        form.ListViewEnter(1);
        form.ListView1->setFocus();
    }
    static std::set<std::string> Marked(TForm1& form) {
        std::set<std::string> names;
        for (int r = 0; r < form.ListView1->Model()->rowCount(); ++r)
            if (CountsAsMarked(form.ListView1, r)) names.insert(form.ListView1->Model()->Row(r).nameBytes.toStdString());
        return names;
    }
    static QWidget* ProgressWindow() {
        for (const QPointer<QWidget>& w : ProgressForms)
            if (w && w->isVisible()) return w;
        return nullptr;
    }
    // Folders sub0, sub1, ... of `files` files each (f0 of 1000 "a", f1 of 1001 "b", ...) on the
    // left, all marked.
    void MarkFoldersOfFiles(TForm1& form, int folders, int files) {
        for (int d = 0; d < folders; ++d) {
            fs::create_directories(data / "left" / ("sub" + std::to_string(d)));
            for (int f = 0; f < files; ++f)
                vexlo::test::WriteFile(data / "left" / ("sub" + std::to_string(d)) / ("f" + std::to_string(f)),
                                       std::string(1000 + f, char('a' + f)));
        }
        ShowLeft(form);
        for (int d = 0; d < folders; ++d) {
            form.FocusItemByCaption(QStringLiteral("sub%1").arg(d), form.ListView1);
            QTest::keyClick(form.ListView1, Qt::Key_Insert);
        }
        ASSERT_EQ(form.Panel(1).markedCount, folders);
    }
    // `key` at the left panel, and Esc typed at the progress window as the fifth file of sub1 is
    // opened for reading: true once the Esc was typed.
    bool StoppedAtTheFifthFileOfSub1(TForm1& form, FaultyIO& io, Qt::Key key) {
        const std::string stopIn = (data / "left" / "sub1").string() + "/";
        int opened = 0;
        bool typed = false;
        io.onOpen = [&](const std::string& path, int flags) {
            if (typed || (flags & (O_WRONLY | O_RDWR)) || path.rfind(stopIn, 0) != 0 || ++opened < 5) return;
            typed = true;
            QWidget* window = ProgressWindow();
            ASSERT_NE(window, nullptr);
            QTest::keyClick(window, Qt::Key_Escape);
        };
        ScopedIO scoped(&io);
        QTest::keyClick(form.ListView1, key);
        io.onOpen = {};
        return typed;
    }
};

}  // namespace

// F5 on a folder whose file became a link to a private file, or a FIFO, after the panel read it:
// it is named as left out and nothing is made in its place; the private file's bytes never arrive
// and no open waits on the FIFO (a watch on it lets a blocking open return, so the test cannot
// hang). The rest of the folder is copied.
TEST_F(CopySources, F5CopiesWhatIsThereNowNeverThroughIt) {
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "fifo" : "link");
        const fs::path tree = data / "left" / "tree", victim = tree / "f10.txt";
        fs::remove_all(tree);
        fs::remove_all(data / "right" / "tree");
        fs::create_directories(tree);
        vexlo::test::WriteFile(tree / "f09.txt", "nine");
        vexlo::test::WriteFile(victim, "ten");
        const fs::path secret = home / "secret";
        vexlo::test::WriteFile(secret, "SECRET-BYTES");
        ::chmod(secret.c_str(), 0600);
        TForm1 form;
        ShowLeft(form);
        form.FocusItemByCaption(QStringLiteral("tree"), form.ListView1);
        std::unique_ptr<vexlo::test::FifoWatch> watch;
        FaultyIO io;
        io.onOpen = [&, done = false](const std::string& path, int flags) mutable {
            if (done || path != victim.string() || (flags & (O_WRONLY | O_RDWR))) return;
            done = true;
            fs::remove(victim);
            if (fifo) watch = std::make_unique<vexlo::test::FifoWatch>(victim);
            else fs::create_symlink(secret, victim);
        };
        Balloons boxes({}, Type({Qt::Key_Return}));
        {
            ScopedIO scoped(&io);
            QTest::keyClick(form.ListView1, Qt::Key_F5);
        }
        const fs::path copy = data / "right" / "tree" / "f10.txt";
        struct stat st {};
        EXPECT_NE(::lstat(copy.c_str(), &st), 0) << std::oct << st.st_mode;
        EXPECT_EQ(vexlo::test::ReadFile(data / "right" / "tree" / "f09.txt"), "nine");
        EXPECT_TRUE(boxes.texts.join('\n').contains(
            QStringLiteral("Файл или каталог %1 пропущен (файл был заменён во время операции).").arg(QString::fromStdString(victim.string()))))
            << boxes.texts.join('\n').toStdString();
    }
}

// 300 marked files, F5, and Esc typed at the progress window while it copies the 120th: the end
// says how many were copied and that the rest were not; exactly the rows whose file did not
// arrive keep their marks.
TEST_F(CopySources, StoppedCopySaysWhatItDidAndKeepsTheMarksOfTheRest) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", i);
        vexlo::test::WriteFile(data / "left" / name, name);
    }
    TForm1 form;
    ShowLeft(form);
    QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
    ASSERT_EQ(form.Panel(1).markedCount, kFiles);
    int opened = 0;
    bool typed = false;
    FaultyIO io;
    io.onOpen = [&](const std::string& path, int flags) {
        if (typed || (flags & (O_WRONLY | O_RDWR)) || path.rfind((data / "left").string() + "/", 0) != 0) return;
        if (++opened < 120) return;
        typed = true;
        QWidget* window = ProgressWindow();
        ASSERT_NE(window, nullptr);
        QTest::keyClick(window, Qt::Key_Escape);
    };
    Balloons boxes({}, Type({Qt::Key_Return}));
    {
        ScopedIO scoped(&io);
        QTest::keyClick(form.ListView1, Qt::Key_F5);
    }
    ASSERT_TRUE(typed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !BalloonWindow(); }, 15000));
    std::set<std::string> notCopied;
    int copied = 0;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d", i);
        if (fs::exists(data / "right" / name)) ++copied;
        else notCopied.insert(name);
    }
    EXPECT_GT(copied, 100);
    EXPECT_LT(copied, kFiles);
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join('\n').toStdString();
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Копирование остановлено: скопировано %1 из %2, остальные не скопированы.")
                                  .arg(copied)
                                  .arg(kFiles));
    EXPECT_EQ(Marked(form), notCopied);
    EXPECT_EQ(form.Panel(1).markedCount, int64_t(notCopied.size()));
}

// Four marked folders, F5, and Esc typed while the second folder's fifth file is being read: the
// copy stops inside that folder, which stands in the target with the files copied so far (each
// whole, none removed). The end names it as copied in part, not among those "not copied".
TEST_F(CopySources, StoppedCopyNamesTheFolderLeftInPart) {
    constexpr int kFolders = 4, kFiles = 10;
    TForm1 form;
    MarkFoldersOfFiles(form, kFolders, kFiles);
    FaultyIO io;
    Balloons boxes({}, Type({Qt::Key_Return}));
    ASSERT_TRUE(StoppedAtTheFifthFileOfSub1(form, io, Qt::Key_F5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !BalloonWindow(); }, 15000));
    const fs::path part = data / "right" / "sub1";
    ASSERT_TRUE(fs::is_directory(part));
    int kept = 0;
    for (const auto& e : fs::directory_iterator(part)) {
        const std::string name = e.path().filename().string();
        ASSERT_EQ(name[0], 'f') << name;  // no work file left behind
        const int f = std::stoi(name.substr(1));
        EXPECT_EQ(vexlo::test::ReadFile(e.path()), std::string(1000 + f, char('a' + f))) << name;
        ++kept;
    }
    EXPECT_GE(kept, 4);
    EXPECT_LT(kept, kFiles);
    EXPECT_EQ(fs::exists(data / "right" / "sub0" / "f9"), true);
    EXPECT_FALSE(fs::exists(data / "right" / "sub2"));
    EXPECT_FALSE(fs::exists(data / "right" / "sub3"));
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join('\n').toStdString();
    EXPECT_EQ(boxes.texts[0].toStdString(),
              QStringLiteral("Копирование остановлено: скопировано 1 из 4; каталог %1 скопирован только частично "
                             "(уже скопированные в него файлы оставлены, каждый целиком), остальные не скопированы.")
                  .arg(QString::fromStdString(part.string()))
                  .toStdString());
    EXPECT_EQ(Marked(form), (std::set<std::string>{"sub1", "sub2", "sub3"}));
}

// The same stop in a move to another file system (F6, renames refused with EXDEV): the folder
// being moved is split between the two places, and the end says where its moved part is instead
// of "the rest stayed in place".
TEST_F(CopySources, StoppedMoveNamesTheFolderLeftInPart) {
    constexpr int kFolders = 3, kFiles = 10;
    TForm1 form;
    MarkFoldersOfFiles(form, kFolders, kFiles);
    FaultyIO io;
    io.exdevPrefix = (data / "left").string();
    Balloons boxes({}, Type({Qt::Key_Return}));
    ASSERT_TRUE(StoppedAtTheFifthFileOfSub1(form, io, Qt::Key_F6));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !BalloonWindow(); }, 15000));
    const fs::path from = data / "left" / "sub1", to = data / "right" / "sub1";
    int moved = 0, stayed = 0;
    for (int f = 0; f < kFiles; ++f) {
        const std::string name = "f" + std::to_string(f);
        const bool there = fs::exists(to / name), here = fs::exists(from / name);
        EXPECT_NE(there, here) << name;  // in one place, whole
        const std::string bytes = vexlo::test::ReadFile((there ? to : from) / name);
        EXPECT_EQ(bytes, std::string(1000 + f, char('a' + f))) << name;
        moved += there;
        stayed += here;
    }
    EXPECT_GE(moved, 4);
    EXPECT_GT(stayed, 0);
    EXPECT_FALSE(fs::exists(data / "right" / "sub2"));
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join('\n').toStdString();
    EXPECT_EQ(boxes.texts[0].toStdString(),
              QStringLiteral("Перемещение прервано: каталог %1 перемещён только частично (уже перемещённые файлы — "
                             "в %2), остальное осталось на месте.")
                  .arg(QString::fromStdString(from.string()), QString::fromStdString(to.string()))
                  .toStdString());
}

}  // namespace
}  // namespace copy_sources_test
