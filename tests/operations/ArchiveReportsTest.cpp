// What the archive operations report and write: entries renamed or skipped for safety are named in
// the extraction's report while the rest is extracted; Ctrl+3 "Cab(Lzx)" writes an LZX cabinet
// with the typed level and "Cab(MSZip)" an MSZIP one.
#include "archive/formats/cab/zivMakeCab.h"
#include "tests/support/QuietPanelHost.h"
#include "operations/Operation.h"
#include "operations/OperationUi.h"
#include "operations/PanelHost.h"
#include "operations/VexloArc.h"
#include "operations/VexloFunction_Archive.h"
#include "operations/VexloProgress.h"
#include "kit/Questions.h"
#include "support/TestSupport.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>

namespace archive_reports_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

// Stands in for the operation's window: it keeps the error texts and answers each question with a
// fixed value, so an extraction runs with nobody at the screen.
class RecordingUi : public OperationUi {
public:
    // Error texts in the order they were shown, as UTF-8, so a test can search them for Russian
    // words with plain string literals.
    std::vector<std::string> errors;
    void Begin(const QString&, OperationClip) override {}
    void End() override {}
    void ShowFromTo(const QString&, const QString&) override {}
    void SetStatus(const QString&) override {}
    void SetItemRange(int) override {}
    void SetItemPosition(int) override {}
    void SetFilePercent(int) override {}
    // Stays 0 whatever SetFilePercent was given; progress is not recorded here.
    int FilePercent() const override { return 0; }
    void ProcessEvents() override {}
    void ProcessEventsNow() override {}
    bool AskYesNo(const QString&) override { return false; }
    int AskOverwriteAppend(const QString&) override { return 3; }
    bool AskText(const QString&, QString&) override { return false; }
    QString AskTextDefault(const QString&, const QString&) override { return {}; }
    void ShowError(const QString& text) override { errors.push_back(text.toStdString()); }
};

// Extracts the whole archive into dir as the panel's extraction does.
std::vector<std::string> ExtractAll(const fs::path& archive, const fs::path& dir) {
    // Declared outside the block below so that it outlives the operation that refers to it. The
    // list is read only after the run and the operation are destroyed, so it holds what they
    // reported up to their end.
    RecordingUi ui;
    {
        Operation op(ui);
        ArchiveRun run;
        CreateArchiveReader(op, run, archive.string(), dir.string(), dir.string());
        // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns
        // a value; the next line therefore has to guard against an empty reader itself.
        EXPECT_TRUE(run.reader);
        if (run.reader) RunExtraction(op, run);
    }
    return ui.errors;
}

}  // namespace

TEST(ArchiveReports, RenamedAndSkippedEntriesAreNamedAndTheRestIsExtracted) {
    TempDir t;
    // The last file name in the tar holds a zero byte and is 114 characters long. Being over 100,
    // it goes into a GNU long-name record, which keeps the bytes after the zero; in the plain
    // header field a reader would stop at it.
    const std::string script =
        "import zipfile, tarfile, io\n"
        "z = zipfile.ZipFile('h.zip', 'w')\n"
        "for n in ['../up.txt', '/abs/y.txt', 'a/../../w.txt', 'ok.txt']:\n"
        "    z.writestr(zipfile.ZipInfo(n), 'data ' + n)\n"
        "z.close()\n"
        "t = tarfile.open('h.tar', 'w', format=tarfile.GNU_FORMAT)\n"
        "for n in ['../up.txt', '/abs/y.txt', 'ok.txt', 'cut' + chr(0) + '../../evil' + 'x' * 100]:\n"
        "    d = ('data ' + n).encode(); i = tarfile.TarInfo(n); i.size = len(d); t.addfile(i, io.BytesIO(d))\n"
        "for ty, n in [(tarfile.CHRTYPE, 'dev/null'), (tarfile.FIFOTYPE, 'fifo')]:\n"
        "    i = tarfile.TarInfo(n); i.type = ty; t.addfile(i)\n"
        "t.close()\n";
    auto made = RunProgram({"python3", "-c", script}, t.path().string());
    if (made.exitCode != 0) GTEST_SKIP() << "python3: " << made.err;
    struct Case {
        const char* archive;
        std::vector<std::string> named;   // in the report
        std::vector<std::string> files;   // extracted, relative to the folder
    };
    // Parts with ".." are dropped, not resolved: "a/../../w.txt" comes out as "a/w.txt", and a
    // leading slash goes too. The name with the zero byte is cut there to "cut", and its report is
    // recognised by the Russian words for a zero byte, not by the name.
    const std::vector<Case> cases = {
        {"h.zip", {"../up.txt", "/abs/y.txt", "a/../../w.txt"}, {"up.txt", "abs/y.txt", "a/w.txt", "ok.txt"}},
        {"h.tar", {"../up.txt", "/abs/y.txt", "dev/null", "fifo", "нулевого байта"}, {"up.txt", "abs/y.txt", "ok.txt", "cut"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const fs::path out = t / (std::string(c.archive) + ".out");
        fs::create_directories(out);
        const std::vector<std::string> shown = ExtractAll(t / c.archive, out);
        // All the notes of one archive come in a single message. The assertion is fatal because
        // shown[0] is indexed below.
        ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
        for (const std::string& n : c.named) EXPECT_NE(shown[0].find(n), std::string::npos) << n << " in " << shown[0];
        for (const std::string& f : c.files) EXPECT_TRUE(fs::is_regular_file(out / f)) << f;
        EXPECT_EQ(ReadFile(out / "ok.txt"), "data ok.txt");
        // The device entry is skipped before its parent folder is made, so not even "dev" may
        // appear.
        EXPECT_FALSE(fs::exists(out / "dev"));
        EXPECT_FALSE(fs::exists(out / "fifo"));
        // The output folder lies directly in t, so this is where "../up.txt" would land if its
        // ".." were followed.
        EXPECT_FALSE(fs::exists(t / "up.txt"));
    }
    // A clean archive reports nothing.
    ASSERT_EQ(RunProgram({"python3", "-c", "import zipfile; z = zipfile.ZipFile('c.zip', 'w'); z.writestr('a/b.txt', 'b'); z.close()"},
                         t.path().string()).exitCode, 0);
    fs::create_directories(t / "c.out");
    EXPECT_TRUE(ExtractAll(t / "c.zip", t / "c.out").empty());
    EXPECT_EQ(ReadFile(t / "c.out" / "a" / "b.txt"), "b");
}

namespace {

// A panel host with one folder on both sides and a selection set by the test, the same for either
// panel. The active path is given without a trailing slash, since LocalCopyFolder appends one.
class Host : public vexlo::test::QuietPanelHost {
public:
    QString active;
    std::vector<PanelItem> selection;
    QString ActivePath() override { return active; }
    QString PassivePath() override { return active; }
    std::vector<PanelItem> Selection(int) override { return selection; }
    QString LocalCopyFolder() override { return active + "/"; }
};

// Puts a panel host in place for one scope and then restores the earlier one, also when a fatal
// assertion leaves the test early. The host is not owned and must outlive this object, so declare
// it first.
class ScopedHost {
public:
    explicit ScopedHost(IPanelHost* host) : previous_(CurrentPanelHost()) { SetPanelHost(host); }
    ~ScopedHost() { SetPanelHost(previous_); }

private:
    IPanelHost* previous_;
};

// Reads the compression type of a cabinet's first folder, a little-endian word. The fixed header
// takes 36 bytes and the type sits 6 bytes into the folder record, hence offsets 42 and 43; this
// holds only for a header without optional fields. A file too short for it gives 0xFFFF, which
// matches no expected type.
uint16_t FirstFolderType(const fs::path& cab) {
    const std::string b = ReadFile(cab);
    return b.size() < 44 ? 0xFFFF : uint16_t(uint8_t(b[42]) | uint8_t(b[43]) << 8);
}

}  // namespace

TEST(ArchiveReports, CabinetTypesOfTheCreateDialogWriteTheirMethod) {
    VEXLO_REQUIRE_TOOL("cabextract");
    TempDir t;
    std::string text;
    // Gives 155600 bytes: 500 different rows take 3890 bytes and repeat 40 times. That is more
    // than one 32 KiB cabinet data block and more than the 64 KiB window of LZX level 16.
    for (int i = 0; i < 20000; ++i) text += "row " + std::to_string(i % 500) + "\n";
    fs::create_directories(t / "p");
    WriteFile(t / "p" / "a.txt", text);
    struct Case {
        int type;
        const char* level;
        const char* name;
        uint16_t folderType;
    };
    // For LZX the low byte is 3 and the high byte is the window size in bits: level 16 gives
    // 0x1003 and 21 gives 0x1503. A typed 99 is expected to be limited to 21. MSZIP is plain 1, so
    // the level typed there leaves no trace.
    for (const Case c : {Case{4, "16", "lzx16.cab", 0x1003}, Case{4, "21", "lzx21.cab", 0x1503},
                         Case{4, "99", "lzx99.cab", 0x1503}, Case{7, "16", "mszip.cab", 1}}) {
        SCOPED_TRACE(c.name);
        Host host;
        host.active = QString::fromStdString((t / "p").string());
        host.selection = {PanelItem{QByteArray("a.txt"), QStringLiteral("a.txt"), false}};
        ScopedHost scoped(&host);
        // The script must be set before the menu command below, which opens the dialog it fills
        // in.
        TForm8::SetScript([&c](TForm8& d) {
            d.ChooseType(c.type);
            d.Edit3->setText(QString::fromLatin1(c.level));
            d.Edit1->setText(QString::fromLatin1(c.name));
            return 1;
        });
        NewArchiveMenuClick(host);
        // The script holds a reference to this round's c, so it is removed before c goes out of
        // scope.
        TForm8::SetScript(nullptr);
        const fs::path cab = t / "p" / c.name;
        ASSERT_TRUE(fs::exists(cab));
        EXPECT_EQ(FirstFolderType(cab), c.folderType);
        const fs::path out = t / (std::string(c.name) + ".ce");
        // A separate program unpacks the cabinet, so the data is checked against another reader of
        // the format and not just the type field.
        ASSERT_EQ(RunProgram({"cabextract", "-q", "-d", out.string(), cab.string()}).exitCode, 0);
        // Compared inside EXPECT_TRUE so that a failure does not print both long texts.
        EXPECT_TRUE(ReadFile(out / "a.txt") == text);
    }
}

}  // namespace
}  // namespace archive_reports_test
