// Work files: their names, and the sweep that removes those a killed writer left while leaving
// alone what a live writer holds and whatever merely looks like a work file.
#include "platform/IniFile.h"
#include "platform/WorkFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/TestSupport.h"
#include "support/WorkFileProbe.h"

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using namespace vexlo::test;

TEST(WorkFiles, NamesAreRecognisedExactly) {
    struct Case {
        const char* name;
        bool ours;
    } const cases[] = {
        {".report.doc.vexlo-0123abcd", true},
        {".a.vexlo-ffffffff", true},
        {"..bashrc.vexlo-00000000", true},   // the work file of a hidden file
        {".vexlo-0123456789ab.part", true},
        {".scrivlet-aZ09xY", true},
        {".report.doc.vexlo-0123ABCD", false},  // upper-case hex is not ours
        {".report.doc.vexlo-0123abc", false},   // seven digits
        {".report.doc.vexlo-0123abcde", false}, // nine digits
        {"report.doc.vexlo-0123abcd", false},   // not hidden
        {".vexlo-0123abcd", false},             // no name before the suffix
        {"..vexlo-0123abcd", false},
        {".vexlo-0123456789a.part", false},
        {".vexlo-0123456789abc.part", false},
        {".vexlo-0123456789ag.part", false},
        {".scrivlet-abc12", false},
        {".scrivlet-abc1234", false},
        {".scrivlet-abc_12", false},
        {".Vexlo.ini.AbC123", false},           // upper-case: not of the settings' form
        {"notes.txt", false},
        // Every other writer's form, and near-misses of each.
        {".Vexlo.ini.0a1b2c", true},            // a settings file (platform/IniFile)
        {".Vexlo.ini.0a1b2", false},
        {".Vexlo.ini.0a1b2c3", false},
        {"Vexlo.ini.0a1b2c", false},
        {"..0a1b2c", false},
        {".vexlo-part-4242-0a1b2c3d", true},    // a download
        {".vexlo-part-4242-0a1b2c3", false},
        {".vexlo-part--0a1b2c3d", false},
        {".vexlo-part-x42-0a1b2c3d", false},
        {".vexlo-part-0-0a1b2c3d", false},
        {".big.zip.0badf00d.tmp", true},        // an archive written aside
        {".big.zip.0badf00.tmp", false},
        {"big.zip.0badf00d.tmp", false},
        {"..0badf00d.tmp", false},
        {"disc.iso.0a1b2c.part", true},         // a disc image read from a drive
        {"disc.iso.0a1b2C.part", false},
        {".0a1b2c.part", false},
        {"disc.iso.part", false},
    };
    for (const Case& c : cases) EXPECT_EQ(vp::IsWorkFileName(c.name), c.ours) << c.name;
    for (const std::string target : {std::string("a.txt"), std::string(250, 'n'), std::string(255, 'x')}) {
        const std::string name = vp::WorkFileName(target);
        EXPECT_TRUE(vp::IsWorkFileName(name)) << name;
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.substr(0, 1 + std::min<size_t>(target.size(), 10)), "." + target.substr(0, 10));
    }
    EXPECT_NE(vp::WorkFileName("a"), vp::WorkFileName("a"));
    EXPECT_TRUE(vp::IsWorkFileName(vp::PartFileName()));
}

namespace {

// VEXLO_HOME (and with it the journal of work files) in a folder of the test's own while it lives.
class OwnHome {
public:
    OwnHome() {
        const char* was = std::getenv("VEXLO_HOME");
        had_ = was != nullptr;
        if (had_) before_ = was;
        ::setenv("VEXLO_HOME", home_.path().c_str(), 1);
    }
    ~OwnHome() {
        if (had_) ::setenv("VEXLO_HOME", before_.c_str(), 1);
        else ::unsetenv("VEXLO_HOME");
    }
    fs::path Journal() const { return vp::WorkFileJournal(); }

private:
    TempDir home_;
    bool had_ = false;
    std::string before_;
};

// Makes `name` in `folder` as a writer makes a named work file: created new and recorded.
bool MakeRecorded(const fs::path& folder, const std::string& name, const std::string& data) {
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    const bool ok = vp::RecordWorkFile(AT_FDCWD, (folder / name).string(), fd) &&
                    ::write(fd, data.data(), data.size()) == ssize_t(data.size());
    ::close(fd);
    return ok;
}

}  // namespace

// The clean-up removes what the journal names for a writer that is gone, and nothing else: not a
// live writer's file, not a recorded name that leads to another file now, and none of the user's
// files that only look like work files (whatever their age, hard links included).
TEST(WorkFiles, TheCleanUpRemovesOnlyRecordedFilesOfWritersThatAreGone) {
    OwnHome home;
    TempDir dir;
    const fs::path folder = dir / "docs", other = dir / "other";
    fs::create_directories(other);
    const LookAlikeFiles user(folder, "big.bin");
    const std::string replaced = vp::WorkFileName("replaced.bin");
    ASSERT_EQ(InAKilledProcess([&] {
                  for (const std::string name : {vp::WorkFileName("big.bin"), vp::PartFileName(), std::string(".scrivlet-Qw12Er")})
                      if (!MakeRecorded(folder, name, "partial")) ::_exit(1);
                  if (!MakeRecorded(folder, replaced, "partial") || !MakeRecorded(other, vp::PartFileName(), "partial"))
                      ::_exit(1);
                  return std::string("made");
              }),
              "made");
    // A recorded name that the user has since given to a file of their own.
    WriteFile(dir / "mine", "the user's file now");
    fs::rename(dir / "mine", folder / replaced);
    // A live writer's (this process's).
    const std::string live = vp::WorkFileName("live.bin");
    ASSERT_TRUE(MakeRecorded(folder, live, "being written"));

    std::set<std::string> kept = user.Names();
    kept.insert({live, replaced, "Vexlo.ini.lock"});
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(folder.string()), 3);
    EXPECT_EQ(FolderNames(folder), kept);
    EXPECT_EQ(user.Damage(), "");
    EXPECT_EQ(ReadFile(folder / replaced), "the user's file now");
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(folder.string()), 0);
    // Another folder waits for an operation there, or for the next start.
    EXPECT_EQ(FolderNames(other).size(), 1u);
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(), 1);
    EXPECT_TRUE(FolderNames(other).empty());
    // What is left in the journal is the live writer's record; once it is forgotten, nothing.
    EXPECT_NE(ReadFile(home.Journal()).find(live), std::string::npos);
    vp::ForgetWorkFile(AT_FDCWD, (folder / live).string());
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(), 0);
    EXPECT_TRUE(fs::exists(folder / live));
    EXPECT_EQ(ReadFile(home.Journal()), "");
}

// Names holding blanks, line breaks and "%" are recorded and found again; a line cut short (a
// writer killed while it wrote the journal) names nothing; a record whose folder is gone is dropped.
TEST(WorkFiles, TheJournalTakesAnyNameAndIgnoresACutLine) {
    OwnHome home;
    TempDir dir;
    const std::string odd = ". a%20b\nc\t.vexlo-0123abcd";
    fs::create_directories(dir / "gone");
    ASSERT_EQ(InAKilledProcess([&] {
                  if (!MakeRecorded(dir.path(), odd, "x") || !MakeRecorded(dir / "gone", ".w.vexlo-0123abcd", "x")) ::_exit(1);
                  return std::string("made");
              }),
              "made");
    fs::remove_all(dir / "gone");
    {
        std::ofstream j(home.Journal(), std::ios::app);
        j << "1 2 3 4 5 6 .cut";   // no closing mark
    }
    WriteFile(dir / ".cut", "the user's");
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(), 1);
    EXPECT_FALSE(fs::exists(dir / odd));
    EXPECT_EQ(ReadFile(dir / ".cut"), "the user's");
    EXPECT_EQ(ReadFile(home.Journal()), "");
}

// A writer of whole files (the editor, the settings, downloads) leaves nothing where it was killed
// with an unnamed file, and a recorded hidden name without one; the next clean-up removes that,
// and a completed write replaces its target in one step.
TEST(WorkFiles, AWholeFileWriterKilledHalfwayLeavesOnlyARecordedFile) {
    OwnHome home;
    TempDir dir;
    const fs::path target = dir / "doc.txt";
    WriteFile(target, "old");
    const LookAlikeFiles user(dir.path(), "doc.txt");
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        const std::string hidden = InAKilledProcess([&] {
            static vp::TWholeFileWriter w;   // still open when the process is killed
            if (w.Open(target.string(), 0644, {}, unnamed) != 0 || ::write(w.Fd(), "new", 3) != 3) ::_exit(1);
            return w.HiddenName().empty() ? std::string("-") : w.HiddenName();
        });
        ASSERT_FALSE(hidden.empty());
        EXPECT_EQ(ReadFile(target), "old");
        EXPECT_EQ(fs::exists(dir / hidden), !unnamed);
        EXPECT_EQ(vp::RemoveLeftoverWorkFiles(dir.path().string()), unnamed ? 0 : 1);
        EXPECT_FALSE(fs::exists(dir / hidden));
        EXPECT_EQ(user.Damage(), "");
    }
    for (const bool unnamed : {true, false}) {
        vp::TWholeFileWriter w;
        ASSERT_EQ(w.Open(target.string(), 0644, {}, unnamed), 0);
        ASSERT_EQ(::write(w.Fd(), "new", 3), 3);
        EXPECT_EQ(w.Place(false), EEXIST);
        EXPECT_EQ(w.Place(true), 0);
        EXPECT_EQ(w.Close(), 0);
        EXPECT_EQ(ReadFile(target), "new");
        WriteFile(target, "old");
    }
    EXPECT_EQ(user.Damage(), "");
    // The writers dropped their own records: a clean-up finds nothing and writes the journal empty.
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(), 0);
    EXPECT_EQ(ReadFile(home.Journal()), "");
}

// A settings write leaves the user's files beside the settings file alone, and what a killed one
// recorded goes at the next start (RemoveLeftoverWorkFiles without a folder).
TEST(WorkFiles, SettingsWritesTouchNothingButTheirOwn) {
    OwnHome home;
    TempDir dir;
    const fs::path ini = dir / "Vexlo.ini";
    const LookAlikeFiles user(dir.path(), "Vexlo.ini");
    {
        vp::TIniFile file(ini.string());
        ASSERT_TRUE(file.WriteString("Param", "Lang", "0"));
    }
    const std::string hidden = InAKilledProcess([&] {
        static vp::TWholeFileWriter w;
        if (w.Open(ini.string(), 0600, [](std::string_view b) { return "." + std::string(b) + "." + vp::RandomHex(6); },
                   false) != 0 ||
            ::write(w.Fd(), "[Param]\n", 8) != 8)
            ::_exit(1);
        return w.HiddenName();
    });
    ASSERT_TRUE(fs::exists(dir / hidden));
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(), 1);
    EXPECT_FALSE(fs::exists(dir / hidden));
    EXPECT_EQ(vp::TIniFile(ini.string()).ReadString("Param", "Lang", "?"), "0");
    EXPECT_EQ(user.Damage(), "");
}

namespace {

// A process id that is certainly gone: a child's, once it has been waited for.
pid_t GonePid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// A journal line as a killed writer leaves it, for `name` in `folder` naming the file `file`.
std::string RecordLine(const fs::path& folder, const std::string& name, const fs::path& file) {
    struct stat d, f;
    if (::stat(folder.c_str(), &d) != 0 || ::lstat(file.c_str(), &f) != 0) return {};
    return std::to_string(GonePid()) + " 1 " + std::to_string(d.st_dev) + " " + std::to_string(d.st_ino) + " " +
           std::to_string(f.st_dev) + " " + std::to_string(f.st_ino) + " " + name + " " + folder.string() + " .\n";
}

}  // namespace

// The journal's name leads to a user's file (a hard link to it, or a symbolic link): nothing of that
// file is cut or written; a fresh journal takes the name and the writers go on with it.
TEST(WorkFiles, AJournalThatIsAUsersFileIsNeverWritten) {
    for (const bool hard : {true, false}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        OwnHome home;
        TempDir dir;
        const fs::path mine = dir / "notes.txt";
        const std::string text = "the user's notes, kept whole\n";
        WriteFile(mine, text);
        fs::create_directories(home.Journal().parent_path());
        if (hard) fs::create_hard_link(mine, home.Journal());
        else fs::create_symlink(mine, home.Journal());
        // A start's clean-up, then a writer that records a named work file.
        vp::RemoveLeftoverWorkFiles();
        vp::TWholeFileWriter w;
        ASSERT_EQ(w.Open((dir / "doc.txt").string(), 0644, {}, false), 0);
        EXPECT_EQ(ReadFile(mine), text);
        EXPECT_FALSE(fs::is_symlink(home.Journal()));
        EXPECT_NE(ReadFile(home.Journal()).find(w.HiddenName()), std::string::npos);
        if (hard) EXPECT_EQ(fs::hard_link_count(mine), 1u);   // the journal's name is a new file now
    }
}

// A record whose name reaches out of the folder whose identity it holds ("../x", "sub/x", "..")
// names nothing: the files it points at stay, whatever device and inode it claims.
TEST(WorkFiles, ARecordNamingAnotherFolderRemovesNothing) {
    OwnHome home;
    TempDir dir;
    const fs::path folder = dir / "checked", sub = folder / "sub";
    fs::create_directories(sub);
    WriteFile(dir / "victim", "outside the folder");
    WriteFile(sub / "inner", "in a folder below");
    fs::create_directories(home.Journal().parent_path());
    std::ofstream(home.Journal()) << RecordLine(folder, "../victim", dir / "victim") << RecordLine(folder, "sub/inner", sub / "inner")
                                  << RecordLine(folder, "..", dir.path());
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(folder.string()), 0);
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(), 0);
    EXPECT_EQ(ReadFile(dir / "victim"), "outside the folder");
    EXPECT_EQ(ReadFile(sub / "inner"), "in a folder below");
    // A record of a plain name in that folder is still taken.
    WriteFile(folder / ".left.vexlo-0123abcd", "left by a killed writer");
    std::ofstream(home.Journal()) << RecordLine(folder, ".left.vexlo-0123abcd", folder / ".left.vexlo-0123abcd");
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(), 1);
}

// A journal grown far beyond what writers leave is not read at start (it held the start for half a
// minute): it is kept aside whole, under a name of its own, and a fresh one is begun.
TEST(WorkFiles, AnOverlargeJournalIsSetAsideUnread) {
    OwnHome home;
    TempDir dir;
    WriteFile(dir / "kept", "a file an old record names");
    const std::string line = RecordLine(dir.path(), "kept", dir / "kept");
    fs::create_directories(home.Journal().parent_path());
    {
        std::ofstream j(home.Journal());
        for (size_t written = 0; written < (12u << 20); written += line.size()) j << line;
    }
    const auto size = fs::file_size(home.Journal());
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(), 0);
    EXPECT_EQ(ReadFile(dir / "kept"), "a file an old record names");
    ASSERT_TRUE(fs::exists(home.Journal().string() + ".bad"));
    EXPECT_EQ(fs::file_size(home.Journal().string() + ".bad"), size);
    EXPECT_LT(fs::exists(home.Journal()) ? fs::file_size(home.Journal()) : 0u, 4096u);
}

// A journal line only ever removes a file of one of the program's own work-file names: a line
// planted (or left by anything else) that names a user's file by its very device and inode removes
// nothing, whether it names a process that is gone or an owner's lock that nobody holds.
TEST(WorkFiles, APlantedLineNamingAUsersFileRemovesNothing) {
    struct Case {
        const char* name;      // the file the line names
        bool ownForm;          // of a work-file form: a dead writer's leftover, removed
        bool withOwnerToken;   // the line of this version (an owner's lock file) or of an older one
    } const cases[] = {
        {"important.txt", false, false},
        {"important.txt", false, true},
        {"report.doc", false, false},
        {".bashrc", false, true},
        {"notes.vexlo-0123abcd", false, false},   // near-miss: not hidden
        {".left.vexlo-0123abcd", true, false},
        {".left.vexlo-0123abcd", true, true},
        {".Vexlo.ini.0a1b2c", true, true},
        {".vexlo-part-4242-0a1b2c3d", true, true},
        {".big.zip.0badf00d.tmp", true, false},
        {"disc.iso.0a1b2c.part", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.withOwnerToken ? " (owner's lock)" : " (process id)"));
        OwnHome home;
        TempDir dir;
        const std::string text = std::string("the user's ") + c.name + "\n";
        WriteFile(dir / c.name, text);
        std::string line = RecordLine(dir.path(), c.name, dir / c.name);
        ASSERT_FALSE(line.empty());
        if (c.withOwnerToken) line.insert(line.size() - 2, "o-0123456789abcdef ");   // a lock file nobody holds
        fs::create_directories(home.Journal().parent_path());
        std::ofstream(home.Journal()) << line;
        EXPECT_EQ(vp::RemoveLeftoverWorkFiles(dir.path().string()) + vp::RemoveLeftoverWorkFiles(), c.ownForm ? 1 : 0);
        EXPECT_EQ(fs::exists(dir / c.name), !c.ownForm);
        if (!c.ownForm) EXPECT_EQ(ReadFile(dir / c.name), text);
    }
}

// The child half of the next test: holds a named work file until its standard input closes.
TEST(WorkFilesHelper, HoldsAWorkFileUntilItsInputCloses) {
    const char* folder = std::getenv("VEXLO_TEST_HOLD_WORK_FILE");
    if (!folder) GTEST_SKIP() << "run by WorkFiles.ALiveWriterInAnotherPidNamespaceKeepsItsWorkFiles";
    vp::TWholeFileWriter w;
    ASSERT_EQ(w.Open(std::string(folder) + "/doc.txt", 0644, {}, false), 0);
    ASSERT_EQ(vp::WriteAll(w.Fd(), "being written", 13), 0);
    std::printf("HIDDEN:%s\n", w.HiddenName().c_str());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

// A writer in another pid namespace (its process id means another process out here, or none) keeps
// its live work files: the clean-up tells a live writer by the lock it holds, not by its pid.
TEST(WorkFiles, ALiveWriterInAnotherPidNamespaceKeepsItsWorkFiles) {
    VEXLO_REQUIRE_TOOL("unshare");
    if (::geteuid() != 0) GTEST_SKIP() << "a pid namespace of its own needs root";
    OwnHome home;
    TempDir dir;
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::setenv("VEXLO_TEST_HOLD_WORK_FILE", dir.path().c_str(), 1);
        ::execlp("unshare", "unshare", "-p", "-f", "--mount-proc", self, "--gtest_filter=WorkFilesHelper.*", (char*)nullptr);
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    std::string out, hidden;
    char buf[4096];
    while (hidden.empty()) {
        const ssize_t got = ::read(fromChild[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.append(buf, size_t(got));
        const size_t at = out.find("HIDDEN:");
        const size_t end = at == std::string::npos ? at : out.find('\n', at);
        if (end != std::string::npos) hidden = out.substr(at + 7, end - at - 7);
    }
    if (hidden.empty()) {
        ::close(toChild[1]);
        ::waitpid(pid, nullptr, 0);
        GTEST_SKIP() << "no pid namespace could be made: " << out;
    }
    ASSERT_TRUE(fs::exists(dir / hidden)) << hidden;
    EXPECT_NE(ReadFile(home.Journal()).find(hidden), std::string::npos);
    // Another run cleans the folder and, at its start, every folder: the live file stays.
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(dir.path().string()), 0);
    EXPECT_EQ(vp::RemoveLeftoverWorkFiles(), 0);
    EXPECT_TRUE(fs::exists(dir / hidden));
    EXPECT_EQ(ReadFile(dir / hidden), "being written");
    // The writer ends (it discards its work file).
    ::close(toChild[1]);
    while (::read(fromChild[0], buf, sizeof buf) > 0) {
    }
    ::close(fromChild[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(dir / hidden));
}
