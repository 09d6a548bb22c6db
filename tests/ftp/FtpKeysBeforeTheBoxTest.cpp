// A key typed before the box or question it lands in was on the screen never answers or acts
// there, in the FTP panel too: the real window, connected to a local server and stopped while a
// command key and an answer are typed, then continued, answers, replaces, deletes, opens and runs
// nothing, on the server or on the local disk. (The other locations' cells: tests/shell/
// KeysBeforeTheBoxTest.cpp.)
#include "FtpTestServer.h"
#include "shell/KeysBeforeTheBox.h"
#include "shell/KeysUnderX.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ftp_keys_before_the_box_test {
namespace {

namespace fs = std::filesystem;

TEST(FtpKeysBeforeTheBoxProcess, NothingTypedBeforeAQuestionAnswersOrActs) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    VEXLO_REQUIRE_TOOL("setxkbmap");
    vexlo::test::TempDir data, logs;
    const fs::path srv = data / "srv", left = data / "left", right = data / "right", bin = logs / "bin";
    for (const fs::path& p : {srv, left, right, bin}) fs::create_directories(p);
    // The cursor's row on the server "a-run"; the local panel holds a file of its name (the download
    // asks whether to replace it).
    vexlo::test::WriteFile(srv / "a-run", "#!/bin/sh\necho ran >> '" + (logs / "ran.log").string() + "'\n");
    vexlo::test::WriteFile(srv / "b.txt", "b");
    vexlo::test::WriteFile(right / "a-run", "old");
    for (const char* name : {"xdg-open", "y", "a", "д", "в"}) {
        vexlo::test::WriteFile(bin / name, "#!/bin/sh\necho " + std::string(name) + " >> '" + (logs / "ran.log").string() + "'\n");
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Pyftpdlib, srv);
    if (!server.ok()) GTEST_SKIP() << server.error().toStdString();
    server.Seal();
    const auto before = vexlo::test::TreeState(data.path());
    const std::vector<vexlo::test::KeyCell> cells = vexlo::test::KeyCells({"Return", "Cyrillic_de", "Cyrillic_ve"}, 2);
    // F2, F3 and F4 (and their Shift, Ctrl, Alt forms) fetch the file into a local folder before they
    // open or show it, and F2 leaves the panel there (the Esc typed after them may also stop a fetch,
    // which takes the panel off the server, a fault of its own): their cells come last, after the
    // panel's place is noted.
    std::vector<vexlo::test::KeyCell> first, last;
    for (const vexlo::test::KeyCell& c : cells)
        (c.key.ends_with("F2") || c.key.ends_with("F3") || c.key.ends_with("F4") ? last : first).push_back(c);
    const std::string script =
        std::string("P() { '") + VEXLO_WINDOW_PING + "' \"$w\" 0 >/dev/null 2>&1; }\n" +
        "xdotool key alt+F1; sleep 0.5; xdotool key Home Down Return\n"
        "d=$(timeout 30 xdotool search --sync --onlyvisible --name '^Vexlo FTP: подключение.$' | head -n 1)\n"
        "xdotool windowfocus --sync \"$d\"; xdotool type --delay 10 'ftp://user:secret@127.0.0.1:" +
        std::to_string(server.port()) + "/'; xdotool key Return\n"
        "n=0; while [ $n -lt 300 ] && ! grep -q 'a-run' \"$DUMP/left.tsv\"; do sleep 0.1; n=$((n+1)); done; P\n"
        "xdotool windowfocus --sync \"$w\"; xdotool key --delay 50 Home Down; P\n" +
        vexlo::test::StoppedKeyCells(first, "xdotool key --delay 20 Home Down") + "head -n 1 \"$DUMP/left.tsv\" > '" +
        (logs / "where.txt").string() + "'\n" + vexlo::test::StoppedKeyCells(last, "xdotool key --delay 20 Home Down") +
        "cp \"$DUMP/cells.txt\" '" + (logs / "cells.txt").string() + "'\n";
    const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(
        x, left, right, script,
        {"PATH=" + bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
        "[Param]\nOneRun=0\n", 1200);
    EXPECT_TRUE(run.Ended()) << run.out;
    const std::string done = vexlo::test::ReadFile(logs / "cells.txt");
    EXPECT_EQ(size_t(std::count(done.begin(), done.end(), '\n')), cells.size()) << run.out;
    // The panel was on the server all along (until the F2, F3 and F4 cells).
    EXPECT_NE(vexlo::test::ReadFile(logs / "where.txt").find("ftp://"), std::string::npos)
        << vexlo::test::ReadFile(logs / "where.txt") << done;
    EXPECT_EQ(vexlo::test::ReadFile(logs / "ran.log"), "") << run.questions;
    EXPECT_EQ(vexlo::test::AnsweredQuestions(run.questions), "") << run.questions;
    EXPECT_EQ(vexlo::test::TreeState(data.path()), before) << run.questions;
}

}  // namespace
}  // namespace ftp_keys_before_the_box_test
