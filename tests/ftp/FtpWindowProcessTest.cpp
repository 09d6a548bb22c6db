// The real program's window while an FTP server keeps it waiting (a listing that never ends, a
// passive port whose connections are never taken, a listing of a million lines): the window
// answers all along (measured as a window manager does, with _NET_WM_PING), the wait has a box
// whose Cancel (Esc) stops it, a data connection gives up in a while with a message, and the
// program ends when its window is closed. The program connects through the drive box (Alt+F1,
// "FTP") and the connection dialog, typed at by xdotool under an X server of the test's own.
#include "FtpTestServer.h"
#include "shell/KeysUnderX.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace ftp_window_process_test {
namespace {

namespace fs = std::filesystem;

namespace {

long Number(const std::string& out, const std::string& label) {
    std::smatch m;
    const std::regex line(label + "=([0-9]+)");
    return std::regex_search(out, m, line) ? std::stol(m[1]) : -1;
}

// Keys that connect the left panel to `address` through the drive box and its dialog.
std::string Connect(const std::string& address) {
    return "xdotool key alt+F1; sleep 0.5; xdotool key Home Down Return\n"
           "d=$(timeout 30 xdotool search --sync --onlyvisible --name '^Vexlo FTP: подключение.$' | head -n 1)\n"
           "xdotool windowfocus --sync \"$d\"; xdotool type --delay 10 '" + address + "'; xdotool key Return\n";
}

// Waits (at most `seconds`) until the wait box is shown ("box=1") or gone ("box=0").
std::string BoxIs(bool shown, int seconds) {
    const std::string test = shown ? "[ -n \"$b\" ]" : "[ -z \"$b\" ]";
    return "n=0; while [ $n -lt " + std::to_string(seconds * 10) +
           " ]; do b=$(xdotool search --onlyvisible --name '^Vexlo FTP$' 2>/dev/null | head -n 1); " + test +
           " && break; sleep 0.1; n=$((n+1)); done; echo \"box" + (shown ? "Shown" : "Gone") + "_ds=$n\"\n";
}

class FtpWindowProcess : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data / "left");
        fs::create_directories(data / "right");
    }
    std::string Address(const vexlo::test::FtpTestServer& server, const std::string& folder) const {
        return "ftp://127.0.0.1:" + std::to_string(server.port()) + folder;
    }
    vexlo::test::TempDir data;
    const std::string ping = VEXLO_WINDOW_PING;
};

// A listing that never ends: the window answers while it streams, the box's Esc stops it, and
// closing the window afterwards ends the program by itself.
TEST_F(FtpWindowProcess, AListingWithoutEndHoldsNothingAndEscStopsIt) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Hostile, data / "srv");
    if (!server.ok()) GTEST_SKIP() << server.error().toStdString();
    const std::string keys = Connect(Address(server, "/endless")) + BoxIs(true, 20) +
                             "echo \"reading $('" + ping + "' \"$w\" 3)\"\n"
                             "xdotool windowfocus --sync \"$b\"; xdotool key Escape\n" + BoxIs(false, 20) +
                             // The panel goes back (one more read, of the server's root) before the close.
                             "sleep 2\n" + BoxIs(false, 20) +
                             "echo \"after $('" + ping + "' \"$w\" 0.5)\"\n"
                             // Closed as a window manager closes it; asked again every 2 s, at most five
                             // times (under load a close now and then goes unanswered; the count is shown).
                             "c=0; while kill -0 $pid 2>/dev/null && [ $c -lt 5 ]; do '" + ping + "' \"$w\" close; c=$((c+1)); "
                             "n=0; while kill -0 $pid 2>/dev/null && [ $n -lt 20 ]; do sleep 0.1; n=$((n+1)); done; done\n"
                             "echo \"closes=$c\"; kill -0 $pid 2>/dev/null && echo still_running || echo ended_by_itself\n";
    const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, data / "left", data / "right", keys);
    const long reading = vexlo::test::LongestWait(run.out, "reading"), after = vexlo::test::LongestWait(run.out, "after");
    std::printf("[ measured ] endless listing: box after %ld ds, window waited at most %ld ms while reading, "
                "box gone %ld ds after Esc, the program ended after %ld close request(s)\n", Number(run.out, "boxShown_ds"), reading, Number(run.out, "boxGone_ds"), Number(run.out, "closes"));
    EXPECT_GE(Number(run.out, "boxShown_ds"), 0) << run.out;
    EXPECT_LT(Number(run.out, "boxShown_ds"), 200) << run.out;
    EXPECT_GE(reading, 0) << run.out;
    EXPECT_LT(reading, 2000) << run.out;
    EXPECT_LT(Number(run.out, "boxGone_ds"), 200) << "Esc stopped the listing\n" << run.out;
    EXPECT_GE(after, 0) << run.out;
    EXPECT_LT(after, 2000) << run.out;
    EXPECT_NE(run.out.find("ended_by_itself"), std::string::npos) << run.out << run.questions;
}

// The window closed as a window manager closes it while the wait box is up (a listing that never
// ends): the program ends whole, never left running without a window.
TEST_F(FtpWindowProcess, ClosingTheWindowWhileTheWaitBoxIsUpEndsTheProgram) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Hostile, data / "srv");
    if (!server.ok()) GTEST_SKIP() << server.error().toStdString();
    const std::string keys = Connect(Address(server, "/endless")) + BoxIs(true, 20) +
                             // Asked again every 2 s, at most five times, while the process runs.
                             "c=0; while kill -0 $pid 2>/dev/null && [ $c -lt 5 ]; do '" + ping + "' \"$w\" close; c=$((c+1)); "
                             "n=0; while kill -0 $pid 2>/dev/null && [ $n -lt 20 ]; do sleep 0.1; n=$((n+1)); done; done\n"
                             "echo \"closes=$c\"; kill -0 $pid 2>/dev/null && echo still_running || echo ended_by_itself\n";
    const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, data / "left", data / "right", keys);
    std::printf("[ measured ] closed during the wait box: the program ended after %ld close request(s)\n", Number(run.out, "closes"));
    EXPECT_GE(Number(run.out, "boxShown_ds"), 0) << run.out;
    EXPECT_LT(Number(run.out, "boxShown_ds"), 200) << run.out;
    EXPECT_NE(run.out.find("ended_by_itself"), std::string::npos) << run.out << run.questions;
}

// A passive port whose connections are never taken: the window answers, and the read gives up by
// itself in a while with a message (no Esc).
TEST_F(FtpWindowProcess, ADeadDataPortGivesUpInAWhileWithAMessage) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Hostile, data / "srv");
    if (!server.ok()) GTEST_SKIP() << server.error().toStdString();
    const std::string keys = Connect(Address(server, "/deadport")) + BoxIs(true, 20) +
                             "t0=$(date +%s)\n"
                             "echo \"reading $('" + ping + "' \"$w\" 3)\"\n" + BoxIs(false, 90) +
                             "echo \"gave_up_s=$(( $(date +%s) - t0 + 3))\"\n"
                             "echo \"after $('" + ping + "' \"$w\" 0.5)\"\n";
    const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, data / "left", data / "right", keys);
    const long reading = vexlo::test::LongestWait(run.out, "reading");
    const long gaveUp = Number(run.out, "gave_up_s");
    std::printf("[ measured ] dead data port: window waited at most %ld ms, the read gave up after about %ld s\n",
                reading, gaveUp);
    EXPECT_GE(reading, 0) << run.out;
    EXPECT_LT(reading, 2000) << run.out;
    EXPECT_GE(gaveUp, 0) << run.out;
    EXPECT_LT(Number(run.out, "boxGone_ds"), 900) << run.out;
    EXPECT_NE(run.questions.find("Каталог недоступен. Сервер не открыл соединение для данных вовремя."), std::string::npos)
        << run.questions << run.out;
}

// A listing of a million lines: read and taken apart off the window's thread and cut at its bound
// with a word; the window answers all along.
TEST_F(FtpWindowProcess, AMillionLineListingDoesNotHoldTheWindow) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Hostile, data / "srv");
    if (!server.ok()) GTEST_SKIP() << server.error().toStdString();
    const std::string keys = Connect(Address(server, "/million")) +
                             "echo \"reading $('" + ping + "' \"$w\" 8)\"\n"
                             "n=0; while [ $n -lt 600 ] && ! grep -q 'слишком длинный' \"$SHOWN\"; do sleep 0.1; n=$((n+1)); done\n"
                             "echo \"after $('" + ping + "' \"$w\" 0.5)\"\n";
    const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, data / "left", data / "right", keys);
    const long reading = vexlo::test::LongestWait(run.out, "reading");
    std::printf("[ measured ] million-line listing: window waited at most %ld ms\n", reading);
    EXPECT_GE(reading, 0) << run.out;
    EXPECT_LT(reading, 2000) << run.out;
    EXPECT_NE(run.questions.find("слишком длинный"), std::string::npos) << run.questions;
    EXPECT_NE(run.leftDump.find("m0000000.txt"), std::string::npos) << run.leftDump.substr(0, 300);
}

// A listing that holds one very long name (1 MiB and 20 MiB) between two ordinary ones: the name
// is left out with a word where the listing is read, the other rows are shown, and the window
// answers all along (each row of a panel is matched against every highlighting rule when it is
// painted: a name that long once held the window for minutes).
TEST_F(FtpWindowProcess, AVeryLongNameInAListingIsLeftOutAndHoldsNothing) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    std::vector<std::string> table;
    for (const long length : {20L << 20, 1L << 20}) {
        SCOPED_TRACE(length);
        vexlo::test::TempDir dir;
        fs::create_directories(dir / "left");
        fs::create_directories(dir / "right");
        vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Hostile, dir / "srv");
        if (!server.ok()) GTEST_SKIP() << server.error().toStdString();
        const std::string keys = Connect(Address(server, "/long" + std::to_string(length))) +
                                 // From the dialog's Enter until the word is shown (the listing read), then
                                 // the word closed by Esc and the rows painted.
                                 "( n=0; while [ $n -lt 600 ] && ! grep -q 'Имена длиннее' \"$SHOWN\"; do sleep 0.1; n=$((n+1)); done;"
                                 " echo read > \"$QLOG.read\" ) &\n"
                                 "echo \"reading $('" + ping + "' \"$w\" 60 \"$QLOG.read\")\"\n"
                                 "xdotool key Escape\n"
                                 "echo \"shown $('" + ping + "' \"$w\" 2)\"\n"
                                 "n=0; while [ $n -lt 300 ] && ! grep -q 'z.txt' \"$DUMP/left.tsv\"; do sleep 0.1; n=$((n+1)); done\n";
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, dir / "left", dir / "right", keys);
        const long reading = vexlo::test::LongestWait(run.out, "reading"), shown = vexlo::test::LongestWait(run.out, "shown");
        const bool said = run.questions.find("Имена длиннее 4096 байт не показаны (их 1, самое длинное " + std::to_string(length) +
                                             " байт)") != std::string::npos;
        const bool rows = run.leftDump.find("plain.txt") != std::string::npos && run.leftDump.find("z.txt") != std::string::npos;
        table.push_back(std::to_string(length) + " bytes | window waited at most " + std::to_string(std::max(reading, shown)) +
                        " ms | " + (said ? "said" : "NOT SAID") + " | " + (rows ? "other rows shown" : "ROWS MISSING"));
        EXPECT_GE(reading, 0) << run.out;
        EXPECT_LT(reading, 500) << run.out;
        EXPECT_GE(shown, 0) << run.out;
        EXPECT_LT(shown, 500) << run.out;
        EXPECT_TRUE(said) << run.questions;
        EXPECT_TRUE(rows) << run.leftDump.substr(0, 300);
        EXPECT_EQ(run.leftDump.find("nnnnnnnnnnnnnnnn"), std::string::npos);
        EXPECT_TRUE(run.Ended()) << run.out;
    }
    std::printf("[ table ] listed name | window | word | rows\n");
    for (const std::string& row : table) std::printf("[ table ] %s\n", row.c_str());
}

}  // namespace

namespace {

// F5 of marked local files onto the server by the real program, with a file swapped for a link
// to a file outside at the very open of the upload (VEXLO_SWAP_AT_OPEN) and a read error in the
// middle of another (VEXLO_FAIL_READ), both made by the tests' fault library preloaded into it:
// no byte of a link's target reaches the server, links are sent as nothing with a word, and the
// cut upload leaves the remote file it was to replace whole, with nothing cut on the server.
TEST_F(FtpWindowProcess, AnUploadReadsNoLinkAndPutsNothingCutInPlace) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    const fs::path srv = data / "srv", right = data / "right";
    fs::create_directories(srv);
    fs::create_directories(right / "sub");
    vexlo::test::WriteFile(srv / "old.bin", "the old remote file\n");
    vexlo::test::WriteFile(data / "secret.txt", "SECRET BYTES\n");
    vexlo::test::WriteFile(right / "plain.txt", "plain\n");
    vexlo::test::WriteFile(right / "old.bin", std::string(4 << 20, 'n'));
    vexlo::test::WriteFile(right / "sub" / "in.txt", "inside\n");
    fs::create_symlink(data / "secret.txt", right / "link.txt");
    fs::create_symlink(data / "secret.txt", right / "sub" / "inlink");
    fs::create_symlink(data / "secret.txt", data / "swap");
    vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Pyftpdlib, srv);
    if (!server.ok()) GTEST_SKIP() << server.error().toStdString();
    server.Seal();
    const std::string keys =
        Connect("ftp://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/") +
        "sleep 1; '" + ping + "' \"$w\" 0.5 >/dev/null\n"
        "xdotool key Tab Home Insert Insert Insert Insert Insert Insert; '" + ping + "' \"$w\" 0.5 >/dev/null\n"
        "xdotool key F5\n"
        "n=0; while [ $n -lt 600 ] && ! grep -q 'Не всё удалось' \"$QLOG\"; do sleep 0.1; n=$((n+1)); done\n"
        "'" + ping + "' \"$w\" 0.5 >/dev/null\n";
    const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(
        x, data / "left", right, keys,
        {"LD_PRELOAD=" + std::string(VEXLO_IO_FAULTS_LIBRARY),
         "VEXLO_SWAP_AT_OPEN=" + (right / "plain.txt").string() + ":" + (data / "swap").string(),
         "VEXLO_FAIL_READ=" + (right / "old.bin").string() + ":2097152:3145728", "VEXLO_ANSWERS=1,1,1"});
    ASSERT_TRUE(fs::is_symlink(right / "plain.txt")) << "the swap was made at the upload's open\n" << run.out << run.questions;
    EXPECT_TRUE(fs::exists(srv / "sub" / "in.txt")) << run.out << run.questions;
    for (const char* gone : {"plain.txt", "link.txt", "sub/inlink"}) EXPECT_FALSE(fs::exists(srv / gone)) << gone;
    EXPECT_TRUE(vexlo::test::ReadFile(srv / "old.bin") == "the old remote file\n");
    for (const auto& e : fs::recursive_directory_iterator(srv)) {
        EXPECT_EQ(e.path().filename().string().find(".vexlo-up-"), std::string::npos) << e.path();
        if (e.is_regular_file()) EXPECT_EQ(vexlo::test::ReadFile(e.path()).find("SECRET"), std::string::npos) << e.path();
    }
    // The swap is made at the first open of the name: the upload's, or one of the window's before it
    // (then the upload meets a link where a file was listed). Either way it is named, never read.
    EXPECT_TRUE(run.questions.find((right / "plain.txt").string() + " (файл был заменён во время операции)") != std::string::npos ||
                run.questions.find((right / "plain.txt").string() + ": это ссылка, она не передана") != std::string::npos)
        << run.questions;
    EXPECT_NE(run.questions.find((right / "link.txt").string() + ": это ссылка, она не передана"), std::string::npos)
        << run.questions;
    EXPECT_NE(run.questions.find("Не удалось прочитать файл " + (right / "old.bin").string()), std::string::npos)
        << run.questions;
}

}  // namespace

namespace {

// A folder downloaded by F5 from the FTP panel while a script of five lines replaces one of its
// sub-folders by a link to another folder as soon as it appears (no pause at all): nothing lands
// in the other folder, and the replaced folder is named.
TEST_F(FtpWindowProcess, AFolderSwappedForALinkWhileItDownloadsIsNeverWrittenThrough) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    const fs::path srv = data / "srv", right = data / "right", other = data / "other";
    fs::create_directories(other);
    fs::create_directories(srv / "tree" / "sub");
    for (const char* f : {"f1", "f2", "f3"}) vexlo::test::WriteFile(srv / "tree" / "sub" / f, vexlo::test::Noise(30 << 20, 9));
    vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Pyftpdlib, srv);
    if (!server.ok()) GTEST_SKIP() << server.error().toStdString();
    server.Seal();
    const std::string keys =
        Connect("ftp://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/") +
        "sleep 1; '" + ping + "' \"$w\" 0.5 >/dev/null\n"
        // The swap: a folder made by the download becomes a link the moment it appears.
        "( while [ ! -d \"$RIGHT/tree/sub\" ]; do :; done\n"
        "  mv \"$RIGHT/tree/sub\" \"$RIGHT/moved\"\n"
        "  ln -s '" + other.string() + "' \"$RIGHT/tree/sub\"\n"
        "  echo swapped ) &\n"
        "xdotool key Home Down; '" + ping + "' \"$w\" 0.5 >/dev/null\n"
        "xdotool key F5\n"
        "n=0; while [ $n -lt 1200 ] && ! grep -q 'Не всё удалось' \"$QLOG\"; do sleep 0.1; n=$((n+1)); done\n"
        "'" + ping + "' \"$w\" 0.5 >/dev/null\n";
    const vexlo::test::KeysRun run =
        vexlo::test::RunKeysUnderX(x, data / "left", right, keys, {"VEXLO_ANSWERS=1,1,1,1"});
    ASSERT_NE(run.out.find("swapped"), std::string::npos) << "the folder never appeared\n" << run.out << run.questions;
    EXPECT_TRUE(fs::is_empty(other)) << "written through the link\n" << run.questions;
    EXPECT_NE(run.questions.find((right / "tree" / "sub").string() + ": каталог был заменён во время операции"), std::string::npos)
        << run.questions;
}

// Esc during a download from a slow server and during an upload to it: the FTP panel stays on the
// server (its folder is read once the transfer has ended, never while it still waits in the FTP
// client, which a read then found busy and the panel fell back to the other panel's folder), no
// "busy" message is said, and the F8 after it deletes the server's file, never a local one.
TEST_F(FtpWindowProcess, EscDuringATransferLeavesThePanelOnTheServer) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Case {
        const char* what;
        bool download;
    };
    for (const Case c : {Case{"download", true}, Case{"upload", false}}) {
        SCOPED_TRACE(c.what);
        vexlo::test::TempDir dir;
        const fs::path srv = dir / "srv", left = dir / "left", right = dir / "right";
        for (const fs::path& p : {srv, left, right}) fs::create_directories(p);
        // 32 MB at 1 MB a second: the Esc certainly comes while it runs.
        const std::string big(32 << 20, 'b');
        vexlo::test::WriteFile((c.download ? srv : right) / "big.bin", big);
        vexlo::test::WriteFile(srv / "keep-remote.txt", "remote\n");
        vexlo::test::WriteFile(right / "keep.txt", "local\n");
        vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Pyftpdlib, srv, false, 1 << 20);
        if (!server.ok()) GTEST_SKIP() << server.error().toStdString();
        server.Seal();
        const auto waitFor = [](const std::string& test) {
            return "n=0; while [ $n -lt 300 ] && ! { " + test + "; }; do sleep 0.1; n=$((n+1)); done\n";
        };
        const std::string started = c.download ? "[ -n \"$(find '" + right.string() + "' -type f -size +0)\" ]"
                                                : "[ -n \"$(find '" + srv.string() + "' -type f -size +0 -newer '" +
                                                      (srv / "keep-remote.txt").string() + "')\" ]";
        const std::string keys =
            Connect("ftp://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/") +
            waitFor("grep -q 'keep-remote.txt' \"$DUMP/left.tsv\"") + "'" + ping + "' \"$w\" 1 >/dev/null\n" +
            (c.download ? "" : "xdotool key Tab; '" + ping + "' \"$w\" 1 >/dev/null\n") +
            "xdotool key b; '" + ping + "' \"$w\" 1 >/dev/null; xdotool key F5\n" + waitFor(started) +
            "i=$(ls -i \"$DUMP/left.tsv\")\nxdotool key Escape\n" +
            // The panels are read again once the transfer has ended.
            waitFor("[ \"$(ls -i \"$DUMP/left.tsv\")\" != \"$i\" ]") + "'" + ping + "' \"$w\" 1 >/dev/null\n" +
            (c.download ? "" : "xdotool key Tab; '" + ping + "' \"$w\" 1 >/dev/null\n") +
            "xdotool key k; '" + ping + "' \"$w\" 1 >/dev/null; xdotool key F8\n" +
            waitFor("[ ! -e '" + (srv / "keep-remote.txt").string() + "' ] || [ ! -e '" + (right / "keep.txt").string() + "' ]") +
            "'" + ping + "' \"$w\" 1 >/dev/null\n";
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, left, right, keys, {"VEXLO_ANSWERS=1,1,1,1,1"});
        EXPECT_TRUE(run.Ended()) << run.out;
        EXPECT_EQ(run.leftDump.substr(0, run.leftDump.find('\n')).rfind("#location\tftp://", 0), 0u)
            << run.leftDump.substr(0, 200) << run.questions;
        EXPECT_EQ(run.questions.find("занят другой командой"), std::string::npos) << run.questions;
        EXPECT_TRUE(fs::exists(right / "keep.txt")) << run.questions;
        EXPECT_FALSE(fs::exists(srv / "keep-remote.txt")) << run.questions;
    }
}

}  // namespace

namespace {

// F5 and F6 of local files and F5 of a folder onto a server that already holds each name: listed
// with a size, with 0, by an MLSD listing without the size fact and by LIST lines whose size the
// listing reader cannot read. Every door asks before it replaces (the answers are scripted "No"),
// and "No" leaves the remote file as it was, with nothing of the upload left beside it.
TEST_F(FtpWindowProcess, EveryUploadDoorAsksBeforeReplacingWhateverTheListingSaysOfTheSize) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Listing {
        const char* name;
        const char* server;   // FtpTestServer's listing option
    };
    const Listing listings[] = {{"MLSD with sizes", ""}, {"MLSD without the size fact", "nosize"},
                                {"LIST, size unreadable", "unsized"}};
    // The right panel's rows: "..", "dir", "f5s.txt", "f5z.txt", "f6s.txt", "f6z.txt".
    struct Door {
        const char* name;
        const char* keys;                 // from the top row
        std::vector<std::string> remote;  // the remote files it reaches, each to be asked about
    };
    const Door doors[] = {
        {"F5 file", "Down Down F5", {"f5s.txt"}},
        {"F5 file", "Down Down Down F5", {"f5z.txt"}},
        {"F6 file", "Down Down Down Down F6", {"f6s.txt"}},
        {"F6 file", "Down Down Down Down Down F6", {"f6z.txt"}},
        {"F5 folder", "Down F5", {"dir/s.txt", "dir/z.txt"}},
    };
    const std::string sized(40, 'r');
    std::vector<std::string> table;
    for (const Listing& listing : listings) {
        SCOPED_TRACE(listing.name);
        vexlo::test::TempDir dir;
        const fs::path srv = dir / "srv", left = dir / "left", right = dir / "right";
        for (const fs::path& p : {srv / "dir", left, right / "dir"}) fs::create_directories(p);
        std::map<std::string, std::string> before;
        for (const Door& door : doors)
            for (const std::string& name : door.remote) {
                // "s": 41 bytes, "z": empty.
                const bool empty = name.find("z.txt") != std::string::npos;
                before[name] = empty ? "" : sized + "\n";
                vexlo::test::WriteFile(srv / name, before[name]);
                vexlo::test::WriteFile(right / name, "the local file, which must not replace it\n");
            }
        vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Pyftpdlib, srv, false, 0, listing.server);
        if (!server.ok()) GTEST_SKIP() << server.error().toStdString();
        server.Seal();
        std::string keys = Connect("ftp://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/") +
                           "n=0; while [ $n -lt 300 ] && ! grep -q 'f6z.txt' \"$DUMP/left.tsv\"; do sleep 0.1; n=$((n+1)); done\n"
                           "'" + ping + "' \"$w\" 1 >/dev/null; xdotool key Tab; '" + ping + "' \"$w\" 1 >/dev/null\n";
        size_t asked = 0;
        for (const Door& door : doors) {
            asked += door.remote.size();
            // Each door's questions, then its end (the window answers again).
            keys += "xdotool key Home " + std::string(door.keys) + "\n"
                    "n=0; while [ $n -lt 100 ] && [ $(grep -c . \"$QLOG\") -lt " + std::to_string(asked) +
                    " ]; do sleep 0.1; n=$((n+1)); done\n"
                    "sleep 0.3; '" + ping + "' \"$w\" 2 >/dev/null\n";
        }
        const vexlo::test::KeysRun run =
            vexlo::test::RunKeysUnderX(x, left, right, keys, {"VEXLO_ANSWERS=3,3,3,3,3,3,3,3"});
        for (const Door& door : doors)
            for (const std::string& name : door.remote) {
                const bool question = run.questions.find("Файл /" + name + " уже существует.") != std::string::npos;
                const bool kept = vexlo::test::ReadFile(srv / name) == before[name];
                table.push_back(std::string(listing.name) + " | " + door.name + " | " + name + " (" +
                                std::to_string(before[name].size()) + " bytes) | " + (question ? "asked" : "NOT ASKED") +
                                " | " + (kept ? "kept" : "REPLACED"));
                EXPECT_TRUE(question) << door.name << " " << name << "\n" << run.questions;
                EXPECT_TRUE(kept) << door.name << " " << name;
            }
        for (const auto& e : fs::recursive_directory_iterator(srv))
            EXPECT_EQ(e.path().filename().string().find(".vexlo-up-"), std::string::npos) << e.path();
    }
    std::printf("[ table ] listing | door | remote file | question | after \"No\"\n");
    for (const std::string& row : table) std::printf("[ table ] %s\n", row.c_str());
}

}  // namespace

}  // namespace
}  // namespace ftp_window_process_test
