// The properties sheet of a sound or a video shown in the media view: tags and stream figures of
// music (MP3 and Ogg Vorbis tags can be edited and are written back into the file), frame size and
// the AVI header's codec and rate figures of a video.
#pragma once

#include <QDialog>
#include <QList>
#include <QSize>
#include <QString>

#include <atomic>

class QTreeWidget;

namespace vexlo::media {

class TMediaView;

struct TPropertyRow {
    QString label;
    QString value;
    int mode = 0;   // 0 read-only, 1 editable
};

struct TAviFigures {
    QString Duration, VideoCodec, VideoBitRate, FPS, AudioCodec, AudioBitRate;
};
// Reads the figures of an AVI-type file from its header fields (missing fields read as 0).
TAviFigures MediaCodecInfo(const QString& fileName);
// The "kbit/s" text of an average byte rate: the standard MPEG rate of its window, or "N Kbit/s".
QString AudioBitRateText(double bytesPerSecond);

// Rows of the sheet. Ext is the lower-cased extension with its dot. The reads stop soon after
// `cancel` is set (the rows are then of no use).
QList<TPropertyRow> MusicRows(const QString& path, const QString& ext, const std::atomic<bool>* cancel = nullptr);
QList<TPropertyRow> VideoRows(const QString& path, const QString& ext, QSize frame);
// Writes the six tag rows back (MP3: ID3v1 and ID3v2; Ogg: Vorbis comments). A read-only file is
// made writable for the write and gets its mode back in every case. Empty or the message.
QString WriteBackTags(const QString& path, const QString& ext, const QList<TPropertyRow>& rows);

// The sheet itself ("Свойства").
class TForm14 : public QDialog {
    Q_OBJECT
public:
    TForm14(const QString& group, const QList<TPropertyRow>& rows, QWidget* parent);
    QList<TPropertyRow> Rows() const { return rows_; }
    bool PropertiesOk() const { return ok_; }
    QTreeWidget* ListView1() const { return list_; }
    // Edits a row (the double click): asks for the new value of an editable row.
    void EditRow(int row);

private:
    QTreeWidget* list_;
    QList<TPropertyRow> rows_;
    bool ok_ = false;
};

// The "С&войства" command of the media view: what its sheet shows, read by ReadPropertyRows off the
// window's thread (TMediaView::Properties waits for it), then shown by ShowPropertiesSheet.
struct TPropertiesJob {
    QString path, ext, group;   // no group: the view shows nothing that has properties
    bool sound = false;
    QSize frame;
};
// The job of the view's file; lets go of the file where the sheet may write into it.
TPropertiesJob PreparePropertiesJob(TMediaView& view);
QList<TPropertyRow> ReadPropertyRows(const TPropertiesJob& job, const std::atomic<bool>* cancel);
void ShowPropertiesSheet(TMediaView& view, const TPropertiesJob& job, const QList<TPropertyRow>& rows);

}  // namespace vexlo::media
