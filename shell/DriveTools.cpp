/*
 * Handles the virtual drive and floppy image commands and supplies the lettered rows of the drive
 * boxes. The panel commands work on the panel that Side() picks, read its folder through
 * PanelLocation and report failures as a balloon through Say. The letter commands change the drive
 * table and then set that panel's drive box caption again. LetterDriveRows joins the table with
 * the mount table and feeds both the drive list and the caption lookup. The floppy commands finish
 * their checks and questions first, then run the transfer on the interface thread under a
 * TWaitNotice, with KeepPainted as its progress callback.
 */
#include "shell/DriveTools.h"

#include "kit/CoolHintMemo.h"
#include "platform/DriveTable.h"
#include "platform/Floppy.h"
#include "shell/DriveBox.h"
#include "shell/DriveEditor.h"
#include "shell/PanelRows.h"
#include "shell/VexloM.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace vexlo::ui {

namespace {

QPoint Centre(QWidget& w) { return w.mapToGlobal(QPoint(w.width() / 2, w.height() / 2)); }

void Say(TForm1& f, const QString& text) {
    const QPoint c = Centre(f);
    BalloonMessage(c.x(), c.y(), text, true);
}

// With neither side marked in ActivePanel, the panel of ActiveList decides, and 1 stands in when
// there is none. The cast is unchecked, so ActiveList must point to a TPanelView.
int Side() {
    if (ActivePanel == apLeft || ActivePanel == apRight) return ActivePanel;
    return ActiveList ? static_cast<TPanelView*>(ActiveList)->Panel() : 1;
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

// Keeps the window painted while a floppy is read or written, without taking the person's input
// (the command blocks the interface until it ends).
platform::FloppyProgress KeepPainted() {
    // Shared because the returned callback outlives this function and may be copied; the copies
    // then keep one common clock.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    return [clock](int64_t, int64_t) {
        // Limits repainting to about once per 30 ms: progress calls at 10 and 25 ms return at
        // once, one at 31 ms paints and restarts the clock.
        if (clock->elapsed() < 30) return;
        // Keys and clicks stay out, so a second command can't start while the transfer is still on
        // the stack.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        clock->restart();
    };
}

// The letter of the floppy device in the drive table; without one, "B" for the second floppy
// drive (/dev/fd1) and "A" for any other.
QChar FloppyLetter(const platform::FloppyDevice& device) {
    for (const platform::LetterEntry& e : platform::DriveTable().Letters())
        if (e.target == device.path) return QLatin1Char(e.letter);
    return QLatin1Char(device.path == "/dev/fd1" ? 'B' : 'A');
}

}  // namespace

TWaitNotice::TWaitNotice(QWidget* parent, const QString& text) : QDialog(parent) {
    setObjectName(QStringLiteral("Form10"));
    setWindowTitle(QStringLiteral("Vexlo"));
    // With CustomizeWindowHint only the title is asked for, so the notice offers no close button
    // during the transfer.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(text, this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    QFont font = Label1->font();
    font.setBold(true);
    font.setPixelSize(16);
    Label1->setFont(font);
    layout->addWidget(Label1);
    // Leaves 24 pixels on either side of the text: a 400 pixel line gives 448, while a 200 pixel
    // one would give 248 and gets 360.
    setMinimumSize(qMax(360, Label1->sizeHint().width() + 48), 90);
}

// --- virtual drives ----------------------------------------------------------------------------

void VirtMenuClick(TForm1& form) {
    // Passed to InputText with "x:" in it and read back from the same variable afterwards.
    QString name = QStringLiteral("x:");
    const QPoint c = Centre(form);
    if (!InputText(c.x(), c.y(), QStringLiteral("Введите имя создаваемого диска:"), name)) return;
    const Location at = PanelLocation(Side());
    if (!at.IsFileSystem()) {
        Say(form, QStringLiteral("Виртуальный диск создаётся только для каталога на диске."));
        return;
    }
    // Trailing slashes go, but a lone "/" stays: "/home/user//" becomes "/home/user".
    QByteArray folder = at.Path();
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    // An empty result means no usable letter was typed; it is tested first because letter[0] is
    // read next.
    const std::string letter = platform::NormalizeDrive(name.trimmed().toStdString());
    if (letter.empty() || !platform::DriveTable().Assign(letter[0], folder.toStdString())) {
        Say(form, QStringLiteral("Не удалось создать виртуальный диск."));
        return;
    }
    UpdateDriveBoxCaption(PanelPath(Side()), Side() == 2 ? form.DriveBox2 : form.DriveBox1);
}

void DelVirtMenuClick(TForm1& form) {
    const Location at = PanelLocation(Side());
    platform::DriveTable table;
    // The letter is found from the panel's current folder, not asked for. Outside the file system
    // it is 0, which stops the command before Remove is called.
    const char letter = at.IsFileSystem() ? table.LetterHolding(at.Path().toStdString(), true) : 0;
    if (letter == 0 || !table.Remove(letter)) {
        Say(form, QStringLiteral("Не удалось удалить виртуальный диск."));
        return;
    }
    UpdateDriveBoxCaption(PanelPath(Side()), Side() == 2 ? form.DriveBox2 : form.DriveBox1);
}

std::vector<TLetterDriveRow> LetterDriveRows() {
    const std::vector<platform::LetterEntry> letters = platform::DriveTable().Letters();
    // An empty table returns before the mount table is read.
    if (letters.empty()) return {};
    const std::vector<platform::MountEntry> mounts = platform::ReadMountTable();
    std::vector<TLetterDriveRow> rows;
    for (const platform::LetterEntry& e : letters) {
        const std::string root = platform::DriveTable::RootOf(e, mounts);
        // An empty root means the letter can't be reached now, so it gets no row.
        if (root.empty()) continue;
        QString shown = Text(root);
        // The caption drops the trailing slash that the root keeps: "/home/user/" shows as
        // "/home/user", while "/" stays whole.
        if (shown.size() > 1) shown.chop(1);
        rows.push_back({QString(QLatin1Char(e.letter)) + QStringLiteral(": ") + shown, Text(root), !e.IsVolume()});
    }
    return rows;
}

void AppendLetterDrives(TDriveBox* box) {
    for (const TLetterDriveRow& row : LetterDriveRows()) {
        box->AddItemEx(row.caption, row.folder ? 0 : 5, 0);
        // The row just added is addressed as the last one, so this must directly follow AddItemEx.
        box->setItemData(box->count() - 1, row.root, kDriveRootRole);
    }
}

// The comparison is exact, trailing slash included: "/home/user" doesn't match the root
// "/home/user/".
QString LetterDriveCaption(const QString& location) {
    for (const TLetterDriveRow& row : LetterDriveRows())
        if (row.root == location) return row.caption;
    return {};
}

// --- floppy images -----------------------------------------------------------------------------

void ISORMenuClick(TForm1& form) {
    // Taken once, so the refresh at the end goes to the panel the image was made in, without
    // asking Side() again after the dialogs.
    const int panel = Side();
    const Location at = PanelLocation(panel);
    if (!at.IsFileSystem()) {
        Say(form, QStringLiteral("Образ дискеты создаётся только в каталоге на диске."));
        return;
    }
    platform::FloppyDevice device;
    std::string error;
    if (!platform::FindFloppyDevice(device, error)) {
        Say(form, Text(error));
        return;
    }
    // Without a letter in the table, /dev/fd1 gives "B.ima" and any other device "A.ima".
    const QString name = QString(FloppyLetter(device)) + QStringLiteral(".ima");
    const QByteArray image = locations::WithSlash(at.Path()) + name.toUtf8();
    struct stat sb;
    // lstat looks at the name itself, so even a link that points nowhere counts as existing and
    // brings up the question.
    if (::lstat(image.constData(), &sb) == 0) {
        const QPoint c = Centre(form);
        if (!AskYesNoDefaultNo(c.x(), c.y(), QStringLiteral("Файл %1 уже существует. Заменить его образом дискеты %2?")
                                        .arg(name, Text(device.path))))
            return;
    }
    bool ok = false;
    {
        // The block closes the notice before the panel is refreshed or an error balloon appears.
        TWaitNotice wait(&form, QStringLiteral("Создаётся образ дискеты..."));
        wait.show();
        // Painted at once, because the transfer below holds this thread and a merely queued paint
        // would wait for it.
        wait.repaint();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        ok = platform::ReadFloppyImage(device, image.toStdString(), error, KeepPainted());
    }
    // Runs after a failure too, so the panel shows whatever the attempt left in the folder.
    form.RefreshPanelKeepFocus(form.ListOf(panel));
    if (!ok) Say(form, Text(error));
}

void ISOWMenuClick(TForm1& form) {
    const int panel = Side();
    const Location at = PanelLocation(panel);
    TPanelView* v = form.ListOf(panel);
    const QModelIndex cur = v->currentIndex();
    // Stays null without a current row or when the index lies beyond the model's rows.
    const TPanelEntry* row = cur.isValid() && cur.row() < v->Model()->rowCount() ? &v->Model()->Row(cur.row()) : nullptr;
    if (!at.IsFileSystem() || !row || row->kind != TEntryKind::File) {
        Say(form, QStringLiteral("Поставьте курсор на файл образа дискеты в каталоге на диске."));
        return;
    }
    // Name and bytes are copied out now, because row points into the model and events run during
    // the later dialogs. The path uses the raw bytes, the messages the readable name.
    const QString shown = row->Name();
    const QByteArray image = locations::WithSlash(at.Path()) + row->nameBytes;
    platform::FloppyDevice device;
    std::string error;
    if (!platform::FindFloppyDevice(device, error)) {
        Say(form, Text(error));
        return;
    }
    struct stat sb;
    // stat follows links, so a link to an image file is accepted, while a folder or device is
    // refused.
    if (::stat(image.constData(), &sb) != 0 || !S_ISREG(sb.st_mode)) {
        Say(form, QStringLiteral("Не удалось открыть образ %1.").arg(shown));
        return;
    }
    const int64_t deviceSize = platform::DeviceSize(device.path);
    if (deviceSize <= 0) {
        Say(form, QStringLiteral("В дисководе %1 нет дискеты, или она не читается.").arg(Text(device.path)));
        return;
    }
    // Only an exact match is written: an image of 737280 bytes is refused for a diskette of
    // 1474560.
    if (sb.st_size != deviceSize) {
        Say(form, QStringLiteral("Размер образа %1 (%2 байт) не равен размеру дискеты %3 (%4 байт): образ не записан.")
                      .arg(shown)
                      .arg(qint64(sb.st_size))
                      .arg(Text(device.path))
                      .arg(qint64(deviceSize)));
        return;
    }
    const QPoint c = Centre(form);
    // Asked last, once device, image and sizes have passed, since the write destroys what the
    // diskette holds.
    if (!AskYesNoDefaultNo(c.x(), c.y(), QStringLiteral("Записать образ %1 на дискету в устройстве %2? Всё, что на ней есть, "
                                               "будет стёрто.")
                                    .arg(shown, Text(device.path))))
        return;
    bool ok = false;
    {
        TWaitNotice wait(&form, QStringLiteral("Записывается образ на дискету..."));
        wait.show();
        wait.repaint();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        ok = platform::WriteFloppyImage(image.toStdString(), device, error, KeepPainted());
    }
    if (!ok) Say(form, Text(error));
}

// --- drive editor ------------------------------------------------------------------------------

void EditDriveClick(TForm1& form) {
    // The editor lives on the stack and exec() blocks until it is closed.
    TForm13 editor(&form);
    editor.exec();
}

}  // namespace vexlo::ui
