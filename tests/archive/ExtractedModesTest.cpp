// The modes extracted files and folders get: an ordinary user's umask applies to the stored modes of
// files as of folders, as the system's own unpack tools do for such a user (bsdtar without -p, the
// oracle here, run as the same user with the same umask). Root keeps the stored modes of files (as
// bsdtar does for root) while folders follow its umask as they always did: computed there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

// Every file's and folder's mode under `root`, by path.
std::map<std::string, std::string> Modes(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04o", unsigned(st.st_mode & 07777));
        out[fs::relative(e.path(), root).string()] = buf;
    }
    return out;
}

std::string Text(const std::map<std::string, std::string>& modes) {
    std::string s;
    for (const auto& [path, mode] : modes) s += path + " " + mode + "\n";
    return s;
}

}  // namespace

TEST(ExtractedModes, AnOrdinaryUsersUmaskAppliesToFilesAsToFolders) {
    VEXLO_REQUIRE_TOOL("bsdtar");
    VEXLO_REQUIRE_TOOL("setpriv");
    VEXLO_REQUIRE_TOOL("zip");
    if (::geteuid() != 0) GTEST_SKIP() << "runs the extractions as another user (uid 65534): needs root";
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    const fs::path src = t / "src";
    fs::create_directories(src / "tree" / "sub");
    struct File {
        const char* path;
        mode_t mode;
    } const files[] = {
        {"tree/plain.txt", 0644}, {"tree/readonly.txt", 0444}, {"tree/tool.sh", 0755},
        {"tree/private.txt", 0600}, {"tree/sub/shared.txt", 0664}, {"tree/sub/all.bin", 0777},
    };
    for (const File& f : files) {
        WriteFile(src / f.path, std::string("content of ") + f.path + "\n");
        ASSERT_EQ(::chmod((src / f.path).c_str(), f.mode), 0);
    }
    ASSERT_EQ(::chmod((src / "tree" / "sub").c_str(), 0775), 0);
    ASSERT_EQ(RunProgram({"sh", "-c", "tar cf ../a.tar tree && zip -qr ../a.zip tree"}, src.string()).exitCode, 0);
    const std::string arc = ArcBinary().string();
    struct Row {
        const char* who;
        const char* umask;
    } const rows[] = {{"65534", "077"}, {"65534", "027"}, {"65534", "022"}, {"0", "077"}};
    for (const char* archive : {"a.tar", "a.zip"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(archive) + ", uid " + row.who + ", umask " + row.umask);
            const std::string tag = std::string(archive) + "-" + row.who + "-" + row.umask;
            const fs::path ours = t / ("ours-" + tag), theirs = t / ("theirs-" + tag);
            for (const fs::path& out : {ours, theirs}) {
                fs::create_directories(out);
                ASSERT_EQ(::chown(out.c_str(), uid_t(std::stoul(row.who)), gid_t(std::stoul(row.who))), 0);
            }
            auto as = [&](const std::string& command) {
                return RunProgram({"setpriv", "--reuid=" + std::string(row.who), "--regid=" + std::string(row.who),
                                   "--clear-groups", "sh", "-c", "umask " + std::string(row.umask) + " && " + command},
                                  t.path().string());
            };
            const RunResult run = as(arc + " extract " + (t / archive).string() + " " + ours.string());
            ASSERT_EQ(run.exitCode, 0) << run.err;
            std::map<std::string, std::string> expected;
            if (std::string(row.who) != "0") {
                const RunResult oracle = as("bsdtar -xf " + (t / archive).string() + " -C " + theirs.string());
                ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
                expected = Modes(theirs);
            } else {
                const mode_t mask = mode_t(std::stoul(row.umask, nullptr, 8));
                expected = Modes(src);
                for (auto& [path, mode] : expected) {
                    if (!fs::is_directory(src / path)) continue;
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "%04o", unsigned(std::stoul(mode, nullptr, 8) & ~mask));
                    mode = buf;
                }
            }
            EXPECT_EQ(Text(Modes(ours)), Text(expected));
        }
    }
}

// A file that stands at an entry's name and is replaced by the extraction gives the new file its
// mode, and (when root extracts) its owner and group: a private file stays private whatever mode the
// archive stored. A new file gets the stored mode less an ordinary user's umask; a link at the name
// is replaced as a name and gives nothing, and what it points to is left alone.
TEST(ExtractedModes, AReplacedFileKeepsItsModeAndOwner) {
    VEXLO_REQUIRE_TOOL("setpriv");
    VEXLO_REQUIRE_TOOL("zip");
    if (::geteuid() != 0) GTEST_SKIP() << "gives files to another user (uid 65534): needs root";
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    const fs::path src = t / "src";
    fs::create_directories(src);
    WriteFile(src / "plain.txt", "new content of plain.txt\n");
    ASSERT_EQ(::chmod((src / "plain.txt").c_str(), 0644), 0);
    ASSERT_EQ(RunProgram({"sh", "-c", "tar cf ../a.tar plain.txt && zip -q ../a.zip plain.txt"}, src.string()).exitCode, 0);
    const std::string arc = ArcBinary().string();
    enum class Old { None, File, Link };
    struct Row {
        const char* name;
        const char* who;      // the user who extracts
        const char* umask;
        Old old;              // what stands at plain.txt before
        mode_t oldMode;       // its mode (a file) or the mode of what it points to (a link)
        unsigned oldOwner;    // its owner and group
        const char* mode;     // the mode plain.txt comes out with
        unsigned owner;       // the owner and group it comes out with
    } const rows[] = {
        {"root replaces its own 0600 file", "0", "022", Old::File, 0600, 0, "0600", 0},
        {"root replaces 65534's 0600 file", "0", "022", Old::File, 0600, 65534, "0600", 65534},
        {"root replaces 65534's 0640 file", "0", "077", Old::File, 0640, 65534, "0640", 65534},
        {"root makes a new file", "0", "077", Old::None, 0, 0, "0644", 0},
        {"a user replaces a 0600 file", "65534", "022", Old::File, 0600, 65534, "0600", 65534},
        {"a user replaces a 0604 file", "65534", "077", Old::File, 0604, 65534, "0604", 65534},
        {"a user makes a new file, umask 027", "65534", "027", Old::None, 0, 0, "0640", 65534},
        {"a user makes a new file, umask 022", "65534", "022", Old::None, 0, 0, "0644", 65534},
        {"a link to a 0600 file stands there", "65534", "027", Old::Link, 0600, 65534, "0640", 65534},
    };
    for (const char* archive : {"a.tar", "a.zip"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(archive) + ": " + row.name);
            const fs::path out = t / ("out-" + std::string(archive) + "-" + std::to_string(&row - rows));
            fs::create_directories(out);
            const uid_t who = uid_t(std::stoul(row.who));
            ASSERT_EQ(::chown(out.c_str(), who, who), 0);
            const fs::path target = out / "plain.txt", outside = t / ("outside-" + out.filename().string());
            if (row.old != Old::None) {
                const fs::path file = row.old == Old::File ? target : outside;
                WriteFile(file, "the person's own text\n");
                ASSERT_EQ(::chown(file.c_str(), row.oldOwner, row.oldOwner), 0);
                ASSERT_EQ(::chmod(file.c_str(), row.oldMode), 0);
                if (row.old == Old::Link) {
                    ASSERT_EQ(::symlink(outside.c_str(), target.c_str()), 0);
                    ASSERT_EQ(::lchown(target.c_str(), row.oldOwner, row.oldOwner), 0);
                }
            }
            const RunResult run = RunProgram({"setpriv", "--reuid=" + std::string(row.who), "--regid=" + std::string(row.who),
                                              "--clear-groups", "sh", "-c",
                                              "umask " + std::string(row.umask) + " && " + arc + " extract " +
                                                  (t / archive).string() + " " + out.string()},
                                             t.path().string());
            ASSERT_EQ(run.exitCode, 0) << run.err;
            struct stat st {};
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            ASSERT_TRUE(S_ISREG(st.st_mode));
            char mode[16];
            std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
            EXPECT_EQ(std::string(mode), row.mode);
            EXPECT_EQ(st.st_uid, row.owner);
            EXPECT_EQ(st.st_gid, row.owner);
            EXPECT_EQ(ReadFile(target), "new content of plain.txt\n");
            if (row.old == Old::Link) {
                EXPECT_EQ(ReadFile(outside), "the person's own text\n");
                ASSERT_EQ(::stat(outside.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, row.oldMode);
            }
        }
    }
}

// Packed and unpacked by an ordinary user (uid 65534) under a usual and a strict umask, every kind
// the program writes gives each file and folder back the mode it recorded (less that user's
// umask, as any unpack for such a user does): a JAR as its ZIP bytes, LHA by the Unix extension
// of its headers, a one-file gzip by the mode of the compressed file, which takes its source's. CAB
// and BH hold no modes: their files come back with the umask's default, and the pack names each
// file whose own mode that loses. A mode-000 file only root can read: root packs it, the user
// unpacks (a gzip file of it is itself 000: nobody else reads it).
TEST(ExtractedModes, EveryKindGivesBackTheModesItRecorded) {
    VEXLO_REQUIRE_TOOL("setpriv");
    if (::geteuid() != 0) GTEST_SKIP() << "packs and unpacks as another user (uid 65534): needs root";
    const std::string arc = ArcBinary().string();
    struct Kind {
        const char* ext;
        bool keepsModes;
    } const kinds[] = {{"zip", true}, {"jar", true}, {"tar", true}, {"tgz", true}, {"tbz", true},
                       {"lzh", true}, {"cab", false}, {"bh", false}, {"gz", true}};
    for (const char* umask : {"022", "077"}) {
        const mode_t mask = mode_t(std::stoul(umask, nullptr, 8));
        TempDir t;
        ::chmod(t.path().c_str(), 0755);
        const fs::path src = t / "src";
        fs::create_directories(src / "d700");
        fs::create_directories(src / "d500");
        WriteFile(src / "f600.txt", "private\n");
        WriteFile(src / "f444.txt", "read only\n");
        WriteFile(src / "f000.txt", "nobody's\n");
        WriteFile(src / "d700" / "in.txt", "inside a private folder\n");
        WriteFile(src / "d500" / "in.txt", "inside a read-only folder\n");
        ASSERT_EQ(RunProgram({"chown", "-R", "65534:65534", t.path().string()}).exitCode, 0);
        ASSERT_EQ(::chmod((src / "f600.txt").c_str(), 0600), 0);
        ASSERT_EQ(::chmod((src / "f444.txt").c_str(), 0444), 0);
        ASSERT_EQ(::chmod((src / "f000.txt").c_str(), 0000), 0);
        ASSERT_EQ(::chmod((src / "d700" / "in.txt").c_str(), 0600), 0);
        ASSERT_EQ(::chmod((src / "d700").c_str(), 0700), 0);
        ASSERT_EQ(::chmod((src / "d500" / "in.txt").c_str(), 0600), 0);
        ASSERT_EQ(::chmod((src / "d500").c_str(), 0500), 0);
        auto as = [&](const std::string& who, const std::string& command) {
            return RunProgram({"setpriv", "--reuid=" + who, "--regid=" + who, "--clear-groups", "sh", "-c",
                               "umask " + std::string(umask) + " && " + command},
                              src.string());
        };
        auto modeOf = [](const fs::path& p) {
            struct stat st {};
            if (::lstat(p.c_str(), &st) != 0) return std::string("missing");
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04o", unsigned(st.st_mode & 07777));
            return std::string(buf);
        };
        auto octal = [](mode_t m) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04o", unsigned(m));
            return std::string(buf);
        };
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.ext) + ", umask " + umask);
            const std::string ext = k.ext;
            const fs::path packed = t / ("p-" + ext), out = t / ("x-" + ext);
            fs::create_directories(packed);
            fs::create_directories(out);
            ASSERT_EQ(RunProgram({"chown", "65534:65534", packed.string(), out.string()}).exitCode, 0);
            // name in the tree -> the mode it must come out with
            std::map<std::string, std::string> want;
            // CAB and BH keep the DOS read-only bit of a file the packing user could not write.
            auto expect = [&](const std::string& name, mode_t recorded, bool folder, bool readOnly = false) {
                const mode_t fresh = (folder ? 0777 : readOnly ? 0444 : 0666) & ~mask;
                want[name] = octal(k.keepsModes ? recorded & ~mask : fresh);
            };
            std::string packLog;
            if (ext == "gz") {
                // One gzip file per file: made with its source's mode, unpacked with its own.
                for (const char* f : {"f600.txt", "f444.txt"}) {
                    const fs::path gz = packed / (std::string(f) + ".gz");
                    const RunResult p = as("65534", arc + " add " + gz.string() + " " + f);
                    ASSERT_EQ(p.exitCode, 0) << p.err;
                    EXPECT_EQ(modeOf(gz), octal(f[1] == '6' ? 0600 : 0444)) << f;
                    const RunResult x = as("65534", arc + " extract " + gz.string() + " " + out.string());
                    ASSERT_EQ(x.exitCode, 0) << x.err;
                    expect(f, f[1] == '6' ? 0600 : 0444, false);
                }
                const fs::path gz = packed / "f000.txt.gz";
                const RunResult p = as("0", arc + " add " + gz.string() + " f000.txt");
                ASSERT_EQ(p.exitCode, 0) << p.err;
                EXPECT_EQ(modeOf(gz), "0000");
            } else {
                const fs::path a = packed / ("a." + ext), z = packed / ("z." + ext);
                const RunResult p = as("65534", arc + " add " + a.string() + " f600.txt f444.txt d700 d500");
                ASSERT_EQ(p.exitCode, 0) << p.err;
                packLog = p.err;
                const RunResult x = as("65534", arc + " extract " + a.string() + " " + out.string());
                ASSERT_EQ(x.exitCode, 0) << x.err;
                // The 000 file: packed by root, the archive given to the user.
                const RunResult pz = as("0", arc + " add " + z.string() + " f000.txt");
                ASSERT_EQ(pz.exitCode, 0) << pz.err;
                ASSERT_EQ(::chown(z.c_str(), 65534, 65534), 0);
                ASSERT_EQ(::chmod(z.c_str(), 0644), 0);
                const RunResult xz = as("65534", arc + " extract " + z.string() + " " + out.string());
                ASSERT_EQ(xz.exitCode, 0) << xz.err;
                expect("f600.txt", 0600, false);
                expect("f444.txt", 0444, false, true);
                expect("f000.txt", 0000, false);   // root's to write
                expect("d700", 0700, true);
                expect("d700/in.txt", 0600, false);
                // A read-only folder gets its mode once its files are in.
                expect("d500", 0500, true);
                expect("d500/in.txt", 0600, false);
                if (ext == "lzh" && HaveTool("lhasa")) {
                    // The peer takes the folders' modes from the same entries (and writes into the
                    // read-only one before it closes it).
                    const fs::path peer = t / "x-lhasa";
                    fs::create_directories(peer);
                    ASSERT_EQ(::chown(peer.c_str(), 65534, 65534), 0);
                    const RunResult l = as("65534", "cd " + peer.string() + " && lhasa xq " + a.string());
                    EXPECT_EQ(l.exitCode, 0) << l.out << l.err;
                    EXPECT_EQ(modeOf(peer / "d700"), "0700");
                    EXPECT_EQ(modeOf(peer / "d500"), "0500");
                    EXPECT_EQ(ReadFile(peer / "d500" / "in.txt"), "inside a read-only folder\n");
                }
            }
            std::map<std::string, std::string> got;
            for (const auto& [name, mode] : want) got[name] = modeOf(out / name);
            EXPECT_EQ(Text(got), Text(want));
            // A kind without modes names each file that comes back more open to others than it
            // was (under umask 022 the 0600 file and the 0700 folder; under 077 none); a kind with
            // them says nothing of it.
            if (ext == "gz") continue;
            for (const auto& [name, recorded] : std::map<std::string, mode_t>{{"f600.txt", 0600}, {"f444.txt", 0444}, {"d700", 0700}, {"d500", 0500}}) {
                const bool said = packLog.find((src / name).string() + ": this kind of archive keeps no access permissions") !=
                                  std::string::npos;
                const mode_t back = mode_t(std::stoul(want[name], nullptr, 8));
                EXPECT_EQ(said, !k.keepsModes && (back & ~recorded & 0077) != 0) << name << "\n" << packLog;
            }
        }
    }
}
