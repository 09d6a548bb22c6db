/*
 * Turns the view's sound or video into a file the user names, in three stages: ask for a name,
 * convert into temporary storage, then put the result in place. SoundSaveAs and VideoSaveAs drive
 * this through the same helpers and report failures in a balloon over the view. Inside the helpers
 * an empty string means success and any other text is the message. The extension of the completed
 * name, not the chosen filter entry, decides the format. Both commands switch the media bar off
 * through StartSave and have to switch it on again before they return.
 */
#include "viewers/media/MediaSaveAs.h"

#include "viewers/media/AudioEngine.h"
#include "viewers/media/MediaSaveDialog.h"
#include "viewers/media/MediaView.h"
#include "viewers/media/SoundExport.h"

#include "kit/CoolHintMemo.h"
#include "kit/SaveNames.h"
#include "platform/Folders.h"
#include "platform/ListedFile.h"
#include "platform/FileTree.h"
#include "platform/Process.h"
#include "platform/SystemErrors.h"
#include "platform/WorkFiles.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>

namespace vexlo::media {

using vexlo::ui::ConfirmSaveTarget;

namespace {

// The replaceable chooser, shared by SetSaveChooser and Ask; while it is empty, Ask opens the real
// dialog.
TSaveChooser& Chooser() {
    static TSaveChooser c;
    return c;
}

// The order of the entries matters, as the dialog's 1-based index is turned into a position in
// this string. Each mask must end in a dot and three letters, because SaveAsFilter takes exactly
// four characters.
const char* const kSoundFilter = "MP3 files|*.mp3|Wav files|*.wav|Ogg Vorbis files|*.ogg";
const char* const kVideoFilter = "Video for Windows(avi)|*.avi|Mpeg2 Video|*.mpg|Windows media video(wmv)|*.wmv";

// Looks at the file name alone, so a dot in a folder name is not taken for an extension.
// "Clip.AVI" gives ".avi", and a name without a dot gives an empty string.
QString LowerExt(const QString& name) {
    const QString file = QFileInfo(name).fileName();
    const int dot = file.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : file.mid(dot).toLower();
}

TSaveChoice Ask(const TSaveRequest& req, QWidget* parent) {
    if (Chooser()) return Chooser()(req);
    return vexlo::ui::MediaSaveDialog(req, parent);
}

// The progress window of a conversion: its status line and a Cancel button.
class TConvertProgress : public QDialog {
public:
    // Cancel merely sets a flag; the window stays up until the command hides it, and the running
    // conversion learns of the press through its callback.
    explicit TConvertProgress(QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("Form3"));
        setModal(true);
        auto* root = new QVBoxLayout(this);
        status_ = new QLabel(this);
        status_->setMinimumWidth(280);
        root->addWidget(status_);
        auto* cancel = new QPushButton(QStringLiteral("Отмена"), this);
        cancel->setObjectName(QStringLiteral("Cancel"));
        root->addWidget(cancel, 0, Qt::AlignRight);
        connect(cancel, &QPushButton::clicked, this, [this] { cancelled_ = true; });
    }
    // The events are run here so that the window is painted before the caller goes on to work that
    // may block the interface.
    void SetStatus(const QString& text) {
        setWindowTitle(text);
        status_->setText(text);
        show();
        QCoreApplication::processEvents();
    }
    bool Cancelled() const { return cancelled_; }
    // Esc and the window's close button arrive here too. The base version is not called, so they
    // count as Cancel and do not hide the window while the work is still going on.
    void reject() override { cancelled_ = true; }

private:
    QLabel* status_;
    bool cancelled_ = false;
};

// A screen point a third of the way into the widget: for one of 600 by 300 it is 200, 100 from its
// corner. Without a widget it is the fixed point 100, 100.
QPoint PointIn(QWidget* near) {
    return near ? near->mapToGlobal(QPoint(near->width() / 3, near->height() / 3)) : QPoint(100, 100);
}

void Say(QWidget* near, const QString& text) {
    const QPoint at = PointIn(near);
    vexlo::ui::BalloonMessage(at.x(), at.y(), text, true);
}

// The temporary file's bytes into the target by way of a work file beside it, put in its place only
// when whole (the old file stands until then, and stays when the write fails). The new file is
// made as every new file is (the mode the umask leaves), not with the temporary file's private
// mode, which a copy would keep. 0 or an errno value.
int CopyIntoPlace(const QString& from, const QString& to) {
    const platform::ListedFile in(QFile::encodeName(from).toStdString(), {.noFollow = true});
    // EINVAL stands in when the open failed without an error number, since 0 would tell the caller
    // that the copy succeeded.
    if (!in) return in.Error() ? in.Error() : EINVAL;
    return platform::PlaceCopyOf(in.Fd(), QFile::encodeName(to).toStdString(), 0666);
}

QString TempFolderPath() {
    std::string folder = platform::InstanceTempFolder();
    if (folder.empty()) folder = platform::TempFolder();
    return QString::fromStdString(folder);
}

}  // namespace

void SetSaveChooser(TSaveChooser chooser) { Chooser() = std::move(chooser); }

// The added "|" closes the last mask, so it is found like the others. With kSoundFilter and n = 2
// the second "|" is at index 15, and the four characters from 11 on are ".mp3"; the third entry
// needs n = 6, which is the added "|".
QString SaveAsFilter(const QString& filter, int n) {
    const QString f = filter + QLatin1Char('|');
    int count = 0;
    for (int i = 0; i < f.size(); ++i) {
        if (f[i] != QLatin1Char('|')) continue;
        // The two limits keep the cut inside the string when fewer than four characters stand
        // before the "|".
        if (++count == n) return f.mid(std::max(0, i - 4), std::min(i, 4));
    }
    return {};
}

QString CompleteSaveName(const QString& name, const QString& filter, int filterIndex, const QString& knownList) {
    // The ";" makes the match a whole one: ".mp" becomes ".mp;", which is not found in ".mp3;". A
    // name without an extension leaves just ";" and fails the length test. So "mix.2024" with the
    // first sound entry becomes "mix.2024.mp3", while "mix.ogg" stays as it is, whichever entry
    // was chosen.
    const QString ext = LowerExt(name) + QLatin1Char(';');
    if (ext.size() < 4 || !knownList.contains(ext)) return name + SaveAsFilter(filter, 2 * filterIndex);
    return name;
}

// ConvertVideo takes the first name as the default, so no list may be empty. An extension that is
// not named here gets the AVI list, in step with the container chosen in ConvertVideo.
QStringList VideoCodecsFor(const QString& ext) {
    if (ext == QLatin1String(".mpg")) return {QStringLiteral("mpeg2video")};
    if (ext == QLatin1String(".wmv")) return {QStringLiteral("wmv2"), QStringLiteral("wmv1"), QStringLiteral("msmpeg4")};
    return {QStringLiteral("mpeg4"), QStringLiteral("msmpeg4"), QStringLiteral("msmpeg4v2"), QStringLiteral("mjpeg")};
}

QStringList AudioCodecsFor(const QString& ext) {
    if (ext == QLatin1String(".mpg")) return {QStringLiteral("mp2"), QStringLiteral("ac3")};
    if (ext == QLatin1String(".wmv")) return {QStringLiteral("wmav2"), QStringLiteral("wmav1")};
    return {QStringLiteral("libmp3lame"), QStringLiteral("pcm_s16le"), QStringLiteral("mp2"), QStringLiteral("ac3")};
}

QString ConvertVideo(const QString& source, const QString& target, const QString& videoCodec, const QString& audioCodec,
                     const std::function<bool()>& keepGoing) {
    // ffmpeg (a program of its own, stopped by Cancel) is given a regular file only: a pipe or
    // device in the file's place now is named instead.
    if (const platform::ListedFile file(QFile::encodeName(source).toStdString()); !file)
        return QStringLiteral("Файл %1 нельзя открыть: %2.").arg(QFileInfo(source).fileName(), QString::fromStdString(file.Why()));
    const QString ext = LowerExt(target);
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                     // "file:" keeps a name from being taken as a protocol or an option.
                                     "-i", "file:" + QFile::encodeName(QFileInfo(source).absoluteFilePath()).toStdString()};
    const QString vc = videoCodec.isEmpty() ? VideoCodecsFor(ext).first() : videoCodec;
    const QString ac = audioCodec.isEmpty() ? AudioCodecsFor(ext).first() : audioCodec;
    argv.insert(argv.end(), {"-c:v", vc.toStdString(), "-q:v", "4", "-c:a", ac.toStdString()});
    if (ext == QLatin1String(".mpg")) argv.insert(argv.end(), {"-f", "vob"});
    else if (ext == QLatin1String(".wmv")) argv.insert(argv.end(), {"-f", "asf"});
    else argv.insert(argv.end(), {"-f", "avi"});
    // ffmpeg writes into a fresh private folder of this process (never the final name, which it
    // would cut at its start and leave half-written on Cancel); the whole result is then put in
    // the target's place by a work file beside it.
    const std::string work = platform::NewExtractionFolder();
    if (work.empty()) return QStringLiteral("Не удалось создать временный файл (%1).").arg(QString::fromStdString(platform::SystemErrorText(errno ? errno : EIO)));
    // Removes the work folder on each return from here on, success included, so the result must
    // have been copied to the target before the function ends.
    struct Cleanup {
        std::string folder;
        ~Cleanup() { platform::RemoveTree(folder); }
    } cleanup{work};
    const std::string produced = work + (work.back() == '/' ? "" : "/") + "video" + QFile::encodeName(ext).toStdString();
    argv.push_back("file:" + produced);
    platform::StartOptions options;
    options.nullStdio = true;
    platform::ChildProcess child = platform::StartProgram(argv, options);
    if (!child.Started()) return QStringLiteral("Не удалось запустить программу ffmpeg: перекодирование видео недоступно.");
    std::optional<int> code;
    bool cancelled = false;
    QEventLoop loop;
    QTimer poll;
    // The exit is looked at before the cancel flag, so a conversion that has ended by the time
    // Cancel is noticed still counts as done. On a cancel the child is waited for after the
    // signal, so that it no longer writes when its folder is removed.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        code = child.TryWait();
        if (code) {
            loop.quit();
            return;
        }
        if (keepGoing && !keepGoing()) {
            cancelled = true;
            ::kill(child.Pid(), SIGTERM);
            child.Wait();
            loop.quit();
        }
    });
    poll.start(100);
    loop.exec();
    // This text is a marker, not a message: VideoSaveAs compares against it to stay silent, so the
    // two must change together.
    if (cancelled) return QStringLiteral("cancelled");
    if (!code || *code != 0) {
        return QStringLiteral("Не удалось перекодировать видео в %1 (ffmpeg завершился с кодом %2). Неполный файл удалён.")
            .arg(QFileInfo(target).fileName())
            .arg(code ? *code : -1);
    }
    if (const int error = CopyIntoPlace(QFile::decodeName(QByteArray::fromStdString(produced)), target))
        return QStringLiteral("Не удалось записать файл %1 (%2).").arg(target, QString::fromStdString(platform::SystemErrorText(error)));
    return {};
}

QString AudioToWav(const QString& source, const QString& wav) {
    // The decode target has to be set before Play. The caller encodes from the WAV as soon as this
    // returns.
    TAudioEngine engine;
    engine.SetDecodeTarget(true, wav);
    engine.Play(source);
    if (!engine.IsOpen()) return QStringLiteral("Не удалось декодировать файл %1.").arg(QFileInfo(source).fileName());
    return engine.LastError();
}

namespace {

// The dialog's start: the source's folder, its name without the extension; the media bar is off
// while the command runs.
TSaveRequest StartSave(TMediaView& view, const char* filter, bool audio) {
    const QFileInfo fi(view.Path());
    TSaveRequest req;
    req.filter = QString::fromLatin1(filter);
    req.folder = fi.absolutePath();
    req.proposed = fi.completeBaseName();
    req.audio = audio;
    req.videoCodecs = &VideoCodecsFor;
    req.audioCodecs = &AudioCodecsFor;
    view.MediaBar()->setEnabled(false);
    return req;
}

}  // namespace

QString SoundSaveAs(TMediaView& view) {
    const QString source = view.Path();
    // The player lets go of the file first.
    view.Release();
    const TSaveRequest req = StartSave(view, kSoundFilter, true);
    const TSaveChoice choice = Ask(req, &view);
    QString written;
    // ".wma" is in the known list although it cannot be written: "song.wma" then keeps its name
    // and meets the message below, instead of turning into "song.wma.mp3".
    const QString name = choice.ok && !choice.file.isEmpty()
                             ? CompleteSaveName(choice.file, req.filter, choice.filterIndex, QStringLiteral(".wma;.mp3;.ogg;.wav;"))
                             : QString();
    if (!name.isEmpty() && ConfirmSaveTarget(name, PointIn(&view))) {
        TConvertProgress progress(&view);
        progress.SetStatus(QStringLiteral("Декодирую..."));
        const QString ext = LowerExt(name);
        QTemporaryFile temp(TempFolderPath() + QStringLiteral("tmpXXXXXX.wav"));
        QString error;
        if (!temp.open()) {
            error = QStringLiteral("Не удалось создать временный файл (%1).").arg(temp.errorString());
        } else {
            // Closing keeps the file and its unique name for the engine to write to; the object
            // deletes the file when it goes out of scope.
            temp.close();
            error = AudioToWav(source, temp.fileName());
        }
        if (error.isEmpty()) {
            progress.SetStatus(QStringLiteral("Кодирую..."));
            // Run by the encoder as it works: it lets the Cancel press be delivered, then answers
            // whether to go on.
            auto breathe = [&progress] {
                QCoreApplication::processEvents();
                return !progress.Cancelled();
            };
            if (ext == QLatin1String(".mp3")) {
                error = ExportWavToMp3(temp.fileName(), name, choice.bitRate, breathe);
            } else if (ext == QLatin1String(".ogg")) {
                error = ExportWavToOgg(temp.fileName(), name, choice.bitRate, breathe);
            } else if (ext == QLatin1String(".wav")) {
                if (CopyIntoPlace(temp.fileName(), name) != 0) error = QStringLiteral("Не удалось записать файл %1.").arg(name);
            } else {
                error = QStringLiteral("Сохранение звука в формате WMA недоступно.");
            }
        }
        progress.hide();
        if (error.isEmpty())
            written = name;
        else
            Say(&view, error);
    }
    // Reached after a refusal, a failure or a success alike, because the file was released before
    // the dialog and has to be loaded again.
    view.MediaBar()->setEnabled(true);
    view.Reload();
    return written;
}

// Unlike the sound command, this one neither releases nor reloads the view.
QString VideoSaveAs(TMediaView& view) {
    const QString source = view.Path();
    const TSaveRequest req = StartSave(view, kVideoFilter, false);
    const TSaveChoice choice = Ask(req, &view);
    QString written;
    const QString name = choice.ok && !choice.file.isEmpty()
                             ? CompleteSaveName(choice.file, req.filter, choice.filterIndex, QStringLiteral(".avi;.mpg;.wmv;"))
                             : QString();
    if (!name.isEmpty() && ConfirmSaveTarget(name, PointIn(&view))) {
        TConvertProgress progress(&view);
        progress.SetStatus(QStringLiteral("Кодирую..."));
        // Encoders the container does not take give way to its default ones.
        const QString ext = LowerExt(name);
        // The typed extension may differ from the one the encoders were chosen for. With
        // "clip.wmv" and "mpeg4" the choice is not in the list, an empty name is passed on, and
        // ConvertVideo falls back to "wmv2".
        const QString videoCodec = VideoCodecsFor(ext).contains(choice.videoCodec) ? choice.videoCodec : QString();
        const QString audioCodec = AudioCodecsFor(ext).contains(choice.audioCodec) ? choice.audioCodec : QString();
        const QString error = ConvertVideo(source, name, videoCodec, audioCodec, [&progress] { return !progress.Cancelled(); });
        progress.hide();
        if (error.isEmpty())
            written = name;
        else if (error != QLatin1String("cancelled"))
            Say(&view, error);
    }
    view.MediaBar()->setEnabled(true);
    return written;
}

}  // namespace vexlo::media
