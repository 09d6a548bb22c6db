// The media properties: music rows and tag write-back (checked with mid3v2 and vorbiscomment), the
// AVI header figures, and the sheet's editing.
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaProperties.h"

#include "kit/Questions.h"

#include <gtest/gtest.h>

#include <QTreeWidget>

#include <sys/stat.h>

namespace properties_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

// Checks how media files turn into property rows and how edited rows go back into the file. The
// tag and music tests make small sounds with ffmpeg, read them through MusicRows, and for MP3 and
// Ogg write tags with WriteBackTags and then list them with an outside tool, so a matching mistake
// in reader and writer cannot hide. The AVI tests hand MediaCodecInfo headers built byte by byte,
// then VideoRows a real clip. The last test drives the sheet with a scripted answer. Rows are
// looked up by their Russian label, so renaming a label breaks the lookups here.
QString Value(const QList<TPropertyRow>& rows, const QString& label) {
    // The first row with the label wins; a later duplicate is never seen.
    for (const auto& r : rows)
        if (r.label == label) return r.value;
    // A marker rather than an empty string, so a missing row differs from a row whose value is
    // empty. Converted to a number it gives 0, which fails the numeric checks too.
    return QStringLiteral("<none>");
}

QList<TPropertyRow> TagRows(const QStringList& values) {
    // The order is the contract with callers: artist, album, title, year, genre, comment. Values
    // must hold at least six entries, since the loop indexes it by these positions.
    const QStringList labels = {"Исполнитель", "Альбом", "Заголовок", "Год", "Жанр", "Комментарий"};
    QList<TPropertyRow> rows;
    // Mode 1 marks a row the sheet lets the user edit; mode 0 is read-only.
    for (int i = 0; i < 6; ++i) rows.append({labels[i], values[i], 1});
    return rows;
}

TEST(MediaTags, ReadOnlyMp3GetsItsTagsAndStaysReadOnly) {
    VEXLO_REQUIRE_TOOL("mid3v2");
    TempDir dir;
    const fs::path mp3 = dir / "song.mp3";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", mp3.string()}));
    // ID3v2 title only: the sheet shows it (the ID3v1 title is empty).
    ASSERT_EQ(RunProgram({"mid3v2", "-t", "Старый", "-a", "Someone", mp3.string()}).exitCode, 0);
    const QString path = QString::fromStdString(mp3.string());
    QList<TPropertyRow> rows = MusicRows(path, QStringLiteral(".mp3"));
    EXPECT_EQ(Value(rows, "Заголовок"), QStringLiteral("Старый"));
    EXPECT_EQ(Value(rows, "Исполнитель"), QStringLiteral("Someone"));
    EXPECT_EQ(Value(rows, "Частота дискретизации"), QStringLiteral("44100"));
    // A margin of 3 kbit/s, because the figure need not come out at exactly the nominal rate.
    EXPECT_NEAR(Value(rows, "Качество аудио (кбит/сек)").toInt(), 128, 3);
    EXPECT_EQ(Value(rows, "Длительность(секунд)"), QStringLiteral("2"));
    EXPECT_EQ(Value(rows, "Аудио кодек"), QStringLiteral("LAME"));
    // The source is one tone on two channels, and LAME may code that as plain or joint stereo, so
    // either name is right.
    EXPECT_TRUE(Value(rows, "Каналы") == QStringLiteral("Stereo") || Value(rows, "Каналы") == QStringLiteral("Joint Stereo"));

    ASSERT_EQ(chmod(mp3.c_str(), 0444), 0);
    // An empty string means success; otherwise the result is the error text. The file is read-only
    // at this point, so a save has to cope with that and still leave mode 0444 behind.
    EXPECT_EQ(WriteBackTags(path, QStringLiteral(".mp3"), TagRows({"Артист", "Альбом один", "Новый", "1999", "Rock", "Тест"})), QString());
    struct stat st{};
    ASSERT_EQ(stat(mp3.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    const std::string listed = RunProgram({"mid3v2", "-l", mp3.string()}).out;
    EXPECT_NE(listed.find("TIT2=Новый"), std::string::npos) << listed;
    EXPECT_NE(listed.find("TPE1=Артист"), std::string::npos) << listed;
    EXPECT_NE(listed.find("TALB=Альбом один"), std::string::npos) << listed;
    // Year and genre are sought by value alone: ID3v2.3 keeps the year in TYER and ID3v2.4 in
    // TDRC, and either will do.
    EXPECT_NE(listed.find("1999"), std::string::npos) << listed;
    EXPECT_NE(listed.find("Rock"), std::string::npos) << listed;
    // The ID3v1 tag at the end carries the same title.
    const std::string bytes = ReadFile(mp3);
    // Must stop the test here: with fewer than 128 bytes the unsigned subtraction below would wrap
    // round and substr would throw.
    ASSERT_GT(bytes.size(), 128u);
    // ID3v1 is a fixed block of 128 bytes at the very end of the file, opening with the letters
    // TAG.
    EXPECT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
    rows = MusicRows(path, QStringLiteral(".mp3"));
    EXPECT_EQ(Value(rows, "Год"), QStringLiteral("1999"));
}

TEST(MediaTags, FailedSaveIsReportedAndModeRestored) {
    TempDir dir;
    const fs::path mp3 = dir / "broken.mp3";
    fs::create_directory(mp3);   // cannot be opened as a file: the write fails
    // An unusual mode, so that the check after the failed write can tell a kept or restored mode
    // from a default one.
    ASSERT_EQ(chmod(mp3.c_str(), 0500), 0);
    // Opening a directory for writing fails even for root, whom permission bits alone would not
    // stop.
    const QString error = WriteBackTags(QString::fromStdString(mp3.string()), QStringLiteral(".mp3"), TagRows({"a", "b", "c", "2000", "", ""}));
    EXPECT_FALSE(error.isEmpty());
    struct stat st{};
    ASSERT_EQ(stat(mp3.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0500u);
    chmod(mp3.c_str(), 0700);
}

TEST(MediaTags, OggCommentsReadBackWithVorbiscomment) {
    VEXLO_REQUIRE_TOOL("vorbiscomment");
    TempDir dir;
    const fs::path ogg = dir / "a.ogg";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libvorbis", ogg.string()}));
    const QString path = QString::fromStdString(ogg.string());
    EXPECT_EQ(WriteBackTags(path, QStringLiteral(".ogg"), TagRows({"Группа", "LP", "Песня", "2001", "Jazz", "ok"})), QString());
    const std::string listed = RunProgram({"vorbiscomment", "-l", ogg.string()}).out;
    for (const char* line : {"ARTIST=Группа", "ALBUM=LP", "TITLE=Песня", "DATE=2001", "GENRE=Jazz", "COMMENT=ok"})
        EXPECT_NE(listed.find(line), std::string::npos) << line << "\n" << listed;
    const QList<TPropertyRow> rows = MusicRows(path, QStringLiteral(".ogg"));
    EXPECT_EQ(Value(rows, "Заголовок"), QStringLiteral("Песня"));
    // Ogg rows give the channels as a count, where MP3 rows give a mode name such as Stereo.
    EXPECT_EQ(Value(rows, "Каналы"), QStringLiteral("1"));
    EXPECT_FALSE(Value(rows, "Аудио кодек").isEmpty());
}

TEST(MediaRows, WavAndAc3Figures) {
    TempDir dir;
    const fs::path wav = dir / "a.wav";
    const fs::path ac3 = dir / "a.ac3";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=3:sample_rate=22050", "-ac", "1", wav.string()}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=2:sample_rate=48000", "-ac", "6", "-c:a", "ac3", "-b:a", "384k", ac3.string()}));
    QList<TPropertyRow> rows = MusicRows(QString::fromStdString(wav.string()), QStringLiteral(".wav"));
    EXPECT_EQ(Value(rows, "Каналы"), QStringLiteral("1"));
    EXPECT_EQ(Value(rows, "Частота дискретизации"), QStringLiteral("22050"));
    // 22050 samples x 16 bits x 1 channel = 352800 bit/s, which rounds to 353.
    EXPECT_EQ(Value(rows, "Качество аудио (кбит/сек)"), QStringLiteral("353"));
    EXPECT_EQ(Value(rows, "Длительность(секунд)"), QStringLiteral("3"));
    EXPECT_EQ(Value(rows, "Аудио кодек"), QStringLiteral("PCM"));
    rows = MusicRows(QString::fromStdString(ac3.string()), QStringLiteral(".ac3"));
    EXPECT_EQ(Value(rows, "Каналы"), QStringLiteral("6"));
    EXPECT_EQ(Value(rows, "Частота дискретизации"), QStringLiteral("48000"));
    EXPECT_EQ(Value(rows, "Качество аудио (кбит/сек)"), QStringLiteral("384"));
    // An unknown extension gives no rows at all, not rows with empty values.
    EXPECT_TRUE(MusicRows(QStringLiteral("/nowhere/x.xyz"), QStringLiteral(".xyz")).isEmpty());

    const fs::path wma = dir / "a.wma";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-ac", "2", "-c:a", "wmav2", "-metadata", "title=Запись",
                        "-metadata", "artist=Кто-то", wma.string()}));
    rows = MusicRows(QString::fromStdString(wma.string()), QStringLiteral(".wma"));
    EXPECT_EQ(Value(rows, "Заголовок"), QStringLiteral("Запись"));
    EXPECT_EQ(Value(rows, "Исполнитель"), QStringLiteral("Кто-то"));
    EXPECT_EQ(Value(rows, "Каналы"), QStringLiteral("2"));
    EXPECT_EQ(Value(rows, "Длительность(секунд)"), QStringLiteral("2"));
    // WMA tags are shown but not editable: title and artist have mode 0 as well.
    for (const auto& r : rows) EXPECT_EQ(r.mode, 0) << r.label.toStdString();
}

// An AVI header with the fields the figures are read from.
std::string AviHeader(const char* fourcc, std::uint16_t audioTag, std::uint32_t avgBytes, std::uint32_t usPerFrame, std::uint32_t frames,
                      std::uint32_t riffSize) {
    // Zero-filled, so whatever is not set below reads as 0. The last byte written is at 307, well
    // inside the 512.
    std::string h(0x200, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // Little-endian, as RIFF requires: 40000 (0x9C40) is stored as 40 9C 00 00.
        for (int i = 0; i < 4; ++i) h[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    // Sizes that place the later fields: A is the main header's, L the first stream list's, H the
    // second stream header's. A reader has to follow them, as only the fields up to 0x30 sit at
    // fixed offsets.
    const std::uint32_t A = 56, L = 116, H = 56;
    h.replace(0, 4, "RIFF");
    put32(4, riffSize);
    put32(0x1C, A);
    put32(0x20, usPerFrame);
    put32(0x30, frames);
    put32(0x24 + A, L);
    // With A = 56 this is 108, where the video stream header's data starts.
    const std::size_t S1 = 0x34 + A;
    h.replace(S1, 4, "vids");
    h.replace(S1 + 4, 4, fourcc);
    // 108 + 116 + 8 = 232, the data of the second stream header; its size sits in the four bytes
    // before.
    const std::size_t S2 = S1 + L + 8;
    put32(S2 - 4, H);
    // The audio format follows that header: 232 + 56 = 288, plus 8 for the chunk's name and size,
    // puts the format tag at 296 and the average bytes per second at 304.
    h[S2 + H + 8] = char(audioTag & 0xFF);
    h[S2 + H + 9] = char(audioTag >> 8);
    put32(S2 + H + 0x10, avgBytes);
    return h;
}

// The first three fields go into the header, the last three are the figures expected from it.
struct AviCase {
    const char* fourcc;
    std::uint16_t tag;
    std::uint32_t avg;
    const char* videoCodec;
    const char* audioCodec;
    const char* audioRate;
};

TEST(AviFigures, HeaderFieldsGiveTheFigures) {
    // Letter case counts in the video code: divx is named DivX 4, while DivX comes back as it is.
    // For the rates, 16000 bytes/s is 128000 bit/s, shown as 128, while the PCM row's 1411200
    // bit/s is shown as 1378, that is divided by 1024. Tag 0x77 has no name, so its decimal value
    // 119 is shown.
    const AviCase cases[] = {
        {"DIV3", 0x55, 16000, "DivX;-) MPEG4 v3", "MPEG Layer 3", "128"},
        {"div2", 0x55, 12000, "MS MPEG4 v2", "MPEG Layer 3", "96"},
        {"divx", 0x2000, 20000, "DivX 4", "AC3-Digital", "160"},
        {"mp43", 1, 176400, "Microcrap MPEG4 v3", "PCM", "1378 Kbit/s"},
        {"XVID", 0x161, 8000, "XVID", "DivX;-) Audio", "64"},
        {"DivX", 0x77, 1000, "DivX", "Неизвестный (119)", "8 Kbit/s"},
    };
    TempDir dir;
    for (const AviCase& c : cases) {
        const fs::path f = dir / "a.avi";
        WriteFile(f, AviHeader(c.fourcc, c.tag, c.avg, 40000, 250, 1000000));
        const TAviFigures fig = MediaCodecInfo(QString::fromStdString(f.string()));
        EXPECT_EQ(fig.VideoCodec.toStdString(), c.videoCodec);
        EXPECT_EQ(fig.AudioCodec.toStdString(), c.audioCodec);
        EXPECT_EQ(fig.AudioBitRate.toStdString(), c.audioRate);
        // 1000000 / 40000 microseconds per frame = 25, and 250 frames at that rate last 10
        // seconds.
        EXPECT_EQ(fig.FPS, QStringLiteral("25"));
        EXPECT_EQ(fig.Duration, QStringLiteral("10"));
    }
    // Fields past the end read as 0; huge sizes do not wrap round.
    WriteFile(dir / "short.avi", std::string("RIFF\xff\xff\xff\xff", 8));
    const TAviFigures none = MediaCodecInfo(QString::fromStdString((dir / "short.avi").string()));
    // A frame time of 0 gives no rate, so the text is empty instead of a division by zero; a
    // format tag of 0 is reported as PCM.
    EXPECT_EQ(none.FPS, QString());
    EXPECT_EQ(none.Duration, QStringLiteral("0"));
    EXPECT_EQ(none.AudioCodec, QStringLiteral("PCM"));
    std::string huge = AviHeader("DIV3", 0x55, 16000, 40000, 250, 1000000);
    // A becomes 0xFFFFFFF0. In 32-bit arithmetic 0x34 + A would wrap to 0x24 and land back inside
    // the header; it must count as past the end, leaving the video codec empty. The frame time at
    // 0x20 does not depend on A, so the rate is still 25.
    huge[0x1C] = char(0xF0); huge[0x1D] = char(0xFF); huge[0x1E] = char(0xFF); huge[0x1F] = char(0xFF);
    WriteFile(dir / "huge.avi", huge);
    const TAviFigures odd = MediaCodecInfo(QString::fromStdString((dir / "huge.avi").string()));
    EXPECT_EQ(odd.FPS, QStringLiteral("25"));
    EXPECT_EQ(odd.VideoCodec, QString());
}

TEST(AviFigures, RealFileFromFfmpeg) {
    TempDir dir;
    const fs::path avi = dir / "clip.avi";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i", "sine=duration=4", "-c:v",
                        "mpeg4", "-vtag", "DIVX", "-c:a", "libmp3lame", "-b:a", "128k", "-shortest", avi.string()}));
    const QList<TPropertyRow> rows = VideoRows(QString::fromStdString(avi.string()), QStringLiteral(".avi"), QSize(160, 120));
    EXPECT_EQ(Value(rows, "Ширина:"), QStringLiteral("160"));
    EXPECT_EQ(Value(rows, "Высота:"), QStringLiteral("120"));
    EXPECT_EQ(Value(rows, "FPS (кадров/сек)"), QStringLiteral("25"));
    EXPECT_EQ(Value(rows, "Видео кодек"), QStringLiteral("DIVX"));
    EXPECT_EQ(Value(rows, "Аудио кодек"), QStringLiteral("MPEG Layer 3"));
    EXPECT_EQ(Value(rows, "Качество аудио (кбит/сек)"), QStringLiteral("128"));
    EXPECT_NEAR(Value(rows, "Длительность(секунд)").toDouble(), 4.0, 0.1);
}

TEST(PropertiesSheet, DoubleClickEditsOnlyEditableRows) {
    vexlo::ui::ScriptedAnswerer answers;
    // Declared after the answerer it points to, so it is destroyed first.
    vexlo::ui::ScopedAnswerer scope(&answers);
    // Only one answer is queued. Were the read-only row to ask, it would use up the answer meant
    // for the title.
    answers.Push(1, QStringLiteral("Новое"));
    QList<TPropertyRow> rows = TagRows({"a", "b", "c", "2000", "", ""});
    // Becomes row 6, after the six tag rows 0 to 5.
    rows.append({QStringLiteral("Каналы"), QStringLiteral("Stereo"), 0});
    TForm14 sheet(QStringLiteral("Музыка:"), rows, nullptr);
    sheet.EditRow(6);   // read-only: nothing asked
    EXPECT_EQ(sheet.Rows()[6].value, QStringLiteral("Stereo"));
    sheet.EditRow(2);
    EXPECT_EQ(sheet.Rows()[2].value, QStringLiteral("Новое"));
    // The visible list must follow the stored rows; column 1 holds the value.
    EXPECT_EQ(sheet.ListView1()->topLevelItem(2)->text(1), QStringLiteral("Новое"));
    // Editing a row does not by itself confirm the sheet.
    EXPECT_FALSE(sheet.PropertiesOk());
}

}  // namespace

}  // namespace
}  // namespace properties_test
