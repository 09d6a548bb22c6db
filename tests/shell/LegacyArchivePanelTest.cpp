// The old DOS kinds and text-carried files in the panels of a real main window, driven by keys:
// Enter lists an ARC, ZOO, BH and UUE file as it holds them, F5 of every row equals the peer's
// extraction, and Ctrl+3 makes a BH archive (with a password) that the reader gives back whole.
#include "operations/VexloArc.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "shell/VexloModes.h"
#include "archive/legacy/LegacyFixtures.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace legacy_archive_panel_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {


// Keeps the sources in data/src, outside the left and right folders that the panels show, so the
// tests decide which archives or copies appear there and src stays untouched for comparison.
class LegacyPanelTest : public DumpedPanelsHome {
protected:
    void SetUp() override {
        DumpedPanelsHome::SetUp();
        fs::create_directories(data / "src");
        std::string text;
        // The numbers run 0, 7, 14 and so on, wrapping at 300 (i = 43 gives 301 % 300 = 1). The
        // sequence repeats every 300 lines, which gives the packers long matches to find, while
        // SHORT.TXT has almost nothing to pack.
        for (int i = 0; i < 4000; ++i) text += "row " + std::to_string(i * 7 % 300) + "\n";
        vexlo::test::WriteFile(data / "src/TEXT.TXT", text);
        vexlo::test::WriteFile(data / "src/SHORT.TXT", "short\n");
    }
    void Start(TForm1& form) { ShowWindow(form, false); }
};

}  // namespace

TEST_F(LegacyPanelTest, EnterListsAndF5ExtractsLikeThePeers) {
    VEXLO_REQUIRE_TOOL("arc");
    VEXLO_REQUIRE_TOOL("nomarch");
    VEXLO_REQUIRE_TOOL("uuencode");
    VEXLO_REQUIRE_TOOL("uudecode");
    VEXLO_REQUIRE_TOOL("unar");
    // The packers run inside src so that the archives hold bare names instead of whole paths.
    const std::string src = (data / "src").string();
    ASSERT_EQ(RunProgram({"arc", "a", (data / "left/t.arc").string(), "TEXT.TXT", "SHORT.TXT"}, src).exitCode, 0);
    // The second argument is the name written into the encoded file, so the panel must list
    // text.txt in lower case although the source is TEXT.TXT.
    ASSERT_EQ(vexlo::test::Shell("uuencode TEXT.TXT text.txt > " + (data / "left/t.uue").string(), src).exitCode, 0);
    ASSERT_EQ(RunProgram({vexlo::test::ArcBinary().string(), "add", (data / "left/t.bh").string(), "-m", "fuse",
                          "TEXT.TXT", "SHORT.TXT"}, src).exitCode, 0);
    const std::string text = vexlo::test::ReadFile(data / "src/TEXT.TXT");
    using vexlo::test::legacy::LzdEncode;
    // One entry carries LZD-packed data and the other its plain bytes, so both ways of holding a
    // file are read from one archive.
    vexlo::test::WriteFile(data / "left/t.zoo", vexlo::test::legacy::ZooArchive({{1, "TEXT.TXT", LzdEncode(text), text, "", ""},
                                                                               {0, "SHORT.TXT", "short\n", "short\n", "", ""}}));
    // Each oracle command runs in the data folder and must leave the very names that F5 produces:
    // nomarch's lower-case names are put back to upper case, and the folder t that unar adds is
    // flattened. The BH case compares with the sources themselves.
    struct Case {
        const char* archive;
        std::set<std::string> rows;
        std::string oracle;   // fills ./oracle
    } cases[] = {
        {"t.arc", {"TEXT.TXT", "SHORT.TXT"}, "cd oracle && nomarch ../left/t.arc && mv text.txt TEXT.TXT && mv short.txt SHORT.TXT"},
        {"t.uue", {"text.txt"}, "uudecode -o oracle/text.txt left/t.uue"},
        {"t.bh", {"TEXT.TXT", "SHORT.TXT"}, "cp src/TEXT.TXT src/SHORT.TXT oracle/"},
        {"t.zoo", {"TEXT.TXT", "SHORT.TXT"}, "unar -q -o oracle left/t.zoo && mv oracle/t/* oracle/ && rmdir oracle/t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        // Both folders are emptied for each case, since a file left by the previous archive would
        // count as a difference below.
        vexlo::test::Shell("rm -rf right/* oracle && mkdir oracle && " + c.oracle + " >/dev/null", data.path().string());
        TForm1 form;
        Start(form);
        Key(form, QString::fromUtf8(c.archive), Qt::Key_Return);
        EXPECT_EQ(LeftRows(), c.rows);
        form.ListViewEnter(1);
        // The keypad asterisk marks every row, so the single F5 extracts the whole archive.
        QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Key(form, QString(), Qt::Key_F5);
        // A recursive diff exits with 0 only when both trees have the same names and the same
        // bytes, so a missing, extra or damaged file fails the case.
        const auto diff = RunProgram({"diff", "-r", (data / "oracle").string(), (data / "right").string()});
        EXPECT_EQ(diff.exitCode, 0) << diff.out;
    }
}

TEST_F(LegacyPanelTest, CtrlThreeMakesABhArchiveTheReaderReadsBack) {
    fs::create_directories(data / "left/tree/sub");
    vexlo::test::WriteFile(data / "left/tree/sub/f.txt", std::string(20000, 'f') + "in a folder\n");
    vexlo::test::WriteFile(data / "left/one.txt", "one\n");
    // The empty password makes the open archive and the other one the locked archive; both rounds
    // pack the same left folder.
    for (const char* password : {"", "geheim"}) {
        SCOPED_TRACE(password);
        const std::string name = *password ? "locked" : "open";
        // The script fills in the dialog that Ctrl+3 brings up. It is set before the key is
        // pressed because it has to be in place when the dialog asks for it.
        TForm8::SetScript([&](TForm8& d) {
            d.Edit1->setText(QString::fromStdString(name));
            // With this type disabled the script gives 2 instead of 1 and chooses nothing; the
            // check that the .bh file exists then reports it.
            if (!d.Type(6)->isEnabled()) return 2;
            d.ChooseType(6);
            d.Edit2->setText(QString::fromUtf8(password));
            d.CheckBox1->setChecked(true);
            return 1;
        });
        {
            TForm1 form;
            Start(form);
            form.ListViewEnter(1);
            QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
            Key(form, QString(), Qt::Key_3, Qt::ControlModifier);
        }
        // The script holds references to this round's name and password, so it is dropped before
        // they go out of scope.
        TForm8::SetScript(nullptr);
        // Out of the panel's folder, so that the next round does not pack it.
        const fs::path made = data / (name + ".bh");
        ASSERT_TRUE(fs::exists(data / "left" / (name + ".bh")));
        fs::rename(data / "left" / (name + ".bh"), made);
        std::vector<std::string> ex{vexlo::test::ArcBinary().string(), "extract", made.string(), (data / name).string()};
        // The open archive is extracted without -p, so that round also shows that no password is
        // needed.
        if (*password) ex.insert(ex.end(), {"-p", password});
        const auto r = RunProgram(ex);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto listed = RunProgram({vexlo::test::ArcBinary().string(), "list", made.string()});
        // Comparing inside EXPECT_TRUE keeps some 20,000 bytes out of a failure message, which
        // shows the archive's listing and the extractor's errors instead. The path two folders
        // deep checks that the tree was kept.
        EXPECT_TRUE(vexlo::test::ReadFile(data / name / "tree/sub/f.txt") == std::string(20000, 'f') + "in a folder\n")
            << listed.out << r.err;
        EXPECT_EQ(vexlo::test::ReadFile(data / name / "one.txt"), "one\n");
        if (*password) {
            // A wrong password has to fail, otherwise the successful extraction above would not
            // prove that the password typed in the dialog took effect. It goes to its own folder,
            // away from the good copy.
            const auto bad = RunProgram({vexlo::test::ArcBinary().string(), "extract", made.string(),
                                         (data / "bad").string(), "-p", "wrong"});
            EXPECT_NE(bad.exitCode, 0);
        }
    }
}

}  // namespace
}  // namespace legacy_archive_panel_test
