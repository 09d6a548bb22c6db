// Copies of archive entries given to the editor (F4 inside an archive): one changed after it was
// made leaves the temporary folder for the data folder when the program closes, and the person is
// told where it is kept; an unchanged one is left to go with the temporary folder; a free name is
// taken beside a kept copy of the same name.
#include "platform/Folders.h"
#include "shell/EditedCopies.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace edited_copies_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

QString Q(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }

}  // namespace

TEST(EditedCopies, AChangedCopyIsKeptAndNamedAnUnchangedOneIsLeft) {
    TempDir home, temp;
    setenv("VEXLO_HOME", home.path().c_str(), 1);
    struct Case {
        const char* name;
        bool changed;
    };
    const Case cases[] = {{"same.txt", false}, {"notes.txt", true}, {"again/notes.txt", true}};
    for (const Case& c : cases) {
        const fs::path copy = temp / c.name;
        fs::create_directories(copy.parent_path());
        WriteFile(copy, "as extracted\n");
        NoteEditedCopy(Q(copy), QStringLiteral("/d/a.zip/") + QString::fromUtf8(fs::path(c.name).filename().c_str()));
        EXPECT_EQ(EditedCopyOrigin(Q(copy)).toStdString(), "/d/a.zip/" + fs::path(c.name).filename().string());
    }
    // Edited: longer, or the same length with other bytes (told by the time and change time).
    WriteFile(temp / "notes.txt", "as extracted, and edited\n");
    WriteFile(temp / "again/notes.txt", "AS EXTRACTED\n");
    const QStringList said = KeepChangedCopies();
    const fs::path kept = fs::path(home.path()) / "EditedCopies";
    ASSERT_EQ(said.size(), 2) << said.join('\n').toStdString();
    const std::string all = said.join('\n').toStdString();
    EXPECT_NE(all.find("Изменённая копия файла /d/a.zip/notes.txt (вне архива) сохранена: " + (kept / "notes.txt").string()),
              std::string::npos) << all;
    EXPECT_NE(all.find((kept / "notes (2).txt").string()), std::string::npos) << all;
    std::set<std::string> texts = {ReadFile(kept / "notes.txt"), ReadFile(kept / "notes (2).txt")};
    EXPECT_EQ(texts, (std::set<std::string>{"as extracted, and edited\n", "AS EXTRACTED\n"}));
    EXPECT_FALSE(fs::exists(temp / "notes.txt"));
    // The unchanged copy stays where it is, for the temporary folder's clean-up.
    EXPECT_EQ(ReadFile(temp / "same.txt"), "as extracted\n");
    EXPECT_FALSE(fs::exists(kept / "same.txt"));
    // The records are gone with the close.
    EXPECT_TRUE(KeepChangedCopies().isEmpty());
    EXPECT_TRUE(EditedCopyOrigin(Q(temp / "same.txt")).isEmpty());
    unsetenv("VEXLO_HOME");
}

}  // namespace
}  // namespace edited_copies_test
