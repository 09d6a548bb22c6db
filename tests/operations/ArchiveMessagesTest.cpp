// What the archive commands say of the engine's reports is said in the interface's words: the
// error codes' texts, the engine's warnings about renamed entries, and F2 on a file that is no
// archive, which says that first.
#include "archive/core/zivConsts.h"
#include "kit/Questions.h"
#include "locations/ArchiveMessages.h"
#include "operations/VexloFunction_Archive.h"
#include "operations/VexloProgress.h"
#include "tests/transfer/TransferTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::DirText;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::TransferWindow;
using vexlo::test::WriteFile;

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
