// Archive commands in a real main window that cannot do what was asked say so, naming the item and
// what failed; a cancel by the person stays silent. Keys go to the real panels, questions take
// scripted answers.
#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivZip.h"
#include "kit/Questions.h"
#include "operations/VexloArc.h"
#include "shell/DriveBoxChoice.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "shell/VexloModes.h"
#include "support/StandInDisks.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <random>

namespace archive_failures_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;
namespace va = vexlo::archive;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

std::string Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

void Put16(std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

// A ZIP archive of the files (names in `folder`) made by the engine's writer: stored, and with a
// password AES-256 encrypted.
void MakeZip(const fs::path& archive, const fs::path& folder, const std::vector<std::string>& names,
             const std::string& password = {}) {
    auto w = va::CreateWriterAs<va::TZip>(va::atZip);
    ASSERT_TRUE(w);
    w->SetArchiveFile(archive.string());
    w->StoredDirNames = va::sdExplorer_UserDefineDefaultDir;
    w->DefaultDir = folder.string();
    for (const std::string& n : names) w->FileSpec.push_back((folder / n).string());
    w->SetCompressMethod(va::cmStore);
    if (!password.empty()) {
        w->SetPassword(password);
        w->SetEncryptionMethod(va::emAes2_256);
    }
    int errors = 0;
    w->OnError = [&errors](va::TObject*, const std::string&, const std::string&, const std::string&, int) { ++errors; };
    ASSERT_EQ(w->Compress(), int(names.size()));
    ASSERT_EQ(errors, 0);
}

// Passwords for the password questions in turn (a question past them is cancelled); every other
// question is answered with its first button and recorded.
class Answers : public QuestionAnswerer {
public:
    std::deque<QString> passwords;
    std::vector<QuestionRequest> asked;
    QuestionReply Answer(const QuestionRequest& q) override {
        asked.push_back(q);
        if (q.kind != QuestionKind::Input) return {1, {}};
        if (passwords.empty()) return {2, {}};
        const QString p = passwords.front();
        passwords.pop_front();
        return {1, p};
    }
    std::vector<QString> Errors() const {
        std::vector<QString> e;
        for (const QuestionRequest& q : asked)
            if (q.kind == QuestionKind::ErrorMessage) e.push_back(q.text);
        return e;
    }
    std::vector<QString> Messages() const {
        std::vector<QString> e;
        for (const QuestionRequest& q : asked)
            if (q.kind == QuestionKind::ErrorMessage || q.kind == QuestionKind::Message) e.push_back(q.text);
        return e;
    }
};

std::string Joined(const std::vector<QString>& texts) {
    QStringList l;
    for (const QString& t : texts) l << t;
    return l.join(QStringLiteral(" | ")).toStdString();
}

class ArchiveFailures : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        setenv("VEXLO_SAFE", "1", 1);
        fs::create_directories(data / "left");
        fs::create_directories(data / "right");
        fs::create_directories(data / "src");
    }
    void TearDown() override { unsetenv("VEXLO_HOME"); }
    void Start(TForm1& form, const fs::path& left, const fs::path& right) {
        InstallFileCommands(form);
        ArchiveExtensions = BuildArchiveExtensions({});
        form.show();
        form.FormShow({QStringLiteral("vexlo"), Q(left), Q(right)});
        QApplication::setActiveWindow(&form);
    }
    void Key(TForm1& form, int panel, const QString& focus, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        form.ListViewEnter(panel);
        if (!focus.isEmpty()) {
            ASSERT_GE(form.ListOf(panel)->Model()->FindCaption(focus), 0) << focus.toStdString();
            form.FocusItemByCaption(focus, form.ListOf(panel));
        }
        QTest::keyClick(form.ListOf(panel), key, mods);
    }
    TempDir home, data;
};

}  // namespace

// F5 out of a ZIP whose AES entry has one damaged data byte, with the right password, with three
// wrong ones, and with the password question cancelled: the first two say what failed and name the
// entry (not the private folder it was decoded into); the cancel says nothing. Nothing arrives.
TEST_F(ArchiveFailures, ReportsWithoutTextOfTheirOwnAreShownAndCancelIsSilent) {
    WriteFile(data / "src" / "secret.txt", std::string(4000, 'S') + "end\n");
    MakeZip(data / "left" / "aes.zip", data / "src", {"secret.txt"}, "right");
    std::string bytes = ReadFile(data / "left" / "aes.zip");
    const size_t at = 30 + 10 + 11 + 16 + 2 + 2000;   // header, name, AES field, salt, check: the data
    ASSERT_GT(bytes.size(), at);
    bytes[at] = char(bytes[at] ^ 0x01);
    WriteFile(data / "left" / "aes.zip", bytes);

    struct Case {
        const char* what;
        std::vector<QString> passwords;
        std::vector<const char*> codes;   // of the error boxes, in order
    };
    // Each wrong password is said before the question comes again; the entry left undecoded then
    // fails its check as any entry that could not be read.
    const std::vector<Case> cases = {
        {"damaged data, right password", {QStringLiteral("right")}, {"25151"}},
        {"three wrong passwords", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
         {"26517", "26517", "26517", "25151"}},
        {"password question cancelled", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answers answers;
        answers.passwords.assign(c.passwords.begin(), c.passwords.end());
        ScopedAnswerer scope(&answers);
        TForm1 form;
        Start(form, data / "left", data / "right");
        Key(form, 1, QStringLiteral("aes.zip"), Qt::Key_Return);
        ASSERT_TRUE(form.Panel(1).path.startsWith(QStringLiteral("Архив:")));
        Key(form, 1, QStringLiteral("secret.txt"), Qt::Key_F5);
        const std::vector<QString> errors = answers.Errors();
        ASSERT_EQ(errors.size(), c.codes.size()) << Joined(errors);
        for (size_t i = 0; i < errors.size(); ++i) {
            EXPECT_TRUE(errors[i].startsWith(QStringLiteral("Ошибка архива secret.txt ("))) << errors[i].toStdString();
            EXPECT_TRUE(errors[i].endsWith(QStringLiteral("Код ошибки: ") + QLatin1String(c.codes[i]))) << errors[i].toStdString();
        }
        EXPECT_FALSE(fs::exists(data / "right" / "secret.txt"));
    }
}

// F5 out of an HA archive and Shift+F2 on HA and MS compress archives: kinds that are listed but
// never unpacked say so at once, and nothing is made in the other panel.
TEST_F(ArchiveFailures, KindsThatAreOnlyListedSaySoBeforeAnyWork) {
    // An HA archive of one stored file (method 0, version 2).
    std::string ha = "HA";
    Put16(ha, 1);
    ha += char(0x20);
    const std::string body = "alpha";
    for (uint32_t v : {uint32_t(body.size()), uint32_t(body.size()), 0xD0E0396Au /* crc32("alpha") */, 0u})
        for (int i = 0; i < 4; ++i) ha += char((v >> (8 * i)) & 0xFF);
    ha += std::string("\0a.txt\0", 7);
    ha += std::string("\x02\x20\x00", 3);
    ha += body;
    WriteFile(data / "left" / "a.ha", ha);
    // The head of an MS compress archive (no files).
    std::string ms(255, '\0');
    ms.replace(0, 8, std::string("\x13\x5D\x65\x8C\x3A\x01\x02\x00", 8));
    WriteFile(data / "left" / "setup.z", ms);
    ASSERT_EQ(va::RecogniseArchive((data / "left" / "a.ha").string()), va::atHA);
    ASSERT_EQ(va::RecogniseArchive((data / "left" / "setup.z").string()), va::atMsGZ);

    struct Case {
        const char* archive;
        bool enter;           // Enter and F5 on its entry; otherwise Shift+F2 on the archive
        const char* kindName;
    };
    for (const Case c : {Case{"a.ha", true, "HA"}, Case{"a.ha", false, "HA"}, Case{"setup.z", false, "MS compress"}}) {
        SCOPED_TRACE(std::string(c.archive) + (c.enter ? " F5" : " Shift+F2"));
        Answers answers;
        ScopedAnswerer scope(&answers);
        TForm1 form;
        Start(form, data / "left", data / "right");
        if (c.enter) {
            Key(form, 1, QString::fromLatin1(c.archive), Qt::Key_Return);
            ASSERT_TRUE(form.Panel(1).path.startsWith(QStringLiteral("Архив:")));
            Key(form, 1, QStringLiteral("a.txt"), Qt::Key_F5);
        } else {
            Key(form, 1, QString::fromLatin1(c.archive), Qt::Key_F2, Qt::ShiftModifier);
        }
        const std::vector<QString> errors = answers.Errors();
        ASSERT_EQ(errors.size(), 1u) << Joined(answers.Messages());
        EXPECT_EQ(errors[0], QStringLiteral("Распаковка архивов этого типа (%1) не поддерживается: архив %2 можно только "
                                            "просмотреть.")
                                 .arg(QString::fromLatin1(c.kindName), Q(data / "left" / c.archive)));
        EXPECT_TRUE(fs::is_empty(data / "right"));
    }
}

// FTP chosen in one panel's drive box while the other panel shows a server: refused, and said.
TEST_F(ArchiveFailures, FtpChosenWhileTheOtherPanelShowsAServerIsExplained) {
    Answers answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form, data / "left", data / "right");
    form.Panel(1).path = QStringLiteral("ftp://127.0.0.1:21");   // as a connected panel shows it
    DriveBoxSelect(form, 2, 1);
    EXPECT_EQ(form.Panel(2).path, Q(data / "right") + QStringLiteral("/"));
    const std::vector<QString> said = answers.Messages();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].startsWith(QStringLiteral("Другая панель уже показывает сервер FTP."))) << said[0].toStdString();
}

// Ctrl+3 "GZip" with several marked files: the person is told that each file gets its own .gz and
// the typed name is not used; "Нет" writes nothing. One file takes the typed name without a word.
TEST_F(ArchiveFailures, GzipOfSeveralFilesSaysEachGetsItsOwnFile) {
    WriteFile(data / "left" / "a.txt", "alpha\n");
    WriteFile(data / "left" / "b.txt", "beta\n");
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Да" : "Нет");
        ScriptedAnswerer answers;
        answers.Push(yes ? 1 : 2);
        ScopedAnswerer scope(&answers);
        TForm8::SetScript([](TForm8& d) {
            d.ChooseType(1);
            d.Edit1->setText(QStringLiteral("both.gz"));
            return 1;
        });
        TForm1 form;
        Start(form, data / "left", data / "right");
        form.ListViewEnter(1);
        QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Key(form, 1, QString(), Qt::Key_3, Qt::ControlModifier);
        TForm8::SetScript(nullptr);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::YesNo);
        EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("«both.gz»"))) << answers.Asked()[0].text.toStdString();
        // Each beside its file under its whole name.
        EXPECT_EQ(fs::exists(data / "left" / "a.txt.gz"), yes);
        EXPECT_EQ(fs::exists(data / "left" / "b.txt.gz"), yes);
        EXPECT_FALSE(fs::exists(data / "left" / "both.gz"));
    }
    fs::remove(data / "left" / "a.txt.gz");
    fs::remove(data / "left" / "b.txt.gz");
    ScriptedAnswerer quiet;
    ScopedAnswerer scope(&quiet);
    TForm8::SetScript([](TForm8& d) {
        d.ChooseType(1);
        d.Edit1->setText(QStringLiteral("one.gz"));
        return 1;
    });
    TForm1 form;
    Start(form, data / "left", data / "right");
    Key(form, 1, QStringLiteral("a.txt"), Qt::Key_3, Qt::ControlModifier);
    TForm8::SetScript(nullptr);
    EXPECT_TRUE(quiet.Asked().empty());
    EXPECT_TRUE(fs::exists(data / "left" / "one.gz"));
}

// F5 of a 1.9 MB file into a 456 KB ZIP on a nearly full 800 KB file system (a tmpfs in a private
// mount namespace, the test program run again inside it): the archive stays as it was and the
// failure is shown with the archive's name.
TEST_F(ArchiveFailures, AFullDiskWhilePackingIsShown) {
    VEXLO_REQUIRE_TOOL("unshare");
    fs::create_directories(data / "mnt");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string script =
        "mount -t tmpfs -o size=800k vexlo-test \"$VEXLO_FULL_DISK\" 2>/dev/null || exit 77\n"
        "exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter=ArchiveFailures.DISABLED_FullDiskInside\n";
    const auto r = RunProgram({"unshare", "-m", "--propagation", "private", "sh", "-c", script, self}, data.path().string(),
                              {"VEXLO_FULL_DISK=" + (data / "mnt").string()});
    if (r.exitCode == 77) GTEST_SKIP() << "no private tmpfs here: " << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0) << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
}

// The inside of AFullDiskWhilePackingIsShown, run only by it.
TEST_F(ArchiveFailures, DISABLED_FullDiskInside) {
    const char* mount = std::getenv("VEXLO_FULL_DISK");
    ASSERT_NE(mount, nullptr);
    const fs::path full(mount);
    WriteFile(data / "src" / "old.bin", Noise(456 * 1024, 7));
    MakeZip(full / "a.zip", data / "src", {"old.bin"});
    const std::string before = ReadFile(full / "a.zip");
    WriteFile(data / "left" / "big.bin", Noise(1900 * 1024, 8));
    Answers answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form, data / "left", full);
    Key(form, 2, QStringLiteral("a.zip"), Qt::Key_Return);
    ASSERT_TRUE(form.Panel(2).path.startsWith(QStringLiteral("Архив:")));
    Key(form, 1, QStringLiteral("big.bin"), Qt::Key_F5);
    EXPECT_TRUE(ReadFile(full / "a.zip") == before) << "a.zip changed: " << fs::file_size(full / "a.zip") << " bytes";
    const std::vector<QString> errors = answers.Errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Ошибка архива ") + Q(full / "a.zip"))) << Joined(errors);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("Код ошибки: 251"))) << Joined(errors);
}

namespace {

// Disk prompts take the folders in turn; yes/no questions are answered "Да" (or `yesNo`); all are
// recorded.
class DiskAnswers : public QuestionAnswerer {
public:
    std::deque<fs::path> folders;
    int yesNo = 1;
    std::vector<QuestionRequest> asked;
    QuestionReply Answer(const QuestionRequest& q) override {
        asked.push_back(q);
        if (q.kind == QuestionKind::Input) {
            if (folders.empty()) return {2, {}};
            const fs::path f = folders.front();
            folders.pop_front();
            return {1, Q(f)};
        }
        return {q.kind == QuestionKind::YesNo ? yesNo : 1, {}};
    }
};

}  // namespace

// Ctrl+3 spanning onto disks: at "Вставьте диск 2" the folder of disk 1 is named again. That disk
// is refused before any question about its archive file, the prompt says why, disk 1 keeps its
// volume and the set ends on three disks. A stale archive on a disk is asked about with "&Нет" as
// the button Enter presses, and "Нет" leaves it alone; so does the question before deleting entries
// from an archive.
TEST_F(ArchiveFailures, ADiskOfTheSetNamedAgainIsRefusedAndDestructiveQuestionsDefaultToNo) {
    vexlo::test::StandInDisks standIn(data.path(), 3);
    const std::vector<fs::path>& disks = standIn.disks;
    const fs::path& drive = standIn.drive;
    WriteFile(data / "left" / "big.bin", Noise(1700000, 3));
    WriteFile(data / "left" / "big2.bin", Noise(1400000, 4));
    const auto spanTo = [&](TForm1& form) {
        TForm8::SetScript([&](TForm8& d) {
            d.Edit1->setText(Q(drive / "set.zip"));
            d.CheckBox2->setChecked(true);
            return 1;
        });
        form.ListViewEnter(1);
        QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
        Key(form, 1, QString(), Qt::Key_3, Qt::ControlModifier);
        TForm8::SetScript(nullptr);
    };
    {
        DiskAnswers answers;
        answers.folders = {disks[0], disks[0], disks[1], disks[2]};
        ScopedAnswerer scope(&answers);
        TForm1 form;
        Start(form, data / "left", data / "right");
        spanTo(form);
        QStringList texts;
        for (const QuestionRequest& q : answers.asked) texts << q.text;
        ASSERT_EQ(answers.asked.size(), 4u) << texts.join(QStringLiteral(" | ")).toStdString();
        for (const QuestionRequest& q : answers.asked) EXPECT_EQ(q.kind, QuestionKind::Input) << q.text.toStdString();
        EXPECT_TRUE(texts[2].startsWith(QStringLiteral("Диск не принят: это уже записанный диск этого архива, на нём мало "
                                                       "места или он недоступен. Вставьте диск 2 для архива set.zip")))
            << texts[2].toStdString();
        for (const fs::path& d : disks) EXPECT_TRUE(fs::exists(d / "set.zip")) << d;
        EXPECT_EQ(answers.folders.size(), 0u);
    }
    if (vexlo::test::HaveTool("7zz")) {
        fs::create_directories(data / "split");
        fs::copy_file(disks[0] / "set.zip", data / "split" / "set.z01");
        fs::copy_file(disks[1] / "set.zip", data / "split" / "set.z02");
        fs::copy_file(disks[2] / "set.zip", data / "split" / "set.zip");
        const auto r = RunProgram({"7zz", "t", (data / "split" / "set.zip").string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }

    // A file of that name on disk 2 from before: asked about, Enter means "Нет", and "Нет" keeps it.
    for (const fs::path& d : disks) fs::remove(d / "set.zip");
    WriteFile(disks[1] / "set.zip", "an older file");
    {
        DiskAnswers answers;
        answers.folders = {disks[0], disks[1]};
        answers.yesNo = 2;
        ScopedAnswerer scope(&answers);
        TForm1 form;
        Start(form, data / "left", data / "right");
        spanTo(form);
        QStringList texts;
        for (const QuestionRequest& q : answers.asked) texts << q.text;
        ASSERT_EQ(answers.asked.size(), 3u) << texts.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(answers.asked[2].kind, QuestionKind::YesNo);
        EXPECT_TRUE(answers.asked[2].text.startsWith(QStringLiteral("На диске уже есть файл"))) << answers.asked[2].text.toStdString();
        EXPECT_EQ(answers.asked[2].defaultButton, 2);
        EXPECT_EQ(ReadFile(disks[1] / "set.zip"), "an older file");
    }

    // F8 on an entry of an archive panel: the question defaults to "Нет".
    WriteFile(data / "src" / "x.txt", "x");
    MakeZip(data / "right" / "d.zip", data / "src", {"x.txt"});
    DiskAnswers answers;
    answers.yesNo = 2;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form, data / "left", data / "right");
    Key(form, 2, QStringLiteral("d.zip"), Qt::Key_Return);
    ASSERT_TRUE(form.Panel(2).path.startsWith(QStringLiteral("Архив:")));
    Key(form, 2, QStringLiteral("x.txt"), Qt::Key_F8);
    ASSERT_EQ(answers.asked.size(), 1u);
    EXPECT_EQ(answers.asked[0].text, QStringLiteral("Удалить x.txt?\n"
                                                    "Удаление безвозвратное: элементы удаляются из архива, не в корзину."));
    EXPECT_EQ(answers.asked[0].defaultButton, 2);
    EXPECT_EQ(va::RecogniseArchive((data / "right" / "d.zip").string()), va::atZip);
}

// F5 of twelve damaged entries: ten boxes as the failures come, then one that counts the rest and
// repeats the last of them; the operation is never a stack of one box per entry.
TEST_F(ArchiveFailures, ManyFailuresOfOneOperationAreSummedUpAfterTen) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) {
        names.push_back("f" + std::to_string(10 + i) + ".txt");
        WriteFile(data / "src" / names.back(), std::string(100, char('a' + i)));
    }
    MakeZip(data / "left" / "many.zip", data / "src", names);
    std::string bytes = ReadFile(data / "left" / "many.zip");
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t at = bytes.find(std::string(100, char('a' + i)));   // the stored bytes of entry i
        ASSERT_NE(at, std::string::npos);
        bytes[at + 50] = char(bytes[at + 50] ^ 0x20);
    }
    WriteFile(data / "left" / "many.zip", bytes);
    Answers answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    Start(form, data / "left", data / "right");
    Key(form, 1, QStringLiteral("many.zip"), Qt::Key_Return);
    ASSERT_TRUE(form.Panel(1).path.startsWith(QStringLiteral("Архив:")));
    form.ListViewEnter(1);
    QTest::keyClick(form.ListView1, Qt::Key_Asterisk, Qt::KeypadModifier);
    Key(form, 1, QString(), Qt::Key_F5);
    const std::vector<QString> errors = answers.Errors();
    ASSERT_EQ(errors.size(), 11u) << Joined(errors);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(errors[i], QStringLiteral("Ошибка архива f%1.txt (Файл не прошёл проверку контрольной суммы CRC). Код ошибки: 25151").arg(10 + i));
    EXPECT_EQ(errors[10], QStringLiteral("Ещё ошибок архива: 2. Последняя из них:\n"
                                         "Ошибка архива f21.txt (Файл не прошёл проверку контрольной суммы CRC). Код ошибки: 25151"));
    EXPECT_TRUE(fs::is_empty(data / "right"));
}

}  // namespace
}  // namespace archive_failures_test
