// The writer policy of platform/WorkFiles, one table: every writer of whole files (PlaceBytes,
// PlaceCopyOf, TWholeFileWriter, the settings files of TIniFile) against the same conditions at the
// final name: a private 0600 file, another user's file, a symbolic link and a hard link to a user's
// file, and a full disk (a real tmpfs of a few pages, in a mount namespace of a child's own).
#include "platform/IniFile.h"
#include "platform/WorkFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

// VEXLO_HOME (the journal of work files) in a folder of the test's own while it lives.
class OwnStateHome {
public:
    OwnStateHome() {
        const char* was = std::getenv("VEXLO_HOME");
        had_ = was != nullptr;
        if (had_) before_ = was;
        ::setenv("VEXLO_HOME", home_.path().c_str(), 1);
    }
    ~OwnStateHome() {
        if (had_) ::setenv("VEXLO_HOME", before_.c_str(), 1);
        else ::unsetenv("VEXLO_HOME");
    }

private:
    TempDir home_;
    bool had_ = false;
    std::string before_;
};

struct Writer {
    const char* name;
    // Writes `text` as the whole of `target`: 0 or an errno value.
    std::function<int(const fs::path& target, const std::string& text)> write;
    bool followsLinkByDesign;   // the settings file: a symlinked one is kept where its owner put it
};

const std::vector<Writer>& Writers() {
    static const std::vector<Writer> writers = {
        {"PlaceBytes",
         [](const fs::path& t, const std::string& text) { return vp::PlaceBytes(t.string(), text.data(), text.size()); },
         false},
        {"PlaceCopyOf",
         [](const fs::path& t, const std::string& text) {
             TempDir src;
             WriteFile(src / "from", text);
             const int fd = ::open((src / "from").c_str(), O_RDONLY | O_CLOEXEC);
             const int rc = vp::PlaceCopyOf(fd, t.string());
             ::close(fd);
             return rc;
         },
         false},
        {"TWholeFileWriter",
         [](const fs::path& t, const std::string& text) {
             vp::TWholeFileWriter w;
             if (const int e = w.Open(t.string(), 0666)) return e;
             if (const int e = vp::WriteAll(w.Fd(), text.data(), text.size())) return e;
             if (const int e = w.Place(true)) return e;
             return w.Close();
         },
         false},
        {"TWholeFileWriter (named work file)",
         [](const fs::path& t, const std::string& text) {
             vp::TWholeFileWriter w;
             if (const int e = w.Open(t.string(), 0666, {}, false)) return e;
             if (const int e = vp::WriteAll(w.Fd(), text.data(), text.size())) return e;
             if (const int e = w.Place(true)) return e;
             return w.Close();
         },
         false},
        {"TIniFile",
         [](const fs::path& t, const std::string& text) {
             vp::TIniFile ini(t.string());
             std::string value = text;   // one line: the text as a value
             for (char& c : value)
                 if (c == '\n') c = ' ';
             return ini.WriteString("Param", "Text", value) ? 0 : (ini.LastError() ? ini.LastError() : EIO);
         },
         true},
    };
    return writers;
}

std::string ModeText(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return "missing";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", unsigned(st.st_mode & 07777));
    return buf;
}

// Runs `body` in a child of its own mount namespace with a tmpfs of `bytes` at `folder`; the child's
// answer (an empty string for success, else what went wrong). Skips without the right to mount.
std::string OnSmallTmpfs(const fs::path& folder, size_t bytes, const std::function<std::string()>& body) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string answer;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            answer = "SKIP";
        } else {
            const std::string options = "size=" + std::to_string(bytes);
            if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) answer = "SKIP";
            else answer = body();
        }
        if (::write(pipeFds[1], answer.data(), answer.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        answer.append(buf, size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not end normally";
    return answer;
}

}  // namespace

// A private file replaced stays private, and a file of another owner stays that owner's (root gives
// it back); a new file gets the mode asked for less the umask.
TEST(WriterPolicy, AReplacedFileKeepsItsModeAndOwner) {
    OwnStateHome home;
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const fs::path target = dir / "private.ini";
        WriteFile(target, "[Param]\nText=old\n");
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        ASSERT_EQ(w.write(target, "[Param]\nText=new\n"), 0);
        EXPECT_NE(ReadFile(target).find("new"), std::string::npos);
        EXPECT_EQ(ModeText(target), "0600");
        // Odd bits too (group-readable, no one else).
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        ASSERT_EQ(w.write(target, "[Param]\nText=again\n"), 0);
        EXPECT_EQ(ModeText(target), "0640");
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
            ASSERT_EQ(w.write(target, "[Param]\nText=owned\n"), 0);
            struct stat st {};
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
        // A new file: 0666 less the umask (077 here).
        const mode_t was = ::umask(077);
        const int rc = w.write(dir / "fresh.ini", "[Param]\nText=fresh\n");
        ::umask(was);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(ModeText(dir / "fresh.ini"), "0600");
    }
}

// A symbolic link or a hard link standing at the final name is replaced as a name: the file it
// leads to keeps its bytes (the settings file alone follows a symbolic link its owner made).
TEST(WriterPolicy, NothingIsWrittenThroughALinkAtTheName) {
    OwnStateHome home;
    for (const Writer& w : Writers()) {
        for (const bool hard : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + (hard ? ", hard link" : ", symbolic link"));
            if (!hard && w.followsLinkByDesign) continue;
            TempDir dir;
            const fs::path mine = dir / "mine.txt", target = dir / "out.ini";
            const std::string text = "the user's own file\n";
            WriteFile(mine, text);
            if (hard) fs::create_hard_link(mine, target);
            else fs::create_symlink(mine, target);
            ASSERT_EQ(w.write(target, "[Param]\nText=new\n"), 0);
            EXPECT_EQ(ReadFile(mine), text);
            EXPECT_FALSE(fs::is_symlink(target));
            EXPECT_NE(ReadFile(target).find("new"), std::string::npos);
            if (hard) EXPECT_EQ(fs::hard_link_count(mine), 1u);
        }
    }
}

// A full disk (a real tmpfs of a few pages): the save fails with "no space", the old file stands
// whole under its name, and nothing else is left in the folder.
TEST(WriterPolicy, AFullDiskFailsTheSaveAndLeavesTheOldFileWhole) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        TempDir dir;
        const fs::path mount = dir / "disk";
        fs::create_directories(mount);
        const std::string answer = OnSmallTmpfs(mount, 64 << 10, [&]() -> std::string {
            OwnStateHome home;   // the journal elsewhere: only the disk is full
            const fs::path target = mount / "settings.ini";
            const std::string old = "[Param]\nText=" + std::string(20000, 'o') + "\n";
            WriteFile(target, old);
            // The rest of the disk taken by a file of the user's.
            {
                const int fd = ::open((mount / "filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                std::string block(4096, 'f');
                while (::write(fd, block.data(), block.size()) > 0) {
                }
                ::close(fd);
            }
            const int rc = w.write(target, "[Param]\nText=" + std::string(60000, 'n') + "\n");
            std::string out;
            if (rc != ENOSPC) out += "the save answered " + std::to_string(rc) + ", not ENOSPC; ";
            if (ReadFile(target) != old) out += "the old file is not whole (" + std::to_string(fs::file_size(target)) + " bytes); ";
            std::vector<std::string> names;
            for (const auto& e : fs::directory_iterator(mount)) names.push_back(e.path().filename().string());
            for (const std::string& n : names)
                if (n != "settings.ini" && n != "filler" && n != "settings.ini.lock") out += "left: " + n + "; ";
            return out;
        });
        if (answer == "SKIP") GTEST_SKIP() << "no right to mount a tmpfs in a mount namespace of a child";
        EXPECT_EQ(answer, "");
    }
}
