// The old ZIP methods and spanned sets in the panels of a real main window: Enter lists the
// archives, F5 unpacks them; Ctrl+3 with "Разбить на диски" spreads a ZIP archive over stand-in
// floppy disks, asking for each, and F5 reads it back from the disks through the disk prompts.
#include "kit/Questions.h"
#include "locations/ArchiveSource.h"
#include "operations/VexloArc.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "shell/VexloModes.h"
#include "support/StandInDisks.h"
#include "support/TestSupport.h"

#include "LegacyCodecSupport.h"
#include "ZipLegacyEncoders.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

namespace zip_disks_panel_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

class ZipDisksPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        setenv("VEXLO_SAFE", "1", 1);
        fs::create_directories(data / "left");
        fs::create_directories(data / "right");
    }
    void TearDown() override { unsetenv("VEXLO_HOME"); }
    void Start(TForm1& form, const fs::path& left) {
        InstallFileCommands(form);
        ArchiveExtensions = BuildArchiveExtensions({});
        form.show();
        form.FormShow({QStringLiteral("vexlo"), Q(left), Q(data / "right")});
        QApplication::setActiveWindow(&form);
    }
    void Key(TForm1& form, const QString& focus, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        form.ListViewEnter(1);
        if (!focus.isEmpty()) form.FocusItemByCaption(focus, form.ListOf(1));
        QTest::keyClick(form.ListOf(1), key, mods);
    }
    TempDir home, data;
};

// Answers every question with its first button; a disk prompt first puts the disk asked for in
// the drive (as the person would) and keeps the folder the prompt proposes.
class DiskChanger : public QuestionAnswerer {
public:
    std::function<void(int disk)> insert;
    int lastDisk = 3;
    std::vector<QString> prompts;
    int cancelAt = 0;   // the prompt number (from 1) answered with Cancel
    QuestionReply Answer(const QuestionRequest& q) override {
        prompts.push_back(q.text);
        if (int(prompts.size()) == cancelAt) return {2, {}};
        if (q.text.startsWith(QStringLiteral("Вставьте первый диск"))) insert(1);
        else if (q.text.startsWith(QStringLiteral("Вставьте последний диск"))) insert(lastDisk);
        else if (q.text.startsWith(QStringLiteral("Вставьте диск"))) insert(q.text.section(QLatin1Char(' '), 2, 2).toInt());
        return {1, q.input};
    }
};

}  // namespace

// Archives of methods 1 to 6 (from the test encoders): the listing names the methods as the
// archive kinds table names them, Enter shows the entry and F5 unpacks it byte for byte.
TEST_F(ZipDisksPanelTest, OldMethodsListWithTheirNamesAndF5UnpacksThem) {
    using namespace vexlo::test::legacy;
    const std::string body = SampleData(40000, 7) + std::string(2000, 'z') + "end";
    struct Case {
        const char* file;
        uint16_t method, flags;
        std::string packed;
        const char* name;
    };
    const Case cases[] = {
        {"shrunk.zip", 1, 0, TestShrink(body), "Shrunk"},
        {"reduced1.zip", 2, 0, TestReduce(body, 1), "Reduce-1"},
        {"reduced2.zip", 3, 0, TestReduce(body, 2), "Reduce-2"},
        {"reduced3.zip", 4, 0, TestReduce(body, 3), "Reduce-3"},
        {"reduced4.zip", 5, 0, TestReduce(body, 4), "Reduce-4"},
        {"imploded4k.zip", 6, 0, TestImplode(body, false, false), "Imploded"},
        {"imploded8k.zip", 6, 6, TestImplode(body, true, true), "Imploded"},
    };
    for (const Case& c : cases)
        WriteFile(data / "left" / c.file, MakeZip(std::string(c.file) + ".bin", c.method, c.flags, c.packed, body));
    TForm1 form;
    Start(form, data / "left");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<vexlo::locations::ArchiveEntry> entries;
        ASSERT_TRUE(vexlo::locations::ListArchive(QByteArray::fromStdString((data / "left" / c.file).string()), entries));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].method, QString::fromUtf8(c.name));
        Key(form, QString::fromUtf8(c.file), Qt::Key_Return);
        const std::string entry = std::string(c.file) + ".bin";
        Key(form, QString::fromStdString(entry), Qt::Key_F5);
        EXPECT_TRUE(ReadFile(data / "right" / entry) == body);
        Key(form, QStringLiteral(".."), Qt::Key_Return);
    }
}

// Ctrl+3 with the spanning choice: every disk is asked for and the person names the folder of
// each stand-in disk; the volumes make a split set 7zz tests. Back in the panel, with the last
// disk in the drive, Enter lists the set and F5 unpacks it while the prompts change the disks.
TEST_F(ZipDisksPanelTest, CtrlThreeSpansOntoDisksAndF5ReadsThemBack) {
    vexlo::test::StandInDisks standIn(data.path(), 3);
    vexlo::platform::FolderDisks& media = standIn.media;
    const std::vector<fs::path>& disks = standIn.disks;
    const fs::path& drive = standIn.drive;

    std::mt19937 rng(3);
    std::string big(1700000, '\0'), big2(1400000, '\0');
    for (auto& ch : big) ch = char(rng());
    for (auto& ch : big2) ch = char(rng());
    WriteFile(data / "left" / "big.bin", big);
    WriteFile(data / "left" / "big2.bin", big2);
    WriteFile(data / "left" / "note.txt", "a note\n");
    {
        ScriptedAnswerer answers;
        for (const fs::path& d : disks) answers.Push(1, Q(d));
        ScopedAnswerer scope(&answers);
        TForm8::SetScript([&](TForm8& d) {
            d.Edit1->setText(Q(drive / "set.zip"));
            EXPECT_TRUE(d.CheckBox2->isEnabled());
            d.CheckBox2->setChecked(true);
            return 1;
        });
        TForm1 form;
        Start(form, data / "left");
        form.ListViewEnter(1);
        QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Key(form, QString(), Qt::Key_3, Qt::ControlModifier);
        TForm8::SetScript(nullptr);
        ASSERT_EQ(answers.Asked().size(), 3u);
        EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Вставьте диск 1 для архива set.zip")));
        EXPECT_EQ(answers.Asked()[0].input, Q(drive));
    }
    for (const fs::path& d : disks) ASSERT_TRUE(fs::exists(d / "set.zip")) << d;
    EXPECT_EQ(media.Label(disks[2].string()), "PKBACK# 003");
    if (vexlo::test::HaveTool("7zz")) {
        fs::create_directories(data / "split");
        fs::copy_file(disks[0] / "set.zip", data / "split" / "set.z01");
        fs::copy_file(disks[1] / "set.zip", data / "split" / "set.z02");
        fs::copy_file(disks[2] / "set.zip", data / "split" / "set.zip");
        const auto r = RunProgram({"7zz", "t", (data / "split" / "set.zip").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    media.Insert(disks[2].string());
    DiskChanger changer;
    changer.insert = [&](int n) { media.Insert(disks[size_t(n - 1)].string()); };
    ScopedAnswerer scope(&changer);
    TForm1 form;
    Start(form, drive);
    Key(form, QStringLiteral("set.zip"), Qt::Key_Return);
    EXPECT_TRUE(PanelPath(1).startsWith(QStringLiteral("Архив:")));
    // Listed from the last disk alone, without a prompt.
    QStringList names;
    for (const auto& row : form.ListOf(1)->Model()->Rows()) names << row.Name();
    EXPECT_TRUE(names.contains(QStringLiteral("big.bin")) && names.contains(QStringLiteral("big2.bin")) &&
                names.contains(QStringLiteral("note.txt")))
        << names.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(changer.prompts.empty());
    form.ListViewEnter(1);
    QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
    Key(form, QString(), Qt::Key_F5);
    EXPECT_TRUE(ReadFile(data / "right" / "big.bin") == big);
    EXPECT_TRUE(ReadFile(data / "right" / "big2.bin") == big2);
    EXPECT_EQ(ReadFile(data / "right" / "note.txt"), "a note\n");
    ASSERT_GE(changer.prompts.size(), 2u);
    EXPECT_TRUE(changer.prompts[0].startsWith(QStringLiteral("Вставьте первый диск архива set.zip")));
}

}  // namespace
}  // namespace zip_disks_panel_test
