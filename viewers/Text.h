// The text editor window: a process of its own ("vexlo scrivlet ..."), one document per process,
// kept in one of two text controls (TextControl.h): the plain one for the text formats, the rich
// one for RTF, the office converters' formats and new documents. Formats: Windows text (CP1251), DOS text (CP866), RTF (our own reader and
// writer), Unicode (UTF-16LE), binary, and the office converters' formats.
#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "viewers/TextControl.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QFontComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QHBoxLayout;
class QIODevice;
class QPagedPaintDevice;
class QPushButton;
class QToolBar;
class QToolButton;
class QWidget;
struct stat;

namespace vexlo::ui {

class RtfWriter;

class TAbnOfficeConverter;

class TTextRuler;

// The mode "scrivlet" of the mode table: args are the process's arguments (the program, "scrivlet",
// then a file, or "/saveas" | "/print" | "/printbmp" and a file). Returns the exit code.
int RunScrivletMode(const QStringList& args);

// Built-in format names (index 0..4 of the format list).
extern const QString kFormatWindows;   // "Текст Windows"
extern const QString kFormatDos;       // "Текст Dos"
extern const QString kFormatRtf;       // "Текст RTF"
extern const QString kFormatUnicode;   // "Текст Unicode"
extern const QString kFormatBinary;    // "Двоичный код"

// What a NUL byte shows as in text and binary documents (and is saved back as).
constexpr char16_t kNulMarker = 0x2400;

class TFormT : public QMainWindow {
    Q_OBJECT
public:
    // args: the command-line words from the mode word on ("scrivlet", FILE ...).
    explicit TFormT(const QStringList& args);
    ~TFormT() override;

    // Editor state.
    QString DocumentFile;
    QString DocumentFormat;
    QString SearchText;
    QString ReplaceFindText;
    QString ReplaceWithText;
    bool QuietOpen = false;
    int BinaryTag = 0;            // 3 while the binary loader runs
    qint64 BinarySize = 0;
    std::unique_ptr<TAbnOfficeConverter> OfficeConverter;

    // Controls. RichEdit1 is the text control in use: PlainControl() or RichControl().
    TTextControl* RichEdit1 = nullptr;
    TTextControl* PlainControl() const { return plainControl_.get(); }
    TTextControl* RichControl() const { return richControl_.get(); }
    QLabel* StatusPanel[3] = {};
    QMenu* PopupMenu2 = nullptr;   // formats
    QMenu* PopupMenu3 = nullptr;   // tables
    QMenu* PopupMenu4 = nullptr;   // list marking
    QAction* FormatTxt = nullptr;
    QAction* FindNextMenu = nullptr;
    QAction* ReplaceNextMenu = nullptr;
    QAction* PerenSlovo = nullptr;
    QAction* PasteMenu = nullptr;
    QMenu* EditMenu = nullptr;
    QWidget* Panel1 = nullptr;     // print preview area
    QWidget* PrintPreview1 = nullptr;      // the previews (printing module), made when first shown
    QWidget* ThumbnailPreview1 = nullptr;
    QComboBox* ComboBox3 = nullptr;  // orientation
    QComboBox* ComboBox4 = nullptr;  // paper
    QLineEdit* Edit1 = nullptr;      // top margin, mm
    QLineEdit* Edit2 = nullptr;      // bottom margin, mm
    QPushButton* Button1 = nullptr;  // "Печать"
    QPushButton* Button2 = nullptr;  // "Закрыть"
    QDialog* RepDlg1 = nullptr;
    QLineEdit* RepFind = nullptr;
    QLineEdit* RepWith = nullptr;
    QCheckBox* RepWholeWord = nullptr;
    QCheckBox* RepMatchCase = nullptr;

    // The format list: index i names format i.
    QStringList FormatNames() const;

    // Start-up by arguments; returns true when the process should end at once (after "/saveas").
    bool FormShow();
    // Loads format `tag` (a format-menu choice).
    void TransClick(int tag);
    void LoadWindowsText();
    void LoadDosText();
    void LoadRtf();
    void LoadUnicode();
    void LoadBinary();
    // True when saved.
    bool SaveDocument();
    bool SaveDocumentAs();
    // The close question; true means "do not close".
    bool AskSaveChanges();
    void NewMenuClick();
    void OpenMenuClick();

    // Commands.
    void FindNextMenuClick();
    void ReplaceNextMenuClick();
    void FindDialogFindNext();
    void FindDialogReplace(bool all);
    void ReplaceAllOccurrences();
    void PereitiMenuClick();
    void SpecSimvMenuClick();
    void DateMenuClick();
    void InsertTable(int columns);
    void SetNumbering(int code);
    void PrintMenuClick();
    void PreviewPrintMenuClick();
    void PrintPreviewPrint();
    void RichEdit1SelectionChange();

    // The document's format as the status bar names it, with the encoding of a Windows text.
    QString FormatShown() const;
    QPoint BalloonPoint() const;
    bool Modified() const;
    void SetModified(bool m);
    // The lines of the document as saved by the text formats (line breaks not included).
    QString PlainTextForSave(bool keepLineSeparators = false) const;

    static bool IsRtfFile(const QByteArray& head);
    static QString FilterName(const QString& filter, int n);
    static QString StripAccelerators(const QString& caption);

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // What the editor last read or wrote of its file, to tell another program's change from it:
    // another file in its place, another size or another modification time.
    struct TDiskState {
        QString file;  // the DocumentFile it was taken for; empty: nothing known
        bool exists = false;
        bool link = false;   // the name itself is a symbolic link (exists: what it leads to)
        quint64 device = 0, inode = 0;
        qint64 size = 0, modifiedNs = 0;
        bool SameFileState(const TDiskState& o) const {
            return exists == o.exists && link == o.link && device == o.device && inode == o.inode && size == o.size &&
                   modifiedNs == o.modifiedNs;
        }
    };
    // The state of DocumentFile on disk now; and the one of a stat (nullptr: no such file).
    TDiskState DiskStateNow() const;
    TDiskState DiskStateOf(const struct ::stat* sb) const;
    // Whether a save goes through DocumentFile when it is a symbolic link: only to the very file
    // the document was read from or last saved to through that same link, or to a name chosen
    // anew (Save As). A link that took the file's place, or leads elsewhere now, is replaced by
    // the save, never written through.
    bool SaveThroughLink() const;
    // When the window becomes active: a file another program changed is offered to be read again
    // (unsaved edits go only when the person agrees).
    void CheckDiskChange();

    void FormCreate();
    void FormClose();
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    void BuildPreview();
    void BuildFindDialog();
    void SetDefaultFont();
    void SetTitle();
    void SetPlainDocument(const QString& text);
    // The same from the file's bytes, decoded as they go in (a large text never held whole twice).
    void SetPlainDocument(TTextControl::ByteSource source, const QString* text = nullptr);
    // Puts the control of that kind in use; the other one is emptied.
    void UseControl(TTextControl* control);
    // Before a command only the rich control can show (tables, lists, alignment, pictures,
    // indents): a plain document moves into it with its text, formats and line breaks. All of a
    // document still going in is taken in first; false when that wait was given up (the command
    // then does nothing).
    bool PromoteToRich();
    // The whole of DocumentFile; false (and a message saying why and where) when it could not be
    // read to its end: data then holds what was read.
    bool ReadWholeFile(QByteArray& data);
    // Before the document is written over DocumentFile: when that file holds more than the
    // document took in (a read that stopped early) or was changed by another program, the person
    // chooses to write over it, to save under another name, or to cancel.
    enum class TOverwrite { Write, SaveAs, Cancel };
    TOverwrite ConfirmOverwrite();
    // Reads DocumentFile again in the document's format.
    void ReloadDocument();
    bool WriteBytes(const QByteArray& bytes);
    // The same, writing through write (false: the write failed).
    bool WriteWith(const std::function<bool(QIODevice&)>& write, bool offThread = false);
    bool SaveRtf();
    // The document as RTF, written out a part of kSavePartMs at a time (TTextControl::runInTurns).
    void WriteOutRtf(RtfWriter& writer);
    QByteArray DocumentAsRtf();
    static constexpr qint64 kSavePartMs = 40;
    void ApplyRulerToDocument();
    void PlaceRuler();
    // Paints the pages on a printer of the printing module (its resolution, its page range).
    void RenderPreview(QPagedPaintDevice* printer, int resolution, const std::function<void(int, int)>& setFromTo);
    // Makes the previews the first time (loading the printing module); false without the module.
    bool MakePreviews();
    // True when the printing module is there; else says so in a balloon.
    bool PrintingAvailable();
    QHBoxLayout* previewRow_ = nullptr;
    void RebuildPreview();
    void ShowPreview(bool pictureMode);
    bool ChooseFile(bool save, const QString& filter, QString& file, QString& filterName);
    bool Search(const QString& text, qint64 from, bool wholeWord, bool matchCase, qint64& pos);

    std::unique_ptr<TTextControl> plainControl_;
    std::unique_ptr<TTextControl> richControl_;
    QStringList args_;
    QByteArray lineBreak_ = "\r\n";
    bool unicodeBom_ = false;
    QByteArray unicodeTail_;      // an odd last byte of a UTF-16 file, written back as it was
    bool cp1251Text_ = false;     // a "Текст Windows" document read from a file that is not UTF-8
    TDiskState diskState_;        // of the last read or save of DocumentFile
    TDiskState declinedState_;    // a change on disk the person chose not to read in
    bool checkingDisk_ = false;
    // A read of DocumentFile that stopped before its end: the byte it stopped at (-1: the whole
    // file was read), the file's size and the errno.
    struct TReadStop {
        qint64 at = -1, size = 0;
        int error = 0;
    } readStop_;
    QString largeFormat_;         // the format a large text was read in (written from its own model)
    bool pictureMode_ = false;
    QImage printPicture_;         // the picture of "/printbmp", read once when the preview opens
    QString saveAsFolder_;
    // "/copyof ORIGIN": the document is a copy of the archive entry ORIGIN, outside the archive
    // (said in the title and once a save went into the copy). Empty once saved elsewhere.
    QString copyOf_;
    bool copySaveSaid_ = false;
    qint64 textLimit_ = -1;
    qreal plainMargin_ = 0;       // the ruler's page margin of a plain document, in pixels
    bool inLimit_ = false;
    QToolBar* ToolBar1 = nullptr;
    TTextRuler* Ruler = nullptr;
    QFontComboBox* ComboBox1 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QToolButton* FontButton[4] = {};  // bold, italic, underline, strikeout
    QToolButton* AlignButton[3] = {};
    QToolButton* MarkerButton = nullptr;
    QList<QMenu*> topMenus_;
    QAction* UndoMenu = nullptr;
    QAction* RedoMenu = nullptr;
    QAction* CutMenu = nullptr;
    QAction* CopyMenu = nullptr;
    QAction* ConvertersNote = nullptr;
};

}  // namespace vexlo::ui
