// The disc burner behind the writing window: xorriso run as a process with an argument list (never
// a shell). One action runs at a time; it reports its end through the done signals, and its
// progress (bytes written, buffer fill, erase percentage) is read by polling, as the window's
// timer does. A device is a drive path ("/dev/sr0") or a file standing in for a disc
// ("stdio:/path/disc.iso"), which xorriso treats as an overwriteable medium.
#pragma once

#include "operations/cdwrite/CdWriteList.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace vexlo::platform {
class TWholeFileWriter;
}

class QTemporaryDir;

namespace vexlo::ui::cdwrite {

// What goes into an image: the entries of the root, extra files for the root (autorun file,
// icon) and the volume label.
struct ImagePlan {
    std::vector<ImageEntry> entries;
    std::vector<ImageEntry> extras;
    QString volumeId;
};

class TCdBurner : public QObject {
    Q_OBJECT
public:
    explicit TCdBurner(QObject* parent = nullptr);
    ~TCdBurner() override;

    // The program run for every action ("xorriso" on PATH).
    static QString Program();
    bool ProgramFound() const;

    // The drives xorriso finds, then the stand-ins named in VEXLO_CD_DRIVES (";"-separated
    // "stdio:/path" devices). Runs xorriso and waits (the window is being built).
    std::vector<DeviceName> Devices();

    // The device later calls address; reads its medium (type, erasable) and its speeds.
    void SelectDevice(const QString& device);
    QString Device() const { return device_; }
    int DiscType() const { return discType_; }
    bool DiscErasable() const { return erasable_; }
    const std::vector<int>& OfferedSpeeds() const { return speeds_; }
    void SetWriteSpeed(int kbps) { writeSpeed_ = kbps; }
    int WriteSpeed() const { return writeSpeed_; }

    // Works out the size of the image (2048-byte sectors) without writing anything. Waits while
    // the interface keeps working; -1 on failure (LastError says why).
    qint64 PrepareImage(const ImagePlan& plan);
    qint64 ImageSectors() const { return imageSectors_; }

    // Actions in the background; each ends with WriteDone (or EraseDone for Erase). False when the
    // action could not start (LastError says why); no done signal follows then.
    bool WritePlan(const ImagePlan& plan);                          // to the selected disc
    bool SavePlanToFile(const ImagePlan& plan, const QString& iso);  // an ISO file from the plan
    bool SaveDiscToFile(const QString& volumeId, const QString& iso);  // an ISO file of the disc's tree
    bool WriteIsoFile(const QString& iso);                          // an ISO file to the disc
    bool Erase();                                                   // quick erase

    // Stops the running action; it ends through its done signal.
    void Abort();
    // Opens the tray of a real drive (through the platform, recorded in safe mode); a stand-in
    // file has no tray.
    void Eject();
    bool Busy() const;

    // Polled progress of the running action.
    qint64 BytesWritten() const { return bytesWritten_; }
    int BufferFill() const { return bufferFill_; }
    int EraseProgress() const { return erasePercent_; }
    QString LastError() const { return lastError_; }

    // The argument lists the actions run (after the program name), for the tests.
    QStringList WriteArguments(const ImagePlan& plan) const;
    QStringList ImageArguments(const ImagePlan& plan, const QString& outDevice) const;

signals:
    void WriteDone(const QString& error);
    void EraseDone(bool error);
    void FinalizingTrack();

private:
    QStringList Common() const;
    QStringList MapArguments(const ImagePlan& plan) const;
    QString SpeedArgument() const;
    QString RunAndCollect(const QStringList& args, int* exitCode);
    bool Start(const QStringList& args, bool erasing, const QString& resultFile = {});
    // True when the arguments write to or erase the selected drive itself (not a file standing in).
    bool WritesToDrive(const QStringList& args, bool erasing) const;
    void ReadOutput();
    void Finished(int exitCode, QProcess::ExitStatus status);
    void TakeLine(const QString& line);

    QString device_;
    int discType_ = 0;
    bool erasable_ = false;
    std::vector<int> speeds_;
    int writeSpeed_ = 0;
    qint64 imageSectors_ = 0;
    qint64 bytesWritten_ = 0;
    int bufferFill_ = 0;
    int erasePercent_ = 0;
    QString lastError_;
    QByteArray pending_;
    QProcess* process_ = nullptr;
    bool erasing_ = false;
    bool closingSaid_ = false;
    QString resultFile_;   // the ISO file a finished image goes to
    QString partFile_;     // where it is written first (the name of part_'s file)
    // The part file: made O_EXCL beside the ISO file, recorded as a work file, renamed over the
    // chosen name only when complete, and removed only while it is still the file made.
    std::unique_ptr<platform::TWholeFileWriter> part_;
    bool StartPartFile(const QString& iso);
    void DropPartFile();
    std::unique_ptr<QTemporaryDir> links_;   // names for sources xorriso could not be given as text
};

}  // namespace vexlo::ui::cdwrite
