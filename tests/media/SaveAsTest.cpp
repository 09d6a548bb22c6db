// Save As: sound to MP3 (checked by ffprobe), Ogg Vorbis and WAV through the view's command with
// scripted dialog answers; video to AVI, MPEG-2 PS and WMV through ffmpeg, and a cancelled
// conversion that leaves no file behind.
#include "MediaFixtures.h"
#include "kit/Questions.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaSaveAs.h"
#include "viewers/media/MediaView.h"
#include "viewers/media/SoundExport.h"
#include "platform/Folders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

namespace save_as_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

std::string Probe(const fs::path& file, const std::string& entries, const std::string& stream = "a:0") {
    RunResult r = RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                              "default=noprint_wrappers=1", file.string()});
    return r.out;
}

std::string Field(const std::string& text, const std::string& key) {
    const auto at = text.find(key + "=");
    if (at == std::string::npos) return {};
    const auto end = text.find('\n', at);
    return text.substr(at + key.size() + 1, end - at - key.size() - 1);
}

class SoundSave : public ::testing::Test {
protected:
    void TearDown() override { SetSaveChooser({}); }
    void Answer(const fs::path& file, int filterIndex, int bitRate = 128) {
        SetSaveChooser([=](const TSaveRequest& req) {
            lastRequest = req;
            TSaveChoice c;
            c.ok = true;
            c.file = QString::fromStdString(file.string());
            c.filterIndex = filterIndex;
            c.bitRate = bitRate;
            return c;
        });
    }
    NullSinkScope nullSinks;
    TempDir dir;
    TSaveRequest lastRequest;
};

struct Mp3Case {
    const char* name;
    int rate;
    int channels;
};

void PrintTo(const Mp3Case& c, std::ostream* os) { *os << c.name; }

class Mp3Export : public SoundSave, public ::testing::WithParamInterface<Mp3Case> {};

TEST_P(Mp3Export, TrueRateChannelsConstantBitRateAndDuration) {
    VEXLO_REQUIRE_TOOL("ffprobe");
    const Mp3Case c = GetParam();
    const fs::path src = dir / "src.ogg";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3:sample_rate=" + std::to_string(c.rate), "-ac",
                        std::to_string(c.channels), "-c:a", "libvorbis", src.string()}));
    TMediaView view(QString::fromStdString(src.string()));
    // Typed without extension, MP3 entry chosen: the entry's extension is added.
    Answer(dir / "song", 1);
    QSignalSpy written(&view, &TMediaView::FileWritten);
    const QString out = SoundSaveAs(view);
    const fs::path mp3 = dir / "song.mp3";
    EXPECT_EQ(out.toStdString(), mp3.string());
    EXPECT_EQ(lastRequest.proposed, QStringLiteral("src"));
    ASSERT_TRUE(fs::exists(mp3));
    const std::string info = Probe(mp3, "stream=codec_name,sample_rate,channels,bit_rate");
    EXPECT_EQ(Field(info, "codec_name"), "mp3");
    EXPECT_EQ(Field(info, "sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(Field(info, "channels"), std::to_string(c.channels));
    EXPECT_EQ(Field(info, "bit_rate"), "128000");
    // Duration within one frame (1152 samples) of the source.
    const double duration = std::stod(Field(Probe(mp3, "format=duration"), "duration"));
    EXPECT_NEAR(duration, 3.0, 1152.0 / c.rate + 0.03);
    // Every frame has the same size class: constant bit rate (no VBR header written).
    const std::string frames = RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=size", "-of",
                                           "csv=p=0", mp3.string()}).out;
    std::set<int> sizes;
    std::istringstream lines(frames);
    for (std::string l; std::getline(lines, l);)
        if (!l.empty()) sizes.insert(std::stoi(l));
    ASSERT_FALSE(sizes.empty());
    EXPECT_LE(*sizes.rbegin() - *sizes.begin(), 1);
    // The temporary WAV is gone and the player plays the source again.
    EXPECT_EQ(view.MediaMode(), kMediaSound);
}

INSTANTIATE_TEST_SUITE_P(Sources, Mp3Export,
                         ::testing::Values(Mp3Case{"stereo_44k", 44100, 2}, Mp3Case{"mono_22k", 22050, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundSave, WavAndOggAndUppercaseExtension) {
    VEXLO_REQUIRE_TOOL("ffprobe");
    const fs::path src = dir / "src.mp3";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libmp3lame", src.string()}));
    TMediaView view(QString::fromStdString(src.string()));

    Answer(dir / "copy.wav", 1);   // the MP3 entry chosen, but the typed .wav stays
    EXPECT_FALSE(SoundSaveAs(view).isEmpty());
    const std::string w = ReadFile(dir / "copy.wav");
    ASSERT_GT(w.size(), 44u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(Le32(w, 40), w.size() - 44);

    Answer(dir / "Song.MP3", 2);
    EXPECT_FALSE(SoundSaveAs(view).isEmpty());
    EXPECT_EQ(Field(Probe(dir / "Song.MP3", "stream=codec_name"), "codec_name"), "mp3");

    Answer(dir / "tune.ogg", 3, 96);
    EXPECT_FALSE(SoundSaveAs(view).isEmpty());
    EXPECT_EQ(Field(Probe(dir / "tune.ogg", "stream=codec_name"), "codec_name"), "vorbis");

    // Nothing of the temporary WAVs stays in the temporary folder.
    const fs::path temp = vexlo::platform::InstanceTempFolder();
    for (const auto& e : fs::directory_iterator(temp))
        EXPECT_NE(e.path().extension(), ".wav") << e.path();
}

// Ogg Vorbis takes a managed bit rate only within a range that depends on the sound (8 kHz mono:
// at most 32 kbit/s, 44.1 kHz mono: at most 192): a sound outside it is encoded all the same, at
// its own rate, with the nearest bit rate the encoder takes, or on its quality scale.
TEST_F(SoundSave, OggTakesSoundsOfEveryRateAndChannelCount) {
    VEXLO_REQUIRE_TOOL("ffprobe");
    VEXLO_REQUIRE_TOOL("sox");
    const struct {
        int rate, channels, bitRate;
    } cases[] = {{8000, 1, 128}, {8000, 2, 320}, {11025, 1, 8}, {44100, 1, 320}, {96000, 2, 128}};
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.rate) + "_" + std::to_string(c.channels) + "_" + std::to_string(c.bitRate);
        SCOPED_TRACE(name);
        const fs::path wav = dir / (name + ".wav");
        const fs::path ogg = dir / (name + ".ogg");
        // sox writes the plain PCM header the audio engine writes (ffmpeg's above 48 kHz is the extensible one).
        ASSERT_EQ(RunProgram({"sox", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels), "-b", "16", wav.string(), "synth",
                              "2", "sine", "440"})
                      .exitCode,
                  0);
        EXPECT_EQ(ExportWavToOgg(QString::fromStdString(wav.string()), QString::fromStdString(ogg.string()), c.bitRate), QString());
        const std::string info = Probe(ogg, "stream=codec_name,sample_rate,channels:format=duration");
        EXPECT_EQ(Field(info, "codec_name"), "vorbis");
        EXPECT_EQ(Field(info, "sample_rate"), std::to_string(c.rate));
        EXPECT_EQ(Field(info, "channels"), std::to_string(c.channels));
        EXPECT_NEAR(std::stod("0" + Field(info, "duration")), 2.0, 0.1);
    }
}

TEST_F(SoundSave, FailedEncoderDeletesThePartialFileAndSaysSo) {
    TempDir wavDir;
    // An MP3 target that cannot be created: a folder of that name.
    const fs::path src = dir / "x.wav";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=20", src.string()}));
    fs::create_directory(dir / "busy.mp3");
    const QString error = ExportWavToMp3(QString::fromStdString(src.string()), QString::fromStdString((dir / "busy.mp3").string()), 128);
    EXPECT_FALSE(error.isEmpty());
    // A cancelled encoding removes what it wrote.
    const fs::path mp3 = dir / "cancelled.mp3";
    const QString cancelled = ExportWavToMp3(QString::fromStdString(src.string()), QString::fromStdString(mp3.string()), 128,
                                             [] { return false; });
    EXPECT_FALSE(cancelled.isEmpty());
    EXPECT_FALSE(fs::exists(mp3));
}

TEST(SaveAsNames, FilterExtensionAndCompletion) {
    const QString f = QStringLiteral("Video for Windows(avi)|*.avi|Mpeg2 Video|*.mpg|Windows media video(wmv)|*.wmv");
    EXPECT_EQ(SaveAsFilter(f, 2), QStringLiteral(".avi"));
    EXPECT_EQ(SaveAsFilter(f, 6), QStringLiteral(".wmv"));
    EXPECT_EQ(SaveAsFilter(f, 7), QString());
    EXPECT_EQ(CompleteSaveName(QStringLiteral("/t/clip"), f, 1, QStringLiteral(".avi;.mpg;.wmv;")), QStringLiteral("/t/clip.avi"));
    EXPECT_EQ(CompleteSaveName(QStringLiteral("/t/clip.WMV"), f, 1, QStringLiteral(".avi;.mpg;.wmv;")), QStringLiteral("/t/clip.WMV"));
    EXPECT_EQ(CompleteSaveName(QStringLiteral("/t/a.b"), f, 2, QStringLiteral(".avi;.mpg;.wmv;")), QStringLiteral("/t/a.b.mpg"));
}

struct VideoCase {
    const char* name;
    const char* file;
    int filterIndex;
    const char* format;       // ffprobe's format_name
    const char* videoCodec;
    const char* audioCodec;
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class VideoSave : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoSave, WritesTheChosenContainer) {
    VEXLO_REQUIRE_TOOL("ffprobe");
    const VideoCase c = GetParam();
    TempDir dir;
    const fs::path src = dir / "src.avi";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i", "sine=duration=2",
                        "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest", src.string()}));
    SetSaveChooser([&](const TSaveRequest& req) {
        TSaveChoice ch;
        ch.ok = true;
        ch.file = QString::fromStdString((dir / "out").string());
        ch.filterIndex = c.filterIndex;
        return ch;
    });
    TMediaView view(QString::fromStdString(src.string()));
    const QString written = VideoSaveAs(view);
    SetSaveChooser({});
    const fs::path out = dir / c.file;
    EXPECT_EQ(written.toStdString(), out.string());
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(Field(Probe(out, "format=format_name"), "format_name"), c.format);
    EXPECT_EQ(Field(Probe(out, "stream=codec_name", "v:0"), "codec_name"), c.videoCodec);
    EXPECT_EQ(Field(Probe(out, "stream=codec_name", "a:0"), "codec_name"), c.audioCodec);
    EXPECT_NEAR(std::stod(Field(Probe(out, "format=duration"), "duration")), 2.0, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoSave,
                         ::testing::Values(VideoCase{"avi", "out.avi", 1, "avi", "mpeg4", "mp3"},
                                           VideoCase{"mpg", "out.mpg", 2, "mpeg", "mpeg2video", "mp2"},
                                           VideoCase{"wmv", "out.wmv", 3, "asf", "wmv2", "wmav2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The encoder writes into a private folder of its own, never the chosen name: a file of that
// name stays whole until a complete result takes its place, and a cancelled or failed conversion
// leaves it (and leaves nothing where there was none).
TEST(VideoConvert, CancelKillsTheEncoderAndKeepsTheOldFile) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const fs::path src = dir / "long.avi";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=60", "-c:v", "mpeg4", "-q:v", "2", src.string()}));
    const std::string old = "the user's old video\n";
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "over an existing file" : "a new name");
        const fs::path out = dir / (existed ? "old.wmv" : "new.wmv");
        if (existed) WriteFile(out, old);
        int polls = 0;
        bool touched = false;
        // Cancel once the encoder has run a while; the chosen name is looked at meanwhile.
        const QString r = ConvertVideo(QString::fromStdString(src.string()), QString::fromStdString(out.string()), {}, {}, [&] {
            touched = touched || (existed ? ReadFile(out) != old : fs::exists(out));
            return ++polls < 8;
        });
        EXPECT_EQ(r, QStringLiteral("cancelled"));
        EXPECT_FALSE(touched);
        if (existed) EXPECT_EQ(ReadFile(out), old);
        else EXPECT_FALSE(fs::exists(out));
    }
    // A source that is no video: ffmpeg fails, the old file stays, the message says so.
    WriteFile(dir / "bad.avi", "nothing");
    WriteFile(dir / "bad-out.avi", "kept");
    const QString bad = ConvertVideo(QString::fromStdString((dir / "bad.avi").string()),
                                     QString::fromStdString((dir / "bad-out.avi").string()), {}, {}, {});
    EXPECT_TRUE(bad.contains(QStringLiteral("ffmpeg")));
    EXPECT_EQ(ReadFile(dir / "bad-out.avi"), "kept");
    // Nothing of the encoder's private folders stays behind.
    for (const auto& e : fs::directory_iterator(vexlo::platform::InstanceTempFolder()))
        EXPECT_FALSE(fs::is_directory(e.path()) && fs::exists(e.path() / "video.wmv")) << e.path();
}

// A 1 MiB file system of its own (tmpfs, as root), filled by the user's files: what does not fit
// fails, and every file that was there stays whole. Unmounted when the object goes.
class FullDisk {
public:
    explicit FullDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        mounted_ = ::mount("vexlo-test", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~FullDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// Sound "Save as" (WAV, MP3, Ogg Vorbis) over an existing file on a full disk: the save fails and
// says so; the old file stands whole, and nothing else appears.
TEST_F(SoundSave, SaveAsOnAFullDiskKeepsTheOldFile) {
    const fs::path src = dir / "long.wav";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-ac", "2", src.string()}));
    TMediaView view(QString::fromStdString(src.string()));
    const fs::path mnt = dir / "mnt";
    FullDisk disk(mnt);
    if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    const std::map<std::string, std::string> files = {{"old.wav", std::string(600 << 10, 'w')},
                                                      {"old.mp3", std::string(150 << 10, 'm')},
                                                      {"old.ogg", std::string(150 << 10, 'o')},
                                                      {"notes.txt", "the user's notes\n"}};
    for (const auto& [name, data] : files) WriteFile(mnt / name, data);
    for (const auto& [name, index] : std::vector<std::pair<std::string, int>>{{"old.wav", 4}, {"old.mp3", 2}, {"old.ogg", 3}}) {
        SCOPED_TRACE(name);
        Answer(mnt / name, index);
        // "Да" to replacing it: the save itself must fail on the full disk.
        vexlo::ui::ScriptedAnswerer answers;
        answers.Push(1);
        vexlo::ui::ScopedAnswerer scope(&answers);
        EXPECT_TRUE(SoundSaveAs(view).isEmpty());
        ASSERT_FALSE(answers.Asked().empty());
        EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("уже существует"))) << answers.Asked()[0].text.toStdString();
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(mnt)) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"old.wav", "old.mp3", "old.ogg", "notes.txt"}));
        for (const auto& [file, data] : files) EXPECT_EQ(FileSizeAndHash(mnt / file), SizeAndHash(data)) << file;
    }
}

// A cancelled or failed encoding over an existing file leaves that file as it was; a finished one
// replaces it whole.
TEST_F(SoundSave, ACancelledExportKeepsTheOldFile) {
    const fs::path src = dir / "x.wav";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=20", src.string()}));
    for (const char* name : {"old.mp3", "old.ogg"}) {
        SCOPED_TRACE(name);
        const fs::path target = dir / name;
        WriteFile(target, "the user's old file");
        const QString wav = QString::fromStdString(src.string()), out = QString::fromStdString(target.string());
        const bool mp3 = fs::path(name).extension() == ".mp3";
        const QString cancelled = mp3 ? ExportWavToMp3(wav, out, 128, [] { return false; }) : ExportWavToOgg(wav, out, 128, [] { return false; });
        EXPECT_FALSE(cancelled.isEmpty());
        EXPECT_EQ(ReadFile(target), "the user's old file");
        EXPECT_EQ(mp3 ? ExportWavToMp3(wav, out, 128) : ExportWavToOgg(wav, out, 128), QString());
        EXPECT_GT(fs::file_size(target), 10000u);
        size_t entries = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename().string()[0] == '.';
        EXPECT_EQ(entries, 0u) << "a work file stayed behind";
    }
}

}  // namespace

// A sound or a video saved under a name typed without its extension: the question is asked on the
// final name (the chosen entry's extension added) before anything is written; "Нет" leaves that
// file as it was, "Да" replaces it. A file of the bare name is never asked about or written.
TEST_F(SoundSave, ASaveAsTypedWithoutTheExtensionAsksOnTheFinalName) {
    VEXLO_REQUIRE_TOOL("ffprobe");
    const fs::path src = dir / "src.wav";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", src.string()}));
    struct Case {
        const char* kind;
        const char* typed;
        const char* final;
        int entry;
    };
    for (const Case c : {Case{"sound", "song", "song.mp3", 1}, Case{"video", "movie", "movie.avi", 1}}) {
        const bool video = std::string(c.kind) == "video";
        fs::path from = src;
        if (video) {
            from = dir / "src.avi";
            ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                                "sine=duration=1", "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest", from.string()}));
        }
        for (const int answer : {2, 1}) {
            SCOPED_TRACE(std::string(c.kind) + (answer == 1 ? ", yes" : ", no"));
            WriteFile(dir / c.final, "the user's own file\n");
            WriteFile(dir / c.typed, "the user's file without an extension\n");
            Answer(dir / c.typed, c.entry);
            vexlo::ui::ScriptedAnswerer answers;
            answers.Push(answer);
            QString written;
            {
                vexlo::ui::ScopedAnswerer scope(&answers);
                TMediaView view(QString::fromStdString(from.string()));
                written = video ? VideoSaveAs(view) : SoundSaveAs(view);
            }
            ASSERT_EQ(answers.Asked().size(), 1u);
            EXPECT_EQ(answers.Asked()[0].text,
                      QStringLiteral("Файл %1 уже существует. Заменить его?").arg(QString::fromStdString((dir / c.final).string())));
            EXPECT_EQ(ReadFile(dir / c.typed), "the user's file without an extension\n");
            if (answer == 1) {
                EXPECT_EQ(written.toStdString(), (dir / c.final).string());
                EXPECT_NE(ReadFile(dir / c.final), "the user's own file\n");
            } else {
                EXPECT_TRUE(written.isEmpty());
                EXPECT_EQ(ReadFile(dir / c.final), "the user's own file\n");
            }
        }
    }
}

// A sound or a video saved over a private file (the person agreed) keeps it private, through the
// platform's writer.
TEST_F(SoundSave, ASaveAsOverAPrivateFileKeepsItPrivate) {
    const fs::path sound = dir / "src.wav", video = dir / "src.avi";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", sound.string()}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
                        "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest", video.string()}));
    for (const auto& [from, name] : {std::pair{sound, "song.mp3"}, std::pair{sound, "song.wav"}, std::pair{video, "movie.avi"}}) {
        SCOPED_TRACE(name);
        WriteFile(dir / name, "the user's private file\n");
        ::chmod((dir / name).c_str(), 0600);
        Answer(dir / name, 1);
        vexlo::ui::ScriptedAnswerer answers;
        answers.Push(1);
        vexlo::ui::ScopedAnswerer scope(&answers);
        TMediaView view(QString::fromStdString(from.string()));
        const QString written = from == video ? VideoSaveAs(view) : SoundSaveAs(view);
        EXPECT_EQ(written.toStdString(), (dir / name).string());
        struct stat st {};
        ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

}  // namespace
}  // namespace save_as_test
