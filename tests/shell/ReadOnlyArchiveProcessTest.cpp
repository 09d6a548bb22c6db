// Archives that this user may not rewrite, changed from the real window by keys through an X
// server, as an ordinary user (root writes whatever the modes say, so as root the program runs as
// nobody): F8 on an entry, F7 inside the archive, F5 into it and F6 out of it each say why the
// archive cannot be changed, ask nothing more, copy nothing and leave the archive as it was.
#include "platform/SystemErrors.h"
#include "support/TestSupport.h"
#include "support/XServer.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace read_only_archive_process_test {
namespace {

namespace fs = std::filesystem;
using vexlo::test::RunProgram;
using vexlo::test::Shell;
using vexlo::test::TempDir;

namespace {

constexpr uid_t kNobody = 65534;

// One line of the questions log: what was asked or said, and its text.
struct Asked {
    std::string kind, text;
    bool operator==(const Asked&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Asked& a) { return os << a.kind << ": " << a.text; }

std::vector<Asked> ReadLog(const fs::path& log) {
    std::vector<Asked> out;
    std::istringstream in(vexlo::test::ReadFile(log));
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t'), b = line.rfind('\t');
        if (a == std::string::npos || b == a) continue;
        out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1)});
    }
    return out;
}

// What F6 out of such an archive says: the reason, then (on a line of its own, a blank in the log)
// that its files can only be copied.
Asked NoMove(const Asked& refused) {
    return {refused.kind, refused.text + " Переместить из него файлы нельзя, скопировать их можно клавишей F5."};
}

ino_t InodeOf(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ReadOnlyArchiveProcess : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = ::geteuid() == 0;
        if (root_) VEXLO_REQUIRE_TOOL("setpriv");
        VEXLO_REQUIRE_TOOL("Xvfb");
        VEXLO_REQUIRE_TOOL("xdotool");
        VEXLO_REQUIRE_TOOL("zip");
        ::chmod(dir_.path().c_str(), 0755);
        for (const char* d : {"home", "tmp", "dump", "right"}) fs::create_directories(dir_ / d);
        vexlo::test::WriteFile(dir_ / "right/new.txt", "new\n");
    }
    void TearDown() override {
        // Folders made read-only are opened again so that the test's folder can be removed.
        if (!ro_.empty()) ::chmod(ro_.c_str(), 0755);
    }
    void Own(const fs::path& p) {
        if (root_) ASSERT_EQ(Shell("chown -R 65534:65534 '" + p.string() + "'").exitCode, 0);
    }
    // A zip of two files in `folder`, made by zip.
    fs::path MakeZip(const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        vexlo::test::WriteFile(folder / "a.txt", "alpha\n");
        vexlo::test::WriteFile(folder / "b.txt", "beta\n");
        EXPECT_EQ(RunProgram({"zip", "-q", name, "a.txt", "b.txt"}, folder.string()).exitCode, 0);
        fs::remove(folder / "a.txt");
        fs::remove(folder / "b.txt");
        return folder / name;
    }
    void Key(const std::string& key) {
        ASSERT_EQ(RunProgram({"xdotool", "key", "--clearmodifiers", key}, {}, {x_->Env()}).exitCode, 0);
    }
    // A command key on the window: done once the left panel has been read again after it.
    void Command(const std::string& key) {
        const ino_t before = InodeOf(dir_ / "dump/left.tsv");
        Key(key);
        EXPECT_TRUE(vexlo::test::WaitFor([&] { return InodeOf(dir_ / "dump/left.tsv") != before; })) << key;
    }
    // The window on the archive's folder (left) and "right"; the archive entered, then F8 on a.txt,
    // F7 inside it and F5 of new.txt from the right panel into it. What was said.
    std::vector<Asked> ChangeFromTheWindow(const fs::path& archive) {
        x_ = std::make_unique<vexlo::test::XServer>();
        EXPECT_TRUE(x_->Running()) << x_->Error();
        if (!x_->Running()) return {};
        Own(dir_ / "home");
        Own(dir_ / "tmp");
        Own(dir_ / "dump");
        Own(dir_ / "right");
        const fs::path log = dir_ / "home/questions.log";
        QStringList argv;
        QString program = QString::fromStdString(vexlo::test::VexloBinary().string());
        if (root_) {
            argv << QStringLiteral("--reuid=%1").arg(kNobody) << QStringLiteral("--regid=%1").arg(kNobody)
                 << QStringLiteral("--clear-groups") << program;
            program = QStringLiteral("setpriv");
        }
        argv << QString::fromStdString(archive.parent_path().string()) << QString::fromStdString((dir_ / "right").string());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(x_->Display()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("VEXLO_HOME"), QString::fromStdString((dir_ / "home").string()));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString((dir_ / "tmp").string()));
        env.insert(QStringLiteral("VEXLO_SAFE"), QStringLiteral("1"));
        env.insert(QStringLiteral("VEXLO_NO_TUTORIAL"), QStringLiteral("1"));
        env.insert(QStringLiteral("VEXLO_DUMP_PANELS"), QString::fromStdString((dir_ / "dump").string()));
        // Every message takes an answer; the delete question (asked before, when the archive could
        // not be changed) "&Да"; the new folder's name "newdir", should F7 ask for one.
        env.insert(QStringLiteral("VEXLO_ANSWERS"), QStringLiteral("1,1:newdir,1,1,1"));
        env.insert(QStringLiteral("VEXLO_QUESTIONS_LOG"), QString::fromStdString(log.string()));
        env.remove(QStringLiteral("VEXLO_SAFE_LOG"));
        QProcess vexlo;
        vexlo.setProcessEnvironment(env);
        vexlo.start(program, argv);
        EXPECT_TRUE(vexlo.waitForStarted());
        const auto window =
            RunProgram({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Vexlo Professional$"},
                       {}, {x_->Env()});
        std::string id = window.out.substr(0, window.out.find('\n'));
        EXPECT_FALSE(id.empty()) << window.err;
        EXPECT_EQ(RunProgram({"xdotool", "windowfocus", "--sync", id}, {}, {x_->Env()}).exitCode, 0);
        EXPECT_TRUE(vexlo::test::WaitFor([&] { return InodeOf(dir_ / "dump/left.tsv") != 0; }));
        // The cursor stands on ".."; the archive is the next row.
        Key("Down");
        Key("Return");
        const std::string entered = "#location\tАрхив:" + archive.string() + "\n";
        EXPECT_TRUE(vexlo::test::WaitFor([&] { return vexlo::test::ReadFile(dir_ / "dump/left.tsv").rfind(entered, 0) == 0; }))
            << vexlo::test::ReadFile(dir_ / "dump/left.tsv");
        Key("Down");  // a.txt
        Command("F8");
        // F7 says why before it asks for a name: nothing is read again, the log gains its line.
        const size_t said = ReadLog(log).size();
        Key("F7");
        EXPECT_TRUE(vexlo::test::WaitFor([&] { return ReadLog(log).size() > said; }));
        Key("Tab");
        Key("Down");  // new.txt
        Command("F5");
        // F6 out of the archive says why before anything is copied: the log gains its line.
        const size_t beforeMove = ReadLog(log).size();
        Key("Tab");
        Key("F6");
        EXPECT_TRUE(vexlo::test::WaitFor([&] { return ReadLog(log).size() > beforeMove; }));
        vexlo.terminate();
        if (!vexlo.waitForFinished(30000)) vexlo.kill();
        vexlo.waitForFinished(-1);
        return ReadLog(log);
    }
    TempDir dir_;
    bool root_ = false;
    fs::path ro_;
    std::unique_ptr<vexlo::test::XServer> x_;
};

}  // namespace

// A zip of the user's own marked read-only (0444) in a folder the user may write.
TEST_F(ReadOnlyArchiveProcess, AReadOnlyZipIsNotChangedAndTheWindowSaysWhy) {
    const fs::path zip = MakeZip(dir_ / "left", "own.zip");
    Own(dir_ / "left");
    ::chmod(zip.c_str(), 0444);
    const std::string before = vexlo::test::FileSizeAndHash(zip);
    const Asked refused{"error", "Архив " + zip.string() + " нельзя изменить: файл архива доступен только для чтения."};
    EXPECT_EQ(ChangeFromTheWindow(zip),
              (std::vector<Asked>{refused, refused, refused, NoMove(refused)}));
    EXPECT_TRUE(fs::exists(dir_ / "right/new.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "right/a.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "right/b.txt"));
    EXPECT_EQ(vexlo::test::FileSizeAndHash(zip), before);
    // Nothing was made beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "left"), fs::directory_iterator{}), 1);
}

// A zip the user may write, in a folder the user may not: the new archive could not be made there.
TEST_F(ReadOnlyArchiveProcess, AZipInAReadOnlyFolderIsNotChangedAndTheWindowSaysWhy) {
    ro_ = dir_ / "ro";
    const fs::path zip = MakeZip(ro_, "in.zip");
    Own(ro_);
    ::chmod(ro_.c_str(), 0555);
    const std::string before = vexlo::test::FileSizeAndHash(zip);
    const Asked refused{"error", "Архив " + zip.string() + " нельзя изменить: запись в папку " + ro_.string() +
                                     " невозможна (" + vexlo::platform::SystemErrorText(EACCES) + ")."};
    EXPECT_EQ(ChangeFromTheWindow(zip),
              (std::vector<Asked>{refused, refused, refused, NoMove(refused)}));
    EXPECT_EQ(vexlo::test::FileSizeAndHash(zip), before);
    EXPECT_FALSE(fs::exists(dir_ / "right/a.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "right/b.txt"));
}

}  // namespace
}  // namespace read_only_archive_process_test
