// The media libraries come with the media module, loaded on first use: a start on an empty folder
// and the command-line modes load none of them, nor those of FTP, RAR and PDF; the loader finds the
// module when something plays. Nor do they load Qt's image-format plugins.
#include "shell/MediaModule.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaModuleApi.h"

#include <gtest/gtest.h>

namespace media_module_test {
namespace {

using vexlo::test::TempDir;

TEST(MediaModule, StartAndCommandLineModesLoadNoMediaLibraries) {
    TempDir home, tmp, empty, src, dst;
    vexlo::test::WriteFile(src / "a.txt", "a small file\n");
    const std::vector<std::string> env = {"VEXLO_HOME=" + home.path().string(), "VEXLO_SAFE=1", "VEXLO_NO_TUTORIAL=1",
                                          "QT_QPA_PLATFORM=offscreen", "TMPDIR=" + tmp.path().string(), "LD_DEBUG=libs"};
    const std::string vexlo = vexlo::test::VexloBinary().string();
    struct Run {
        const char* what;
        std::vector<std::string> argv;
        std::vector<std::string> env;
    };
    const Run runs[] = {
        {"start", {vexlo, empty.path().string(), empty.path().string()}, {"VEXLO_EXIT_AFTER_READ=1"}},
        {"copy", {vexlo, "copy", (src / "a.txt").string(), dst.path().string() + "/"}, {}},
    };
    for (const Run& run : runs) {
        std::vector<std::string> e = env;
        e.insert(e.end(), run.env.begin(), run.env.end());
        const auto r = vexlo::test::RunProgram(run.argv, {}, e);
        EXPECT_EQ(r.exitCode, 0) << run.what;
        ASSERT_NE(r.err.find("calling init:"), std::string::npos) << run.what;  // the loader reports
        EXPECT_NE(r.err.find("libQt6Widgets"), std::string::npos) << run.what;
        // The media module, and the libraries of FTP (libcurl and its TLS chain), RAR (libarchive),
        // PDF (the PDF module with Qt PDF), printing (the printing module with Qt Print Support),
        // cabinets, JPEG 2000, GIF writing, volume labels and the hot-key agents, all loaded on first
        // use.
        for (const char* lib : {"libQt6Multimedia", "libavcodec", "libavformat", "libopenmpt", "libvexlo_media",
                                "libcurl", "libssl", "libarchive", "libxml2", "libQt6Pdf", "libvexlo_pdf",
                                "libQt6PrintSupport", "libvexlo_print",
                                "libopenjp2", "libgif", "libblkid", "libmspack", "libxcb-keysyms", "libxcb-xinput",
                                "libxcb-xtest",
                                // Qt's image-format plugins (with libtiff, libwebp, libjpeg...): the
                                // window's icons at start are built in, so they wait for a picture.
                                "plugins/imageformats/"})
            EXPECT_EQ(r.err.find(lib), std::string::npos) << run.what << " loads " << lib;
    }
    EXPECT_EQ(vexlo::test::ReadFile(dst / "a.txt"), "a small file\n");
}

TEST(MediaModule, MediaFilesByExtensionAndTheModuleOnFirstUse) {
    using namespace vexlo::ui::mediamod;
    EXPECT_TRUE(IsMediaFile("/x/Song.MP3"));
    EXPECT_TRUE(IsMediaFile("clip.mkv"));
    EXPECT_FALSE(IsMediaFile("notes.txt"));
    EXPECT_FALSE(IsMediaFile("mp3"));
    EXPECT_FALSE(OpenMediaPlayer("notes.txt"));  // never loads anything for a file that is no media
    // Loaded ahead on a worker (the cursor on a video), while the window's thread asks for it.
    LoadAhead();
    const vexlo::media::TMediaModuleApi* api = Api();
    ASSERT_NE(api, nullptr);
    EXPECT_TRUE(Loaded());
    EXPECT_EQ(api->version, vexlo::media::kMediaModuleVersion);
    EXPECT_EQ(MediaPlayerWindow(), nullptr);
}

}  // namespace
}  // namespace media_module_test
