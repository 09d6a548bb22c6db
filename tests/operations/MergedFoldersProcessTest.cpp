// A folder copied or moved into a folder of the same name that already stands: the folder that
// stood keeps its own mode, owner and times (a merge is no reason to open a private folder to
// every user or to hand it to the source's owner), and only the folders the operation made take
// the source's. Every door that merges: F5 and F6 in the window (under an X server of the test's
// own), F6 onto another file system (a tmpfs mounted in a private mount namespace), "vexlo copy"
// and "vexlo move" (onto the same and onto the other file system); as root and as uid 65534.
#include "support/TestSupport.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace merged_folders_process_test {
namespace {

namespace fs = std::filesystem;

namespace {

struct Door {
    const char* name;
    const char* run;     // the shell function that runs it (see the script)
    const char* arg;     // its key or command
    bool otherFs;        // the target folder lies on the tmpfs
};

const Door kDoors[] = {
    {"F5", "window", "F5", false},
    {"F6, one file system", "window", "F6", false},
    {"F6 onto tmpfs", "window", "F6", true},
    {"vexlo copy", "command", "copy", false},
    {"vexlo move", "command", "move", false},
    {"vexlo move onto tmpfs", "command", "move", true},
};

// The script: a tmpfs on $T, then one row per door and user. Each row makes L/shared (mode 0777 as
// root, 0755 as the user; uid 65534; dated 2001) holding new.txt, keep/ (0777, 2001) and sub/
// (0750, 2002, a folder the merge makes), and R/shared (0700, the row's owner, dated 2010) holding
// private.txt (0600) and keep/ (0700, 2011); runs the door; and prints
// "row|door|user|shared MODE UID MTIME|keep MODE UID MTIME|sub MODE UID MTIME|new.txt".
std::string Script(const std::string& vexlo, const std::string& display) {
    std::string s =
        "set -u\n"
        "mount -t tmpfs -o size=16m,mode=0755 vexlo-test \"$T\" 2>/dev/null || exit 77\n"
        "st() { stat -c '%a %u %Y' \"$1\" 2>/dev/null || echo none; }\n"
        "fixture() {  # $1 where L goes, $2 where R goes, $3 R's owner, $4 the source's mode\n"
        "  rm -rf \"$D/L\" \"$D/R\" \"$T/R\"; mkdir -p \"$1/L/shared/keep\" \"$1/L/shared/sub\" \"$2/R/shared/keep\"\n"
        "  echo new > \"$1/L/shared/new.txt\"; echo sub > \"$1/L/shared/sub/in.txt\"; echo k > \"$1/L/shared/keep/k.txt\"\n"
        "  echo private > \"$2/R/shared/private.txt\"; chmod 600 \"$2/R/shared/private.txt\"\n"
        "  chown -R 65534:65534 \"$1/L\"; chown -R \"$3:$3\" \"$2/R\"\n"
        "  chmod \"$4\" \"$1/L/shared\" \"$1/L/shared/keep\"; chmod 750 \"$1/L/shared/sub\"\n"
        "  chmod 700 \"$2/R/shared\" \"$2/R/shared/keep\"; chmod 755 \"$1/L\" \"$2/R\"\n"
        "  touch -d @1000000000 \"$1/L/shared/keep\" \"$1/L/shared\"; touch -d @1030000000 \"$1/L/shared/sub\"\n"
        "  touch -d @1300000000 \"$2/R/shared/keep\"; touch -d @1270000000 \"$2/R/shared\"\n"
        "}\n"
        // The program itself is the background job (setpriv and env replace themselves with it).
        "as() { if [ \"$U\" = 0 ]; then echo env; else echo setpriv --reuid=$U --regid=$U --clear-groups env; fi; }\n"
        "home() { rm -rf \"$H\"; mkdir -p \"$H/home\" \"$H/tmp\" \"$H/dump\"; chown -R \"$U:$U\" \"$H\"; chmod 755 \"$H\"; }\n"
        "window() {  # $1 L's folder, $2 R's folder, $3 the key\n"
        "  home\n"
        "  $(as) DISPLAY='" + display + "' QT_QPA_PLATFORM=xcb VEXLO_HOME=\"$H/home\" TMPDIR=\"$H/tmp\" VEXLO_SAFE=1 "
        "VEXLO_NO_TUTORIAL=1 VEXLO_DUMP_PANELS=\"$H/dump\" VEXLO_ANSWERS=1,1,1,1 '" + vexlo + "' \"$1/L\" \"$2/R\" >/dev/null 2>&1 & pid=$!\n"
        "  w=$(timeout 60 xdotool search --sync --onlyvisible --name '^Vexlo Professional$' | head -n 1)\n"
        "  n=0; while [ $n -lt 600 ] && ! [ -s \"$H/dump/left.tsv\" -a -s \"$H/dump/right.tsv\" ]; do sleep 0.1; n=$((n+1)); done\n"
        "  xdotool windowfocus --sync \"$w\"; b=$(stat -c %i \"$H/dump/right.tsv\")\n"
        "  xdotool key Home Down \"$3\"\n"
        // The operation's end reads the panels again.
        "  n=0; while [ $n -lt 600 ] && [ \"$(stat -c %i \"$H/dump/right.tsv\")\" = \"$b\" ]; do sleep 0.1; n=$((n+1)); done\n"
        "  sleep 0.5; kill -TERM $pid\n"
        "  n=0; while kill -0 $pid 2>/dev/null && [ $n -lt 100 ]; do sleep 0.1; n=$((n+1)); done; kill -KILL $pid 2>/dev/null; wait $pid\n"
        "}\n"
        "command() {  # $1 L's folder, $2 R's folder, $3 copy or move\n"
        "  home\n"
        "  $(as) QT_QPA_PLATFORM=offscreen VEXLO_HOME=\"$H/home\" TMPDIR=\"$H/tmp\" VEXLO_SAFE=1 VEXLO_ANSWERS=1,1,1,1 '" +
        vexlo + "' \"$3\" \"$1/L/shared\" \"$2/R/shared\" >/dev/null 2>&1\n"
        "}\n";
    for (const char* user : {"0", "65534"}) {
        for (const Door& d : kDoors) {
            const std::string r = d.otherFs ? "\"$T\"" : "\"$D\"";
            s += std::string("U=") + user + "\n"
                 "fixture \"$D\" " + r + " $U " + (std::string(user) == "0" ? "777" : "755") + "\n" +
                 d.run + " \"$D\" " + r + " " + d.arg + "\n"
                 "R=" + r + "/R\n"
                 "echo \"row|" + d.name + "|$U|$(st \"$R/shared\")|$(st \"$R/shared/keep\")|$(st \"$R/shared/sub\")|"
                 "$(cat \"$R/shared/new.txt\" 2>/dev/null)\"\n";
        }
    }
    return s;
}

}  // namespace

TEST(MergedFoldersProcess, AFolderThatStoodKeepsItsModeOwnerAndTimesAndOnlyMadeFoldersTakeTheSources) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a private tmpfs, and rows as another user";
    VEXLO_REQUIRE_TOOL("unshare");
    VEXLO_REQUIRE_TOOL("setpriv");
    VEXLO_REQUIRE_TOOL("Xvfb");
    VEXLO_REQUIRE_TOOL("xdotool");
    vexlo::test::XServer x;
    ASSERT_TRUE(x.Running()) << x.Error();
    vexlo::test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directories(dir / "d");
    fs::create_directories(dir / "t");
    fs::create_directories(dir / "h");
    const std::string script = Script(vexlo::test::VexloBinary().string(), x.Display());
    const vexlo::test::RunResult r = vexlo::test::RunProgram(
        {"timeout", "600", "unshare", "-m", "--propagation", "private", "sh", "-c", script},
        dir.path().string(),
        {"D=" + (dir / "d").string(), "T=" + (dir / "t").string(), "H=" + (dir / "h").string(), x.Env()});
    if (r.exitCode == 77) GTEST_SKIP() << "no private tmpfs here: " << r.err;
    std::printf("[ table ] door | uid | R/shared (stood) mode uid mtime | R/shared/keep (stood) | R/shared/sub (made) | new.txt\n");
    int rows = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("row|", 0) != 0) continue;
        ++rows;
        std::printf("[ table ] %s\n", line.c_str() + 4);
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '|');) f.push_back(part);
        ASSERT_EQ(f.size(), 7u) << line;
        SCOPED_TRACE(f[1] + " as uid " + f[2]);
        const std::string owner = f[2];
        // The folders that stood: their own mode and owner; their time is never the source's (a
        // folder that gains entries takes the file system's time of that change).
        for (const std::string& stood : {f[3], f[4]}) {
            std::istringstream s(stood);
            std::string mode, uid, mtime;
            s >> mode >> uid >> mtime;
            EXPECT_EQ(mode, "700") << line;
            EXPECT_EQ(uid, owner) << line;
            EXPECT_NE(mtime, "1000000000") << line;
        }
        // The folder the merge made: the source's mode and time, and for root its owner.
        EXPECT_EQ(f[5], "750 65534 1030000000") << line;
        EXPECT_EQ(f[6], "new") << line;
    }
    EXPECT_EQ(rows, 2 * int(std::size(kDoors))) << r.out << r.err;
}

}  // namespace
}  // namespace merged_folders_process_test
