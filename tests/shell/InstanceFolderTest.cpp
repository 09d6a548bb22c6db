// The main window's scratch files (the tar of a compressed archive being packed, local copies of
// archive items, a search's work) go to the process's instance folder, which other instances leave
// alone only while its marker is held. A close releases the marker: from then on no window of the
// process works in that folder, and a window made afterwards in the same process has an instance
// of its own again.
#include "locations/ArchiveSource.h"
#include "platform/Folders.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace instance_folder_test {
namespace {

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

class InstanceFolderUse : public WindowHome {};

// A scratch file as the packing of a ".tar.gz" makes it: a private folder in the window's folder
// for local copies, the tar inside.
std::string Scratch(TForm1& form) {
    const QByteArray folder = vexlo::locations::MakePrivateFolder(OperationsHostOf(form).LocalCopyFolder().toUtf8());
    if (folder.isEmpty()) return {};
    const std::string tar = folder.toStdString() + "mix.tar";
    vexlo::test::WriteFile(tar, "tar");
    return tar;
}

// Another instance on the same temporary folder starts (it takes the first free number and clears
// that number's folder) and closes with its clean-up (every folder whose marker nobody holds goes).
void AnotherInstanceStartsAndCleansUp() {
    auto other = vexlo::platform::TempInstance::Open(vexlo::platform::TempFolder());
    ASSERT_TRUE(other);
    other->Cleanup();
}

}  // namespace

TEST_F(InstanceFolderUse, AWindowMadeAfterAnotherClosedWorksWhereNoOtherInstanceClears) {
    std::string released;
    {
        TForm1 first;
        ShowWindow(first);
        released = OperationsHostOf(first).LocalCopyFolder().toStdString();
        ASSERT_FALSE(released.empty());
        first.close();
        // What still writes after the close (a late operation of the closed window) stays out of
        // the released folder.
        const std::string late = Scratch(first);
        ASSERT_FALSE(late.empty());
        EXPECT_NE(late.rfind(released, 0), 0u) << late;
        AnotherInstanceStartsAndCleansUp();
        EXPECT_TRUE(fs::exists(late)) << late;
        fs::remove_all(fs::path(late).parent_path());
    }
    TForm1 second;
    ShowWindow(second);
    const std::string tar = Scratch(second);
    ASSERT_FALSE(tar.empty());
    AnotherInstanceStartsAndCleansUp();
    EXPECT_EQ(vexlo::test::ReadFile(tar), "tar") << tar;
    second.close();
}

}  // namespace
}  // namespace instance_folder_test
