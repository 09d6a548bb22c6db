// Ctrl+3 in the real window, driven by keys through an X server: rows marked with Insert (or the
// cursor's row), the type picked in the box with the arrow keys, Enter. Each type the box offers
// packs exactly the marked rows, read back by the system's own tool for it; nothing else is read,
// so nothing is said about the unmarked folder nobody may read.
#include "support/PeerListings.h"
#include "support/TestSupport.h"
#include "support/XServer.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace pack_marked_process_test {
namespace {

namespace fs = std::filesystem;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

// A file with its folders.
void Put(const std::filesystem::path& p, const std::string& data) {
    std::filesystem::create_directories(p.parent_path());
    vexlo::test::WriteFile(p, data);
}

constexpr uid_t kNobody = 65534;

using namespace vexlo::test::listings;

// The box's types: its place in the box's grid (four rows a column), its extension and the tool
// that reads it back.
struct Type {
    int index;
    const char* ext;
    const char* tool;
    Names (*read)(const std::string& archive);
};

const std::vector<Type>& Types() {
    static const std::vector<Type> types = {
        {0, ".zip", "unzip", [](const std::string& a) {
             Names n = FileLines(RunProgram({"unzip", "-Z1", a}).out);
             return n;
         }},
        {2, ".lzh", "lhasa", [](const std::string& a) { return LhaNames(RunProgram({"lhasa", "l", a}).out); }},
        {3, ".jar", "unzip", [](const std::string& a) {
             Names n = FileLines(RunProgram({"unzip", "-Z1", a}).out);
             std::erase_if(n, [](const std::string& s) { return s.rfind("META-INF/", 0) == 0; });
             return n;
         }},
        {4, ".cab", "cabextract", [](const std::string& a) { return CabNames(RunProgram({"cabextract", "-l", a}).out); }},
        {5, ".Tar", "tar", [](const std::string& a) { return FileLines(RunProgram({"tar", "-tf", a}).out); }},
        {6, ".bh", "", [](const std::string& a) { return EngineNames(RunProgram({vexlo::test::ArcBinary().string(), "list", a}).out); }},
        {7, ".cab", "cabextract", [](const std::string& a) { return CabNames(RunProgram({"cabextract", "-l", a}).out); }},
        {8, ".7z", "7zz", [](const std::string& a) { return SevenZipNames(RunProgram({"7zz", "l", "-ba", "-slt", a}).out); }},
        {9, ".tar.gz", "tar", [](const std::string& a) { return FileLines(RunProgram({"tar", "-tzf", a}).out); }},
        {10, ".tar.bz2", "tar", [](const std::string& a) { return FileLines(RunProgram({"tar", "-tjf", a}).out); }},
    };
    return types;
}

struct Selection {
    std::vector<std::string> marked;   // empty: the cursor's row
    std::string cursor;
    Names expected;
};

ino_t InodeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST(PackMarkedProcess, EveryTypeOfTheBoxTakesExactlyTheMarkedRows) {
    VEXLO_REQUIRE_TOOL("Xvfb");
    VEXLO_REQUIRE_TOOL("xdotool");
    // As an ordinary user: root reads a folder of mode 000 anyway, so as root the program runs as
    // nobody.
    const bool root = ::geteuid() == 0;
    if (root) VEXLO_REQUIRE_TOOL("setpriv");
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    for (const char* d : {"home", "tmp", "dump", "out"}) fs::create_directories(dir / d);
    if (root)
        for (const char* d : {"home", "tmp", "dump", "out"})
            ASSERT_EQ(::chown((dir / d).c_str(), kNobody, kNobody), 0);
    const fs::path l = dir / "L";
    fs::create_directories(l / "Docs" / "sub");
    Put(l / "Docs" / "one.txt", "one");
    Put(l / "Docs" / "two.txt", "two");
    Put(l / "Docs" / "sub" / "three.txt", "three");
    // Hidden ones are part of the folder too.
    Put(l / "Docs" / ".dotfile", "dot");
    Put(l / "Docs" / ".hid" / "h.txt", "hidden folder's file");
    Put(l / "readme.txt", "public readme");
    Put(l / "other folder" / "readme.txt", "private text");
    Put(l / "own.txt", "own");
    Put(l / "mydir" / "own.txt", "mine");
    Put(l / "rootdir" / "own.txt", "another user's");
    Put(l / "locked" / "readme.txt", "locked away");
    for (const char* n : {"a?.txt", "ab.txt", "ac.txt", "b*.txt", "bb.txt", "[x].txt", "x.txt", "-n.txt", "n.txt"})
        Put(l / n, std::string("text of ") + n);
    ::chmod((l / "locked").c_str(), 0);
    struct Unlock {
        fs::path p;
        ~Unlock() { ::chmod(p.c_str(), 0755); }
    } unlock{l / "locked"};
    const std::vector<Selection> selections = {
        {{"Docs", "readme.txt"}, "", {"Docs/one.txt", "Docs/two.txt", "Docs/sub/three.txt", "Docs/.dotfile", "Docs/.hid/h.txt", "readme.txt"}},
        {{"mydir", "own.txt"}, "", {"mydir/own.txt", "own.txt"}},
        {{}, "a?.txt", {"a?.txt"}},
        {{"b*.txt", "[x].txt", "-n.txt"}, "", {"b*.txt", "[x].txt", "-n.txt"}},
    };

    vexlo::test::XServer x;
    ASSERT_TRUE(x.Running()) << x.Error();
    const fs::path log = dir / "home/questions.log";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x.Display()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("VEXLO_HOME"), QString::fromStdString((dir / "home").string()));
    env.insert(QStringLiteral("TMPDIR"), QString::fromStdString((dir / "tmp").string()));
    env.insert(QStringLiteral("VEXLO_SAFE"), QStringLiteral("1"));
    env.insert(QStringLiteral("VEXLO_NO_TUTORIAL"), QStringLiteral("1"));
    env.insert(QStringLiteral("VEXLO_DUMP_PANELS"), QString::fromStdString((dir / "dump").string()));
    env.insert(QStringLiteral("VEXLO_ANSWERS"), QStringLiteral("1,1,1,1,1,1,1,1"));
    env.insert(QStringLiteral("VEXLO_QUESTIONS_LOG"), QString::fromStdString(log.string()));
    env.remove(QStringLiteral("VEXLO_SAFE_LOG"));
    QProcess vexlo;
    vexlo.setProcessEnvironment(env);
    QString program = QString::fromStdString(vexlo::test::VexloBinary().string());
    QStringList argv;
    if (root) {
        argv << QStringLiteral("--reuid=%1").arg(kNobody) << QStringLiteral("--regid=%1").arg(kNobody)
             << QStringLiteral("--clear-groups") << program;
        program = QStringLiteral("setpriv");
    }
    argv << QString::fromStdString(l.string()) << QString::fromStdString((dir / "out").string());
    vexlo.start(program, argv);
    ASSERT_TRUE(vexlo.waitForStarted());
    struct Stop {
        QProcess& p;
        ~Stop() {
            p.terminate();
            if (!p.waitForFinished(30000)) p.kill();
            p.waitForFinished(-1);
        }
    } stop{vexlo};
    const auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return RunProgram(args, {}, {x.Env()});
    };
    const auto window = RunProgram({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vexlo Professional$"},
                                   {}, {x.Env()});
    const std::string id = window.out.substr(0, window.out.find('\n'));
    ASSERT_FALSE(id.empty()) << window.err;
    ASSERT_EQ(xdo({"windowfocus", "--sync", id}).exitCode, 0);
    ASSERT_TRUE(vexlo::test::WaitFor([&] { return InodeOf(dir / "dump/left.tsv") != 0; }));
    // The left panel's rows in their order (".." first).
    std::vector<std::string> rows;
    {
        std::istringstream in(vexlo::test::ReadFile(dir / "dump/left.tsv"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("#", 0) != 0) rows.push_back(line.substr(0, line.find('\t')));
    }
    const auto rowOf = [&](const std::string& name) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i] == name) return i;
        ADD_FAILURE() << name << " is no row";
        return size_t(0);
    };
    int run = 0;
    for (const Type& type : Types()) {
        if (*type.tool && !vexlo::test::HaveTool(type.tool)) continue;
        for (const Selection& s : selections) {
            const std::string base = (dir / "out" / ("s" + std::to_string(++run))).string();
            const std::string made = base + type.ext;
            SCOPED_TRACE(made);
            // Home, then down the rows: Insert on each row to mark (it steps on), the cursor's row
            // reached with Down.
            std::vector<std::string> keys{"key", "--clearmodifiers", "Home"};
            size_t at = 0;
            std::vector<size_t> wanted;
            for (const std::string& n : s.marked) wanted.push_back(rowOf(n));
            std::sort(wanted.begin(), wanted.end());
            for (const size_t r : wanted) {
                for (; at < r; ++at) keys.push_back("Down");
                keys.push_back("Insert");
                ++at;
            }
            if (s.marked.empty())
                for (const size_t r = rowOf(s.cursor); at < r; ++at) keys.push_back("Down");
            keys.push_back("ctrl+3");
            ASSERT_EQ(xdo(keys).exitCode, 0);
            const auto box = RunProgram({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^(Создание архива|Create archive)$"},
                                        {}, {x.Env()});
            ASSERT_FALSE(box.out.empty()) << box.err;
            // The name (the type gives its extension), then the type: right to its column, down to its row.
            ASSERT_EQ(xdo({"key", "--clearmodifiers", "ctrl+a"}).exitCode, 0);
            ASSERT_EQ(xdo({"type", "--delay", "0", base + ".zip"}).exitCode, 0);
            std::vector<std::string> pick{"key", "--clearmodifiers", "Tab"};
            for (int i = 0; i < type.index / 4; ++i) pick.push_back("Right");
            for (int i = 0; i < type.index % 4; ++i) pick.push_back("Down");
            pick.push_back("space");
            ASSERT_EQ(xdo(pick).exitCode, 0);
            const ino_t before = InodeOf(dir / "dump/right.tsv");
            ASSERT_EQ(xdo({"key", "--clearmodifiers", "Return"}).exitCode, 0);
            // Done once the panel of the archive's folder has been read again, showing it.
            EXPECT_TRUE(vexlo::test::WaitFor([&] {
                return InodeOf(dir / "dump/right.tsv") != before &&
                       vexlo::test::ReadFile(dir / "dump/right.tsv").find("\n" + fs::path(made).filename().string() + "\t") !=
                           std::string::npos;
            })) << made;
            const Names got = type.read(made);
            EXPECT_EQ(got, s.expected) << Joined(got);
            // Nothing was said: no unmarked folder was read, nothing failed.
            EXPECT_EQ(vexlo::test::ReadFile(log), "");
        }
    }
}

}  // namespace
}  // namespace pack_marked_process_test
