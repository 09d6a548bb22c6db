/*
 * Runs xorriso as a child process to size, write, save and erase discs and images, and turns its
 * text output into signals and polled figures. An action builds an argument list, Start launches
 * it, ReadOutput cuts the output into lines, TakeLine picks out progress and errors, and Finished
 * puts a saved image in place and emits the done signal. PrepareImage takes the same path but
 * waits in its own event loop and emits no done signal. While process_ is set, Start refuses
 * another action. SelectDevice sets the device_ that the disc actions name in their arguments.
 */
#include "operations/cdwrite/CdBurner.h"

#include "locations/Location.h"
#include "platform/ReplacedFiles.h"
#include "platform/Power.h"
#include "platform/Process.h"
#include "platform/WorkFiles.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui::cdwrite {

namespace {

// The fixed locale also keeps the decimal point in printed numbers, the form that the patterns in
// ParseProgressLine read.
QProcessEnvironment BurnerEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Names are handed over and stored as UTF-8, whatever the caller's locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

bool IsStandIn(const QString& device) { return device.startsWith(QLatin1String("stdio:")); }

// The root itself survives: "/a//" becomes "/a", while "/" stays "/".
QString WithoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// The text after xorriso's severity marker of a message line, for the failures worth showing.
QString ProblemText(const QString& line) {
    // For example, "xorriso : FAILURE : Cannot open" gives "Cannot open". Lines of lower severity
    // give an empty string, which TakeLine takes as no problem.
    static const char* const marks[] = {" : FATAL : ", " : ABORT : ", " : FAILURE : ", " : SORRY : "};
    for (const char* m : marks) {
        const qsizetype at = line.indexOf(QLatin1String(m));
        if (at >= 0) return line.mid(at + qsizetype(strlen(m))).trimmed();
    }
    return {};
}

}  // namespace

TCdBurner::TCdBurner(QObject* parent) : QObject(parent) {}

// Disconnecting comes first so that Finished cannot run on an object being destroyed. The wait
// gives the killed process time to end before the part file it writes to is removed.
TCdBurner::~TCdBurner() {
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(3000);
    }
    DropPartFile();
}

// Opens a file beside the target under a name like "disc.iso.<hex>.part", so that taking the final
// name is a rename within one folder. On failure part_ and partFile_ stay empty, because the
// earlier part file was dropped first.
bool TCdBurner::StartPartFile(const QString& iso) {
    DropPartFile();
    auto part = std::make_unique<platform::TWholeFileWriter>();
    const QString target = QFileInfo(iso).absoluteFilePath();
    if (part->Open(QFile::encodeName(target).toStdString(), 0600,
                   [](std::string_view base) { return std::string(base) + "." + platform::RandomHex(6) + ".part"; },
                   false) != 0)
        return false;
    partFile_ = QFileInfo(target).absolutePath() + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(part->HiddenName()));
    part_ = std::move(part);
    return true;
}

// Finished calls this after a successful Place too, so Discard has to leave an image alone once it
// has its chosen name.
void TCdBurner::DropPartFile() {
    if (part_) part_->Discard();   // only the very file made (device and inode checked)
    part_.reset();
    partFile_.clear();
}

QString TCdBurner::Program() { return QStringLiteral("xorriso"); }

bool TCdBurner::ProgramFound() const { return !platform::FindExecutable("xorriso").empty(); }

// Blocks the caller, up to 10 s for the start and 120 s for the end. The exit code is -1 when the
// program did not start or crashed. The channels are merged because results and messages are
// parsed from one text.
QString TCdBurner::RunAndCollect(const QStringList& args, int* exitCode) {
    QProcess p;
    p.setProcessEnvironment(BurnerEnvironment());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Program(), args);
    if (!p.waitForStarted(10000)) {
        if (exitCode) *exitCode = -1;
        lastError_ = QStringLiteral("не найдена программа xorriso");
        return {};
    }
    p.waitForFinished(120000);
    if (exitCode) *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAll());
}

std::vector<DeviceName> TCdBurner::Devices() {
    std::vector<DeviceName> out;
    if (ProgramFound()) out = ParseDevices(RunAndCollect({QStringLiteral("-devices")}, nullptr));
    for (const QString& d : qEnvironmentVariable("VEXLO_CD_DRIVES").split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out.push_back({d, d});
    return out;
}

// The old medium's facts are cleared before anything can return, so a missing program or an empty
// device leaves type 0, not erasable and no speeds. One xorriso run answers for both the medium
// and the speeds.
void TCdBurner::SelectDevice(const QString& device) {
    device_ = device;
    discType_ = 0;
    erasable_ = false;
    speeds_.clear();
    if (device.isEmpty() || !ProgramFound()) return;
    int code = 0;
    const QString out = RunAndCollect({QStringLiteral("-outdev"), device, QStringLiteral("-toc"), QStringLiteral("-list_speeds")}, &code);
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("Media current:"))) continue;
        const QString profile = line.mid(int(strlen("Media current:"))).trimmed();
        discType_ = DiscTypeFromProfile(profile);
        erasable_ = ProfileErasable(profile);
    }
    speeds_ = ParseWriteSpeeds(out);
}

// These settings go first because xorriso carries out its commands in order. With the patterns
// off, a name holding "*" or "[" is taken literally. "-follow param" resolves links given as
// arguments, which the links made in MapArguments need, and the pacifier style sets the form of
// the progress lines.
QStringList TCdBurner::Common() const {
    return {QStringLiteral("-abort_on"), QStringLiteral("FAILURE"), QStringLiteral("-disk_pattern"), QStringLiteral("off"),
            QStringLiteral("-iso_rr_pattern"), QStringLiteral("off"), QStringLiteral("-follow"), QStringLiteral("param"),
            QStringLiteral("-pacifier"), QStringLiteral("xorriso")};
}

// A speed of 7056 becomes "7056k"; 0 means no limit was chosen, and xorriso reads "0" as the
// highest speed.
QString TCdBurner::SpeedArgument() const {
    return writeSpeed_ > 0 ? QString::number(writeSpeed_) + QLatin1Char('k') : QStringLiteral("0");
}

// Not a pure function of the plan: it may create links in links_, which the caller has to renew
// first, since numbering restarts at s1 on each call. Without links_ the sources are passed on as
// they are.
QStringList TCdBurner::MapArguments(const ImagePlan& plan) const {
    QStringList args{QStringLiteral("-volid"), plan.volumeId, QStringLiteral("-joliet"), QStringLiteral("on")};
    int linkNo = 0;
    auto add = [&](const ImageEntry& e) {
        QString disk = WithoutTrailingSlash(e.source);
        const QByteArray bytes = locations::PathBytes(disk);
        // The round trip exposes bytes that are no UTF-8: a lone FF decodes to the replacement
        // character and comes back as EF BF BD, which differs.
        if (QString::fromUtf8(bytes).toUtf8() != bytes && links_) {
            // A name that is no UTF-8 cannot pass through a text argument: a link with a plain
            // name in our private folder points at it, and xorriso follows links given as arguments.
            const QByteArray link = QFile::encodeName(links_->path()) + "/s" + QByteArray::number(++linkNo);
            if (::symlink(bytes.constData(), link.constData()) == 0) disk = QFile::decodeName(link);
        }
        args << QStringLiteral("-map") << disk << QLatin1Char('/') + e.name;
    };
    for (const ImageEntry& e : plan.extras) add(e);
    for (const ImageEntry& e : plan.entries) add(e);
    return args;
}

QStringList TCdBurner::WriteArguments(const ImagePlan& plan) const {
    return Common() + QStringList{QStringLiteral("-outdev"), device_, QStringLiteral("-speed"), SpeedArgument()} +
           MapArguments(plan) + QStringList{QStringLiteral("-commit")};
}

QStringList TCdBurner::ImageArguments(const ImagePlan& plan, const QString& outDevice) const {
    // The size first (it goes into the progress), then the image.
    return Common() + QStringList{QStringLiteral("-outdev"), outDevice} + MapArguments(plan) +
           QStringList{QStringLiteral("-print_size"), QStringLiteral("-commit")};
}

// Also true while PrepareImage waits, so an action asked for from the interface during that time
// is refused by Start.
bool TCdBurner::Busy() const { return process_ != nullptr; }

// Maps the whole plan as a real burn would, prints the size and then drops the changes with
// "-rollback_end". Without a selected drive /dev/null stands in as the output.
qint64 TCdBurner::PrepareImage(const ImagePlan& plan) {
    imageSectors_ = -1;
    links_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vexlo-cd-XXXXXX"));
    const QString out = device_.isEmpty() ? QStringLiteral("stdio:/dev/null") : device_;
    const QStringList args = Common() + QStringList{QStringLiteral("-outdev"), out} + MapArguments(plan) +
                             QStringList{QStringLiteral("-print_size"), QStringLiteral("-rollback_end")};
    qint64 sectors = -1;
    bool done = false;
    int code = -1;
    // Because the arguments hold "-rollback_end", safe mode does not divert this run, so a true
    // return here means that process_ is set.
    if (!Start(args, false)) return -1;
    QEventLoop loop;
    connect(process_, &QProcess::finished, &loop, [&](int exitCode, QProcess::ExitStatus st) {
        code = st == QProcess::NormalExit ? exitCode : -1;
        done = true;
        loop.quit();
    });
    // The size comes on the result channel; TakeLine keeps it.
    disconnect(process_, &QProcess::finished, this, nullptr);
    // If the end had already been reported, exec would wait for a quit that had already happened.
    if (!done) loop.exec();
    QProcess* p = process_;
    // Reads what is left before process_ is cleared, because ReadOutput does nothing without it.
    // Finished was disconnected, so the clean-up it normally does is done here.
    ReadOutput();
    process_ = nullptr;
    p->deleteLater();
    sectors = imageSectors_;
    if (code != 0 || sectors < 0) {
        if (lastError_.isEmpty()) lastError_ = QStringLiteral("код завершения %1").arg(code);
        return -1;
    }
    return sectors;
}

// Looks for the device only where it is an output: "dev=" for the cdrecord form or the word after
// "-outdev". SaveDiscToFile names the drive after "-indev" and writes to a "stdio:" file, so it
// gives false and runs even in safe mode.
bool TCdBurner::WritesToDrive(const QStringList& args, bool erasing) const {
    if (device_.isEmpty() || IsStandIn(device_)) return false;
    if (erasing) return true;
    if (args.contains(QStringLiteral("-rollback_end"))) return false;  // a dry run for the size
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("dev=") + device_) return true;
        if (args[i] == QLatin1String("-outdev") && i + 1 < args.size() && args[i + 1] == device_) return true;
    }
    return false;
}

// Resets the state of the last action, except imageSectors_: callers set that beforehand, and
// WritePlan, whose arguments print no size, keeps the figure PrepareImage found. The busy check
// comes before the resets so that a refused call leaves the progress of the running action alone.
bool TCdBurner::Start(const QStringList& args, bool erasing, const QString& resultFile) {
    if (process_) {
        lastError_ = QStringLiteral("привод занят");
        return false;
    }
    lastError_.clear();
    pending_.clear();
    bytesWritten_ = 0;
    bufferFill_ = 0;
    erasePercent_ = 0;
    erasing_ = erasing;
    closingSaid_ = false;
    resultFile_ = resultFile;
    if (platform::SafeMode() && WritesToDrive(args, erasing)) {
        // Safe mode never writes to or erases a real drive: the arguments are recorded and the
        // work counts as done.
        std::vector<std::string> recorded;
        for (const QString& a : args) recorded.push_back(a.toStdString());
        if (!platform::RecordSafeAction("CdBurner", recorded)) {
            lastError_ = QStringLiteral("не удалось записать действие в журнал");
            return false;
        }
        // Delayed to the event loop so that the done signal comes after Start has returned true,
        // as it does with a real process.
        QTimer::singleShot(0, this, [this, erasing] {
            if (erasing) {
                erasePercent_ = 100;
                emit EraseDone(false);
            } else {
                emit WriteDone(QString());
            }
        });
        return true;
    }
    process_ = new QProcess(this);
    process_->setProcessEnvironment(BurnerEnvironment());
    process_->setProcessChannelMode(QProcess::MergedChannels);
    connect(process_, &QProcess::readyRead, this, &TCdBurner::ReadOutput);
    connect(process_, &QProcess::finished, this, &TCdBurner::Finished);
    // The burner never outlives the window's process (a burner left alone would go on writing).
    process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_->start(Program(), args);
    if (!process_->waitForStarted(10000)) {
        lastError_ = QStringLiteral("не найдена программа xorriso");
        // Disconnected before it is dropped, so that no done signal can follow a false return.
        process_->disconnect(this);
        process_->deleteLater();
        process_ = nullptr;
        DropPartFile();
        return false;
    }
    return true;
}

// Takes complete lines and keeps the rest in pending_ for the next read. Decoding waits for a
// whole line because a read may end in the middle of a multi-byte character.
void TCdBurner::ReadOutput() {
    if (!process_) return;
    pending_ += process_->readAll();
    qsizetype nl;
    // The pacifier ends its lines with LF; a CR alone also ends one.
    while ((nl = pending_.indexOf('\n')) >= 0 || (nl = pending_.indexOf('\r')) >= 0) {
        TakeLine(QString::fromUtf8(pending_.left(nl)));
        pending_.remove(0, nl + 1);
    }
}

// A negative value means that the line did not give that figure, so the last known one stays.
// FinalizingTrack is emitted once per action however many closing lines come, and a later problem
// text replaces an earlier one.
void TCdBurner::TakeLine(const QString& line) {
    if (line.trimmed().isEmpty()) return;
    if (const qint64 size = ParseImageSize(line); size >= 0) imageSectors_ = size;
    const ProgressFacts f = ParseProgressLine(line);
    if (f.bytesWritten >= 0) bytesWritten_ = f.bytesWritten;
    if (f.bufferFill >= 0) bufferFill_ = f.bufferFill;
    if (f.blanking && f.percent >= 0) erasePercent_ = f.percent;
    if (f.closing && !closingSaid_) {
        closingSaid_ = true;
        emit FinalizingTrack();
    }
    if (const QString problem = ProblemText(line); !problem.isEmpty()) lastError_ = problem;
}

// The order matters: the last output is read while process_ is still set, a last line without a
// line end is taken too, and process_ is cleared before the signals so that a slot may start the
// next action at once.
void TCdBurner::Finished(int exitCode, QProcess::ExitStatus status) {
    ReadOutput();
    if (!pending_.isEmpty()) TakeLine(QString::fromUtf8(pending_));
    pending_.clear();
    QProcess* p = process_;
    process_ = nullptr;
    if (p) p->deleteLater();
    const bool ok = status == QProcess::NormalExit && exitCode == 0;
    if (!ok && lastError_.isEmpty())
        lastError_ = status == QProcess::NormalExit ? QStringLiteral("код завершения %1").arg(exitCode)
                                                    : QStringLiteral("работа прервана");
    if (part_) {
        // The image is complete only now: it takes the chosen name in one step; an unfinished
        // one never appears under it, and what stood there stays until then.
        int error = 0;
        if (ok) {
            // A file it replaces keeps its mode (a private one stays private); a new one gets
            // the mode of every new file.
            error = platform::TakeReplacedMode(part_->Fd(), part_->FolderFd(), part_->TargetName().c_str(), 0666);
            // The data is forced to disk before the rename, so that a crash does not leave the
            // chosen name on an image that was never fully stored.
            if (!error && ::fsync(part_->Fd()) != 0) error = errno;
            if (!error) error = part_->Place(true);
        }
        if (ok && error) {
            lastError_ = QStringLiteral("не удалось переименовать %1").arg(partFile_);
            DropPartFile();
            emit WriteDone(lastError_);
            return;
        }
        DropPartFile();
    }
    // The links can go only now, since xorriso reads the sources through them during the whole
    // run.
    links_.reset();
    if (erasing_) emit EraseDone(!ok);
    else emit WriteDone(ok ? QString() : lastError_);
}

bool TCdBurner::WritePlan(const ImagePlan& plan) {
    links_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vexlo-cd-XXXXXX"));
    return Start(WriteArguments(plan), false);
}

namespace {

// An empty file beside the target that the image is written to first.
}  // namespace

// The part file has to exist before the arguments are built, because they name partFile_. The size
// is 0 until xorriso prints it.
bool TCdBurner::SavePlanToFile(const ImagePlan& plan, const QString& iso) {
    links_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/vexlo-cd-XXXXXX"));
    if (!StartPartFile(iso)) {
        lastError_ = QStringLiteral("не удалось создать файл %1").arg(iso);
        return false;
    }
    imageSectors_ = 0;
    return Start(ImageArguments(plan, QStringLiteral("stdio:") + partFile_), false, QFileInfo(iso).absoluteFilePath());
}

// Loads the disc's tree with "-indev" and commits it to another output, so the result is a new
// image with the given volume label, not a sector copy.
bool TCdBurner::SaveDiscToFile(const QString& volumeId, const QString& iso) {
    if (device_.isEmpty()) {
        lastError_ = QStringLiteral("нет привода");
        return false;
    }
    if (!StartPartFile(iso)) {
        lastError_ = QStringLiteral("не удалось создать файл %1").arg(iso);
        return false;
    }
    const QStringList args = Common() + QStringList{QStringLiteral("-indev"), device_, QStringLiteral("-outdev"),
                                                    QStringLiteral("stdio:") + partFile_, QStringLiteral("-volid"), volumeId,
                                                    QStringLiteral("-joliet"), QStringLiteral("on"), QStringLiteral("-print_size"),
                                                    QStringLiteral("-commit")};
    imageSectors_ = 0;
    return Start(args, false, QFileInfo(iso).absoluteFilePath());
}

bool TCdBurner::WriteIsoFile(const QString& iso) {
    const QFileInfo info(iso);
    if (device_.isEmpty()) {
        lastError_ = QStringLiteral("нет привода");
        return false;
    }
    if (!info.isFile() || !info.isReadable()) {
        lastError_ = QStringLiteral("файл %1 не читается").arg(iso);
        return false;
    }
    // Rounds up to whole sectors: 4096 bytes give 2, and 4097 give (4097 + 2047) / 2048 = 3.
    imageSectors_ = (info.size() + 2047) / 2048;
    // "-abort_on" has to stand before "-as", since what follows "-as cdrecord" is read as cdrecord
    // options. That is also why the device and speed take the "dev=" and "speed=" forms here.
    QStringList args{QStringLiteral("-abort_on"), QStringLiteral("FAILURE"), QStringLiteral("-as"), QStringLiteral("cdrecord"),
                     QStringLiteral("-v"), QStringLiteral("dev=") + device_};
    if (writeSpeed_ > 0) args << QStringLiteral("speed=") + QString::number(writeSpeed_) + QLatin1Char('k');
    // An absolute path: a name starting with "-" is never taken for an option.
    args << info.absoluteFilePath();
    return Start(args, false);
}

// The true flag makes Finished emit EraseDone instead of WriteDone, and makes WritesToDrive count
// the run as a write.
bool TCdBurner::Erase() {
    if (device_.isEmpty()) {
        lastError_ = QStringLiteral("нет привода");
        return false;
    }
    return Start(Common() + QStringList{QStringLiteral("-outdev"), device_, QStringLiteral("-blank"), QStringLiteral("as_needed")},
                 true);
}

void TCdBurner::Abort() {
    if (!process_) return;
    // xorriso ends a burn cleanly on SIGINT; a program that does not end soon is killed.
    const qint64 pid = process_->processId();
    // The test matters: processId gives 0 for a process that is not running, and kill with 0 would
    // signal our whole process group.
    if (pid > 0) ::kill(pid_t(pid), SIGINT);
    // The timer holds this very process, not process_: it turns null once the process is deleted,
    // so an action started within the 5 s is not killed in its place.
    QPointer<QProcess> p = process_;
    QTimer::singleShot(5000, this, [p] {
        if (p && p->state() != QProcess::NotRunning) p->kill();
    });
}

void TCdBurner::Eject() {
    if (device_.isEmpty() || IsStandIn(device_)) return;
    platform::EjectTray(device_.toStdString());
}

}  // namespace vexlo::ui::cdwrite
