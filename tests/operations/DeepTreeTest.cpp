// Trees deeper than any path the kernel resolves whole (about 840 levels of "level-xxxx/" exceed
// PATH_MAX): copy, move and delete reach every level by name inside its open folder. And the main
// bar of a copy follows its bytes, also inside one large file.
#include "operations/FileCommands.h"
#include "operations/FileSystemIO.h"
#include "operations/ProgressForms.h"
#include "operations/VexloFunction_Copy.h"
#include "operations/VexloFunction_Move.h"
#include "operations/VexloProgress.h"
#include "kit/Questions.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "tests/operations/OperationsTestUtil.h"

#include <QApplication>
#include <QProgressBar>
#include <QTest>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>

namespace deep_tree_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::FakePanel;
using vexlo::test::FaultyIO;
using vexlo::test::RandomBytes;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

constexpr int kLevels = 5000;

std::string LevelName(int level) {
    char name[16];
    std::snprintf(name, sizeof name, "level-%04d", level);
    return name;
}

void WriteAt(int dir, const char* name, const std::string& data) {
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
}

std::string ReadAt(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "<missing>";
    std::string data;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return data;
}

// A temporary folder in memory where there is one (thousands of folders come and go quickly there,
// also while the disk is busy), removed with rm, which walks by descriptors (the usual temporary
// folder's cleanup goes by full paths).
class DeepDir {
public:
    DeepDir() {
        std::string pattern = (::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
                              "/vexlo-deep-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~DeepDir() { vexlo::test::RunProgram({"rm", "-rf", path_.string()}); }
    DeepDir(const DeepDir&) = delete;
    DeepDir& operator=(const DeepDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// root/level-0000/level-0001/... kLevels folders deep, made by name inside each open folder; every
// 500th level holds a file naming its level, the deepest one a file and a symlink.
void MakeDeepTree(const fs::path& root) {
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < kLevels; ++level) {
        const std::string name = LevelName(level);
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << level;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0) << level;
        ::close(fd);
        fd = next;
        if (level % 500 == 0) WriteAt(fd, "file", "level " + std::to_string(level));
    }
    WriteAt(fd, "deepest", RandomBytes(100000, 3));
    ASSERT_EQ(::symlinkat("deepest", fd, "link"), 0);
    ::close(fd);
}

std::set<std::string> Names(int dir) {
    std::set<std::string> names;
    const int copy = ::dup(dir);
    DIR* d = ::fdopendir(copy);
    ::rewinddir(d);
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    ::closedir(d);
    return names;
}

// Walks both trees level by level through descriptors: the same names at every level, the same
// file contents, the same link text. Returns the number of levels that matched.
int MatchingLevels(const fs::path& a, const fs::path& b) {
    int fa = ::open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fb = ::open(b.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int levels = 0;
    while (fa >= 0 && fb >= 0) {
        const std::set<std::string> na = Names(fa), nb = Names(fb);
        if (na != nb) break;
        std::string sub;
        bool same = true;
        for (const std::string& n : na) {
            struct stat sa, sb;
            ::fstatat(fa, n.c_str(), &sa, AT_SYMLINK_NOFOLLOW);
            ::fstatat(fb, n.c_str(), &sb, AT_SYMLINK_NOFOLLOW);
            if ((sa.st_mode & S_IFMT) != (sb.st_mode & S_IFMT)) same = false;
            else if (S_ISDIR(sa.st_mode)) sub = n;
            else if (S_ISREG(sa.st_mode)) same &= ReadAt(fa, n.c_str()) == ReadAt(fb, n.c_str());
            else if (S_ISLNK(sa.st_mode)) {
                char la[64] = {}, lb[64] = {};
                same &= ::readlinkat(fa, n.c_str(), la, sizeof la) == ::readlinkat(fb, n.c_str(), lb, sizeof lb) &&
                        std::strcmp(la, lb) == 0;
            }
        }
        if (!same) break;
        ++levels;
        if (sub.empty()) break;
        const int na2 = ::openat(fa, sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int nb2 = ::openat(fb, sub.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fa);
        ::close(fb);
        fa = na2;
        fb = nb2;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return levels;
}

// The first level of the deep tree, which the kernel can no longer reach by its full path.
TEST(DeepTrees, AreTooDeepForFullPaths) {
    DeepDir dir;
    MakeDeepTree(dir / "src");
    std::string path = (dir / "src").string();
    for (int level = 0; level < kLevels; ++level) path += "/" + LevelName(level);
    struct stat st;
    EXPECT_NE(::lstat((path + "/deepest").c_str(), &st), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(DeepTrees, CopyMoveAndDeleteThroughTheEngine) {
    DeepDir dir;
    MakeDeepTree(dir / "src");
    fs::create_directories(dir / "copies");
    ScriptedAnswerer answers;  // nothing may be asked but the delete questions
    ScopedAnswerer scopedAnswers(&answers);
    {
        TForm2 window;
        Operation op(window);
        op.SourceDir = dir.path().string();
        op.TargetDir = (dir / "copies").string();
        FakePanel panel({"src"});
        CopySelection(op, &panel);
        EXPECT_FALSE(op.Failed);
    }
    // One level more than the tree: "src" itself.
    EXPECT_EQ(MatchingLevels(dir / "src", dir / "copies" / "src"), kLevels + 1);
    EXPECT_TRUE(answers.Asked().empty());

    // A move that cannot rename (another file system): every entry copied, checked, and the source
    // removed from the deepest level up.
    {
        FaultyIO io;
        io.exdevPrefix = (dir / "copies" / "src").string();
        ScopedIO scoped(&io);
        TForm2 window;
        Operation op(window);
        op.CommandLine = {(dir / "copies" / "src").string(), (dir / "moved").string()};
        MoveSelection(op, nullptr);
        EXPECT_FALSE(op.Failed);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "copies" / "src")));
    EXPECT_EQ(MatchingLevels(dir / "src", dir / "moved"), kLevels + 1);
    EXPECT_TRUE(answers.Asked().empty());

    for (const char* item : {"src", "moved"}) {
        answers.Push(1);
        TForm2 window;
        Operation op(window);
        op.SourceDir = dir.path().string();
        FakePanel panel({item});
        DeleteSelection(op, &panel);
        EXPECT_FALSE(op.Failed) << item;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / item))) << item;
    }
    EXPECT_EQ(answers.Asked().size(), 2u);
}

class WindowCommands : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        fs::create_directories(data / "left");
        fs::create_directories(data / "right");
    }
    void Start() {
        form = std::make_unique<TForm1>();
        InstallFileCommands(*form);
        form->show();
        form->FormShow({QStringLiteral("vexlo"), Q(data / "left"), Q(data / "right")});
        QApplication::setActiveWindow(form.get());
    }
    void TearDown() override {
        form.reset();
        unsetenv("VEXLO_HOME");
    }
    static QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }
    void Key(int panel, const QString& focus, Qt::Key key) {
        form->ListViewEnter(panel);
        form->FocusItemByCaption(focus, form->ListOf(panel));
        QTest::keyClick(form->ListOf(panel), key);
    }

    TempDir home;
    DeepDir data;
    std::unique_ptr<TForm1> form;
};

TEST_F(WindowCommands, F5AndF8OfADeepTree) {
    MakeDeepTree(data / "left" / "deep");
    Start();
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    Key(1, QStringLiteral("deep"), Qt::Key_F5);
    EXPECT_EQ(MatchingLevels(data / "left" / "deep", data / "right" / "deep"), kLevels + 1);
    EXPECT_TRUE(answers.Asked().empty());
    answers.Push(1);
    Key(2, QStringLiteral("deep"), Qt::Key_F8);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "right" / "deep")));
    EXPECT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(FreeProgressSlot(), 0);
}

// The main bar of F5 moves while one large file is copied, block by block, as far as its bytes
// go; the file's own bar shows as before.
TEST_F(WindowCommands, F5MainBarFollowsTheBytesOfOneLargeFile) {
    const std::string big = RandomBytes(12 << 20, 5);
    WriteFile(data / "left" / "big.bin", big);
    WriteFile(data / "left" / "small.txt", std::string(100, 's'));
    Start();
    form->ListViewEnter(1);
    for (const char* name : {"big.bin", "small.txt"}) {
        const int row = form->ListView1->Model()->FindCaption(QString::fromLatin1(name));
        ASSERT_GE(row, 0);
        form->ListView1->Model()->SetMarked(row, true);
    }
    struct Seen {
        int value, maximum, filePercent;
    };
    std::vector<Seen> seen;
    FaultyIO io;
    io.onWrite = [&] {
        auto* window = qobject_cast<TForm2*>(ProgressForms[0].data());
        if (window) seen.push_back({window->ProgBar1->value(), window->ProgBar1->maximum(), window->FilePercent()});
    };
    ScopedIO scopedIO(&io);
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    QTest::keyClick(form->ListView1, Qt::Key_F5);
    EXPECT_TRUE(ReadFile(data / "right" / "big.bin") == big);
    ASSERT_GT(seen.size(), 300u);  // one call per 32 KB block
    // During the large file alone (the small one is copied first or after it, one call).
    std::set<int> values;
    int last = -1;
    bool fileBarShown = false;
    for (const Seen& s : seen) {
        ASSERT_GE(s.maximum, 1);
        EXPECT_GE(s.value, last);  // never back
        last = s.value;
        if (s.value > 0 && s.value < s.maximum) values.insert(s.value);
        fileBarShown |= s.filePercent > 0;
    }
    EXPECT_GT(values.size(), 100u);
    EXPECT_TRUE(fileBarShown);
    EXPECT_EQ(FreeProgressSlot(), 0);
}

}  // namespace

}  // namespace
}  // namespace deep_tree_test
