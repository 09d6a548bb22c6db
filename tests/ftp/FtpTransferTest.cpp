// The FTP client and the transfers against real local servers (pyftpdlib, vsftpd) and a hostile
// fake one: listings, trees both ways compared with diff -r, overwrite questions, Esc during a
// download, deleting a remote tree, the password in the log.
#include "FtpTestServer.h"

#include "locations/LocationSource.h"
#include "locations/ftp/FtpClient.h"
#include "operations/Operation.h"
#include "operations/VexloFunction_Move.h"
#include "operations/ftp/FtpTransfers.h"
#include "platform/SystemErrors.h"
#include "support/IoFaults.h"
#include "support/TestSupport.h"
#include "support/WorkFileProbe.h"
#include "platform/WorkFiles.h"
#include "tests/operations/OperationsTestUtil.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <utility>

namespace ftp_transfer_test {
namespace {

namespace {

namespace fs = std::filesystem;
using namespace vexlo;
using namespace vexlo::ui;
using locations::ftp::FtpClient;
using locations::ftp::FtpEntry;
using locations::ftp::FtpSettings;
using test::FtpTestServer;
using test::TempDir;

class ScriptedUi : public OperationUi {
public:
    std::deque<int> answers;
    std::vector<std::string> log;
    std::function<void(int)> onPercent;

    void Begin(const QString& title, OperationClip) override { log.push_back("begin " + title.toStdString()); }
    void End() override { ++ends; }
    void ShowFromTo(const QString& from, const QString& to) override {
        if (onFromTo) onFromTo(from.toStdString(), to.toStdString());
    }
    std::function<void(const std::string& from, const std::string& to)> onFromTo;
    void SetStatus(const QString&) override {}
    void SetItemRange(int) override {}
    void SetItemPosition(int) override {}
    void SetFilePercent(int percent) override {
        filePercent = percent;
        if (onPercent && percent > 0) onPercent(percent);
    }
    int FilePercent() const override { return filePercent; }
    void ProcessEvents() override {}
    void ProcessEventsNow() override {}
    bool AskYesNo(const QString& text) override { return Next("yes/no " + text.toStdString()) == 1; }
    int AskOverwriteAppend(const QString& text) override {
        const int a = Next("overwrite " + text.toStdString());
        return a == 0 ? 3 : a;
    }
    bool AskText(const QString&, QString&) override { return false; }
    QString AskTextDefault(const QString&, const QString&) override { return {}; }
    void ShowError(const QString& text) override { log.push_back("error " + text.toStdString()); }
    int ends = 0;
    int filePercent = -1;
    int Questions(const std::string& prefix) const {
        int n = 0;
        for (const std::string& l : log) n += l.rfind(prefix, 0) == 0;
        return n;
    }

private:
    int Next(const std::string& question) {
        log.push_back(question);
        if (answers.empty()) return 0;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
};

bool HasError(const ScriptedUi& ui) {
    for (const std::string& l : ui.log)
        if (l.rfind("error ", 0) == 0) return true;
    return false;
}

void Write(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// A tree with nested and empty folders, Cyrillic and blank-containing names and one large file.
void MakeTree(const fs::path& root, int64_t bigSize) {
    Write(root / "a.txt", "alpha\n");
    Write(root / "Папка с пробелом" / "файл один.txt", "один\n");
    Write(root / "Папка с пробелом" / "глубже" / "x y z.bin", std::string(70000, 'x'));
    fs::create_directories(root / "пустая");
    fs::create_directories(root / "nested" / "empty inner");
    Write(root / "nested" / "deep" / "deeper" / "last file", "last\n");
    if (bigSize > 0) {
        std::ofstream big(root / "big file.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        uint32_t v = 12345;
        for (int64_t done = 0; done < bigSize; done += int64_t(block.size())) {
            for (char& c : block) c = char((v = v * 1103515245u + 12345u) >> 24);
            big.write(block.data(), std::streamsize(std::min<int64_t>(int64_t(block.size()), bigSize - done)));
        }
    }
}

// The files that differ, one line each (never their contents).
bool Same(const fs::path& a, const fs::path& b, std::string* out = nullptr) {
    const test::RunResult r = test::RunProgram({"diff", "-rq", a.string(), b.string()});
    if (out) *out = r.out + r.err;
    return r.exitCode == 0;
}

std::vector<PanelItem> Items(const fs::path& folder) {
    std::vector<PanelItem> items;
    for (const auto& e : fs::directory_iterator(folder)) {
        const QByteArray name = QByteArray::fromStdString(e.path().filename().string());
        items.push_back({name, QString::fromUtf8(name), e.is_directory()});
    }
    return items;
}

class FtpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        serverRoot = dir / "srv";
        fs::create_directories(serverRoot);
        local = dir / "local";
        fs::create_directories(local);
    }
    bool Start(FtpTestServer::Kind kind = FtpTestServer::Pyftpdlib, bool logCommands = false) {
        server = std::make_unique<FtpTestServer>(kind, serverRoot, logCommands);
        if (!server->ok()) return false;
        FtpSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = server->port();
        s.user = kind == FtpTestServer::Pyftpdlib ? QStringLiteral("user") : QStringLiteral("anonymous");
        s.password = kind == FtpTestServer::Pyftpdlib ? QStringLiteral("secret") : QStringLiteral("guest@");
        client.SetSettings(s);
        return true;
    }
    TempDir dir;
    fs::path serverRoot, local;
    std::unique_ptr<FtpTestServer> server;
    FtpClient client;
};

#define START_OR_SKIP(...)                                                                  \
    if (!Start(__VA_ARGS__)) GTEST_SKIP() << server->error().toStdString();

TEST_F(FtpServerTest, LoginListsTheFolderAsTheServerHasItAndHidesThePassword) {
    Write(serverRoot / "pub" / "one.txt", "1");
    Write(serverRoot / "pub" / "два файла.txt", "22");
    fs::create_directories(serverRoot / "pub" / "sub dir");
    Write(serverRoot / "pub" / "big.bin", std::string(5000, 'b'));
    START_OR_SKIP();
    server->Seal();
    std::vector<QString> log;
    client.AddLogSink([&](const QString& l) { log.push_back(l); });
    ASSERT_TRUE(client.Login()) << client.LastError().toStdString();
    std::vector<FtpEntry> entries;
    ASSERT_TRUE(client.List("/pub/", entries)) << client.LastError().toStdString();
    std::set<std::tuple<std::string, bool, int64_t>> got, want;
    for (const FtpEntry& e : entries) got.insert({e.name.toStdString(), e.folder, e.folder ? 0 : e.size});
    for (const auto& e : fs::directory_iterator(serverRoot / "pub"))
        want.insert({e.path().filename().string(), e.is_directory(), e.is_directory() ? 0 : int64_t(e.file_size())});
    EXPECT_EQ(got, want);

    // The same through the locations table, as a panel reads it.
    client.Disconnect();
    FtpSettings s = client.Settings();
    FtpClient::Instance().SetSettings(s);
    ASSERT_TRUE(FtpClient::Instance().Login());
    locations::LocationSources sources;
    const locations::Location at = locations::Location::Parse(FtpClient::Instance().LocationText(), QStringLiteral("/pub/"));
    ASSERT_TRUE(at.IsFtp());
    const locations::LocationListing listing = sources.For(at)->List(at, {});
    ASSERT_EQ(listing.result, 1);
    EXPECT_TRUE(listing.hasParent);
    EXPECT_EQ(listing.folders.size() + listing.files.size(), want.size());
    // A local copy of a row (viewing, editing, entering an archive on the server).
    const QByteArray copy = sources.For(at)->MakeLocalCopy(at, QByteArray("два файла.txt"),
                                                           QByteArray::fromStdString(local.string() + "/"), 0);
    EXPECT_EQ(copy.toStdString(), (local / "два файла.txt").string());
    EXPECT_EQ(test::ReadFile(local / "два файла.txt"), "22");
    EXPECT_TRUE(sources.For(at)->MakeLocalCopy(at, QByteArray("../escape"), QByteArray::fromStdString(local.string() + "/"), 0).isEmpty());
    // Up from the server's root leads back to the folder the panel came from, else nowhere; a
    // folder's parent is the folder above.
    const locations::Location root = locations::Location::Parse(at.PathString(), QStringLiteral("/"));
    FtpClient::Instance().ReturnFolder.clear();
    EXPECT_FALSE(sources.For(root)->Parent(root).Valid());
    FtpClient::Instance().ReturnFolder = QString::fromStdString(local.string() + "/");
    const locations::Location back = sources.For(root)->Parent(root);
    EXPECT_TRUE(back.IsFileSystem());
    EXPECT_NE(back.ToString().toStdString().find(local.string()), std::string::npos) << back.ToString().toStdString();
    EXPECT_TRUE(sources.For(root)->List(root, {}).hasParent);
    FtpClient::Instance().ReturnFolder.clear();
    EXPECT_FALSE(sources.For(root)->List(root, {}).hasParent);
    EXPECT_EQ(sources.For(at)->Parent(at).Inner(), QByteArray("/"));
    FtpClient::Instance().Disconnect();
    // Another server than the client's: the read fails (the panel falls back).
    const locations::Location other = locations::Location::Parse(QStringLiteral("ftp://192.0.2.1"), QStringLiteral("/"));
    EXPECT_LT(sources.For(other)->List(other, {}).result, 0);

    bool sawPass = false;
    for (const QString& l : log) {
        EXPECT_FALSE(l.contains(QStringLiteral("secret"))) << l.toStdString();
        sawPass |= l == QStringLiteral("> PASS ****");
    }
    EXPECT_TRUE(sawPass);
}

TEST_F(FtpServerTest, WrongPasswordFailsAndSaysSo) {
    START_OR_SKIP();
    FtpSettings s = client.Settings();
    s.password = QStringLiteral("wrong");
    client.SetSettings(s);
    EXPECT_FALSE(client.Login());
    EXPECT_FALSE(client.LoggedIn());
    EXPECT_FALSE(client.LastError().isEmpty());
}

TEST_F(FtpServerTest, TreeUpAndDownIsIdenticalAndDeleteEmptiesIt) {
    const fs::path source = dir / "source";
    MakeTree(source, 100LL * 1024 * 1024);
    START_OR_SKIP();
    server->Seal();
    ASSERT_TRUE(client.Login());
    ASSERT_TRUE(client.MakeDir("/up"));
    {
        ScriptedUi ui;
        Operation op(ui);
        FtpCopyRequest up;
        up.download = false;
        up.remoteFolder = "/up/";
        up.localFolder = QByteArray::fromStdString(source.string() + "/");
        up.items = Items(source);
        const int lists = client.ListCount();
        FtpCopySelection(op, client, up);
        EXPECT_FALSE(HasError(ui)) << ui.log.back();
        EXPECT_EQ(ui.ends, 1);
        // Each remote folder is listed at most once: /up/ and the folders made here need none.
        EXPECT_LE(client.ListCount() - lists, 1);
    }
    std::string diff;
    EXPECT_TRUE(Same(source, serverRoot / "up", &diff)) << diff;
    {
        ScriptedUi ui;
        Operation op(ui);
        FtpCopyRequest down;
        down.download = true;
        down.remoteFolder = "/up/";
        down.localFolder = QByteArray::fromStdString(local.string() + "/");
        for (const auto& i : Items(serverRoot / "up")) down.items.push_back(i);
        FtpCopySelection(op, client, down);
        EXPECT_FALSE(HasError(ui)) << ui.log.back();
    }
    EXPECT_TRUE(Same(source, local, &diff)) << diff;
    // No temporary names are left behind.
    for (const auto& e : fs::recursive_directory_iterator(local))
        EXPECT_EQ(e.path().string().find(".vexlo-part-"), std::string::npos) << e.path();

    // F8 of the remote tree: one question with the count, then everything is gone.
    {
        ScriptedUi ui;
        ui.answers = {1};
        Operation op(ui);
        FtpDeleteSelection(op, client, "/up/", Items(serverRoot / "up"));
        EXPECT_FALSE(HasError(ui)) << ui.log.back();
        EXPECT_NE(std::find(ui.log.begin(), ui.log.end(),
                            "yes/no Удалить выделенные объекты (" + std::to_string(Items(source).size()) +
                                ")?\nУдаление безвозвратное: файлы удаляются с сервера, не в корзину."),
                  ui.log.end());
    }
    EXPECT_TRUE(fs::is_empty(serverRoot / "up"));
}

TEST_F(FtpServerTest, OverwriteQuestionsAreAskedAndHonoured) {
    Write(serverRoot / "d" / "f1.txt", "new one");
    Write(serverRoot / "d" / "f2.txt", "new two");
    Write(serverRoot / "d" / "f3.txt", "new three");
    Write(serverRoot / "d" / "empty.txt", "");
    START_OR_SKIP();
    server->Seal();
    ASSERT_TRUE(client.Login());
    Write(local / "f1.txt", "old 1");
    Write(local / "f2.txt", "old 2");
    Write(local / "f3.txt", "old 3");
    const auto download = [&](std::deque<int> answers) {
        ScriptedUi ui;
        ui.answers = std::move(answers);
        Operation op(ui);
        FtpCopyRequest r;
        r.remoteFolder = "/d/";
        r.localFolder = QByteArray::fromStdString(local.string() + "/");
        for (const char* n : {"f1.txt", "f2.txt", "f3.txt"}) r.items.push_back({n, QString::fromLatin1(n), false});
        FtpCopySelection(op, client, r);
        return ui;
    };
    // No, Yes, No: only f2 replaced; the local file is named first, the remote second.
    ScriptedUi ui = download({3, 1, 3});
    EXPECT_EQ(ui.Questions("overwrite "), 3);
    EXPECT_NE(ui.log[1].find((local / "f1.txt").string()), std::string::npos);
    EXPECT_LT(ui.log[1].find((local / "f1.txt").string()), ui.log[1].find("/d/f1.txt"));
    EXPECT_EQ(test::ReadFile(local / "f1.txt"), "old 1");
    EXPECT_EQ(test::ReadFile(local / "f2.txt"), "new two");
    EXPECT_EQ(test::ReadFile(local / "f3.txt"), "old 3");
    // "Да для всех" answers the rest.
    ui = download({2});
    EXPECT_EQ(ui.Questions("overwrite "), 1);
    EXPECT_EQ(test::ReadFile(local / "f1.txt"), "new one");
    EXPECT_EQ(test::ReadFile(local / "f3.txt"), "new three");

    // Upload: every remote file of the name asks, an empty one too (No keeps it), a non-empty one
    // (Yes replaces it).
    Write(local / "empty.txt", "filled");
    Write(local / "f2.txt", "upload two");
    ScriptedUi up;
    up.answers = {3, 1};
    {
        Operation op(up);
        FtpCopyRequest r;
        r.download = false;
        r.remoteFolder = "/d/";
        r.localFolder = QByteArray::fromStdString(local.string() + "/");
        r.items = {{"empty.txt", QStringLiteral("empty.txt"), false}, {"f2.txt", QStringLiteral("f2.txt"), false}};
        FtpCopySelection(op, client, r);
    }
    EXPECT_EQ(up.Questions("overwrite "), 2);
    EXPECT_EQ(test::ReadFile(serverRoot / "d" / "empty.txt"), "");
    EXPECT_EQ(test::ReadFile(serverRoot / "d" / "f2.txt"), "upload two");
}

// A transfer holds its local side until it ends: a delete started while the first file travels
// (nested, from the transfer's event processing) is refused before it asks, for a file still to be
// uploaded as for a file a download is about to write; the transfer then completes.
TEST_F(FtpServerTest, TransfersHoldTheirLocalFilesUntilTheyEnd) {
    const std::string big(3 * 1024 * 1024, 'x');
    Write(serverRoot / "d" / "big.bin", big);
    Write(serverRoot / "d" / "next.txt", "from the server");
    START_OR_SKIP();
    server->Seal();
    ASSERT_TRUE(client.Login());
    for (const bool download : {true, false}) {
        SCOPED_TRACE(download ? "download" : "upload");
        Write(local / "big.bin", big);
        Write(local / "next.txt", download ? "local, to be replaced" : "to upload");
        ScriptedUi ui, inner;
        ui.answers = {1, 1};     // replace both local files
        inner.answers = {1, 1};  // "Удалить ... ?" Yes
        bool started = false;
        ui.onPercent = [&](int) {
            if (std::exchange(started, true)) return;
            Operation del(inner);
            del.SourceDir = local.string();
            test::FakePanel panel({"next.txt"});
            DeleteSelection(del, &panel);
        };
        {
            Operation op(ui);
            FtpCopyRequest r;
            r.download = download;
            r.remoteFolder = "/d/";
            r.localFolder = QByteArray::fromStdString(local.string() + "/");
            r.items = {{"big.bin", QStringLiteral("big.bin"), false}, {"next.txt", QStringLiteral("next.txt"), false}};
            FtpCopySelection(op, client, r);
            EXPECT_FALSE(op.Failed);
        }
        ASSERT_TRUE(started);
        EXPECT_EQ(inner.Questions("error Сейчас нельзя"), 1);
        EXPECT_EQ(inner.Questions("yes/no"), 0);
        EXPECT_EQ(test::ReadFile(local / "next.txt"), download ? "from the server" : "to upload");
        EXPECT_EQ(test::ReadFile(serverRoot / "d" / "next.txt"), download ? "from the server" : "to upload");
    }
}

TEST_F(FtpServerTest, EscDuringADownloadKeepsTheOldFile) {
    // The server sends a part of the announced 64 MiB and then nothing until the client hangs up:
    // the download cannot end before the Esc is seen, on an idle machine or a loaded one.
    START_OR_SKIP(FtpTestServer::Hostile);
    ASSERT_TRUE(client.Login());
    const std::string old = "the old local file, byte for byte\n";
    Write(local / "big.bin", old);
    ScriptedUi ui;
    ui.answers = {1};  // replace it
    Operation op(ui);
    // Esc as soon as data moves: the progress window cancels the operation and aborts the client.
    ui.onPercent = [&](int) {
        op.Cancel();
        client.Abort();
    };
    FtpCopyRequest r;
    r.remoteFolder = "/stall/";
    r.localFolder = QByteArray::fromStdString(local.string() + "/");
    r.items = {{"big.bin", QStringLiteral("big.bin"), false}};
    FtpCopySelection(op, client, r);
    EXPECT_TRUE(client.Aborted());
    EXPECT_EQ(test::FileSizeAndHash(local / "big.bin"), test::SizeAndHash(old));
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(local)) files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"big.bin"}));  // the partial download is gone
    // The client works again after the abort.
    std::vector<FtpEntry> entries;
    EXPECT_TRUE(client.List("/", entries)) << client.LastError().toStdString();
}

// Local files of an upload that cannot be read: links (to themselves, to the process's own memory),
// which are never read through, a file of mode 000 when not root, one whose read fails in the
// middle (a bad block), one that becomes shorter while it is sent. Each is a failure that names
// the file and the reason, never an abort; the files around them are sent.
TEST_F(FtpServerTest, AnUploadOfAFileThatCannotBeReadSaysWhichAndWhyAndTheRestGoesOn) {
    const fs::path source = dir / "source";
    Write(source / "a.txt", "first\n");
    Write(source / "z.txt", "last\n");
    fs::create_symlink("loop", source / "loop");
    fs::create_symlink("/proc/self/mem", source / "mem");
    // Sparse: no read of it is slow, and no buffer holds what is left after the first percent.
    {
        std::ofstream(source / "shrinks.bin", std::ios::binary).close();
        fs::resize_file(source / "shrinks.bin", 1LL << 30);
    }
    Write(source / "bad.bin", std::string(1 << 20, 'b'));
    const bool root = ::geteuid() == 0;
    if (!root) {
        Write(source / "locked.txt", "secret\n");
        fs::permissions(source / "locked.txt", fs::perms::none);
    }
    START_OR_SKIP();
    test::ScopedIoFaults faults;
    test::FailReads(source / "bad.bin", 512 << 10, 1 << 20);
    server->Seal();
    ASSERT_TRUE(client.Login());
    ScriptedUi ui;
    Operation op(ui);
    ui.onPercent = [&](int percent) {
        if (percent < 100 && fs::file_size(source / "shrinks.bin") > 4096) fs::resize_file(source / "shrinks.bin", 4096);
    };
    FtpCopyRequest up;
    up.download = false;
    up.remoteFolder = "/";
    up.localFolder = QByteArray::fromStdString(source.string() + "/");
    for (const char* name : {"a.txt", "loop", "mem", "shrinks.bin", "bad.bin", "locked.txt", "z.txt"})
        if (root ? std::string(name) != "locked.txt" : true) up.items.push_back({name, QString::fromUtf8(name), false});
    FtpCopySelection(op, client, up);
    EXPECT_FALSE(client.Aborted());
    EXPECT_FALSE(op.Cancelled);
    EXPECT_TRUE(op.Failed);
    EXPECT_EQ(test::ReadFile(serverRoot / "a.txt"), "first\n");
    EXPECT_EQ(test::ReadFile(serverRoot / "z.txt"), "last\n");
    ASSERT_EQ(ui.Questions("error "), 1);
    std::string box;
    for (const std::string& l : ui.log)
        if (l.rfind("error ", 0) == 0) box = l;
    const auto said = [&](const char* name, const std::string& why) {
        return "Не удалось прочитать файл " + (source / name).string() + " (" + why + ").";
    };
    for (const char* link : {"loop", "mem"})
        EXPECT_NE(box.find((source / link).string() + ": это ссылка, она не передана: на FTP-сервере ссылок нет"), std::string::npos)
            << box;
    EXPECT_NE(box.find(said("bad.bin", platform::SystemErrorText(EIO))), std::string::npos) << box;
    EXPECT_FALSE(fs::exists(serverRoot / "bad.bin"));
    EXPECT_NE(box.find(said("shrinks.bin", "он стал короче во время передачи")), std::string::npos) << box;
    if (!root) EXPECT_NE(box.find(said("locked.txt", platform::SystemErrorText(EACCES))), std::string::npos) << box;
}

// Files whose data differ from the size the server announced (its "150 ... (N bytes)" reply, or
// the listing when the reply names none).
TEST_F(FtpServerTest, ADownloadOfAnotherSizeThanAnnouncedIsNoSuccess) {
    START_OR_SKIP(FtpTestServer::Hostile);
    ASSERT_TRUE(client.Login());
    struct Case {
        const char* name;
        std::string after;   // the local file afterwards
        const char* error;   // part of the reported error, nullptr: success
    };
    const std::string old = "old local";
    const Case cases[] = {
        {"long.bin", "data and more than announced", "больше данных, чем объявил: 28 байт вместо 4"},
        {"quiet.bin", "data beyond the listed size", "больше данных, чем объявил: 27 байт вместо 4"},
        {"short.bin", old, "меньше данных, чем объявил: 4 байт вместо 100"},
        {"exact.bin", "data", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(local / c.name, old);
        ScriptedUi ui;
        ui.answers = {1};
        Operation op(ui);
        FtpCopyRequest r;
        r.remoteFolder = "/sizes/";
        r.localFolder = QByteArray::fromStdString(local.string() + "/");
        r.items = {{c.name, QString::fromLatin1(c.name), false}};
        FtpCopySelection(op, client, r);
        EXPECT_EQ(test::FileSizeAndHash(local / c.name), test::SizeAndHash(c.after));
        EXPECT_EQ(op.Failed, c.error != nullptr);
        EXPECT_EQ(HasError(ui), c.error != nullptr);
        if (c.error) {
            EXPECT_NE(ui.log.back().find(c.error), std::string::npos) << ui.log.back();
        }
    }
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(local)) files.insert(e.path().filename().string());
    EXPECT_EQ(files.size(), std::size(cases));  // no temporaries left
}

// Run only as the child of AKilledDownloadLeavesNoPartialFile: downloads until it is killed.
TEST(FtpKillHelper, DISABLED_DownloadUntilKilled) {
    const char* port = std::getenv("VEXLO_FTP_KILL_PORT");
    const char* target = std::getenv("VEXLO_FTP_KILL_TARGET");
    if (!port || !target) GTEST_SKIP() << "started by AKilledDownloadLeavesNoPartialFile only";
    FtpClient::UseUnnamedTemporaries(std::getenv("VEXLO_FTP_KILL_NAMED") == nullptr);
    FtpClient c;
    FtpSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = std::atoi(port);
    c.SetSettings(s);
    ASSERT_TRUE(c.Login());
    bool told = false;
    c.Download("/stall/big.bin", target, [&](int64_t done, int64_t) {
        if (done > 0 && !told) {
            told = true;
            std::printf("moving\n");
            std::fflush(stdout);
        }
    });
}

TEST_F(FtpServerTest, AKilledDownloadLeavesNoPartialFile) {
    START_OR_SKIP(FtpTestServer::Hostile);
    const std::string old = "the old local file\n";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        const fs::path folder = local / (named ? "named" : "unnamed");
        Write(folder / "big.bin", old);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VEXLO_FTP_KILL_PORT"), QString::number(server->port()));
        env.insert(QStringLiteral("VEXLO_FTP_KILL_TARGET"), QString::fromStdString((folder / "big.bin").string()));
        if (named) env.insert(QStringLiteral("VEXLO_FTP_KILL_NAMED"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=FtpKillHelper.DISABLED_DownloadUntilKilled"),
                                                       QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray out;
        for (int i = 0; i < 600 && !out.contains("moving") && child.state() == QProcess::Running; ++i) {
            child.waitForReadyRead(100);
            out += child.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("moving")) << out.right(2000).toStdString();
        const qint64 pid = child.processId();
        child.kill();  // SIGKILL in the middle of the download
        ASSERT_TRUE(child.waitForFinished(10000));
        std::set<std::string> files;
        for (const auto& e : fs::directory_iterator(folder)) files.insert(e.path().filename().string());
        EXPECT_EQ(test::FileSizeAndHash(folder / "big.bin"), test::SizeAndHash(old));
        if (!named) {
            EXPECT_EQ(files, (std::set<std::string>{"big.bin"}));
            continue;
        }
        // Without unnamed files the temporary, recorded in the journal of work files, stays until
        // the next download into the folder finds its process gone.
        const std::string prefix = ".vexlo-part-" + std::to_string(pid) + "-";
        ASSERT_EQ(files.size(), 2u);
        const std::string stale = *std::find_if(files.begin(), files.end(), [&](const std::string& f) { return f != "big.bin"; });
        EXPECT_EQ(stale.rfind(prefix, 0), 0u) << stale;
        ASSERT_TRUE(client.Login());
        EXPECT_TRUE(client.Download("/sizes/exact.bin", QByteArray::fromStdString((folder / "exact.bin").string())))
            << client.LastError().toStdString();
        files.clear();
        for (const auto& e : fs::directory_iterator(folder)) files.insert(e.path().filename().string());
        EXPECT_EQ(files, (std::set<std::string>{"big.bin", "exact.bin"}));
    }
}

// A download, with an unnamed temporary or a named one, touches none of the user's files beside its
// target (names like every work file's, a dead process's ".vexlo-part-PID-X" three hours old, hard
// links), and removes only what a killed download recorded in the journal of work files.
TEST_F(FtpServerTest, ADownloadRemovesOnlyRecordedWorkFilesOfDeadProcesses) {
    START_OR_SKIP(FtpTestServer::Hostile);
    ASSERT_TRUE(client.Login());
    const test::LookAlikeFiles user(local, "exact.bin");
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        const std::string killed = test::InAKilledProcess([&] {
            static vexlo::platform::TWholeFileWriter w;
            if (w.Open((local / "exact.bin").string(), 0644,
                       [](std::string_view) { return ".vexlo-part-" + std::to_string(::getpid()) + "-" + vexlo::platform::RandomHex(8); },
                       false) != 0 ||
                ::write(w.Fd(), "part", 4) != 4)
                ::_exit(1);
            return w.HiddenName();
        });
        ASSERT_FALSE(killed.empty());
        ASSERT_TRUE(fs::exists(local / killed));
        fs::remove(local / "exact.bin");
        FtpClient::UseUnnamedTemporaries(!named);
        const bool ok = client.Download("/sizes/exact.bin", QByteArray::fromStdString((local / "exact.bin").string()));
        FtpClient::UseUnnamedTemporaries(true);
        ASSERT_TRUE(ok) << client.LastError().toStdString();
        EXPECT_EQ(test::ReadFile(local / "exact.bin"), "data");
        EXPECT_FALSE(fs::exists(local / killed));
        std::set<std::string> expected = user.Names();
        expected.insert({"exact.bin", "Vexlo.ini.lock"});
        EXPECT_EQ(test::FolderNames(local), expected);
        EXPECT_EQ(user.Damage(), "");
    }
}

// A server whose folders never end: the walk stops at the first bound and the message says which.
TEST_F(FtpServerTest, AServerWithoutEndStopsTheWalkAndSaysWhy) {
    START_OR_SKIP(FtpTestServer::Hostile);
    struct Case {
        const char* folder;
        FtpTreeLimits limits;
        const char* why;
        int maxLists;
    };
    const Case cases[] = {
        {"links", {}, "это тот же каталог, что и /links/back (петля через ссылки)", 3},
        {"tree", {}, "вложенность глубже 40 уровней", kFtpTreeDepthLimit + 2},
        {"tree", {200, 60}, "больше 60 файлов и каталогов", 32},
        {"dup", {}, "каталог встретился дважды", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.why);
        // A fresh client each time: the first listing decides whether the server answers MLSD.
        FtpClient each;
        each.SetSettings(client.Settings());
        ASSERT_TRUE(each.Login());
        ScriptedUi ui;
        Operation op(ui);
        // A safety net: without bounds the walk would run until Esc.
        int lists = 0;
        each.AddLogSink([&](const QString& l) {
            if ((l.startsWith(QStringLiteral("> LIST")) || l.startsWith(QStringLiteral("> MLSD"))) && ++lists > 500) {
                op.Cancel();
                each.Abort();
            }
        });
        std::vector<FtpTreeLine> lines;
        QStringList errors;
        EXPECT_EQ(FtpListTree(op, each, QByteArray("/") + c.folder, lines, errors, c.limits), FtpTreeResult::Stopped);
        EXPECT_LE(lists, c.maxLists);
        ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(errors[0].contains(QString::fromUtf8(c.why))) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(QStringLiteral("обход каталогов остановлен"))) << errors[0].toStdString();
    }
    // F5 of such a folder: the walk stops, nothing of it is written, the message says why.
    ASSERT_TRUE(client.Login());
    int lists = 0;
    ScriptedUi ui;
    Operation op(ui);
    client.AddLogSink([&](const QString& l) {
        if (l.startsWith(QStringLiteral("> LIST")) && ++lists > 500) {
            op.Cancel();
            client.Abort();
        }
    });
    FtpCopyRequest r;
    r.remoteFolder = "/";
    r.localFolder = QByteArray::fromStdString(local.string() + "/");
    r.items = {{"tree", QStringLiteral("tree"), true}};
    FtpCopySelection(op, client, r);
    EXPECT_LE(lists, kFtpTreeDepthLimit + 2);
    ASSERT_TRUE(HasError(ui));
    EXPECT_NE(ui.log.back().find("вложенность глубже 40 уровней"), std::string::npos) << ui.log.back();
    EXPECT_TRUE(fs::is_empty(local));
}

// The server stops in the middle of a download of several files: the operation ends at once with
// one message that the connection is lost, and the client says so to whoever asks.
TEST_F(FtpServerTest, ALostConnectionEndsTheOperationAndIsReportedAsSuch) {
    START_OR_SKIP(FtpTestServer::Hostile);
    ASSERT_TRUE(client.Login());
    int disconnected = 0;
    client.OnDisconnected = [&] { ++disconnected; };
    Write(local / "big.bin", "old");
    ScriptedUi ui;
    ui.answers = {1, 1};
    Operation op(ui);
    ui.onPercent = [&](int) { server.reset(); };  // the server goes away while data moves
    FtpCopyRequest r;
    r.remoteFolder = "/stall/";
    r.localFolder = QByteArray::fromStdString(local.string() + "/");
    r.items = {{"big.bin", QStringLiteral("big.bin"), false}, {"big.bin", QStringLiteral("big.bin"), false}};
    FtpCopySelection(op, client, r);
    EXPECT_EQ(ui.ends, 1);
    EXPECT_EQ(ui.Questions("overwrite "), 1);  // the second item was not tried
    ASSERT_TRUE(HasError(ui));
    EXPECT_NE(ui.log.back().find("Соединение с FTP-сервером потеряно."), std::string::npos) << ui.log.back();
    EXPECT_TRUE(op.Failed);
    EXPECT_TRUE(client.ConnectionLost());
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(test::ReadFile(local / "big.bin"), "old");
    // Every later command fails the same way until a login succeeds.
    std::vector<FtpEntry> entries;
    EXPECT_FALSE(client.List("/", entries));
    EXPECT_TRUE(client.ConnectionLost());
    EXPECT_EQ(client.LastError().toStdString(), locations::ftp::FtpConnectionLostText().toStdString());
}

// The client's own failures that go into "<path>: ..." lines (which the language module cannot
// match) are made in the interface language: a download whose file cannot be made, with the
// system's reason, and a lost connection in the operation's box.
TEST_F(FtpServerTest, InEnglishTheClientsOwnFailuresSpeakEnglish) {
    Write(serverRoot / "a.txt", "a");
    START_OR_SKIP();
    server->Seal();
    ASSERT_TRUE(client.Login());
    vexlo::platform::SetMessagesEnglish(true);
    struct Russian {
        ~Russian() { vexlo::platform::SetMessagesEnglish(false); }
    } russian;
    const fs::path missing = local / "missing" / "a.txt";
    EXPECT_FALSE(client.Download("/a.txt", QByteArray::fromStdString(missing.string())));
    EXPECT_EQ(client.LastError().toStdString(), "The received data could not be written to the file " + missing.string() +
                                                    " (" + vexlo::platform::SystemErrorText(ENOENT) + ").");
    server.reset();
    ScriptedUi ui;
    Operation op(ui);
    FtpCopyRequest r;
    r.remoteFolder = "/";
    r.localFolder = QByteArray::fromStdString(local.string() + "/");
    r.items = {{"a.txt", QStringLiteral("a.txt"), false}};
    FtpCopySelection(op, client, r);
    ASSERT_TRUE(HasError(ui));
    EXPECT_NE(ui.log.back().find("/a.txt: The connection to the FTP server was lost."), std::string::npos) << ui.log.back();
}

// A panel on a server whose connection is lost: the listing says "not connected" and the panel
// goes back to the file-system folder it came from.
TEST_F(FtpServerTest, APanelOfALostConnectionGoesBackWhereItCameFrom) {
    Write(serverRoot / "pub" / "one.txt", "1");
    START_OR_SKIP();
    server->Seal();
    FtpClient& shared = FtpClient::Instance();
    shared.SetSettings(client.Settings());
    ASSERT_TRUE(shared.Login());
    shared.ReturnFolder = QString::fromStdString(local.string() + "/");
    locations::LocationSources sources;
    const locations::Location at = locations::Location::Parse(shared.LocationText(), QStringLiteral("/pub/"));
    ASSERT_EQ(sources.For(at)->List(at, {}).result, 1);
    // Still connected: a folder that cannot be read falls back to its parent on the server.
    EXPECT_EQ(sources.For(at)->Fallback(at).Inner(), QByteArray("/"));
    server.reset();
    const locations::LocationListing listing = sources.For(at)->List(at, {});
    EXPECT_EQ(listing.result, -ENOTCONN);
    EXPECT_TRUE(shared.ConnectionLost());
    const locations::Location back = sources.For(at)->Fallback(at);
    EXPECT_TRUE(back.IsFileSystem());
    EXPECT_EQ(back.PathString(), QString::fromStdString(local.string() + "/"));
    shared.ReturnFolder.clear();
    EXPECT_FALSE(sources.For(at)->Fallback(at).Valid());  // the home folder, by the panel
    shared.Disconnect();
}

// Nothing holding a control character reaches the server, whoever hands it to the client: the
// login's user name, password or host, a folder to list, a file to fetch, send, delete or rename,
// a folder to make or remove (a line break would end the command and start another one, "DELE
// victim.txt"). Each fails with the reason, and sends nothing of it.
TEST_F(FtpServerTest, NoCommandCarriesAControlCharacter) {
    Write(serverRoot / "victim.txt", "v");
    Write(local / "up.txt", "u");
    START_OR_SKIP(FtpTestServer::Pyftpdlib, true);
    server->Seal();
    const QByteArray inject = "\r\nDELE victim.txt";
    const QString refused = QStringLiteral("содержит управляющий символ");
    const FtpSettings good = client.Settings();
    for (const auto& change : std::vector<std::function<void(FtpSettings&)>>{
             [&](FtpSettings& s) { s.user += QString::fromLatin1(inject); },
             [&](FtpSettings& s) { s.password += QString::fromLatin1(inject); },
             [&](FtpSettings& s) { s.host += QStringLiteral("\n"); },
             [&](FtpSettings& s) { s.user += QChar(0); },
         }) {
        FtpClient each;
        FtpSettings s = good;
        change(s);
        each.SetSettings(s);
        EXPECT_FALSE(each.Login());
        EXPECT_TRUE(each.LastError().contains(refused)) << each.LastError().toStdString();
    }
    EXPECT_TRUE(server->Commands().empty()) << server->Commands().front();

    ASSERT_TRUE(client.Login()) << client.LastError().toStdString();
    std::vector<FtpEntry> entries;
    const QByteArray got = QByteArray::fromStdString((local / "got").string());
    const std::vector<std::pair<const char*, std::function<bool()>>> commands = {
        {"list", [&] { return client.List("/pub" + inject + "/", entries); }},
        {"download", [&] { return client.Download("/victim.txt" + inject, got); }},
        {"upload", [&] {
             const int fd = ::open((local / "up.txt").c_str(), O_RDONLY | O_CLOEXEC);
             const bool sent = client.Upload(fd, QByteArray::fromStdString((local / "up.txt").string()), "/up" + inject);
             ::close(fd);
             return sent;
         }},
        {"make folder", [&] { return client.MakeDir("/d" + inject); }},
        {"make folder (tab)", [&] { return client.MakeDir("/tab\tname"); }},
        {"remove folder", [&] { return client.RemoveDir("/d" + inject); }},
        {"delete", [&] { return client.DeleteFile("/x" + inject); }},
        {"delete (NUL)", [&] { return client.DeleteFile(QByteArray("/victim.txt\0x", 13)); }},
        {"rename to", [&] { return client.Rename("/victim.txt", "/v" + inject); }},
        {"rename from", [&] { return client.Rename("/x" + inject, "/y"); }},
    };
    for (const auto& [what, run] : commands) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(run());
        EXPECT_TRUE(client.LastError().contains(refused)) << client.LastError().toStdString();
    }
    for (const std::string& line : server->Commands()) {
        EXPECT_EQ(line.find("DELE"), std::string::npos) << line;
        EXPECT_EQ(line.find("\\x"), std::string::npos) << line;
    }
    EXPECT_EQ(test::ReadFile(serverRoot / "victim.txt"), "v");
    EXPECT_FALSE(fs::exists(local / "got"));
}

TEST_F(FtpServerTest, FailedRepliesAreReported) {
    START_OR_SKIP();
    server->Seal();
    ASSERT_TRUE(client.Login());
    EXPECT_FALSE(client.DeleteFile("/no such file"));
    EXPECT_FALSE(client.RemoveDir("/no such folder"));
    std::vector<FtpEntry> entries;
    EXPECT_FALSE(client.List("/missing/", entries));
    ScriptedUi ui;
    Operation op(ui);
    FtpCopyRequest r;
    r.remoteFolder = "/";
    r.localFolder = QByteArray::fromStdString(local.string() + "/");
    r.items = {{"ghost.txt", QStringLiteral("ghost.txt"), false}};
    FtpCopySelection(op, client, r);
    EXPECT_TRUE(HasError(ui));
    EXPECT_TRUE(op.Failed);
    EXPECT_FALSE(fs::exists(local / "ghost.txt"));
}

TEST_F(FtpServerTest, UnixListingOfASecondServer) {
    Write(serverRoot / "pub" / "a file.txt", "from vsftpd\n");
    fs::create_directories(serverRoot / "pub" / "inner");
    Write(serverRoot / "pub" / "inner" / "b.txt", "bee\n");
    START_OR_SKIP(FtpTestServer::Vsftpd);
    ASSERT_TRUE(client.Login()) << client.LastError().toStdString();
    // This server shows the whole file system: the login folder is the served one.
    const QByteArray home = client.EntryPath();
    EXPECT_EQ(home.toStdString(), fs::canonical(serverRoot).string() + "/");
    std::vector<FtpEntry> entries;
    ASSERT_TRUE(client.List(home + "pub/", entries)) << client.LastError().toStdString();
    ASSERT_EQ(entries.size(), 2u);
    ScriptedUi ui;
    Operation op(ui);
    FtpCopyRequest r;
    r.remoteFolder = home;
    r.localFolder = QByteArray::fromStdString(local.string() + "/");
    r.items = {{"pub", QStringLiteral("pub"), true}};
    FtpCopySelection(op, client, r);
    EXPECT_FALSE(HasError(ui)) << ui.log.back();
    std::string diff;
    EXPECT_TRUE(Same(serverRoot / "pub", local / "pub", &diff)) << diff;
}

// A server that leaves names out of its listings (vsftpd those that begin with "."): an upload
// onto such a name is asked about all the same (the server is asked), and "No" keeps the remote
// file; a name that is nowhere goes without a question.
TEST_F(FtpServerTest, AnUploadOntoANameTheListingLeavesOutAsks) {
    Write(serverRoot / "pub" / ".profile", "the remote hidden file\n");
    START_OR_SKIP(FtpTestServer::Vsftpd);
    server->Seal();
    ASSERT_TRUE(client.Login()) << client.LastError().toStdString();
    const QByteArray home = client.EntryPath();
    std::vector<FtpEntry> entries;
    ASSERT_TRUE(client.List(home + "pub/", entries)) << client.LastError().toStdString();
    ASSERT_TRUE(entries.empty()) << "the listing shows the hidden name; this server does not leave it out";
    Write(local / ".profile", "local");
    Write(local / "fresh.txt", "fresh");
    ScriptedUi ui;
    ui.answers = {3};
    {
        Operation op(ui);
        FtpCopyRequest r;
        r.download = false;
        r.remoteFolder = home + "pub/";
        r.localFolder = QByteArray::fromStdString(local.string() + "/");
        r.items = {{".profile", QStringLiteral(".profile"), false}, {"fresh.txt", QStringLiteral("fresh.txt"), false}};
        FtpCopySelection(op, client, r);
    }
    EXPECT_EQ(ui.Questions("overwrite "), 1);
    EXPECT_EQ(test::ReadFile(serverRoot / "pub" / ".profile"), "the remote hidden file\n");
    EXPECT_EQ(test::ReadFile(serverRoot / "pub" / "fresh.txt"), "fresh");
}

TEST_F(FtpServerTest, HostileListingsWriteNothingOutsideTheTarget) {
    START_OR_SKIP(FtpTestServer::Hostile);
    ASSERT_TRUE(client.Login()) << client.LastError().toStdString();
    std::vector<QString> log;
    client.AddLogSink([&](const QString& l) { log.push_back(l); });
    std::vector<FtpEntry> entries;
    ASSERT_TRUE(client.List("/", entries));
    std::set<std::string> names;
    for (const FtpEntry& e : entries) names.insert(e.name.toStdString());
    EXPECT_EQ(names, (std::set<std::string>{"loop", "ok.txt", "up"}));
    int refused = 0;
    for (const QString& l : log) refused += l.startsWith(QStringLiteral("Имя отклонено"));
    EXPECT_EQ(refused, 4);

    const fs::path target = local / "target";
    fs::create_directories(target);
    ScriptedUi ui;
    Operation op(ui);
    FtpCopyRequest r;
    r.remoteFolder = "/";
    r.localFolder = QByteArray::fromStdString(target.string() + "/");
    r.items = {{"ok.txt", QStringLiteral("ok.txt"), false}, {"loop", QStringLiteral("loop"), true},
               {"../x", QStringLiteral("../x"), false}, {"up", QStringLiteral("up"), true}};
    FtpCopySelection(op, client, r);
    EXPECT_TRUE(HasError(ui));  // the endless folder and the bad name are reported
    EXPECT_EQ(test::ReadFile(target / "ok.txt"), "data");
    // Nothing beside the target, nothing named by a refused name, and the loop stopped.
    std::set<std::string> outside;
    for (const auto& e : fs::directory_iterator(local)) outside.insert(e.path().filename().string());
    EXPECT_EQ(outside, (std::set<std::string>{"target"}));
    EXPECT_FALSE(fs::exists(dir / "x"));
    int depth = 0;
    for (fs::path p = target / "loop"; fs::exists(p); p /= "loop") ++depth;
    EXPECT_LE(depth, kFtpTreeDepthLimit + 2);
    for (const auto& e : fs::recursive_directory_iterator(target))
        EXPECT_TRUE(e.is_directory() || e.path().filename() == "ok.txt") << e.path();
}

}  // namespace

// A folder whose listing holds one file name twice: which of the two the server would send or
// delete cannot be told, so every command refuses that name with the reason and acts on the rest.
// A local copy (F4, Ctrl+Q) of either row is refused; a walk of the folder (F5, F8 of the folder)
// leaves the name out instead of fetching it twice or sending DELE twice, and says so.
TEST_F(FtpServerTest, ANameListedTwiceIsRefusedByEveryCommandAlsoInsideAFolder) {
    START_OR_SKIP(FtpTestServer::Hostile);
    const QString ambiguous = locations::ftp::FtpAmbiguousNameText();
    FtpClient::Instance().SetSettings(client.Settings());
    ASSERT_TRUE(FtpClient::Instance().Login());
    locations::LocationSources sources;
    const locations::Location at = locations::Location::Parse(FtpClient::Instance().LocationText(), QStringLiteral("/twice/"));
    ASSERT_TRUE(at.IsFtp());
    const QByteArray target = QByteArray::fromStdString(local.string() + "/");
    for (int occurrence : {0, 1}) {
        SCOPED_TRACE(occurrence);
        EXPECT_TRUE(sources.For(at)->MakeLocalCopy(at, QByteArray("same.txt"), target, occurrence).isEmpty());
        EXPECT_EQ(sources.For(at)->LocalCopyFailure(), ambiguous);
    }
    EXPECT_EQ(sources.For(at)->MakeLocalCopy(at, QByteArray("one.txt"), target, 0).toStdString(), (local / "one.txt").string());
    FtpClient::Instance().Disconnect();

    ASSERT_TRUE(client.Login());
    std::vector<QString> sent;
    client.AddLogSink([&](const QString& l) {
        if (l.startsWith(QStringLiteral("> RETR")) || l.startsWith(QStringLiteral("> DELE"))) sent.push_back(l);
    });
    ScriptedUi ui;
    Operation op(ui);
    std::vector<FtpTreeLine> lines;
    QStringList errors;
    EXPECT_EQ(FtpListTree(op, client, QByteArray("/twice"), lines, errors), FtpTreeResult::Partial);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].path, QByteArray("/twice/one.txt"));
    ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("/twice/same.txt")) && errors[0].contains(ambiguous)) << errors[0].toStdString();
    // F8 of the folder: a tree not listed whole is not deleted at all.
    errors.clear();
    EXPECT_FALSE(FtpDeleteTree(op, client, QByteArray("/twice"), errors));
    // F5 of the folder: the other file comes, the name held twice does not (once or twice).
    FtpCopyRequest r;
    r.remoteFolder = "/";
    r.localFolder = QByteArray::fromStdString(local.string() + "/copy/");
    fs::create_directories(local / "copy");
    r.items = {{"twice", QStringLiteral("twice"), true}};
    FtpCopySelection(op, client, r);
    EXPECT_TRUE(fs::exists(local / "copy/twice/one.txt"));
    EXPECT_FALSE(fs::exists(local / "copy/twice/same.txt"));
    ASSERT_TRUE(HasError(ui));
    EXPECT_NE(ui.log.back().find("/twice/same.txt"), std::string::npos) << ui.log.back();
    for (const QString& l : sent) EXPECT_FALSE(l.contains(QStringLiteral("same.txt"))) << l.toStdString();
}

namespace {

// Every file below `root` whose name holds `part`.
std::vector<std::string> NamesHolding(const fs::path& root, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().find(part) != std::string::npos) found.push_back(e.path().string());
    return found;
}

std::string ErrorBox(const ScriptedUi& ui) {
    std::string box;
    for (const std::string& l : ui.log)
        if (l.rfind("error ", 0) == 0) box += l;
    return box;
}

}  // namespace

// An upload reads only the regular files it listed: a file that became a link to another file
// between the listing and its open (swapped at that very open) is refused as replaced, a link among
// the marked files or inside a folder is sent as nothing, with a word (the server holds no links),
// and no byte of what the links point to reaches the server.
TEST_F(FtpServerTest, AnUploadNeverReadsThroughALink) {
    const fs::path source = dir / "source";
    Write(dir / "secret.txt", "SECRET BYTES\n");
    Write(source / "plain.txt", "plain\n");
    Write(source / "kept.txt", "kept\n");
    Write(source / "sub" / "in.txt", "inside\n");
    fs::create_symlink(dir / "secret.txt", source / "link.txt");
    fs::create_symlink(dir / "secret.txt", source / "sub" / "inlink");
    fs::create_symlink(dir / "secret.txt", dir / "swap");
    START_OR_SKIP();
    server->Seal();
    ASSERT_TRUE(client.Login());
    test::ScopedIoFaults faults;
    test::SwapAtOpen(source / "plain.txt", dir / "swap");
    ScriptedUi ui;
    Operation op(ui);
    FtpCopyRequest up;
    up.download = false;
    up.remoteFolder = "/";
    up.localFolder = QByteArray::fromStdString(source.string() + "/");
    for (const char* name : {"plain.txt", "link.txt", "kept.txt"}) up.items.push_back({name, QString::fromUtf8(name), false});
    up.items.push_back({"sub", QStringLiteral("sub"), true});
    FtpCopySelection(op, client, up);
    ASSERT_TRUE(fs::is_symlink(source / "plain.txt")) << "the swap was made at the upload's open";
    EXPECT_TRUE(op.Failed);
    EXPECT_EQ(test::ReadFile(serverRoot / "kept.txt"), "kept\n");
    EXPECT_EQ(test::ReadFile(serverRoot / "sub" / "in.txt"), "inside\n");
    for (const char* gone : {"plain.txt", "link.txt", "sub/inlink"}) EXPECT_FALSE(fs::exists(serverRoot / gone)) << gone;
    for (const auto& e : fs::recursive_directory_iterator(serverRoot))
        if (e.is_regular_file()) EXPECT_EQ(test::ReadFile(e.path()).find("SECRET"), std::string::npos) << e.path();
    EXPECT_TRUE(NamesHolding(serverRoot, ".vexlo-up-").empty());
    const std::string box = ErrorBox(ui);
    EXPECT_NE(box.find((source / "plain.txt").string() + " (файл был заменён во время операции)"), std::string::npos) << box;
    for (const fs::path& link : {source / "link.txt", source / "sub" / "inlink"})
        EXPECT_NE(box.find(link.string() + ": это ссылка, она не передана: на FTP-сервере ссылок нет"), std::string::npos) << box;
}

// A sub-folder of an uploaded folder swapped for a link to another folder after the tree was
// listed (as its own line is reached): nothing of the other folder is read or sent, the folder
// is named once as replaced however many files it held, and the rest of the tree is sent.
TEST_F(FtpServerTest, ASubFolderSwappedDuringAnUploadIsNamedOnceAndNothingOfItsStandInIsSent) {
    const fs::path source = dir / "source";
    Write(source / "t" / "a.txt", "a\n");
    Write(source / "t" / "sub" / "x.txt", "x\n");
    Write(source / "t" / "sub" / "y.txt", "y\n");
    Write(dir / "other" / "x.txt", "SECRET x\n");
    Write(dir / "other" / "y.txt", "SECRET y\n");
    START_OR_SKIP();
    server->Seal();
    ASSERT_TRUE(client.Login());
    ScriptedUi ui;
    bool swapped = false;
    ui.onFromTo = [&](const std::string& from, const std::string&) {
        if (swapped || from != (source / "t" / "sub").string()) return;
        swapped = true;
        fs::rename(source / "t" / "sub", source / "t" / "sub.old");
        fs::create_directory_symlink(dir / "other", source / "t" / "sub");
    };
    Operation op(ui);
    FtpCopyRequest up;
    up.download = false;
    up.remoteFolder = "/";
    up.localFolder = QByteArray::fromStdString(source.string() + "/");
    up.items = {{"t", QStringLiteral("t"), true}};
    FtpCopySelection(op, client, up);
    ASSERT_TRUE(swapped) << "the tree never reached its sub-folder";
    EXPECT_TRUE(op.Failed);
    EXPECT_EQ(test::ReadFile(serverRoot / "t" / "a.txt"), "a\n");
    for (const auto& e : fs::recursive_directory_iterator(serverRoot))
        if (e.is_regular_file()) EXPECT_EQ(test::ReadFile(e.path()).find("SECRET"), std::string::npos) << e.path();
    const std::string box = ErrorBox(ui);
    const std::string said = "Файл или каталог " + (source / "t" / "sub").string() + " пропущен (каталог был заменён во время операции).";
    const size_t first = box.find(said);
    EXPECT_NE(first, std::string::npos) << box;
    EXPECT_EQ(box.find(said, first + 1), std::string::npos) << box;
}

// An upload cut short (a read error in the middle of the file, Esc) never leaves what came under
// the file's name on the server: a new file is not there at all, an existing one keeps its old
// contents whole, and the cut data is removed from the server. A whole upload replaces the old
// file.
TEST_F(FtpServerTest, ACutUploadNeverStandsUnderTheFilesName) {
    Write(serverRoot / "d" / "old.bin", "the old remote file\n");
    const std::string data(4 << 20, 'n');
    START_OR_SKIP();
    server->Seal();
    ASSERT_TRUE(client.Login());
    struct Case {
        const char* name;
        bool esc;
    };
    for (const Case& c : {Case{"old.bin", false}, Case{"new.bin", false}, Case{"old.bin", true}, Case{"new.bin", true}}) {
        SCOPED_TRACE(std::string(c.name) + (c.esc ? " Esc" : " read error"));
        Write(local / c.name, data);
        // Esc: a file (sparse) that cannot have travelled whole by the time the first percent is seen.
        if (c.esc) fs::resize_file(local / c.name, 1LL << 30);
        test::ScopedIoFaults faults;
        if (!c.esc) test::FailReads(local / c.name, 2 << 20, 3 << 20);
        ScriptedUi ui;
        ui.answers = {1};  // replace the old file
        Operation op(ui);
        if (c.esc) ui.onPercent = [&](int) { op.Cancelled = true; };
        FtpCopyRequest up;
        up.download = false;
        up.remoteFolder = "/d/";
        up.localFolder = QByteArray::fromStdString(local.string() + "/");
        up.items = {{c.name, QString::fromUtf8(c.name), false}};
        FtpCopySelection(op, client, up);
        EXPECT_TRUE(op.Failed);
        if (!c.esc)
            EXPECT_NE(ErrorBox(ui).find("Не удалось прочитать файл " + (local / c.name).string() + " (" +
                                        platform::SystemErrorText(EIO) + ")"),
                      std::string::npos)
                << ErrorBox(ui);
        EXPECT_TRUE(test::ReadFile(serverRoot / "d" / "old.bin") == "the old remote file\n");
        EXPECT_FALSE(fs::exists(serverRoot / "d" / "new.bin"));
        EXPECT_TRUE(NamesHolding(serverRoot, ".vexlo-up-").empty()) << NamesHolding(serverRoot, ".vexlo-up-").front();
        fs::remove(local / c.name);
    }
    // Whole, it takes the old file's place.
    Write(local / "old.bin", data);
    ScriptedUi ui;
    ui.answers = {1};
    Operation op(ui);
    FtpCopyRequest up;
    up.download = false;
    up.remoteFolder = "/d/";
    up.localFolder = QByteArray::fromStdString(local.string() + "/");
    up.items = {{"old.bin", QStringLiteral("old.bin"), false}};
    FtpCopySelection(op, client, up);
    EXPECT_FALSE(HasError(ui)) << ErrorBox(ui);
    EXPECT_TRUE(test::ReadFile(serverRoot / "d" / "old.bin") == data);
    EXPECT_TRUE(NamesHolding(serverRoot, ".vexlo-up-").empty());
}

// A file written in place while it is sent (the same size: only its times tell) may have gone
// half old, half new: it never stands on the server as sent. It is named with what happened, and
// nothing of it is left there.
TEST_F(FtpServerTest, AFileWrittenInPlaceWhileItIsSentIsNamedAndNotKept) {
    const std::string data(4 << 20, 'n');
    START_OR_SKIP();
    server->Seal();
    ASSERT_TRUE(client.Login());
    const fs::path live = local / "live.bin";
    Write(live, data);
    ScriptedUi ui;
    Operation op(ui);
    bool written = false;
    ui.onPercent = [&](int) {
        if (written) return;
        written = true;
        const int fd = ::open(live.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "NEW-BYTES", 9, 1000), 9);
        ASSERT_EQ(::pwrite(fd, "NEW-BYTES", 9, (4 << 20) - 100), 9);
        ::close(fd);
    };
    FtpCopyRequest up;
    up.download = false;
    up.remoteFolder = "/";
    up.localFolder = QByteArray::fromStdString(local.string() + "/");
    up.items = {{"live.bin", QStringLiteral("live.bin"), false}};
    FtpCopySelection(op, client, up);
    ASSERT_TRUE(written) << "the file was never written during the send";
    EXPECT_TRUE(op.Failed);
    EXPECT_FALSE(fs::exists(serverRoot / "live.bin"));
    EXPECT_TRUE(NamesHolding(serverRoot, ".vexlo-up-").empty());
    const std::string box = ErrorBox(ui);
    EXPECT_NE(box.find(live.string()), std::string::npos) << box;
    EXPECT_NE(box.find("изменился во время передачи"), std::string::npos) << box;
}

// A server that names its working folder with a control character in it (its answer to PWD holds
// a CR, an LF or a NUL inside the quotes): the client would send that folder back in a CWD before a
// later command on the same connection. The connection is closed at once: the login and every
// command after it fail with the reason, and no command line the server receives carries the
// folder or any control character. A folder that is not UTF-8 is refused alike: the panel keeps it
// as text, and it would come back changed (the commands acting in another folder). DEL and a
// control above 0x7F are UTF-8: the login goes on and the folder is kept byte for byte.
TEST_F(FtpServerTest, AWorkingFolderWithAControlCharacterIsRefusedAtLogin) {
    struct Row {
        const char* user;      // the hostile server's PWD answer for this user
        const char* control;   // as the reason names it; null: the folder is taken
        const char* bytes;     // the lying byte(s) in the folder (the rows taken)
    };
    std::vector<std::string> table;
    for (const Row row : {Row{"pwdcr", "CR", ""}, Row{"pwdlf", "LF", ""}, Row{"pwdnul", "NUL", ""}, Row{"pwdutf", "", ""},
                          Row{"pwddel", nullptr, "\x7f"}, Row{"pwdc1", nullptr, "\xc2\x85"}}) {
        SCOPED_TRACE(row.user);
        START_OR_SKIP(FtpTestServer::Hostile, true);
        FtpSettings s = client.Settings();
        s.user = QString::fromLatin1(row.user);
        client.SetSettings(s);
        if (!row.control) {
            const QByteArray folder = QByteArray("/../../etc") + row.bytes + "/x/";
            const bool login = client.Login();
            EXPECT_TRUE(login) << client.LastError().toStdString();
            EXPECT_EQ(client.EntryPath(), folder);
            // As the panel keeps it (text) and sends it back: the same bytes.
            EXPECT_EQ(QString::fromUtf8(client.EntryPath()).toUtf8(), folder);
            table.push_back(std::string(row.user) + " | login " + (login ? "taken" : "REFUSED") + " | folder kept " +
                            (client.EntryPath() == folder ? "byte for byte" : "CHANGED"));
            client.Disconnect();
            continue;
        }
        const QString reason =
            *row.control ? QStringLiteral("Рабочий каталог, который назвал FTP-сервер, содержит управляющий символ (%1)")
                               .arg(QLatin1String(row.control))
                         : QStringLiteral("Рабочий каталог, который назвал FTP-сервер, не в кодировке UTF-8: его нельзя "
                                          "отправить обратно без искажений, соединение закрыто.");
        const bool login = client.Login();
        const QString loginError = client.LastError();
        std::vector<FtpEntry> entries;
        const bool listed = client.List("/", entries);
        const QString listError = client.LastError();
        const bool made = client.MakeDir("/made");
        const bool listedAgain = client.List("/sizes/", entries);
        EXPECT_FALSE(login);
        EXPECT_TRUE(loginError.contains(reason)) << loginError.toStdString();
        EXPECT_FALSE(listed);
        EXPECT_TRUE(listError.contains(reason)) << listError.toStdString();
        EXPECT_FALSE(made);
        EXPECT_FALSE(listedAgain);
        EXPECT_FALSE(client.LoggedIn());
        size_t bad = 0;
        const std::vector<std::string> commands = server->Commands();
        for (const std::string& c : commands)
            if (c.find("\\x") != std::string::npos || c.find("etc") != std::string::npos) {
                ++bad;
                ADD_FAILURE() << "sent: " << c;
            }
        EXPECT_GT(commands.size(), 0u);
        table.push_back(std::string(row.user) + " | login " +
                        (login ? "ACCEPTED" : "refused") + " | " +
                        (loginError.contains(reason) ? "reason said" : "NO REASON") + " | commands with the folder or a control character: " +
                        std::to_string(bad) + " of " + std::to_string(commands.size()));
        client.Disconnect();
    }
    std::printf("[ table ] control character in PWD | login | words | commands\n");
    for (const std::string& row : table) std::printf("[ table ] %s\n", row.c_str());
}

// A listing that holds one name longer than the system's longest path (PATH_MAX) among ordinary
// ones: that name is left out where the listing is read (never a row, never kept whole), the
// others are listed, and the listing says so; a name of exactly that length is listed.
TEST_F(FtpServerTest, ANameLongerThanTheLongestPathIsLeftOutWithAWord) {
    START_OR_SKIP(FtpTestServer::Hostile);
    ASSERT_TRUE(client.Login());
    struct Row {
        int64_t length;
        bool listed;
    };
    std::vector<std::string> table;
    // The system's longest path (PATH_MAX) is 4096 bytes.
    for (const Row row : {Row{20 << 20, false}, Row{1 << 20, false}, Row{4097, false}, Row{4096, true}}) {
        SCOPED_TRACE(row.length);
        const QByteArray folder = "/long" + QByteArray::number(qlonglong(row.length)) + "/";
        std::vector<FtpEntry> entries;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.List(folder, entries)) << client.LastError().toStdString();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        std::set<size_t> lengths;
        for (const FtpEntry& e : entries) lengths.insert(size_t(e.name.size()));
        EXPECT_EQ(entries.size(), row.listed ? 3u : 2u);
        EXPECT_EQ(lengths.count(size_t(row.length)), row.listed ? 1u : 0u);
        const QString words = QStringLiteral("Имена длиннее 4096 байт не показаны (их 1, самое длинное %1 байт)").arg(row.length);
        if (row.listed) EXPECT_TRUE(client.ListCut().isEmpty()) << client.ListCut().toStdString();
        else EXPECT_TRUE(client.ListCut().contains(words)) << client.ListCut().toStdString();
        // Through the panel's source: the rows and the word.
        FtpClient::Instance().SetSettings(client.Settings());
        ASSERT_TRUE(FtpClient::Instance().Login());
        locations::LocationSources sources;
        const locations::Location at = locations::Location::Parse(FtpClient::Instance().LocationText(), QString::fromLatin1(folder));
        const locations::LocationListing listing = sources.For(at)->List(at, {});
        FtpClient::Instance().Disconnect();
        EXPECT_EQ(listing.result, 1);
        EXPECT_EQ(listing.files.size(), row.listed ? 3u : 2u);
        EXPECT_EQ(listing.warning.contains(words), !row.listed) << listing.warning.toStdString();
        table.push_back(std::to_string(row.length) + " bytes | " + std::to_string(entries.size()) + " rows | " +
                        (client.ListCut().isEmpty() ? "no word" : "said") + " | " + std::to_string(ms) + " ms");
    }
    std::printf("[ table ] listed name | rows | word | listing read in\n");
    for (const std::string& row : table) std::printf("[ table ] %s\n", row.c_str());
}

// Listings have bounds: one that never ends is cut at its time, one of a million lines at its
// number of lines; what came before the cut is listed, with a word, and the walk of a tree that
// met a cut listing is not whole (a delete of it deletes nothing).
TEST_F(FtpServerTest, ListingsAreCutAtTheirBoundsWithAWord) {
    START_OR_SKIP(FtpTestServer::Hostile);
    ASSERT_TRUE(client.Login());
    struct Reset {
        ~Reset() { FtpClient::SetListingBounds(0, 0); }
    } reset;
    FtpClient::SetListingBounds(0, 2);
    std::vector<FtpEntry> entries;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.List("/endless/", entries)) << client.LastError().toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_GT(entries.size(), 0u);
    EXPECT_TRUE(client.ListCut().contains(QStringLiteral("дольше 2 с"))) << client.ListCut().toStdString();
    FtpClient::SetListingBounds(0, 0);
    ASSERT_TRUE(client.List("/million/", entries)) << client.LastError().toStdString();
    EXPECT_EQ(entries.size(), size_t(locations::ftp::kFtpListingLines - 1));
    EXPECT_TRUE(client.ListCut().contains(QString::number(locations::ftp::kFtpListingLines))) << client.ListCut().toStdString();
    // The next listing is whole again.
    ASSERT_TRUE(client.List("/sizes/", entries));
    EXPECT_TRUE(client.ListCut().isEmpty());
    // Through the panel's source: the rows before the cut and the word.
    FtpClient::SetListingBounds(0, 2);
    FtpClient::Instance().SetSettings(client.Settings());
    ASSERT_TRUE(FtpClient::Instance().Login());
    locations::LocationSources sources;
    const locations::Location at = locations::Location::Parse(FtpClient::Instance().LocationText(), QStringLiteral("/endless/"));
    const locations::LocationListing listing = sources.For(at)->List(at, {});
    EXPECT_EQ(listing.result, 1);
    EXPECT_GT(listing.files.size(), 0u);
    EXPECT_FALSE(listing.warning.isEmpty());
    FtpClient::Instance().Disconnect();
    // A tree walk over a cut listing is partial: the delete takes nothing.
    ScriptedUi ui;
    Operation op(ui);
    std::vector<FtpTreeLine> lines;
    QStringList errors;
    EXPECT_EQ(FtpListTree(op, client, "/endless", lines, errors), FtpTreeResult::Partial);
    EXPECT_FALSE(errors.isEmpty());
}

// A folder download writes every file through the folders it made, held open from the folder
// chosen on: a sub-folder swapped for a link to another folder while the download runs is never
// written through. What was still to come into it is left out and named, at the moment of the
// swap: before the folder's first file, or while that file comes (which then lands in the folder
// made, now under another name).
TEST_F(FtpServerTest, AFolderSwappedForALinkWhileItDownloadsIsNeverWrittenThrough) {
    START_OR_SKIP();
    const std::string big(6 << 20, 'f');
    for (const char* f : {"f1", "f2", "f3"}) Write(serverRoot / "tree" / "sub" / f, big);
    Write(serverRoot / "tree" / "top.txt", "top\n");
    server->Seal();
    ASSERT_TRUE(client.Login());
    enum class When { BeforeItsFirstFile, WhileItsFirstFileComes };
    for (const When when : {When::BeforeItsFirstFile, When::WhileItsFirstFileComes}) {
        SCOPED_TRACE(when == When::BeforeItsFirstFile ? "before its first file" : "while its first file comes");
        TempDir here;
        const fs::path up = here / "up", other = here / "other", sub = up / "tree" / "sub";
        fs::create_directories(up);
        fs::create_directories(other);
        ScriptedUi ui;
        Operation op(ui);
        bool swapped = false, subFile = false;
        const auto swap = [&] {
            if (swapped) return;
            swapped = true;
            fs::rename(sub, up / "moved");
            fs::create_directory_symlink(other, sub);
        };
        ui.onFromTo = [&](const std::string&, const std::string& to) {
            subFile = to.rfind(sub.string() + "/", 0) == 0;
            if (subFile && when == When::BeforeItsFirstFile) swap();
        };
        ui.onPercent = [&](int) {
            if (subFile && when == When::WhileItsFirstFileComes) swap();
        };
        FtpCopyRequest r;
        r.remoteFolder = "/";
        r.localFolder = QByteArray::fromStdString(up.string() + "/");
        r.items = {{"tree", QStringLiteral("tree"), true}};
        FtpCopySelection(op, client, r);
        ASSERT_TRUE(swapped);
        EXPECT_TRUE(fs::is_empty(other)) << "written through the link";
        EXPECT_EQ(test::ReadFile(up / "tree" / "top.txt"), "top\n");
        std::string all;
        for (const std::string& l : ui.log) all += l + "\n";
        EXPECT_NE(all.find(sub.string() + ": каталог был заменён во время операции"), std::string::npos) << all;
        if (when == When::WhileItsFirstFileComes) {
            // The file that was coming went on into the folder made, under its new name.
            EXPECT_EQ(test::FileSizeAndHash(up / "moved" / "f1"), test::SizeAndHash(big));
        }
    }
}

// A download over a private file (the person agreed to replace it) keeps it private.
TEST_F(FtpServerTest, ADownloadOverAPrivateFileKeepsItsMode) {
    START_OR_SKIP();
    Write(serverRoot / "note.txt", "from the server\n");
    server->Seal();
    ASSERT_TRUE(client.Login());
    Write(local / "note.txt", "mine\n");
    ::chmod((local / "note.txt").c_str(), 0600);
    ScriptedUi ui;
    ui.answers = {1};
    Operation op(ui);
    FtpCopyRequest r;
    r.remoteFolder = "/";
    r.localFolder = QByteArray::fromStdString(local.string() + "/");
    r.items = {{"note.txt", QStringLiteral("note.txt"), false}};
    FtpCopySelection(op, client, r);
    EXPECT_FALSE(HasError(ui)) << ui.log.back();
    EXPECT_EQ(test::ReadFile(local / "note.txt"), "from the server\n");
    struct stat st {};
    ASSERT_EQ(::stat((local / "note.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace ftp_transfer_test
