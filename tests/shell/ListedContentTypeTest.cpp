// A listed file's type by content (panel icons of rows whose name settles nothing, "Open with"):
// read only from a regular file of an ordinary file system. A kernel's file (/proc/kmsg as root
// waits in its read for ever, and held the icon thread and the exit with it), a FIFO or a device
// goes by its name alone, and is never opened for reading.
#include "shell/ListedContentType.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include "support/FifoWatch.h"
#include "support/TestSupport.h"

namespace listed_content_type_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;

TEST(ListedContentType, OnlyARegularFileOfAnOrdinaryFileSystemIsRead) {
    TempDir dir;
    WriteFile(dir / "document", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< >>\nendobj\n");
    fs::create_directories(dir / "folder");
    vexlo::test::FifoWatch fifo(dir / "pipe");
    const QMimeDatabase db;
    struct Row {
        fs::path path;
        const char* type;
    } rows[] = {
        {dir / "document", "application/pdf"},            // by content: the name says nothing
        {dir / "folder", "inode/directory"},
        {dir / "pipe", "application/octet-stream"},        // by name, never opened
        {"/proc/version", "application/octet-stream"},     // by name, never read
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.string());
        EXPECT_EQ(vexlo::ui::ListedContentType(db, QFile::encodeName(QString::fromStdString(row.path.string())))
                      .name()
                      .toStdString(),
                  row.type);
    }
    EXPECT_EQ(fifo.Opens(), 0);
}

}  // namespace
}  // namespace listed_content_type_test
