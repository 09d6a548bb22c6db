// The editor and the file on disk: a read that stops at a bad block says so and keeps the file from
// being cut by a save; a save that fails says why; a file another program changed is neither
// written over without a question nor left unoffered when the window comes back.
#include "viewers/Text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTextDocument>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kit/Questions.h"
#include "operations/VexloFunction.h"
#include "platform/SystemErrors.h"
#include "support/IoFaults.h"
#include "support/TestSupport.h"

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::SizeAndHash;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

class EditorOnDisk : public ::testing::Test {
public:
    void SetUp() override { setenv("VEXLO_HOME", home.path().c_str(), 1); }
    void TearDown() override { unsetenv("VEXLO_HOME"); }

    // The editor as "vexlo scrivlet FILE" opens it, shown and active so that its keys work.
    static std::unique_ptr<TFormT> OpenShown(const fs::path& file) {
        auto form = std::make_unique<TFormT>(QStringList{QStringLiteral("scrivlet"), QString::fromStdString(file.string())});
        form->FormShow();
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        form->RichEdit1->widget()->setFocus();
        return form;
    }
    // A letter typed at the end of the text, then Ctrl+S, as the person does it.
    static void TypeAndSave(TFormT& form, Qt::Key letter) {
        QWidget* text = form.RichEdit1->widget();
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(text, letter);
        QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
    }

    static QString Text(const std::string& s) { return QString::fromStdString(s); }
    static QString Number(qint64 n) { return FormatNumber(double(n)); }
    static QString Why(int error) { return QString::fromStdString(vexlo::platform::SystemErrorText(error)); }

    TempDir home;
    TempDir dir;
};

// Lines of plain ASCII text, `size` bytes in all.
std::string Lines(size_t size) {
    std::string s;
    for (int i = 0; s.size() < size; ++i) s += "line " + std::to_string(i) + " of the text to be kept\n";
    s.resize(size);
    return s;
}

const QStringList kOverwriteButtons{QStringLiteral("&Записать поверх"), QStringLiteral("Сохранить &как..."),
                                    QStringLiteral("&Отмена")};

}  // namespace

// The file: 252,000 bytes whose bytes 48-64 KB fail to read. It opens as far as it reads,
// with a message naming the file, the reason and the byte; one letter and Ctrl+S then ask before
// the 202,848 unread bytes go: Cancel and "Сохранить как..." keep the file whole, only "Записать
// поверх" cuts it, on purpose.
TEST_F(EditorOnDisk, AReadErrorSaysWhereAndTheSaveAsksBeforeCuttingTheFile) {
    constexpr qint64 kSize = 252000, kBad = 48 * 1024, kGood = 64 * 1024;
    const std::string bytes = Lines(kSize);
    struct Case {
        const char* name;
        int answer;                 // to the question before the save
        qint64 fileSizeAfter;       // of the document's file
        bool otherWritten;          // "Сохранить как..." wrote another file
    };
    const Case cases[] = {
        {"cancel", 3, kSize, false},
        {"closed without an answer", 0, kSize, false},
        {"save under another name", 2, kSize, true},
        {"write over, on purpose", 1, kBad + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".txt"), other = dir / (std::string(c.name) + "-other.txt");
        WriteFile(file, bytes);
        vexlo::test::ScopedIoFaults faults;
        vexlo::test::FailReads(file, kBad, kGood);
        ScriptedAnswerer script;
        script.Push(1);                 // the read error's message
        script.Push(c.answer);          // the question before the save
        script.Push(1, Text(other.string()) + QStringLiteral("|Текст Windows"));  // the Save As dialog
        ScopedAnswerer scope(&script);
        auto form = OpenShown(file);
        ASSERT_GE(script.Asked().size(), 1u);
        EXPECT_EQ(script.Asked()[0].text, QStringLiteral("Файл %1 прочитан не полностью: ошибка чтения на байте %2 из %3 (%4). "
                                                         "В документе только часть файла до этого места.")
                                              .arg(Text(file.string()), Number(kBad), Number(kSize), Why(EIO)));
        EXPECT_EQ(form->RichEdit1->characterCount(), kBad);
        TypeAndSave(*form, Qt::Key_X);
        ASSERT_GE(script.Asked().size(), 2u);
        const QuestionRequest& q = script.Asked()[1];
        EXPECT_EQ(q.kind, QuestionKind::Choice);
        EXPECT_EQ(q.buttons, kOverwriteButtons);
        EXPECT_EQ(q.defaultButton, 3) << "Enter must not cut the file";
        EXPECT_EQ(q.text, QStringLiteral("Файл %1 был прочитан не полностью (ошибка чтения на байте %2 из %3). "
                                         "Если записать документ поверх файла, остальная часть файла будет потеряна.")
                              .arg(Text(file.string()), Number(kBad), Number(kSize)));
        vexlo::test::ClearIoFaults();  // the checks read the file themselves
        EXPECT_EQ(fs::file_size(file), uint64_t(c.fileSizeAfter));
        const std::string expected = c.fileSizeAfter == kSize ? bytes : bytes.substr(0, kBad) + "x";
        EXPECT_EQ(SizeAndHash(ReadFile(file)), SizeAndHash(expected));
        EXPECT_EQ(fs::exists(other), c.otherWritten);
        if (c.otherWritten) {
            EXPECT_EQ(SizeAndHash(ReadFile(other)), SizeAndHash(bytes.substr(0, kBad) + "x"));
        }
        // Saved somewhere, the document is no longer modified; kept back, it still is.
        EXPECT_EQ(form->Modified(), c.answer == 3 || c.answer == 0);
    }
}

// A file that cannot be read at all from its first byte is not the empty document either.
TEST_F(EditorOnDisk, AFileUnreadableFromItsStartIsNotWrittenOverUnasked) {
    const fs::path file = dir / "bad.txt";
    const std::string bytes = Lines(5000);
    WriteFile(file, bytes);
    vexlo::test::ScopedIoFaults faults;
    vexlo::test::FailReads(file, 0, 4096);
    ScriptedAnswerer script(std::vector<QuestionReply>{{1, {}}, {3, {}}});
    ScopedAnswerer scope(&script);
    auto form = OpenShown(file);
    EXPECT_EQ(form->RichEdit1->characterCount(), 0);
    TypeAndSave(*form, Qt::Key_Y);
    ASSERT_EQ(script.Asked().size(), 2u);
    EXPECT_TRUE(script.Asked()[1].text.contains(QStringLiteral("ошибка чтения на байте 0 из %1").arg(Number(5000))))
        << script.Asked()[1].text.toStdString();
    vexlo::test::ClearIoFaults();
    EXPECT_EQ(SizeAndHash(ReadFile(file)), SizeAndHash(bytes));
}

// A save that fails names the reason after the file; the document's file stays as it was and no
// temporary file is left beside it.
TEST_F(EditorOnDisk, AFailedSaveSaysWhy) {
    struct Case {
        const char* name;
        int error;
    };
    for (const Case& c : {Case{"full disk", ENOSPC}, Case{"write error", EIO}}) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const fs::path file = folder / "notes.txt";
        const std::string bytes = Lines(100000);
        WriteFile(file, bytes);
        ScriptedAnswerer script;
        script.Push(1);
        ScopedAnswerer scope(&script);
        auto form = OpenShown(file);
        vexlo::test::ScopedIoFaults faults;
        vexlo::test::FailWrites(folder.path(), 50000, c.error);
        TypeAndSave(*form, Qt::Key_Z);
        ASSERT_EQ(script.Asked().size(), 1u);
        EXPECT_EQ(script.Asked()[0].kind, QuestionKind::ErrorMessage);
        EXPECT_EQ(script.Asked()[0].text, QStringLiteral("Произошла ошибка во время сохранения. Файл не сохранён.\n%1 (%2)")
                                              .arg(Text(file.string()), Why(c.error)));
        EXPECT_TRUE(form->Modified());
        EXPECT_EQ(SizeAndHash(ReadFile(file)), SizeAndHash(bytes));
        int entries = 0;
        for (const auto& e : fs::directory_iterator(folder.path())) entries += e.path() != file;
        EXPECT_EQ(entries, 0) << "a temporary file was left behind";
    }
}

// A save replaces the file by a new one written beside it: the new one keeps the old one's owner,
// group and permissions (with write permission for the owner), in a plain text and in an RTF
// document alike. (Run as root, which may give a file any owner; a user's own files keep theirs
// anyway.)
TEST_F(EditorOnDisk, ASaveKeepsTheFilesOwnerGroupAndPermissions) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to give a file another owner";
    struct Case {
        const char* name;
        std::string bytes;
        uid_t uid;
        gid_t gid;
        mode_t mode, saved;
    };
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\pard text\\par}";
    for (const Case& c : {Case{"notes.txt", Lines(2000), 4321, 4322, 0640, 0640},
                          Case{"table.rtf", rtf, 4323, 4324, 0444, 0644},
                          Case{"group.txt", Lines(100), 0, 4325, 0664, 0664}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        WriteFile(file, c.bytes);
        ASSERT_EQ(::chown(file.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        auto form = OpenShown(file);
        TypeAndSave(*form, Qt::Key_Z);
        EXPECT_FALSE(form->Modified());
        struct stat sb {};
        ASSERT_EQ(::stat(file.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_uid, c.uid);
        EXPECT_EQ(sb.st_gid, c.gid);
        EXPECT_EQ(sb.st_mode & 07777, c.saved);
        EXPECT_NE(ReadFile(file), c.bytes);
    }
}

// Another program changes the file after the editor read or saved it (sed -i puts a new file in
// its place, an append makes it longer): Ctrl+S asks before writing over the change, and each
// answer does what it says.
TEST_F(EditorOnDisk, ASaveAsksBeforeWritingOverAnotherProgramsChange) {
    VEXLO_REQUIRE_TOOL("sed");
    struct Case {
        const char* name;
        bool savedFirst;  // the editor saved once before the change
        bool inPlace;     // sed -i (a new file in its place) or an append
        int answer;
    };
    const Case cases[] = {
        {"sed -i after the read, cancel", false, true, 3},
        {"append after a save, cancel", true, false, 3},
        {"sed -i after a save, write over", true, true, 1},
        {"append after the read, save under another name", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const fs::path file = folder / "list.txt", other = folder / "other.txt";
        WriteFile(file, "apples\npears\n");
        ScriptedAnswerer script;
        ScopedAnswerer scope(&script);
        auto form = OpenShown(file);
        std::string mine = "apples\npears\n";
        if (c.savedFirst) {
            TypeAndSave(*form, Qt::Key_A);
            mine += "a";
            ASSERT_EQ(ReadFile(file), mine);
            ASSERT_TRUE(script.Asked().empty()) << script.Asked()[0].text.toStdString();
        }
        std::string theirs;
        if (c.inPlace) {
            ASSERT_EQ(vexlo::test::RunProgram({"sed", "-i", "s/pears/plums/", file.string()}).exitCode, 0);
            theirs = ReadFile(file);
            ASSERT_NE(theirs.find("plums"), std::string::npos);
        } else {
            ASSERT_EQ(vexlo::test::Shell("printf 'cherries\\n' >> '" + file.string() + "'").exitCode, 0);
            theirs = mine + "cherries\n";
        }
        script.Push(c.answer);
        script.Push(1, Text(other.string()) + QStringLiteral("|Текст Windows"));
        TypeAndSave(*form, Qt::Key_B);
        mine += "b";
        ASSERT_GE(script.Asked().size(), 1u);
        const QuestionRequest& q = script.Asked()[0];
        EXPECT_EQ(q.kind, QuestionKind::Choice);
        EXPECT_EQ(q.buttons, kOverwriteButtons);
        EXPECT_EQ(q.text, QStringLiteral("Файл %1 изменён другой программой после того, как редактор его прочитал или сохранил. "
                                         "Если записать документ поверх файла, эти изменения будут потеряны.")
                              .arg(Text(file.string())));
        EXPECT_EQ(ReadFile(file), c.answer == 1 ? mine : theirs);
        EXPECT_EQ(fs::exists(other), c.answer == 2);
        if (c.answer == 2) {
            EXPECT_EQ(ReadFile(other), mine);
        }
        if (c.answer == 1) {
            // Written over on purpose: the next save asks nothing.
            const size_t asked = script.Asked().size();
            TypeAndSave(*form, Qt::Key_C);
            EXPECT_EQ(script.Asked().size(), asked);
            EXPECT_EQ(ReadFile(file), mine + "c");
        }
    }
}

// The edited file is replaced by a symbolic link to another file (a private one elsewhere, or a
// name that does not exist yet) while the editor is open: Ctrl+S asks, naming the link and where it
// leads; Cancel writes nothing, "Записать поверх" replaces the link with a file holding the text.
// The file the link points to is never written, nor made. A document opened through a link that
// still leads to the same file is saved through it, as before (the link stays).
TEST_F(EditorOnDisk, ASaveNeverWritesThroughALinkThatTookTheFilesPlace) {
    struct Case {
        const char* name;
        bool targetExists;
        int answer;   // 1 write over, 3 cancel
    };
    const Case cases[] = {
        {"link to a private file, cancel", true, 3},
        {"link to a private file, write over", true, 1},
        {"link to a name not there, cancel", false, 3},
        {"link to a name not there, write over", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder, elsewhere;
        const fs::path file = folder / "plain.txt", secret = elsewhere / "secret.txt";
        WriteFile(file, "plain text\n");
        if (c.targetExists) {
            WriteFile(secret, "private\n");
            fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
        }
        ScriptedAnswerer script;
        ScopedAnswerer scope(&script);
        auto form = OpenShown(file);
        fs::remove(file);
        fs::create_symlink(secret, file);
        script.Push(c.answer);
        TypeAndSave(*form, Qt::Key_A);
        ASSERT_EQ(script.Asked().size(), 1u);
        EXPECT_EQ(script.Asked()[0].buttons, kOverwriteButtons);
        EXPECT_EQ(script.Asked()[0].text,
                  QStringLiteral("На месте файла %1 теперь символическая ссылка на %2. Если записать документ, ссылка будет "
                                 "заменена файлом с ним; файл, на который она указывает, не изменится.")
                      .arg(Text(file.string()), Text(secret.string())));
        if (c.targetExists) {
            EXPECT_EQ(ReadFile(secret), "private\n");
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(secret)));
        }
        if (c.answer == 1) {
            EXPECT_FALSE(fs::is_symlink(file));
            EXPECT_EQ(ReadFile(file), "plain text\na");
        } else {
            EXPECT_TRUE(fs::is_symlink(file));
        }
    }
    // Opened through a link: saved through it to the file it leads to, unasked.
    TempDir folder;
    const fs::path real = folder / "real.txt", link = folder / "link.txt";
    WriteFile(real, "real\n");
    fs::create_symlink("real.txt", link);
    ScriptedAnswerer script;
    ScopedAnswerer scope(&script);
    auto form = OpenShown(link);
    TypeAndSave(*form, Qt::Key_B);
    EXPECT_TRUE(script.Asked().empty());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "real\nb");
}

// The window comes back (activated) and its file was changed elsewhere: it offers to read the file
// again. An unedited document is read again on "yes"; an edited one keeps its edits unless the
// person says yes (Enter says no), and a change once declined is not offered again.
TEST_F(EditorOnDisk, ComingBackOffersToReadAChangedFileAgain) {
    const fs::path file = dir / "shared.txt";
    WriteFile(file, "first\n");
    ScriptedAnswerer script;
    ScopedAnswerer scope(&script);
    auto form = OpenShown(file);
    QWidget elsewhere;
    elsewhere.show();
    const auto comeBack = [&] {
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::qWait(0);  // the check runs once the activation is through
        QCoreApplication::processEvents();
    };

    // Coming back with nothing changed asks nothing.
    comeBack();
    EXPECT_TRUE(script.Asked().empty());

    // Unedited, changed elsewhere: "yes" reads the new text.
    WriteFile(file, "second version\n");
    script.Push(1);
    comeBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Asked().size() == 1; }, 10000));
    EXPECT_EQ(script.Asked()[0].kind, QuestionKind::YesNo);
    EXPECT_EQ(script.Asked()[0].text, QStringLiteral("Файл %1 изменён другой программой. Прочитать его заново?").arg(Text(file.string())));
    EXPECT_EQ(form->RichEdit1->toPlainText(), QStringLiteral("second version\n"));
    EXPECT_FALSE(form->Modified());

    // Edited, changed elsewhere: the question says the edits would go, Enter keeps them, and the
    // same change is not offered again.
    QTest::keyClick(form->RichEdit1->widget(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(form->RichEdit1->widget(), Qt::Key_E);
    ASSERT_EQ(vexlo::test::Shell("printf 'third\\n' >> '" + file.string() + "'").exitCode, 0);
    comeBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Asked().size() == 2; }, 10000));
    EXPECT_EQ(script.Asked()[1].text, QStringLiteral("Файл %1 изменён другой программой. Прочитать его заново? "
                                                     "Несохранённые изменения документа будут потеряны.")
                                          .arg(Text(file.string())));
    EXPECT_EQ(script.Asked()[1].defaultButton, 2);
    EXPECT_EQ(form->RichEdit1->toPlainText(), QStringLiteral("esecond version\n"));
    EXPECT_TRUE(form->Modified());
    comeBack();
    EXPECT_EQ(script.Asked().size(), 2u);

    // A further change is offered again; "yes" drops the edits for the file's text.
    ASSERT_EQ(vexlo::test::Shell("printf 'fourth\\n' >> '" + file.string() + "'").exitCode, 0);
    script.Push(1);
    comeBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.Asked().size() == 3; }, 10000));
    EXPECT_EQ(form->RichEdit1->toPlainText(), QStringLiteral("second version\nthird\nfourth\n"));
    EXPECT_FALSE(form->Modified());
}

// A kernel's file (/proc, /sys) is read without waiting to its end (EAGAIN, where some would wait
// for ever, is its end): an ordinary one opens whole, with nothing said.
TEST_F(EditorOnDisk, AKernelFileIsReadWithoutWaitingToItsEnd) {
    ASSERT_EQ(::access("/proc/version", R_OK), 0) << "no /proc here";
    ScriptedAnswerer script;
    ScopedAnswerer scope(&script);
    auto form = OpenShown("/proc/version");
    EXPECT_TRUE(script.Asked().empty()) << script.Asked()[0].text.toStdString();
    EXPECT_EQ(form->RichEdit1->characterCount(), qint64(ReadFile("/proc/version").size()));
}
