// The media readers against a named pipe put in the file's place after the listing, at the very
// open (support/IoFaults swaps it there): none opens the pipe (each would wait in open() for a
// writer: the releaser gives it one, so the old behaviour fails here instead of hanging), and the
// player names what stands there.
#include "MediaFixtures.h"
#include "support/FifoWatch.h"
#include "support/IoFaults.h"
#include "support/TestSupport.h"
#include "platform/FileInfo.h"
#include "viewers/media/MediaDecoder.h"
#include "viewers/media/MediaProperties.h"
#include "viewers/media/MediaSaveAs.h"
#include "viewers/media/MediaView.h"
#include "viewers/media/VideoFilePlayer.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

#include <functional>

namespace listed_media_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

TEST(ListedMedia, APipeSwappedInAtTheOpenIsNeverOpened) {
    TempDir dir;
    NullSinkScope nullSinks;
    const QString fifo = QString::fromStdString(vexlo::platform::NotRegularFileText(vexlo::platform::SpecialFile::Fifo));
    struct Reader {
        const char* name;
        const char* file;
        // What the reader said ("" when it only failed).
        std::function<QString(const fs::path&)> read;
        QString expected;
    };
    const Reader readers[] = {
        {"player", "song.ogg",
         [](const fs::path& p) {
             TMediaView view(Q(p));
             return view.Failed() ? view.MessageText() : QStringLiteral("playing");
         },
         QStringLiteral("Файл song.ogg нельзя открыть: %1.").arg(fifo)},
        {"sound decoder", "song.ogg",
         [](const fs::path& p) { return TMediaDecoder().OpenStream(p.string()) ? QStringLiteral("opened") : QString(); }, {}},
        {"module decoder", "tune.mod",
         [](const fs::path& p) { return TMediaDecoder().OpenModule(p.string()) ? QStringLiteral("opened") : QString(); }, {}},
        {"video probe", "film.mp4",
         [](const fs::path& p) { return ProbeVideo(Q(p)).playable ? QStringLiteral("playable") : QString(); }, {}},
        {"tags", "song.mp3",
         [](const fs::path& p) { return MusicRows(Q(p), QStringLiteral(".mp3")).isEmpty() ? QString() : QStringLiteral("rows"); }, {}},
        {"video figures", "film.avi",
         [](const fs::path& p) { return MediaCodecInfo(Q(p)).VideoCodec; }, {}},
        {"video conversion (Save As)", "film.avi",
         [](const fs::path& p) { return ConvertVideo(Q(p), Q(p.parent_path() / "out.avi"), {}, {}, [] { return true; }); },
         QStringLiteral("Файл film.avi нельзя открыть: %1.").arg(fifo)},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        const fs::path listed = dir.path() / r.file;
        const fs::path pipe = dir.path() / "pipe";
        fs::remove(listed);
        fs::remove(pipe);
        // What stood there when listed: the start of a file of its kind.
        WriteFile(listed, listed.extension() == ".mod" ? HandMadeMod() : std::string("RIFF\x24\0\0\0AVI LIST", 16) + std::string(4000, '\0'));
        const QString said = ReadAsAPipeIsSwappedIn(listed, pipe, r.read);
        EXPECT_EQ(said.toStdString(), r.expected.toStdString());
    }
}

}  // namespace

}  // namespace
}  // namespace listed_media_test
