// Archives and the real window. Entries whose stored names the engine renames for safety (a drive
// prefix, "..", a leading "/"), out of a ZIP and a TAR: the rows are the names the engine writes,
// F5 of every row writes what `vexlo-arc extract` writes, and nothing says the archive has changed.
// Ctrl+3 with the sub-folders: every marked folder, an empty one too, is an entry of the archive
// (unzip -Z1 and tar t as oracles), and an empty folder alone makes an archive holding it.
#include "operations/VexloArc.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

namespace archive_safe_names_panel_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::RunProgram;
namespace fs = std::filesystem;

namespace {

// Adds nothing to its base; it only gives the three tests below a suite name of their own.
class ArchiveSafeNamesPanel : public DumpedPanelsHome {};

// Joins the text of every question put to the answerer, one per line. With no question the result
// is empty, so it serves both for searching and as a failure message.
QString AllAsked(const ScriptedAnswerer& answers) {
    QString all;
    for (const QuestionRequest& q : answers.Asked()) all += q.text + QLatin1Char('\n');
    return all;
}

}  // namespace

TEST_F(ArchiveSafeNamesPanel, F5OfEveryRowWritesWhatTheEngineWrites) {
    VEXLO_REQUIRE_TOOL("python3");
    VEXLO_REQUIRE_TOOL("diff");
    // The raw literal leaves the backslashes to Python, which turns "C:\\escape_c.txt" into a
    // stored name with a single one. The paths are relative, so the script has to run in the data
    // folder.
    const char* make = R"PY(
import io, tarfile, zipfile
names = ["C:\\escape_c.txt", "C:/escape_c2.txt", "../up.txt", "/abs/y.txt", "ok.txt"]
with zipfile.ZipFile("left/n.zip", "w") as z:
    for n in names: z.writestr(zipfile.ZipInfo(n), "data " + n)
with tarfile.open("left/n.tar", "w", format=tarfile.GNU_FORMAT) as t:
    for n in names:
        d = ("data " + n).encode(); i = tarfile.TarInfo(n); i.size = len(d); t.addfile(i, io.BytesIO(d))
)PY";
    ASSERT_EQ(RunProgram({"python3", "-c", make}, data.path().string()).exitCode, 0);
    for (const char* archive : {"n.zip", "n.tar"}) {
        SCOPED_TRACE(archive);
        // Both archives unpack to the same places. Files left from the ZIP would hide entries
        // missing from the TAR when the folders are compared.
        vexlo::test::Shell("rm -rf right/* oracle", data.path().string());
        const auto x = RunProgram({vexlo::test::ArcBinary().string(), "extract", (data / "left" / archive).string(),
                                   (data / "oracle").string()});
        ASSERT_EQ(x.exitCode, 0) << x.err;
        // A backslash is an ordinary character in a Linux file name, so "C:\escape_c.txt" loses
        // only "C:" and stays one file, while "C:/escape_c2.txt" loses the slash too. Checking the
        // oracle first keeps the later diff from passing on two trees that are wrong alike.
        ASSERT_TRUE(fs::exists(data / "oracle" / "\\escape_c.txt"));
        ASSERT_TRUE(fs::exists(data / "oracle" / "escape_c2.txt"));
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        TForm1 form;
        ShowWindow(form, false);
        Key(form, QString::fromUtf8(archive), Qt::Key_Return);
        // "../up.txt" appears as "up.txt", and "/abs/y.txt" as its top folder "abs". The sets must
        // be equal, so an extra row fails as well.
        EXPECT_EQ(LeftRows(), (std::set<std::string>{"\\escape_c.txt", "escape_c2.txt", "up.txt", "abs", "ok.txt"}));
        form.ListViewEnter(1);
        // Keypad * marks the rows, so the F5 after it takes all of them and not just the one under
        // the cursor.
        QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Key(form, QString(), Qt::Key_F5);
        // diff -r reports files found on one side only as well as differing contents, so this
        // covers names and data, but not modes.
        const auto diff = RunProgram({"diff", "-r", (data / "oracle").string(), (data / "right").string()});
        EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
        const QString asked = AllAsked(answers);
        EXPECT_FALSE(asked.contains(QStringLiteral("изменился"))) << asked.toStdString();
        // Splitting the stored name "C:/escape_c2.txt" at its slash would have made this folder.
        EXPECT_FALSE(fs::exists(data / "right" / "C:"));
    }
}

TEST_F(ArchiveSafeNamesPanel, CtrlThreeKeepsEveryMarkedFolderAsAnEntry) {
    VEXLO_REQUIRE_TOOL("unzip");
    VEXLO_REQUIRE_TOOL("tar");
    struct Case {
        // Goes to the dialog and to ArchiveTypeExtension, and picks the listing tool: 0 is read by
        // unzip, 9 by tar.
        int type;
        const char* name;
        std::vector<std::string> marked;    // rows marked before Ctrl+3
        std::vector<std::string> entries;   // what the peer must list among the archive's names
    };
    // "new dir" is the folder that holds no file. The "alone" cases mark nothing else, so the
    // archive has no file entry to imply the folder.
    const std::vector<Case> cases = {
        {0, "three", {"docs", "new dir", "pics"}, {"docs/", "new dir/", "pics/", "docs/a.txt", "pics/p.txt"}},
        {9, "three", {"docs", "new dir", "pics"}, {"docs/", "new dir/", "pics/", "docs/a.txt", "pics/p.txt"}},
        {0, "alone", {"new dir"}, {"new dir/"}},
        {9, "alone", {"new dir"}, {"new dir/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ArchiveTypeExtension(c.type));
        vexlo::test::Shell("rm -rf left/* && mkdir -p 'left/new dir' left/docs left/pics && echo a > left/docs/a.txt && "
                           "echo p > left/pics/p.txt",
                           data.path().string());
        // The lambda captures the loop's case by reference, so it must not outlive this pass; it
        // is cleared once the form is gone.
        TForm8::SetScript([&](TForm8& d) {
            d.Edit1->setText(QString::fromUtf8(c.name));
            d.ChooseType(c.type);
            d.CheckBox1->setChecked(true);
            return 1;
        });
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        {
            TForm1 form;
            ShowWindow(form, false);
            form.ListViewEnter(1);
            for (const std::string& row : c.marked) Key(form, QString::fromStdString(row), Qt::Key_Insert);
            Key(form, QString::fromStdString(c.marked.front()), Qt::Key_3, Qt::ControlModifier);
        }
        TForm8::SetScript(nullptr);
        EXPECT_TRUE(answers.Asked().empty()) << AllAsked(answers).toStdString();
        const fs::path made = data / "left" / (std::string(c.name) + ArchiveTypeExtension(c.type));
        // Both tools print one name per line and end a folder's name with a slash, so the same
        // expected strings serve ZIP and TAR.
        const auto listed = c.type == 0 ? RunProgram({"unzip", "-Z1", made.string()}) : RunProgram({"tar", "tf", made.string()});
        ASSERT_EQ(listed.exitCode, 0) << listed.err;
        std::set<std::string> names;
        std::istringstream in(listed.out);
        // getline keeps "new dir/" whole despite its space. The set folds duplicates, so the check
        // below proves that a name is present, not that it is stored once.
        for (std::string line; std::getline(in, line);) names.insert(line);
        for (const std::string& e : c.entries) EXPECT_EQ(names.count(e), 1u) << e << " in\n" << listed.out;
    }
}

// F5 of every row of an archive whose folders are 0700, 0555 and 000 (with files inside): the
// target gets the stored bits, as bsdtar gives them, the closed folders with their files.
TEST_F(ArchiveSafeNamesPanel, F5KeepsTheStoredModesOfFolders) {
    VEXLO_REQUIRE_TOOL("python3");
    VEXLO_REQUIRE_TOOL("bsdtar");
    // Each folder comes before its file in the archive. An ordinary user's extraction that applied
    // 0555 or 000 at once could no longer create the file inside.
    const char* make = R"PY(
import io, tarfile
with tarfile.open("left/m.tar", "w", format=tarfile.GNU_FORMAT) as t:
    for name, mode in [("d700/", 0o700), ("d700/f", 0o600), ("d555/", 0o555), ("d555/f", 0o640), ("d000/", 0),
                       ("d000/f", 0o644), ("f000", 0)]:
        i = tarfile.TarInfo(name.rstrip("/")); i.mode = mode
        if name.endswith("/"):
            i.type = tarfile.DIRTYPE; t.addfile(i)
        else:
            i.size = 1; t.addfile(i, io.BytesIO(b"x"))
)PY";
    ASSERT_EQ(RunProgram({"python3", "-c", make}, data.path().string()).exitCode, 0);
    ASSERT_EQ(vexlo::test::Shell("mkdir peer && cd peer && bsdtar -xf ../left/m.tar", data.path().string()).exitCode, 0);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    {
        TForm1 form;
        ShowWindow(form, false);
        Key(form, QStringLiteral("m.tar"), Qt::Key_Return);
        form.ListViewEnter(1);
        QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Key(form, QString(), Qt::Key_F5);
    }
    // %a prints octal without leading zeros, as in "700 d700". Relative names make the two outputs
    // comparable as text.
    const std::string modes = "stat -c '%a %n' d700 d555 d000 f000 d000/f d555/f";
    const auto ours = vexlo::test::Shell(modes, (data / "right").string());
    const auto peer = vexlo::test::Shell(modes, (data / "peer").string());
    // Reopens the closed folders so that they can be removed. It must follow both stat runs,
    // because it changes the very bits they record.
    vexlo::test::Shell("chmod -R u+rwx right peer", data.path().string());
    EXPECT_EQ(ours.exitCode, 0) << ours.err;
    EXPECT_EQ(ours.out, peer.out);
    // A fixed value beside the comparison, since two outputs could also agree by being wrong in
    // the same way.
    EXPECT_NE(ours.out.find("700 d700"), std::string::npos) << ours.out;
    EXPECT_TRUE(answers.Asked().empty()) << AllAsked(answers).toStdString();
}

}  // namespace
}  // namespace archive_safe_names_panel_test
