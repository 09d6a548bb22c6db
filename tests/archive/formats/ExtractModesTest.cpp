// Permission bits through the archive kinds that store them: an extracted folder or file is never
// more open than its stored mode allows (less the umask), a stored 000 stays 000, and a folder
// whose mode shuts out its owner still gets its entries. Checked against bsdtar extracting the same
// archive as the same user (root, and uid 65534 through setpriv when the tests run as root). The
// tar writer stores the bits it sees, 000 too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace extract_modes_test {
namespace {

using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

// Entries (name, mode, is a folder) with the modes that were widened: folders 0700/0555/000/0750,
// files 000/0600/0640 inside them.
const char* const kMakeArchives = R"PY(
import sys, tarfile, zipfile, io, time
kind, out = sys.argv[1], sys.argv[2]
entries = [("d700/", 0o700), ("d700/f600", 0o600), ("d555/", 0o555), ("d555/f640", 0o640),
           ("d000/", 0o000), ("d000/f644", 0o644), ("d750/", 0o750), ("d750/sub/", 0o700),
           ("d750/sub/f000", 0o000), ("f000", 0o000), ("f600", 0o600)]
if kind == "tar":
    with tarfile.open(out, "w", format=tarfile.GNU_FORMAT) as t:
        for name, mode in entries:
            i = tarfile.TarInfo(name.rstrip("/"))
            i.mode = mode; i.mtime = 1700000000
            if name.endswith("/"):
                i.type = tarfile.DIRTYPE; t.addfile(i)
            else:
                data = name.encode(); i.size = len(data); t.addfile(i, io.BytesIO(data))
else:
    with zipfile.ZipFile(out, "w") as z:
        for name, mode in entries:
            i = zipfile.ZipInfo(name, (2023, 11, 14, 22, 13, 20))
            i.create_system = 3
            if name.endswith("/"):
                i.external_attr = ((0o040000 | mode) << 16) | 0x10; z.writestr(i, b"")
            else:
                i.external_attr = (0o100000 | mode) << 16; z.writestr(i, name.encode())
)PY";

// Every path below dir (relative) with its permission bits, folders ending in "/"; folders are
// opened up (as root) while walked.
std::map<std::string, std::string> Modes(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) != 0) continue;
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04o", unsigned(st.st_mode & 07777));
        out[e.path().lexically_relative(dir).string() + (S_ISDIR(st.st_mode) ? "/" : "")] = buf;
    }
    return out;
}

// Opens every folder below dir to its owner again, so that the scratch folder can be compared
// and removed.
void OpenUp(const fs::path& dir) {
    Shell("find '" + dir.string() + "' -type d -exec chmod u+rwx {} +");
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

class ExtractModes : public ::testing::TestWithParam<std::string> {};

// As `user` ("" the test's own, else setpriv to uid 65534), with umask 022: vexlo-arc extract and
// bsdtar -xf of the same archive give the same bits.
void CompareWithBsdtar(const std::string& kind, bool asNobody) {
    TempDir t;
    fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path arc = t / ("modes." + kind);
    const RunResult made = RunProgram({"python3", "-c", kMakeArchives, kind, arc.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const fs::path ours = t / "ours", peer = t / "peer";
    fs::create_directories(ours);
    fs::create_directories(peer);
    std::string as;
    if (asNobody) {
        ASSERT_EQ(Shell("chown 65534:65534 " + Quote(ours.string()) + " " + Quote(peer.string())).exitCode, 0);
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const RunResult x = Shell("umask 022; " + as + Quote(ArcBinary().string()) + " extract " + Quote(arc.string()) + " " +
                              Quote(ours.string()));
    const RunResult b = Shell("umask 022; cd " + Quote(peer.string()) + " && " + as + "bsdtar -xf " + Quote(arc.string()));
    // Walked before the folders are opened up again (root enters a 000 folder).
    const auto ourModes = Modes(ours);
    const auto peerModes = Modes(peer);
    OpenUp(ours);
    OpenUp(peer);
    EXPECT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(b.exitCode, 0) << b.err;
    ASSERT_TRUE(ourModes.count("d700/") && ourModes.count("f000"));
    EXPECT_EQ(ourModes.at("d700/"), "0700");
    EXPECT_EQ(ourModes.at("f000"), "0000");
    // The contents of the folders closed to their owner came out too.
    EXPECT_EQ(ReadFile(ours / "d000" / "f644"), "d000/f644");
    EXPECT_EQ(ReadFile(ours / "d555" / "f640"), "d555/f640");
    EXPECT_EQ(ourModes, peerModes);
}

TEST_P(ExtractModes, StoredBitsAsBsdtarGivesThemAsThisUser) {
    VEXLO_REQUIRE_TOOL("python3");
    VEXLO_REQUIRE_TOOL("bsdtar");
    CompareWithBsdtar(GetParam(), false);
}

TEST_P(ExtractModes, StoredBitsAsBsdtarGivesThemAsAnOrdinaryUser) {
    VEXLO_REQUIRE_TOOL("python3");
    VEXLO_REQUIRE_TOOL("bsdtar");
    if (::geteuid() != 0) GTEST_SKIP() << "the ordinary user's run needs root to switch to uid 65534";
    VEXLO_REQUIRE_TOOL("setpriv");
    CompareWithBsdtar(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExtractModes, ::testing::Values("tar", "zip"));

// A ZIP entry from a host that stores no Unix mode (high half 0) keeps the default bits: nothing
// was recorded, unlike a Unix host's 000.
TEST(ExtractModesZip, NoUnixModeRecordedKeepsTheDefault) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    const fs::path arc = t / "dos.zip";
    const RunResult made = RunProgram({"python3", "-c", R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in ("d/", "d/f", "g"):
        i = zipfile.ZipInfo(name); i.create_system = 3
        i.external_attr = 0x10 if name.endswith("/") else 0x20   # DOS bits only: no Unix mode
        z.writestr(i, b"" if name.endswith("/") else b"x")
)PY", arc.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const RunResult x = Shell("umask 022; " + Quote(ArcBinary().string()) + " extract " + Quote(arc.string()) + " " +
                              Quote((t / "out").string()));
    ASSERT_EQ(x.exitCode, 0) << x.err;
    const auto modes = Modes(t / "out");
    EXPECT_EQ(modes.at("d/"), "0755");
    EXPECT_EQ(modes.at("d/f"), "0644");
    EXPECT_EQ(modes.at("g"), "0644");
}

// The tar writer stores what it sees: a 000 file as 000 (not 0644), a 0700 folder as 0700.
TEST(TarWriterModes, StoresTheBitsItSees) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    const fs::path src = t / "src";
    fs::create_directories(src / "private");   // empty: a folder entry of its own
    WriteFile(src / "none", "y");
    ::chmod((src / "none").c_str(), 0);
    ::chmod((src / "private").c_str(), 0700);
    const fs::path arc = t / "out.tar";
    const RunResult add = RunProgram({ArcBinary().string(), "add", arc.string(), "src"}, t.path().string());
    ::chmod((src / "none").c_str(), 0644);
    if (::geteuid() != 0) GTEST_SKIP() << "only root reads a 000 file to pack it";
    ASSERT_EQ(add.exitCode, 0) << add.err;
    const RunResult list = RunProgram({"python3", "-c", R"PY(
import sys, tarfile
for m in tarfile.open(sys.argv[1]): print("%s %04o" % (m.name, m.mode))
)PY", arc.string()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find("src/none 0000\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("src/private 0700\n"), std::string::npos) << list.out;
}

}  // namespace

}  // namespace
}  // namespace extract_modes_test
