// The information panel (F3): the drive of the active panel, the memory and the user, under a
// small animation. The facts come from ISystemFacts (statvfs, the mount table, libblkid,
// /proc/meminfo on Linux; a fake in tests); InfoPanelText turns them into the panel's text.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

class QLabel;
class QMovie;
class QPlainTextEdit;

namespace vexlo::ui {

// The volume facts of a drive root; all texts empty when the volume cannot be read.
struct TVolumeText {
    QString Label, FileSystem, Serial, MaxLength, Flags;
};

struct TDiskSpace {
    double Free = -1, Total = -1, Used = 0;
};

struct TMemoryFigures {
    uint64_t availPhys = 0, totalPhys = 0, availVirtual = 0, totalVirtual = 0, load = 0;
};

class ISystemFacts {
public:
    virtual ~ISystemFacts() = default;
    virtual TVolumeText VolumeInfoText(const QString& root) = 0;
    virtual TDiskSpace DiskSpaceText(const QString& root) = 0;
    // True when the drive at root is a CD or DVD drive.
    virtual bool IsOpticalDrive(const QString& root) = 0;
    // The disc in an optical drive: its type into fileSystem, its status texts into cdStatus, its
    // sizes into space; true when the disc gave usable sizes.
    virtual bool CdDriveInfoText(const QString& root, TDiskSpace& space, QString& fileSystem, QString& cdStatus) = 0;
    virtual TMemoryFigures Memory() = 0;
    virtual QString UserName() = 0;
    virtual QString ComputerName() = 0;
};

// This system's facts.
ISystemFacts& LinuxSystemFacts();
// The facts the panel uses (LinuxSystemFacts unless a test put another in).
ISystemFacts& SystemFacts();
void SetSystemFacts(ISystemFacts* facts);

// "1A2B3C4D" -> "1A2B-3C4D"; a shorter text gets "-" at its end ("1ABCD" -> "1ABC-D").
QString SerialText(uint32_t serial);
// The whole panel text; `root` empty when the location is no file-system path (no disk block).
QString InfoPanelText(ISystemFacts& facts, const QString& root);

class TInfoPanel : public QWidget {
    Q_OBJECT
public:
    explicit TInfoPanel(QWidget* parent = nullptr);
    ~TInfoPanel() override;
    // Gathers the text once (the panel is not refreshed while it stays open).
    void Fill(const QString& root);
    // Stops the animation (the panel is turned off).
    void StopAnimation();

    QLabel* Label8 = nullptr;
    QLabel* Image2 = nullptr;
    QPlainTextEdit* LabelDrv = nullptr;
    QMovie* GifAnimThread = nullptr;
};

}  // namespace vexlo::ui
