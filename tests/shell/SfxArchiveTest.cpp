// Shift+F9 makes a self-extracting archive with the program's own stub, and the made file runs and
// extracts; Ctrl+3 makes the archive of the chosen type whatever name was typed.
#include "kit/Questions.h"
#include "operations/SfxArchive.h"
#include "operations/VexloArc.h"
#include "operations/VexloFunction_Archive.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace sfx_archive_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {


class SfxArchive : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        fs::create_directories(data / "src/docs/img");
        fs::create_directories(data / "src/Папка");
        vexlo::test::WriteFile(data / "src/a.txt", "alpha\n");
        vexlo::test::WriteFile(data / "src/docs/b.txt", std::string(70000, 'b'));
        vexlo::test::WriteFile(data / "src/docs/img/c.bin", std::string(3000, '\x01'));
        vexlo::test::WriteFile(data / "src/Папка/файл.txt", "файл\n");
    }
    void Start(TForm1& form) { ShowWindow(form); }
    void Key(TForm1& form, const QString& row, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        form.ListViewEnter(1);
        if (!row.isEmpty()) form.FocusItemByCaption(row, form.ListView1);
        QTest::keyClick(form.ListView1, key, mods);
    }
    // The oracle: what unzip makes of the archive.
    fs::path Oracle(const fs::path& zip) {
        const fs::path out = data / ("oracle-" + zip.filename().string());
        fs::create_directories(out);
        EXPECT_EQ(RunProgram({"unzip", "-q", zip.string(), "-d", out.string()}).exitCode, 0);
        return out;
    }
    static void ExpectSameTree(const fs::path& a, const fs::path& b) {
        const auto diff = RunProgram({"diff", "-r", a.string(), b.string()});
        EXPECT_EQ(diff.exitCode, 0) << diff.out;
    }
};

}  // namespace

// The stub is the program's own, found beside the program; the made file extracts by itself, into
// a folder given or into the current one, and every ZIP reader takes it without a warning.
TEST_F(SfxArchive, ShiftF9MakesAProgramThatExtractsItsArchive) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "a sanitized stub is no self-extracting program a peer reads";
#endif
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("unzip");
    struct Case {
        const char* name;
        std::vector<std::string> zipArgs;
    } cases[] = {{"plain.zip", {"-q", "-r"}},
                 {"stored.zip", {"-q", "-r", "-0"}},
                 {"big64.zip", {"-q", "-r", "-fz"}},   // Zip64 end records and extra fields
                 {"commented.zip", {"-q", "-r", "-z"}}};
    for (const Case& c : cases) {
        const fs::path zip = data / "left" / c.name;
        std::vector<std::string> argv{"zip"};
        argv.insert(argv.end(), c.zipArgs.begin(), c.zipArgs.end());
        argv.insert(argv.end(), {zip.string(), "."});
        const std::string comment = "an archive comment\n";
        ASSERT_EQ(RunProgram(argv, (data / "src").string(), {}, &comment).exitCode, 0) << c.name;
        const fs::path oracle = Oracle(zip);
        const std::string base = fs::path(c.name).stem().string();
        const fs::path made = data / "left" / (base + ".exe");
        {
            ScriptedAnswerer answers;
            ScopedAnswerer scope(&answers);
            TForm1 form;
            Start(form);
            Key(form, QString::fromUtf8(c.name), Qt::Key_F9, Qt::ShiftModifier);
            for (const auto& a : answers.Asked()) ADD_FAILURE() << c.name << ": " << a.text.toStdString();
        }
        ASSERT_TRUE(fs::exists(made)) << c.name;
        EXPECT_TRUE((fs::status(made).permissions() & fs::perms::owner_exec) != fs::perms::none);
        // Readers take it as it is: no "extra bytes" warning (exit code 0, not 1).
        const auto test = RunProgram({"unzip", "-t", made.string()});
        EXPECT_EQ(test.exitCode, 0) << c.name << "\n" << test.out << test.err;
        EXPECT_EQ(test.out.find("extra bytes"), std::string::npos) << c.name;
        if (vexlo::test::HaveTool("7zz")) {
            const auto t7 = RunProgram({"7zz", "t", made.string()});
            EXPECT_EQ(t7.exitCode, 0) << c.name << "\n" << t7.out;
            // Not displaced: the directory's offsets count from the start of the file.
            EXPECT_EQ(t7.out.find("Offset ="), std::string::npos) << c.name << "\n" << t7.out;
            EXPECT_NE(t7.out.find("Everything is Ok"), std::string::npos) << c.name << "\n" << t7.out;
        }
        // Run with a folder: made when missing, filled as unzip fills it.
        const fs::path into = data / ("run-" + base) / "deeper";
        const auto run = RunProgram({made.string(), into.string()});
        EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << run.out << run.err;
        ExpectSameTree(oracle, into);
        // Run without one: the current folder.
        const fs::path here = data / ("here-" + base);
        fs::create_directories(here);
        EXPECT_EQ(RunProgram({made.string()}, here.string()).exitCode, 0) << c.name;
        ExpectSameTree(oracle, here);
        fs::remove(made);
    }
}

TEST_F(SfxArchive, TheStubWritesNothingOutsideItsFolderAndAsksNothing) {
    VEXLO_REQUIRE_TOOL("python3");
    const fs::path stub = vexlo::test::BinaryDir() / "SFX/1.zip.SFX";
    ASSERT_TRUE(fs::exists(stub));
    const fs::path outside = data / "outside";
    fs::create_directories(outside);
    const fs::path evil = data / "evil.zip";
    const std::string script =
        "import zipfile,sys\n"
        "z=zipfile.ZipFile(sys.argv[1],'w')\n"
        "z.writestr('../x','dotdot')\n"
        "z.writestr('/abs-vexlo-sfx','abs')\n"
        "i=zipfile.ZipInfo('link'); i.create_system=3; i.external_attr=(0o120777<<16)\n"
        "z.writestr(i, sys.argv[2])\n"
        "z.writestr('link/evil','through link')\n"
        "z.setpassword(b'pw')\n"
        "z.writestr('ok.txt','fine')\n"
        "z.close()\n";
    ASSERT_EQ(RunProgram({"python3", "-c", script, evil.string(), outside.string()}).exitCode, 0);
    const fs::path made = data / "evil.run";
    vexlo::test::WriteFile(made, vexlo::test::ReadFile(stub) + vexlo::test::ReadFile(evil));
    fs::permissions(made, fs::perms::owner_all);
    const fs::path into = data / "target";
    const std::string noInput;
    const auto run = RunProgram({made.string(), into.string()}, {}, {}, &noInput);
    EXPECT_EQ(vexlo::test::ReadFile(into / "ok.txt"), "fine");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(data / "x"));
    EXPECT_FALSE(fs::exists("/abs-vexlo-sfx"));
    for (const auto& e : fs::recursive_directory_iterator(data.path())) {
        const std::string p = e.path().string();
        EXPECT_TRUE(p.rfind(into.string(), 0) == 0 || p == outside.string() || p == made.string() ||
                    p == evil.string() || p.rfind((data / "src").string(), 0) == 0 ||
                    p.rfind((data / "left").string(), 0) == 0 || p.rfind((data / "right").string(), 0) == 0)
            << p;
    }
    // The stub alone carries no archive: it says so and fails.
    const auto bare = RunProgram({stub.string(), (data / "bare").string()});
    EXPECT_EQ(bare.exitCode, 1);
    EXPECT_NE(bare.err.find("No archive"), std::string::npos) << bare.err;
}

// A stub of any content before a ZIP: the offsets are counted from the start of the file after the
// adjustment; a file without a ZIP is left alone.
TEST_F(SfxArchive, AdjustedOffsetsAreReadWithoutDisplacement) {
    VEXLO_REQUIRE_TOOL("zip");
    VEXLO_REQUIRE_TOOL("unzip");
    const fs::path zip = data / "a.zip";
    ASSERT_EQ(RunProgram({"zip", "-q", "-r", zip.string(), "."}, (data / "src").string()).exitCode, 0);
    const fs::path joined = data / "joined.bin";
    vexlo::test::WriteFile(joined, std::string(12345, 'S') + vexlo::test::ReadFile(zip));
    EXPECT_EQ(RunProgram({"unzip", "-tq", joined.string()}).exitCode, 1);  // the warning before
    const int fd = ::open(joined.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(AdjustZipOffsets(fd, 12345));
    ::close(fd);
    EXPECT_EQ(RunProgram({"unzip", "-tq", joined.string()}).exitCode, 0);
    // Adjusted once more: nothing is displaced, nothing changes.
    const std::string once = vexlo::test::ReadFile(joined);
    const int again = ::open(joined.c_str(), O_RDWR);
    EXPECT_TRUE(AdjustZipOffsets(again, 12345));
    ::close(again);
    EXPECT_EQ(vexlo::test::ReadFile(joined) == once, true);
    const fs::path text = data / "text.bin";
    vexlo::test::WriteFile(text, std::string(5000, 't'));
    const int t = ::open(text.c_str(), O_RDWR);
    EXPECT_FALSE(AdjustZipOffsets(t, 100));
    ::close(t);
    EXPECT_EQ(vexlo::test::ReadFile(text), std::string(5000, 't'));
}

// Ctrl+3: the chosen type decides the archive's kind, not the extension typed over the offered one.
TEST_F(SfxArchive, CtrlThreeMakesTheChosenTypeWhateverTheName) {
    VEXLO_REQUIRE_TOOL("unzip");
    VEXLO_REQUIRE_TOOL("bsdtar");
    struct Case {
        int type;
        const char* name;
        std::vector<std::string> check;
        const char* made;  // a name without an extension gets the writer's own
    } cases[] = {{0, "backup.dat", {"unzip", "-tq"}, "backup.dat"},
                 {5, "backup.zip", {"bsdtar", "-tf"}, "backup.zip"},
                 {0, "noext", {"unzip", "-tq"}, "noext.zip"}};
    for (const Case& c : cases) {
        TForm8::SetScript([&](TForm8& d) {
            d.ChooseType(c.type);
            d.Edit1->setText(QString::fromUtf8(c.name));
            d.CheckBox1->setChecked(true);
            return 1;
        });
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        {
            TForm1 form;
            Start(form);
            form.ListViewEnter(1);
            fs::copy(data / "src", data / "left/src", fs::copy_options::recursive);
            form.RefreshPanelKeepFocus(form.ListView1);
            Key(form, QStringLiteral("src"), Qt::Key_3, Qt::ControlModifier);
        }
        TForm8::SetScript(nullptr);
        for (const auto& a : answers.Asked()) ADD_FAILURE() << c.name << ": " << a.text.toStdString();
        const fs::path made = data / "left" / c.made;
        ASSERT_TRUE(fs::exists(made)) << c.name;
        std::vector<std::string> check = c.check;
        check.push_back(made.string());
        const auto r = RunProgram(check);
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.out << r.err;
        if (c.check[0] == "bsdtar") EXPECT_NE(r.out.find("src/docs/b.txt"), std::string::npos) << c.name << r.out;
        fs::remove(made);
        fs::remove_all(data / "left/src");
    }
}

// A name taken by a file that is no archive is never packed over, and the box says why.
TEST_F(SfxArchive, CtrlThreeOverAFileThatIsNoArchiveSaysSo) {
    vexlo::test::WriteFile(data / "left/notes.dat", "my notes");
    TForm8::SetScript([](TForm8& d) {
        d.ChooseType(0);
        d.Edit1->setText(QStringLiteral("notes.dat"));
        return 1;
    });
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    {
        TForm1 form;
        Start(form);
        fs::copy(data / "src/a.txt", data / "left/a.txt");
        form.RefreshPanelKeepFocus(form.ListView1);
        Key(form, QStringLiteral("a.txt"), Qt::Key_3, Qt::ControlModifier);
    }
    TForm8::SetScript(nullptr);
    EXPECT_EQ(vexlo::test::ReadFile(data / "left/notes.dat"), "my notes");
    bool told = false;
    for (const auto& a : answers.Asked()) told |= a.text.contains(QStringLiteral("не является архивом"));
    EXPECT_TRUE(told);
}

}  // namespace
}  // namespace sfx_archive_test
