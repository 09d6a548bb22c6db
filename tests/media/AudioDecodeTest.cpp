// Decode mode: the WAV written for each kind of source has the right header and the same samples as
// ffmpeg's own decode of the file.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/AudioEngine.h"
#include "viewers/media/AudioOutput.h"
#include "viewers/media/MediaDecoder.h"

#include <gtest/gtest.h>

#include <QString>

namespace audio_decode_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

struct DecodeCase {
    const char* name;
    const char* file;
    // How the fixture is made: "ffmpeg" arguments after -y, or a sox/espeak-ng command.
    std::vector<std::string> make;
    int channels;
    int rate;
    int bits;
    // Arguments of the ffmpeg oracle before the output ("-f s16le" etc. are added).
    std::vector<std::string> oracleInput;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::vector<DecodeCase> Cases() {
    const std::string sine = "sine=frequency=440:duration=2:sample_rate=44100";
    return {
        {"mp3_stereo", "a.mp3", {"ffmpeg", "-f", "lavfi", "-i", sine, "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"}, 2, 44100, 16, {}},
        {"mp3_mono_22k", "m.mp3", {"ffmpeg", "-f", "lavfi", "-i", "sine=frequency=660:duration=1:sample_rate=22050", "-ac", "1", "-c:a", "libmp3lame"}, 1, 22050, 16, {}},
        {"ogg", "a.ogg", {"ffmpeg", "-f", "lavfi", "-i", sine, "-ac", "2", "-c:a", "libvorbis"}, 2, 44100, 16, {}},
        {"wav8_mono_22k", "b8.wav", {"sox", "-n", "-r", "22050", "-b", "8", "-c", "1", "@OUT@", "synth", "1", "sine", "300"}, 1, 22050, 8, {}},
        {"wav16_speech", "speech.wav", {"espeak-ng", "-w", "@OUT@", "hello from the quick view"}, 1, 22050, 16, {}},
        {"wma", "a.wma", {"ffmpeg", "-f", "lavfi", "-i", sine, "-ac", "2", "-c:a", "wmav2", "-b:a", "128k"}, 2, 44100, 16, {}},
        {"ac3_51", "a.ac3", {"ffmpeg", "-f", "lavfi", "-i", "sine=frequency=500:duration=1:sample_rate=48000", "-af",
                              "pan=5.1|c0=c0|c1=0.5*c0|c2=0.3*c0|c3=0.1*c0|c4=0.2*c0|c5=0.4*c0", "-c:a", "ac3"},
         2, 48000, 16, {}},
        {"mod", "tune.mod", {}, 2, 44100, 16, {"-f", "libopenmpt", "-sample_rate", "44100"}},
    };
}

class DecodeToWav : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeToWav, HeaderAndSamplesMatchFfmpeg) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    const DecodeCase& c = GetParam();
    TempDir dir;
    const fs::path src = dir / c.file;
    if (c.make.empty()) {
        WriteFile(src, HandMadeMod());
    } else {
        std::vector<std::string> argv = c.make;
        bool placed = false;
        for (auto& a : argv)
            if (a == "@OUT@") {
                a = src.string();
                placed = true;
            }
        if (argv[0] == "ffmpeg") {
            argv.erase(argv.begin());
            argv.push_back(src.string());
            ASSERT_TRUE(Ffmpeg(argv)) << c.name;
        } else {
            if (!HaveTool(argv[0])) GTEST_SKIP() << "needs " << argv[0];
            ASSERT_TRUE(placed);
            ASSERT_EQ(RunProgram(argv).exitCode, 0) << c.name;
        }
    }
    const fs::path wav = dir / "out.wav";
    TAudioEngine engine;
    engine.SetDecodeTarget(true, QString::fromStdString(wav.string()));
    engine.Play(QString::fromStdString(src.string()));
    ASSERT_TRUE(engine.LastError().isEmpty()) << engine.LastError().toStdString();
    EXPECT_EQ(engine.GetPosition(), 0);

    const std::string w = ReadFile(wav);
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(Le32(w, 4), w.size() - 8);
    EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le32(w, 16), 16u);
    EXPECT_EQ(Le16(w, 20), 1);
    EXPECT_EQ(Le16(w, 22), c.channels);
    EXPECT_EQ(Le32(w, 24), std::uint32_t(c.rate));
    EXPECT_EQ(Le16(w, 32), c.channels * c.bits / 8);
    EXPECT_EQ(Le32(w, 28), std::uint32_t(c.rate * c.channels * c.bits / 8));
    EXPECT_EQ(Le16(w, 34), c.bits);
    EXPECT_EQ(w.substr(36, 4), "data");
    EXPECT_EQ(Le32(w, 40), w.size() - 44);

    const fs::path raw = dir / "oracle.raw";
    std::vector<std::string> oracle = c.oracleInput;
    oracle.insert(oracle.end(), {"-i", src.string(), "-ac", std::to_string(c.channels), "-f", c.bits == 8 ? "u8" : "s16le",
                                 raw.string()});
    ASSERT_TRUE(Ffmpeg(oracle));
    const std::string expected = ReadFile(raw);
    ASSERT_GT(expected.size(), 1000u);
    ASSERT_EQ(w.size() - 44, expected.size()) << c.name;
    EXPECT_TRUE(w.compare(44, std::string::npos, expected) == 0) << c.name << ": samples differ";
}

INSTANTIATE_TEST_SUITE_P(Sources, DecodeToWav, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeToWav, TooLongSoundIsRefusedAndLeavesNoFile) {
    VEXLO_REQUIRE_TOOL("ffmpeg");
    TempDir dir;
    const fs::path src = dir / "a.ogg";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libvorbis", src.string()}));
    const std::int64_t keep = TAudioEngine::MaxWavData;
    TAudioEngine::MaxWavData = 20000;   // stands for the 4 GiB of the header's size fields
    TAudioEngine engine;
    const fs::path wav = dir / "out.wav";
    engine.SetDecodeTarget(true, QString::fromStdString(wav.string()));
    engine.Play(QString::fromStdString(src.string()));
    TAudioEngine::MaxWavData = keep;
    EXPECT_FALSE(engine.LastError().isEmpty());
    EXPECT_FALSE(fs::exists(wav));
}

TEST(DecodeToWav, UnknownFileLeavesEngineSilent) {
    TempDir dir;
    WriteFile(dir / "x.mp3", "not a sound at all");
    TAudioEngine engine;
    engine.Play(QString::fromStdString((dir / "x.mp3").string()));
    EXPECT_FALSE(engine.IsOpen());
    EXPECT_EQ(engine.GetStatus(), kStatusStopped);
    EXPECT_EQ(TAudioEngine::GetDuration(QString::fromStdString((dir / "x.mp3").string())), -1);
}

// A WAV whose header claims 2,147,483,647 samples a second: 2 x rate made in int overflowed in the
// output (undefined; the sanitized build stopped). A rate no sound has is refused when the file
// is opened, and the output works its byte counts out in 64 bits for any rate it is given.
TEST(DecodeToWav, ARateNoSoundHasIsRefusedAndByteCountsNeverOverflow) {
    TempDir dir;
    const auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    };
    for (const uint32_t rate : {2147483647u, 768001u}) {
        SCOPED_TRACE(rate);
        std::string wav = "RIFF";
        le(wav, 36 + 4000, 4);
        wav += "WAVEfmt ";
        le(wav, 16, 4);
        le(wav, 1, 2);          // PCM
        le(wav, 2, 2);          // stereo
        le(wav, rate, 4);
        le(wav, uint32_t(uint64_t(rate) * 4), 4);
        le(wav, 4, 2);
        le(wav, 16, 2);
        wav += "data";
        le(wav, 4000, 4);
        wav += std::string(4000, '\x01');
        WriteFile(dir / "fast.wav", wav);
        TMediaDecoder decoder;
        EXPECT_FALSE(decoder.OpenStream((dir / "fast.wav").string()));
        TAudioEngine engine;
        engine.Play(QString::fromStdString((dir / "fast.wav").string()));
        EXPECT_FALSE(engine.IsOpen());
    }
    struct Endless : IAudioSource {
        std::int64_t Render(std::uint8_t* out, std::int64_t bytes) override {
            std::fill(out, out + bytes, std::uint8_t(0));
            return bytes;
        }
    } source;
    TNullAudioOutput out;
    ASSERT_TRUE(out.Start(2147483647, 2, 16, &source));
    EXPECT_EQ(out.Advance(1), 2147483647LL * 4 / 1000 / 4 * 4);
}

}  // namespace

}  // namespace
}  // namespace audio_decode_test
