// What the archive commands say of the engine's reports is said in the interface's words: the
// error codes' texts, the engine's reasons and warnings (the words of other programs after a
// lead-in that says whose they are), and F2 on a file that is no archive, which says that first.
// The English interface says the engine's reasons in the engine's own words.
#include "archive/core/zivConsts.h"
#include "kit/Language.h"
#include "kit/Questions.h"
#include "locations/ArchiveMessages.h"
#include "operations/VexloFunction_Archive.h"
#include "operations/VexloProgress.h"
#include "tests/transfer/TransferTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace archive_messages_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::DirText;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::TransferWindow;
using vexlo::test::WriteFile;

namespace {

// The English module for one scope.
struct EnglishInterface {
    EnglishInterface() { loaded = LoadLanguageModule(vexlo::test::Q(vexlo::test::SourceDir() / "shell/English.lng")); }
    ~EnglishInterface() { UnloadLanguageModule(); }
    bool loaded = false;
};

// The one question a scripted run asked.
QString OnlyQuestion(const ScriptedAnswerer& answers) {
    QStringList all;
    for (const QuestionRequest& q : answers.Asked()) all << q.text;
    EXPECT_EQ(all.size(), 1) << all.join(QStringLiteral("\n---\n")).toStdString();
    return all.value(0);
}

}  // namespace

// The archive error box says the code's meaning in Russian, with the engine's detail (a sentence
// of its own put into Russian, or the system's text) on a line of its own.
TEST(ArchiveMessages, TheErrorBoxSaysTheCodeInTheInterfacesWords) {
    struct Case {
        std::string detail;
        int code;
        QString shown;
    };
    const Case cases[] = {
        {"", vexlo::archive::E_DISKFULL, QStringLiteral("Ошибка архива x.zip (Диск заполнен). Код ошибки: 25160")},
        {"", vexlo::archive::E_NOTHINGTODO,
         QStringLiteral("Ошибка архива x.zip (Нечего упаковывать: подходящих файлов не найдено). Код ошибки: 25269")},
        {"0", vexlo::archive::E_OPEN, QStringLiteral("Ошибка архива x.zip (Ошибка открытия файла). Код ошибки: 25235")},
        {"Error opening file", vexlo::archive::E_OPEN,
         QStringLiteral("Ошибка архива x.zip (Ошибка открытия файла). Код ошибки: 25235")},
        {"overlaps the data of a.txt (possible ZIP bomb)", vexlo::archive::E_BADOFFSET,
         QStringLiteral("Ошибка архива x.zip (Неверное смещение локального заголовка). Код ошибки: 25115\n"
                        "перекрывает данные a.txt (возможно, ZIP-бомба)")},
        {"-lh9-", vexlo::archive::E_UNSUPPORTED_METHOD,
         QStringLiteral("Ошибка архива x.zip (Неподдерживаемый метод сжатия). Код ошибки: 25326\n-lh9-")},
    };
    for (const Case& c : cases) {
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        TForm2 window;
        Operation op(window);
        ArchiveError(op, "x.zip", c.detail, c.code);
        ASSERT_EQ(answers.Asked().size(), 1u) << c.code;
        EXPECT_EQ(answers.Asked()[0].text, c.shown) << c.code;
    }
    // Every error of the engine has its words; the few Latin words left are names (CRC, GZIP, RAR...).
    for (int code = 25100; code < 26900; ++code) {
        if (!vexlo::archive::IsKnownCode(code) || (code >= vexlo::archive::S_ALLFILES && code <= vexlo::archive::S_EXECUTABLES))
            continue;
        const QString text = vexlo::locations::ArchiveCodeText(code);
        EXPECT_FALSE(text.isEmpty()) << code;
        EXPECT_NE(text, QString::fromUtf8(vexlo::archive::ErrorText(code))) << code;
    }
}

// Shift+F2 on a ZIP whose entry's stored name climbs out with "..": the entry is extracted inside
// the folder, and the message says so in Russian.
TEST(ArchiveMessages, RenamedEntriesAreToldInTheInterfacesWords) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir left, right;
    const std::string script = "import zipfile,sys\nwith zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                               "    z.writestr('../evil.txt','x')\n    z.writestr('ok.txt','y')\n";
    ASSERT_EQ(RunProgram({"python3", "-c", script, (left / "dots.zip").string()}).exitCode, 0);
    ScriptedAnswerer answers;
    {
        TransferWindow w(DirText(left.path()), DirText(right.path()));
        ScopedAnswerer scope(&answers);
        w.Focus(1, QStringLiteral("dots.zip"));
        w.Key(1, Qt::Key_F2, Qt::ShiftModifier);
    }
    EXPECT_TRUE(fs::exists(right / "dots" / "evil.txt"));
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text,
              QStringLiteral("Элементы архива переименованы или пропущены ради безопасности: 1\n"
                             "../evil.txt: извлечён как «evil.txt»: в сохранённом имени есть части «..»"));
}

// F2 on a text file: first that it is no archive, then the engine's reason, all in Russian.
TEST(ArchiveMessages, F2OnAFileThatIsNoArchiveSaysSoFirst) {
    TempDir left, right;
    WriteFile(left / "notes.txt", "Just some text,\nnot an archive at all.\n");
    ScriptedAnswerer answers;
    {
        TransferWindow w(DirText(left.path()), DirText(right.path()));
        ScopedAnswerer scope(&answers);
        w.Focus(1, QStringLiteral("notes.txt"));
        w.Key(1, Qt::Key_F2);
        EXPECT_FALSE(w.form->Panel(1).path.startsWith(QStringLiteral("Архив:")));
    }
    ASSERT_EQ(answers.Asked().size(), 1u);
    const QString file = QString::fromStdString((left / "notes.txt").string());
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Файл %1 не является архивом известного программе типа.\n"
                                                      "Ошибка архива %1 (Для этой операции тип архива неверен или не "
                                                      "поддерживается). Код ошибки: 25244")
                                           .arg(file));
}

// The engine's reasons, also those that hold another of its reasons, and the words of other
// programs and libraries: in Russian in the Russian interface (another program's words kept, after
// a lead-in that says whose they are), in the engine's own words in the English one.
TEST(ArchiveMessages, EngineReasonsAreSaidInTheInterfaceLanguage) {
    struct Case {
        std::string item, detail;
        int code;
        QString russian, english;
    };
    const Case cases[] = {
        {"a.ace", "ACE: a.txt is damaged: a code table is damaged (an earlier member of the solid archive failed)",
         vexlo::archive::E_CORRUPT,
         QStringLiteral("Ошибка архива a.ace (Повреждённые входные данные). Код ошибки: 25146\n"
                        "ACE: файл a.txt повреждён: повреждена таблица кодов (не удалось распаковать один из "
                        "предыдущих файлов непрерывного архива)"),
         QStringLiteral("Archive error a.ace (Corrupt input). Error code: 25146\n"
                        "ACE: a.txt is damaged: a code table is damaged (an earlier member of the solid archive "
                        "failed)")},
        {"r.rar", "encrypted RAR data: RAR decryption is not available (libarchive: Encryption is not supported)",
         vexlo::archive::E_INVALIDPASSWORD,
         QStringLiteral("Ошибка архива r.rar (Неверный пароль). Код ошибки: 26517\n"
                        "зашифрованные данные RAR: расшифровка RAR недоступна (Сообщение библиотеки libarchive: "
                        "Encryption is not supported)"),
         QStringLiteral("Archive error r.rar (Invalid password). Error code: 26517\n"
                        "encrypted RAR data: RAR decryption is not available (libarchive: Encryption is not supported)")},
        {"h.rar", "encrypted headers: lsar: Archive parsing failed! [a solid archive]", vexlo::archive::E_BADHEADER,
         QStringLiteral("Ошибка архива h.rar (Повреждён заголовок файла). Код ошибки: 25114\n"
                        "зашифрованные заголовки: Сообщение программы lsar: Archive parsing failed! [непрерывный архив]"),
         QStringLiteral("Archive error h.rar (Bad file header). Error code: 25114\n"
                        "encrypted headers: lsar: Archive parsing failed! [a solid archive]")},
        // An error code's text handed on as the detail of another code.
        {"p.ace", "User canceled", vexlo::archive::E_INVALIDPASSWORD,
         QStringLiteral("Ошибка архива p.ace (Неверный пароль). Код ошибки: 26517\nОтменено пользователем"),
         QStringLiteral("Archive error p.ace (Invalid password). Error code: 26517\nUser canceled")},
        // 7zz's standard error (blank lines left out), and 7zz failing without a word.
        {"s.7z",
         vexlo::locations::SevenZipFailure("ERROR: s.7z\ns.7z\nOpen ERROR: Cannot open the file as [7z] archive\n\n\n"
                                           "ERRORS:\nUnexpected end of archive\n"),
         2,
         QStringLiteral("Ошибка архива s.7z (Сообщение программы 7zz: ERROR: s.7z\ns.7z\nOpen ERROR: Cannot open the "
                        "file as [7z] archive\nERRORS:\nUnexpected end of archive). Код ошибки: 2"),
         QStringLiteral("Archive error s.7z (7zz: ERROR: s.7z\ns.7z\nOpen ERROR: Cannot open the file as [7z] "
                        "archive\nERRORS:\nUnexpected end of archive). Error code: 2")},
        {"s.7z", vexlo::locations::SevenZipFailure("\n"), 2,
         QStringLiteral("Ошибка архива s.7z (программа 7zz завершилась с ошибкой). Код ошибки: 2"),
         QStringLiteral("Archive error s.7z (the 7zz program failed). Error code: 2")},
    };
    for (const bool english : {false, true}) {
        std::unique_ptr<EnglishInterface> module;
        if (english) {
            module = std::make_unique<EnglishInterface>();
            ASSERT_TRUE(module->loaded);
            // The progress window's line of the volume being read.
            EXPECT_EQ(LangText(QStringLiteral("том: /x/a.zip")).toStdString(), "volume: /x/a.zip");
        }
        for (const Case& c : cases) {
            ScriptedAnswerer answers;
            ScopedAnswerer scope(&answers);
            TForm2 window;
            Operation op(window);
            ArchiveError(op, c.item, c.detail, c.code);
            EXPECT_EQ(OnlyQuestion(answers).toStdString(), (english ? c.english : c.russian).toStdString());
        }
    }
}

// Shift+F2 on an ACE archive whose data is damaged: the error box says the engine's reason in
// the interface language.
TEST(ArchiveMessages, DamagedAceSaysWhyInTheInterfaceLanguage) {
    VEXLO_REQUIRE_CORPUS();
    TempDir left, right;
    std::string ace = vexlo::test::ReadFile(vexlo::test::CorpusDir() / "ace/Ace.method2.ace");
    ace[ace.size() / 2] = char(ace[ace.size() / 2] ^ 0xFF);   // inside the data of jpg\test.jpg
    WriteFile(left / "bad.ace", ace);
    for (const bool english : {false, true}) {
        SCOPED_TRACE(english ? "English" : "Russian");
        fs::remove_all(right / "bad");
        std::unique_ptr<EnglishInterface> module;
        if (english) module = std::make_unique<EnglishInterface>();
        ScriptedAnswerer answers;
        {
            TransferWindow w(DirText(left.path()), DirText(right.path()));
            ScopedAnswerer scope(&answers);
            w.Focus(1, QStringLiteral("bad.ace"));
            w.Key(1, Qt::Key_F2, Qt::ShiftModifier);
        }
        EXPECT_TRUE(fs::exists(right / "bad/exe/test.exe"));
        EXPECT_EQ(OnlyQuestion(answers).toStdString(),
                  english ? "Archive error jpg/test.jpg (File fails CRC check). Error code: 25151\n"
                            "ACE: jpg/test.jpg fails its CRC check"
                          : "Ошибка архива jpg/test.jpg (Файл не прошёл проверку контрольной суммы CRC). Код ошибки: 25151\n"
                            "ACE: файл jpg/test.jpg не прошёл проверку CRC");
    }
}

// A 7-Zip archive cut short: opening it (F2) says what 7zz said after a Russian lead-in, and so
// does unpacking it with Shift+F2.
TEST(ArchiveMessages, SevenZipWordsFollowALeadIn) {
    VEXLO_REQUIRE_TOOL("7zz");
    TempDir left, right, src;
    WriteFile(src / "a.txt", "some text to pack\n");
    ASSERT_EQ(RunProgram({"7zz", "a", (src / "whole.7z").string(), (src / "a.txt").string()}).exitCode, 0);
    WriteFile(left / "cut.7z", vexlo::test::ReadFile(src / "whole.7z").substr(0, 40));
    const QString file = vexlo::test::Q(left / "cut.7z");
    const QString head = QStringLiteral("Ошибка архива %1 (Сообщение программы 7zz: ").arg(file);
    ScriptedAnswerer entering, unpacking;
    unpacking.Push(1);   // the password question a 7-Zip archive that cannot be listed asks: none
    {
        TransferWindow w(DirText(left.path()), DirText(right.path()));
        {
            ScopedAnswerer scope(&entering);
            w.Focus(1, QStringLiteral("cut.7z"));
            w.Key(1, Qt::Key_F2);
            // The panel reads the archive on its own and says why it could not when it has gone back.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !entering.Asked().empty(); }, 60000));
        }
        ScopedAnswerer scope(&unpacking);
        w.Focus(1, QStringLiteral("cut.7z"));
        w.Key(1, Qt::Key_F2, Qt::ShiftModifier);
    }
    const QString entered = OnlyQuestion(entering);
    EXPECT_TRUE(entered.startsWith(QStringLiteral("Каталог недоступен.\n") + head)) << entered.toStdString();
    EXPECT_TRUE(entered.endsWith(QStringLiteral("). Код ошибки: 2"))) << entered.toStdString();
    ASSERT_EQ(unpacking.Asked().size(), 2u);
    const QString unpacked = unpacking.Asked()[1].text;
    EXPECT_TRUE(unpacked.startsWith(head)) << unpacked.toStdString();
    EXPECT_TRUE(unpacked.endsWith(QStringLiteral("). Код ошибки: 2"))) << unpacked.toStdString();
    EXPECT_FALSE(unpacked.contains(QStringLiteral("\n\n"))) << unpacked.toStdString();
}

// A text split in parts whose second part starts with mail headers: the warning says the
// engine's words about the lines passed over in Russian.
TEST(ArchiveMessages, PassedOverLinesAreToldInRussian) {
    VEXLO_REQUIRE_TOOL("uuencode");
    TempDir left, right, src;
    std::string content(6000, '\0');
    uint32_t x = 7;
    for (char& c : content) c = char((x = x * 1103515245u + 12345u) >> 16);
    WriteFile(src / "d.bin", content);
    const vexlo::test::RunResult uue = RunProgram({"uuencode", "d.bin", "d.bin"}, src.path().string());
    ASSERT_EQ(uue.exitCode, 0);
    const size_t cut = uue.out.find('\n', uue.out.size() / 2) + 1;
    WriteFile(left / "part.uue", uue.out.substr(0, cut));
    WriteFile(left / "part.uu2", "From: sender@example.org\nSubject: d.bin (2/2)\n\n" + uue.out.substr(cut));
    ScriptedAnswerer answers;
    {
        TransferWindow w(DirText(left.path()), DirText(right.path()));
        ScopedAnswerer scope(&answers);
        w.Focus(1, QStringLiteral("part.uue"));
        w.Key(1, Qt::Key_F2, Qt::ShiftModifier);
    }
    EXPECT_EQ(vexlo::test::FileSizeAndHash(right / "part/d.bin"), vexlo::test::SizeAndHash(content));
    EXPECT_EQ(OnlyQuestion(answers).toStdString(),
              "Предупреждение архива " + (left / "part.uu2").string() +
                  " (Строка перед «BEGIN»: данные продолжаются строкой, начинающейся с символа 77; перед ней пропущено "
                  "«From: sender@example.org»). Код: 25241");
}

}  // namespace
}  // namespace archive_messages_test
