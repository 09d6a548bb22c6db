/*
 * Builds a modal dialog that lists drive letters with their targets, plus volumes that have no
 * letter, and runs copying, checking, formatting and letter changes on the selected row.
 * FormCreate reads the letters and the mount table into a fresh KADriveLetter1 and fills the list
 * from it. Each button handler takes its row through Selected, turns away what it cannot handle
 * with a balloon, and asks before destructive work. The disk operations run outside programs
 * through RunTool and need root. The letter operations set up KADriveLetter1, activate it, and
 * call FormCreate again to show the result.
 */
#include "shell/DriveEditor.h"

#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "operations/VexloFunction.h"
#include "platform/DiskTools.h"
#include "platform/DriveTable.h"
#include "platform/Floppy.h"
#include "platform/Paths.h"
#include "shell/VexloM.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include <sys/stat.h>

namespace vexlo::ui {

namespace {

// Function-local statics make these three settings process-wide: a value set once applies to every
// editor opened afterwards, and each is built on first use, so initialization order does not
// matter.
std::function<void(TForm13*)>& ShownHook() {
    static std::function<void(TForm13*)> hook;
    return hook;
}

// While this is empty, /proc/self/mountinfo is read instead. FormCreate runs inside the
// constructor, so another table has to be set before the dialog is created to affect its first
// listing.
QString& MountTableFile() {
    static QString file;
    return file;
}

// While this is empty, SystemVolume reads /proc/swaps. It is looked up at each call, so a change
// takes effect at once.
QString& SwapsFile() {
    static QString file;
    return file;
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

// Splits rows into real devices and virtual disks whose target is a folder: "/dev/sdb1" is a
// volume, "/home/u/docs" is not. Copying, checking and formatting accept volumes only.
bool IsVolume(const QString& target) { return target.startsWith(QStringLiteral("/dev/")); }

// "Q:" for a lettered row, the device itself for a volume without a letter.
QString DiskName(const QString& caption, const QString& target) { return caption.isEmpty() ? target : caption; }

}  // namespace

void TForm13::SetShownHook(std::function<void(TForm13*)> hook) { ShownHook() = std::move(hook); }
void TForm13::SetMountTableFile(const QString& file) { MountTableFile() = file; }
void TForm13::SetSwapsFile(const QString& file) { SwapsFile() = file; }

TForm13::TForm13(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form13"));
    setWindowTitle(QStringLiteral("Редактор дисков"));
    // CustomizeWindowHint drops the default title-bar set, so only the hints named here appear.
    // The fixed-size hint goes together with the minimum size set further down.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);

    Label1 = new QLabel(QStringLiteral("Диски компьютера:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setHeaderLabels({QStringLiteral("Диск"), QStringLiteral("Раздел")});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->header()->setStretchLastSection(true);
    ListView1->header()->setSectionsMovable(false);
    ListView1->setColumnWidth(0, 50);
    Label1->setBuddy(ListView1);

    auto button = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // press one of them. With this off, Enter in the list cannot start a copy or a format.
        b->setAutoDefault(false);
        return b;
    };
    CopyButton = button("CopyButton", QStringLiteral("Копировать"));
    CheckButton = button("CheckButton", QStringLiteral("Проверить"));
    FormatButton = button("FormatButton", QStringLiteral("Форматировать"));
    NewButton = button("NewButton", QStringLiteral("Новая буква диска..."));
    DelButton = button("DelButton", QStringLiteral("Удалить букву"));
    Button7 = button("Button7", QStringLiteral("Закрыть"));

    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {CopyButton, CheckButton, FormatButton}) buttons->addWidget(b);
    buttons->addSpacing(12);
    for (QPushButton* b : {NewButton, DelButton}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(Button7);
    auto* left = new QVBoxLayout;
    left->addWidget(Label1);
    left->addWidget(ListView1, 1);
    auto* top = new QHBoxLayout(this);
    top->setContentsMargins(8, 8, 8, 8);
    top->addLayout(left, 1);
    top->addLayout(buttons);

    connect(CopyButton, &QPushButton::clicked, this, [this] { CopyButtonClick(); });
    connect(CheckButton, &QPushButton::clicked, this, [this] { CheckButtonClick(); });
    connect(FormatButton, &QPushButton::clicked, this, [this] { FormatButtonClick(); });
    connect(NewButton, &QPushButton::clicked, this, [this] { NewButtonClick(); });
    connect(DelButton, &QPushButton::clicked, this, [this] { DelButtonClick(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });

    // Needs ListView1 to exist already, since it fills that list; it also creates KADriveLetter1,
    // which the button handlers use without a null check.
    FormCreate();
    // The client area the editor always had; larger when the buttons' captions need it.
    const QSize hint = sizeHint();
    // Each side takes the larger value: a hint of 510 x 300 gives 510 x 370, so long captions
    // widen the dialog without reducing its height.
    resize(qMax(425, hint.width()), qMax(370, hint.height()));
    setMinimumSize(size());
    ListView1->setFocus(Qt::OtherFocusReason);
    if (parent) {
        const QPoint c = parent->mapToGlobal(QPoint(parent->width() / 2, parent->height() / 2));
        // Comes after resize because it uses the final size. With the parent's centre at (960,
        // 540) and a 425 x 370 dialog, the corner lands at (748, 355).
        move(c.x() - width() / 2, c.y() - height() / 2);
    }
}

// Defined here, where TKADriveLetter is a complete type, as std::unique_ptr needs the full type to
// delete its object.
TForm13::~TForm13() = default;

// Replaces KADriveLetter1 and rebuilds all rows. Pointers obtained from MountOf, and any letters
// or action set on the old object, are gone after this call, so nothing from before it may be used
// later.
void TForm13::FormCreate() {
    KADriveLetter1 = std::make_unique<platform::TKADriveLetter>(
        std::string(), MountTableFile().isEmpty() ? std::string("/proc/self/mountinfo") : MountTableFile().toStdString());
    ListView1->clear();
    const std::vector<platform::MountEntry>& mounts = KADriveLetter1->Mounts();
    // Text for the second column only: a mounted volume reads "/dev/sdb1 (/mnt/usb)", a folder or
    // an unmounted volume stays as it is. Handlers must not parse this text; they take the bare
    // target from the item's UserRole data.
    auto described = [&mounts](const QString& target) {
        if (!IsVolume(target)) return target;
        // The root field of a mountinfo entry is the part of the file system that the mount shows.
        // Requiring "/" skips bind mounts of a subfolder, which would name a misleading place for
        // the volume.
        for (const platform::MountEntry& m : mounts)
            if (Text(m.source) == target && m.root == "/") return target + QStringLiteral(" (") + Text(m.mountPoint) + ')';
        return target;
    };
    std::vector<std::string> lettered;
    // A line holds the letter and colon in characters 0 and 1, one separator, and the target from
    // character 3 on. It must be at least three characters long, because substr(3) throws on
    // anything shorter.
    for (const std::string& line : KADriveLetter1->Drives) {
        const QString caption = Text(line.substr(0, 2));
        const QString target = Text(line.substr(3));
        lettered.push_back(line.substr(3));
        // A letter that DriveExists denies is shown blank. Such a row then behaves like a volume
        // without a letter: NewButtonClick assigns one instead of changing it, and messages name
        // the target.
        auto* item = new QTreeWidgetItem(ListView1, {KADriveLetter1->DriveExists(line.substr(0, 2)) ? caption : QString(),
                                                     described(target)});
        item->setData(1, Qt::UserRole, target);
    }
    // Volumes without a letter: a letter can be given to them.
    for (const std::string& volume : KADriveLetter1->Volumes) {
        // A volume already listed under a letter is skipped, so it does not get a second,
        // letterless row.
        if (std::find(lettered.begin(), lettered.end(), volume) != lettered.end()) continue;
        auto* item = new QTreeWidgetItem(ListView1, {QString(), described(Text(volume))});
        item->setData(1, Qt::UserRole, Text(volume));
    }
    // In single-selection mode making a row current also selects it, so Selected succeeds straight
    // away and the buttons work without a first click.
    if (ListView1->topLevelItemCount() > 0) ListView1->setCurrentItem(ListView1->topLevelItem(0));
}

void TForm13::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Queued, so the hook runs from the event loop after the show event has been handled. It is
    // tested again inside because it may have been cleared meanwhile, and with this as context the
    // call is dropped if the dialog is destroyed first.
    if (ShownHook()) QMetaObject::invokeMethod(this, [this] { if (ShownHook()) ShownHook()(this); }, Qt::QueuedConnection);
}

// In screen coordinates, as the prompts and balloons are placed on the screen and not inside the
// dialog.
QPoint TForm13::CentrePoint() { return mapToGlobal(QPoint(width() / 2, height() / 2)); }

// Both outputs are written only when the result is true. The caption may still be empty, for a row
// without a letter; the target is the bare device or folder without the mount point shown in the
// list.
bool TForm13::Selected(QString& caption, QString& target) {
    QTreeWidgetItem* item = ListView1->currentItem();
    // A current row can be deselected, and then it keeps the focus only. Testing both keeps a
    // button from acting on a row that is not highlighted.
    if (!item || !item->isSelected()) return false;
    caption = item->text(0);
    target = item->data(1, Qt::UserRole).toString();
    return true;
}

// Whole-disk copying, checking and formatting work on raw devices: they run as root only, and
// checking and formatting on a volume that is not mounted (the editor offers to unmount it). The
// tools are outside programs run with an argument list through platform/DiskTools.
namespace {

// Joins the DiskTools runner to RunAndWait: element 0 is the program and the rest are its
// arguments, so argv must not be empty. Callers read 0 as success, and CheckButtonClick reads a
// negative value as a program that did not start.
int RunTool(const std::vector<std::string>& argv) {
    return platform::RunDiskTool(argv, [](const std::vector<std::string>& a) {
        QStringList args;
        for (size_t i = 1; i < a.size(); ++i) args << QString::fromStdString(a[i]);
        return RunAndWait(QString::fromStdString(a[0]), args);
    });
}

}  // namespace

// Finds the first mount whose source is exactly this device name. The result points into
// KADriveLetter1's table, which dates from the last FormCreate, so it must not be kept across a
// call to that method.
const platform::MountEntry* TForm13::MountOf(const QString& device) const {
    if (!KADriveLetter1) return nullptr;
    for (const platform::MountEntry& m : KADriveLetter1->Mounts())
        if (Text(m.source) == device) return &m;
    return nullptr;
}

// True means the volume is free to work on, either because it was not mounted or because
// unmounting succeeded. False means the person declined, or was told that it is busy, so callers
// simply return. The purpose is an infinitive that completes the question's sentence.
bool TForm13::Unmounted(const QString& name, const QString& device, const QString& purpose) {
    const std::string table = MountTableFile().isEmpty() ? std::string("/proc/self/mountinfo") : MountTableFile().toStdString();
    // Reads the table from its file each time instead of using KADriveLetter1's copy, which would
    // still list the volume after a successful umount.
    auto mountsOf = [&] {
        std::vector<platform::MountEntry> found;
        for (const platform::MountEntry& m : platform::ReadMountTable(table))
            if (Text(m.source) == device) found.push_back(m);
        return found;
    };
    std::vector<platform::MountEntry> mounts = mountsOf();
    if (mounts.empty()) return true;
    const QString point = Text(mounts.front().mountPoint);
    const QPoint c = CentrePoint();
    if (!AskYesNoDefaultNo(c.x(), c.y(), QStringLiteral("Диск %1 смонтирован в %2. Отмонтировать его, чтобы %3?").arg(name, point, purpose)))
        return false;
    // One umount takes one mount of the device away; a volume mounted in several places needs as
    // many. It counts as unmounted only once the mount table no longer lists it.
    for (size_t tries = mounts.size(); tries > 0 && !mounts.empty(); --tries) {
        // A failed umount ends the loop at once. With two mounts at most two commands run, and the
        // table is read again after each success, so the loop also ends early when one command has
        // cleared both.
        if (RunTool(platform::UnmountVolumeCommand(device.toStdString())) != 0) break;
        mounts = mountsOf();
    }
    if (!mounts.empty()) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("Не удалось отмонтировать диск %1: %2 занят.").arg(name, Text(mounts.front().mountPoint)), true);
        return false;
    }
    return true;
}

// True means the operation is refused and the reason has been shown. SystemVolumeUse answers with
// an empty string for a volume that is not in such use, "swap" for a swap area, or else the system
// folder found on it, which goes into the message.
bool TForm13::SystemVolume(const QString& name, const QString& device, const QString& purpose) {
    const std::string use = platform::SystemVolumeUse(device.toStdString(), KADriveLetter1->Mounts(),
                                                      SwapsFile().isEmpty() ? std::string("/proc/swaps") : SwapsFile().toStdString());
    if (use.empty()) return false;
    const QPoint c = CentrePoint();
    // A volume without a letter already has its device as its name, so the device is added in
    // brackets only when the two differ.
    const QString who = name == device ? name : name + QStringLiteral(" (") + device + QLatin1Char(')');
    if (use == "swap")
        BalloonMessage(c.x(), c.y(), QStringLiteral("Диск %1 нельзя %2: он используется как раздел подкачки.").arg(who, purpose), true);
    else
        BalloonMessage(c.x(), c.y(), QStringLiteral("Диск %1 нельзя %2: на нём системный каталог %3.").arg(who, purpose, Text(use)), true);
    return true;
}

namespace {

// A size for the person in the interface language: "252 ГБ", "71,3 ГБ", "700 МБ", "1440 КБ".
QString SizeWords(int64_t bytes) {
    // The largest unit that gives at least 1 is used, up to gigabytes: 734003200 bytes are 0.68 GB
    // but 700 MB, so the megabyte branch answers.
    const double kb = double(bytes) / 1024, mb = kb / 1024, gb = mb / 1024;
    if (kb < 1024) return QString::number(qRound64(kb)) + QLatin1Char(' ') + LangText(QStringLiteral("КБ"));
    if (mb < 1024) return QString::number(qRound64(mb)) + QLatin1Char(' ') + LangText(QStringLiteral("МБ"));
    // One decimal below 100 GB, whole numbers from there on: 71.34 becomes "71.3" and 252.4
    // becomes "252". Outside the English interface the point is then turned into a comma.
    const QString number = gb < 100 ? QString::number(gb, 'f', 1) : QString::number(qRound64(gb));
    return (EnglishUI ? number : QString(number).replace(QLatin1Char('.'), QLatin1Char(','))) + QLatin1Char(' ') +
           LangText(QStringLiteral("ГБ"));
}

// The mount whose folder holds `path` (the longest mount point that is a folder of it), or nullptr.
const platform::MountEntry* MountHolding(const std::string& path, const std::vector<platform::MountEntry>& mounts) {
    const platform::MountEntry* best = nullptr;
    for (const platform::MountEntry& m : mounts) {
        const std::string& p = m.mountPoint;
        // The character after the prefix must be a slash, so "/mnt/usb" holds "/mnt/usb/a.img" but
        // not "/mnt/usb2/a.img". The root mount is tested separately because its own name already
        // ends in the slash.
        const bool holds = p == "/" || path == p || (path.size() > p.size() && path.compare(0, p.size(), p) == 0 && path[p.size()] == '/');
        // The longest match wins: for "/home/u/a.img" both "/" and "/home" hold the path, and
        // "/home" replaces "/" whatever their order in the table.
        if (holds && (!best || p.size() > best->mountPoint.size())) best = &m;
    }
    return best;
}

}  // namespace

// Every check and question comes before the single RunTool call, so any early return leaves the
// destination untouched. The order is source checks, destination checks, room, and last the
// question about overwriting.
void TForm13::CopyButtonClick() {
    QString caption, target;
    if (!Selected(caption, target)) return;
    const QPoint c = CentrePoint();
    const QString name = DiskName(caption, target);
    if (!IsVolume(target)) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("%1 — виртуальный диск, каталог %2: копируйте его файлы клавишей F5.").arg(name, target), false);
        return;
    }
    if (!platform::RunningAsRoot()) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("Копирование диска %1 требует прав root: устройство %2 читается целиком "
                                                    "(образ дискеты даёт «Создать образ дискеты»).")
                                         .arg(name, target), false);
        return;
    }
    // A mounted disk changes while it is read: the system's root volume is never copied this way,
    // any other mounted one only after a warning.
    const std::vector<platform::MountEntry> sourceMounts = platform::MountsOfDisk(target.toStdString(), KADriveLetter1->Mounts());
    for (const platform::MountEntry& m : sourceMounts) {
        if (m.mountPoint != "/") continue;
        BalloonMessage(c.x(), c.y(), QStringLiteral("Диск %1 нельзя скопировать: на нём системный каталог /, файлы которого "
                                                    "меняются, пока система работает.").arg(name == target ? name : name + QStringLiteral(" (") + target + QLatin1Char(')')),
                       true);
        return;
    }
    if (!sourceMounts.empty() &&
        !AskYesNoDefaultNo(c.x(), c.y(), QStringLiteral("Диск %1 смонтирован в %2: его файлы могут измениться во время "
                                                        "копирования, и копия выйдет несогласованной. Всё равно копировать?")
                                             .arg(name, Text(sourceMounts.front().mountPoint))))
        return;
    // Offers an image named after the device in the home folder: "/dev/sdb1" with home "/home/u"
    // gives "/home/u/sdb1.img".
    QString to = QString::fromStdString(platform::HomeFolder());
    if (!to.endsWith(QLatin1Char('/'))) to += QLatin1Char('/');
    to += target.mid(target.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(".img");
    if (!InputText(c.x(), c.y(), QStringLiteral("Введите устройство или файл, куда копировать диск %1:").arg(name), to)) return;
    to = to.trimmed();
    if (to.isEmpty()) return;
    // A relative name would be resolved against the program's working directory, which the person
    // cannot see here.
    if (!to.startsWith(QLatin1Char('/'))) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("Укажите полный путь устройства или файла, начиная с «/»."), true);
        return;
    }
    if (to == target) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("Диск %1 нельзя скопировать сам на себя.").arg(name), true);
        return;
    }
    struct stat st {};
    const QByteArray toBytes = QFile::encodeName(to);
    // stat follows symbolic links, so a link that leads to a block device is handled as a device
    // and not as a file to be replaced.
    const bool exists = ::stat(toBytes.constData(), &st) == 0;
    const bool device = exists && S_ISBLK(st.st_mode);
    if (exists && S_ISDIR(st.st_mode)) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("%1 — каталог: укажите файл или устройство.").arg(to), true);
        return;
    }
    if (device) {
        // Asked before the mount test because it gives the more exact reason, and because an
        // active swap area does not appear in the mount table at all.
        if (SystemVolume(to, to, QStringLiteral("перезаписать"))) return;
        if (MountOf(to) || !platform::MountsOfDisk(toBytes.toStdString(), KADriveLetter1->Mounts()).empty()) {
            BalloonMessage(c.x(), c.y(), QStringLiteral("Устройство %1 смонтировано: копировать на него нельзя.").arg(to), true);
            return;
        }
    } else if (const platform::MountEntry* holder = MountHolding(toBytes.toStdString(), KADriveLetter1->Mounts())) {
        // Compares mount ids to learn whether the image would land on the disk being read, where
        // the copy would have to contain itself. For an unmounted source the list is empty and
        // nothing is refused.
        for (const platform::MountEntry& m : sourceMounts) {
            if (m.mountId != holder->mountId) continue;
            BalloonMessage(c.x(), c.y(), QStringLiteral("Файл %1 лежит на самом диске %2: копия не поместится в копируемый диск.").arg(to, name), true);
            return;
        }
    }
    // Room first: nothing is asked, and nothing written, for a copy that cannot fit.
    const int64_t need = platform::DiskSize(target.toStdString());
    // A size of zero or less gives nothing to compare with, so the room test is skipped. Likewise
    // a negative value for the free room is taken as not known and does not stop the copy.
    if (need > 0) {
        if (device) {
            const int64_t have = platform::DiskSize(toBytes.toStdString());
            if (have >= 0 && have < need) {
                BalloonMessage(c.x(), c.y(), QStringLiteral("Устройство %1 (%2) меньше диска %3 (%4): копирование не начато.")
                                                 .arg(to, SizeWords(have), name, SizeWords(need)), true);
                return;
            }
        } else {
            const int64_t have = platform::RoomForFile(toBytes.toStdString());
            if (have >= 0 && have < need) {
                // Keeps at least one character so that a file directly under the root still names
                // a folder: "/a.img" gives "/", "/mnt/a.img" gives "/mnt".
                const QString folder = to.left(qMax(1, int(to.lastIndexOf(QLatin1Char('/')))));
                BalloonMessage(c.x(), c.y(), QStringLiteral("Копия диска %1 займёт %2, а для файла %3 на диске с каталогом %4 есть "
                                                            "только %5: копирование не начато.")
                                                 .arg(name, SizeWords(need), to, folder, SizeWords(have)), true);
                return;
            }
        }
    }
    if (device) {
        if (!AskYesNoDefaultNo(c.x(), c.y(), QStringLiteral("Всё содержимое устройства %2 будет заменено копией диска %1. Продолжить?").arg(name, to)))
            return;
    } else if (exists && !AskYesNoDefaultNo(c.x(), c.y(), QStringLiteral("Файл %2 уже существует. Заменить его копией диска %1?").arg(name, to))) {
        return;
    }
    // Passes the same encoded bytes that stat examined, so the program writes to the very name
    // that was checked.
    const int rc = RunTool(platform::CopyDiskCommand(target.toStdString(), toBytes.toStdString()));
    if (rc == 0) BalloonMessage(c.x(), c.y(), QStringLiteral("Диск %1 скопирован в %2.").arg(name, to), false);
    else BalloonMessage(c.x(), c.y(), QStringLiteral("Не удалось скопировать диск %1 в %2 (код dd %3).").arg(name, to).arg(rc), true);
}

void TForm13::CheckButtonClick() {
    QString caption, target;
    if (!Selected(caption, target)) return;
    const QPoint c = CentrePoint();
    const QString name = DiskName(caption, target);
    if (!IsVolume(target)) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("%1 — виртуальный диск, каталог %2: проверяется только раздел целиком.").arg(name, target), false);
        return;
    }
    if (!platform::RunningAsRoot()) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("Проверка диска %1 требует прав root: fsck устройства %2 запускается "
                                                    "только от имени root.").arg(name, target), false);
        return;
    }
    // Comes before Unmounted so that a volume the system depends on is refused outright, without
    // an offer to unmount it.
    if (SystemVolume(name, target, QStringLiteral("проверить"))) return;
    if (!Unmounted(name, target, QStringLiteral("проверить"))) return;
    const int rc = RunTool(platform::CheckVolumeCommand(target.toStdString()));
    // fsck's exit code: 0 clean, 1 errors corrected, 2 corrected and a restart needed, more: left.
    if (rc == 0) BalloonMessage(c.x(), c.y(), QStringLiteral("Проверка диска %1 закончена: ошибок нет.").arg(name), false);
    else if (rc == 1 || rc == 2) BalloonMessage(c.x(), c.y(), QStringLiteral("Проверка диска %1 закончена: ошибки исправлены.").arg(name), false);
    else if (rc < 0) BalloonMessage(c.x(), c.y(), QStringLiteral("Не удалось запустить fsck для диска %1.").arg(name), true);
    else BalloonMessage(c.x(), c.y(), QStringLiteral("Проверка диска %1 закончена, ошибки остались (код fsck %2).").arg(name).arg(rc), true);
}

// Settles the file system and gets the final consent while the volume is still mounted; unmounting
// is the last step before mkfs, so backing out of either prompt changes nothing.
void TForm13::FormatButtonClick() {
    QString caption, target;
    if (!Selected(caption, target)) return;
    const QPoint c = CentrePoint();
    const QString name = DiskName(caption, target);
    if (!IsVolume(target)) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("%1 — виртуальный диск, каталог %2: каталог не форматируется.").arg(name, target), false);
        return;
    }
    if (!platform::RunningAsRoot()) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("Форматирование диска %1 требует прав root: mkfs устройства %2 запускается "
                                                    "только от имени root.").arg(name, target), false);
        return;
    }
    if (SystemVolume(name, target, QStringLiteral("отформатировать"))) return;
    // The file system to make: the one the volume has now, as offered.
    const platform::MountEntry* m = MountOf(target);
    // The type is known only for a mounted volume; without a mount, or with an empty type, "vfat"
    // is offered. It is copied into a string here, so the mount entry is not needed after the
    // unmount.
    QString type = m && !m->fsType.empty() ? Text(m->fsType) : QStringLiteral("vfat");
    if (!InputText(c.x(), c.y(), QStringLiteral("Файловая система для диска %1:").arg(name), type)) return;
    // Makes " EXT4 " and "ext4" the same answer, both for the command and for the messages.
    type = type.trimmed().toLower();
    // Built before the warning so that an unusable name is reported first. An empty command means
    // the name was rejected, and stopping there also keeps RunTool from getting an empty list.
    const std::vector<std::string> argv = platform::FormatVolumeCommand(target.toStdString(), type.toStdString());
    if (argv.empty()) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("«%1» — не название файловой системы.").arg(type), true);
        return;
    }
    if (!AskYesNoDefaultNo(c.x(), c.y(), QStringLiteral("Все данные на диске %1 (%2) будут уничтожены. Форматировать его в %3?").arg(name, target, type)))
        return;
    if (!Unmounted(name, target, QStringLiteral("отформатировать"))) return;
    const int rc = RunTool(argv);
    if (rc == 0) BalloonMessage(c.x(), c.y(), QStringLiteral("Диск %1 отформатирован (%2).").arg(name, type), false);
    else BalloonMessage(c.x(), c.y(), QStringLiteral("Не удалось отформатировать диск %1 (код mkfs %2).").arg(name).arg(rc), true);
}

// Works in two ways: a row with a letter has it changed, a row without one has a letter assigned
// to its target. The prompt starts with the present letter, and cancelling it leaves the list as
// it is.
void TForm13::NewButtonClick() {
    QString caption, target;
    if (!Selected(caption, target)) return;
    if (caption.size() > 1) KADriveLetter1->SetOldDrive(caption.toStdString());
    QString answer = caption;
    const QPoint c = CentrePoint();
    if (!InputText(c.x(), c.y(), QStringLiteral("Введите новую букву диска:"), answer)) return;
    // A caption is either empty or a letter with its colon, so this is the same test as the one
    // that set the old letter above.
    if (caption.size() >= 2) {
        KADriveLetter1->SetNewDrive(answer.trimmed().toStdString());
        KADriveLetter1->Action = platform::TKADriveLetter::DoChange;
    } else {
        KADriveLetter1->SetPartition(target.toStdString());
        KADriveLetter1->SetNewDrive(answer.trimmed().toStdString());
        KADriveLetter1->Action = platform::TKADriveLetter::DoAssign;
    }
    // Comes last because the letters, the partition and the action must already be in place when
    // the component is activated.
    KADriveLetter1->SetActivate(true);
    // Reads everything anew, so the list shows the letters as they now are; the current row goes
    // back to the first one.
    FormCreate();
}

void TForm13::DelButtonClick() {
    QString caption, target;
    if (!Selected(caption, target)) return;
    KADriveLetter1->SetOldDrive(caption.toStdString());
    KADriveLetter1->Action = platform::TKADriveLetter::DoRemove;
    const QPoint c = CentrePoint();
    if (AskYesNo(c.x(), c.y(), QStringLiteral("Вы уверены, что хотите удалить букву диска?"))) KADriveLetter1->SetActivate(true);
    // Runs after a "no" as well: the new KADriveLetter1 replaces the one already prepared for
    // removal, so no pending action is left behind.
    FormCreate();
}

}  // namespace vexlo::ui
