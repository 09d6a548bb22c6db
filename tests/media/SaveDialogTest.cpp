// The Save As dialog of a sound or a video, answered by a scripted runner: the program's save dialog
// with its preview and its "Options..." button; the options window comes through that button (and
// after the dialog only for a video whose compressors were not chosen yet); a saved WAV gets the
// mode of every new file.
#include "MediaFixtures.h"
#include "kit/Questions.h"
#include "support/TestSupport.h"
#include "viewers/media/MediaSaveAs.h"
#include "viewers/media/MediaView.h"
#include "viewers/pictures/PicDlgs.h"
#include "viewers/pictures/PictureCommands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

namespace save_dialog_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;
using vexlo::ui::PictureDialogRunner;
using vexlo::ui::TForm3;
using vexlo::ui::TSavePictDialog;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

std::string Probe(const fs::path& file, const std::string& entries, const std::string& stream) {
    RunResult r = RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                              "default=noprint_wrappers=1:nokey=1", file.string()});
    return r.out.substr(0, r.out.find('\n'));
}

class SaveDialog : public ::testing::Test {
protected:
    void SetUp() override {
        VEXLO_REQUIRE_TOOL("ffmpeg");
        // A dialog that does not come through the runner is closed and noted, so that the test
        // cannot wait for an answer nobody gives.
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The conversion's progress window ("Form3") is no question.
            if (d && d->objectName() != QLatin1String("Form3")) {
                runs << QStringLiteral("unscripted ") + d->metaObject()->className();
                d->reject();
            }
        });
        watchdog.start(10);
    }
    void TearDown() override {
        watchdog.stop();
        PictureDialogRunner() = nullptr;
    }
    // The view's own Save As command, as the quick view's menu triggers it.
    static void SaveAs(TMediaView& view) {
        for (QAction* a : view.ContextMenu()->actions())
            if (a->objectName() == QLatin1String("Saveaspopup")) a->trigger();
    }
    // The options window as the user sees it: shown, the page read, Ok.
    int AnswerOptions(TForm3& form3, const QString& videoCodec = {}) {
        runs << QStringLiteral("options");
        form3.show();
        bitRatePage = !form3.Panel2->isHidden();
        codecPage = !form3.Panel1->isHidden();
        codecs.clear();
        for (int i = 0; i < form3.ComboBox2->count(); ++i) codecs << form3.ComboBox2->itemText(i);
        if (!videoCodec.isEmpty()) form3.ComboBox2->setCurrentText(videoCodec);
        QTest::mouseClick(form3.findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
        return form3.result();
    }
    TempDir dir;
    NullSinkScope nullSinks;
    QTimer watchdog;
    QStringList runs, codecs;
    bool bitRatePage = false, codecPage = false;
};

TEST_F(SaveDialog, ASoundsDialogHasThePreviewAndOptionsAndAsksNothingAfterIt) {
    const fs::path src = dir / "src.ogg";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libvorbis", src.string()}));
    TMediaView view(Q(src));
    ASSERT_TRUE(ProbeEnded(view));
    QStringList filters;
    QString previewLabel, previewCaption, button;
    bool panel = false;
    PictureDialogRunner() = [&](QDialog& d) -> int {
        if (auto* form3 = dynamic_cast<TForm3*>(&d)) return AnswerOptions(*form3);
        auto* save = dynamic_cast<TSavePictDialog*>(&d);
        if (!save) return QDialog::Rejected;
        runs << QStringLiteral("save");
        filters = save->nameFilters();
        panel = save->PicturePanel && save->PicturePanel->parentWidget() == save;
        button = save->PreviewButton ? save->PreviewButton->text() : QString();
        // The preview of the sound itself: no picture.
        save->SelectionChanged(Q(src));
        // The file is looked at off the window's thread: the preview says so until it is.
        QTest::qWaitFor([save] { return !save->PreviewPending(); }, 10000);
        previewLabel = save->PictureLabel->text();
        previewCaption = save->PaintPanel->Caption();
        QTest::mouseClick(save->PreviewButton, Qt::LeftButton);
        save->selectNameFilter(QStringLiteral("Wav files (*.wav)"));
        save->selectFile(Q(dir / "copy"));
        return QDialog::Accepted;
    };
    SaveAs(view);
    EXPECT_EQ(runs.join(QLatin1Char(',')), QStringLiteral("save,options"));
    EXPECT_TRUE(panel);
    EXPECT_EQ(button, QStringLiteral("Options..."));
    EXPECT_EQ(previewLabel, QStringLiteral("Picture:"));
    EXPECT_EQ(previewCaption, QStringLiteral("(None)"));
    EXPECT_TRUE(filters.contains(QStringLiteral("MP3 files (*.mp3)"))) << filters.join(',').toStdString();
    EXPECT_TRUE(filters.contains(QStringLiteral("Wav files (*.wav)"))) << filters.join(',').toStdString();
    EXPECT_TRUE(bitRatePage);
    EXPECT_FALSE(codecPage);
    // The name typed without extension took the chosen entry's.
    const std::string wav = ReadFile(dir / "copy.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
}

// A WAV file has no bit rate: "Options..." with the WAV entry chosen says so instead of offering one.
TEST_F(SaveDialog, OptionsWithTheWavEntryChosenSaysThereIsNothingToChoose) {
    const fs::path src = dir / "src.ogg";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libvorbis", src.string()}));
    TMediaView view(Q(src));
    ASSERT_TRUE(ProbeEnded(view));
    vexlo::ui::ScriptedAnswerer answers;
    vexlo::ui::ScopedAnswerer scope(&answers);
    PictureDialogRunner() = [&](QDialog& d) -> int {
        if (auto* form3 = dynamic_cast<TForm3*>(&d)) return AnswerOptions(*form3);
        auto* save = dynamic_cast<TSavePictDialog*>(&d);
        if (!save) return QDialog::Rejected;
        runs << QStringLiteral("save");
        save->selectNameFilter(QStringLiteral("Wav files (*.wav)"));
        QTest::mouseClick(save->PreviewButton, Qt::LeftButton);
        save->selectNameFilter(QStringLiteral("MP3 files (*.mp3)"));
        QTest::mouseClick(save->PreviewButton, Qt::LeftButton);
        return QDialog::Rejected;
    };
    SaveAs(view);
    EXPECT_EQ(runs.join(QLatin1Char(',')), QStringLiteral("save,options"));   // only the MP3 entry has options
    EXPECT_TRUE(bitRatePage);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("У файлов WAV нет параметров: звук сохраняется без сжатия."));
}

TEST_F(SaveDialog, AVideosCompressorsAreAskedAfterTheDialogUnlessOptionsChoseThem) {
    VEXLO_REQUIRE_TOOL("ffprobe");
    const fs::path src = dir / "src.avi";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
                        "-c:v", "mpeg4", "-c:a", "libmp3lame", "-shortest", src.string()}));
    TMediaView view(Q(src));
    ASSERT_TRUE(ProbeEnded(view));
    bool clickOptions = false;
    PictureDialogRunner() = [&](QDialog& d) -> int {
        if (auto* form3 = dynamic_cast<TForm3*>(&d)) return AnswerOptions(*form3, QStringLiteral("msmpeg4v2"));
        auto* save = dynamic_cast<TSavePictDialog*>(&d);
        if (!save) return QDialog::Rejected;
        runs << QStringLiteral("save");
        save->selectNameFilter(QStringLiteral("Video for Windows(avi) (*.avi)"));
        if (clickOptions) QTest::mouseClick(save->PreviewButton, Qt::LeftButton);
        save->selectFile(Q(dir / (clickOptions ? "second" : "first")));
        return QDialog::Accepted;
    };
    // Not chosen in the dialog: the window follows it.
    SaveAs(view);
    EXPECT_EQ(runs.join(QLatin1Char(',')), QStringLiteral("save,options"));
    EXPECT_TRUE(codecPage);
    EXPECT_FALSE(bitRatePage);
    EXPECT_EQ(codecs.value(0), QStringLiteral("mpeg4"));  // the container's own default first
    ASSERT_TRUE(fs::exists(dir / "first.avi"));
    EXPECT_EQ(Probe(dir / "first.avi", "stream=codec_name", "v:0"), "msmpeg4v2");
    // Chosen through "Options...": not asked again.
    runs.clear();
    clickOptions = true;
    SaveAs(view);
    EXPECT_EQ(runs.join(QLatin1Char(',')), QStringLiteral("save,options"));
    ASSERT_TRUE(fs::exists(dir / "second.avi"));
    EXPECT_EQ(Probe(dir / "second.avi", "stream=codec_name", "v:0"), "msmpeg4v2");
}

// A WAV is the decoder's temporary file moved into place: it gets the mode the umask gives every
// new file, as the MP3 beside it does.
TEST_F(SaveDialog, ASavedWavGetsTheModeOfEveryNewFile) {
    const fs::path src = dir / "src.ogg";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "libvorbis", src.string()}));
    TMediaView view(Q(src));
    ASSERT_TRUE(ProbeEnded(view));
    const mode_t before = umask(022);
    const struct {
        mode_t umask;
        const char* file;
        int entry;
    } cases[] = {{022, "a.wav", 2}, {022, "a.mp3", 1}, {027, "b.wav", 2}, {002, "c.wav", 2}};
    for (const auto& c : cases) {
        umask(c.umask);
        SetSaveChooser([&](const TSaveRequest&) {
            TSaveChoice choice;
            choice.ok = true;
            choice.file = Q(dir / c.file);
            choice.filterIndex = c.entry;
            return choice;
        });
        EXPECT_FALSE(SoundSaveAs(view).isEmpty()) << c.file;
        struct stat st {};
        ASSERT_EQ(stat((dir / c.file).c_str(), &st), 0) << c.file;
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~c.umask) << c.file;
    }
    SetSaveChooser({});
    umask(before);
}

}  // namespace

}  // namespace
}  // namespace save_dialog_test
