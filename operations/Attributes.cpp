#include "operations/Attributes.h"

#include "operations/Operation.h"
#include "operations/OperationTexts.h"
#include "operations/VexloFunction.h"
#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "operations/FileSystemIO.h"
#include "platform/FileInfo.h"
#include "platform/FileTree.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

std::function<void(TForm4&)> g_hook;
std::function<void(const std::string&)> g_walkHook;

using What = AttributeFailure::What;

std::string JoinName(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// One walk over the chosen items: the change, the umask and where failures go.
struct Walk {
    const AttributeChange& change;
    mode_t umaskBits;
    std::vector<AttributeFailure>* failed;
    mutable uint64_t files = 0;  // regular files reached
    void Fail(const std::string& path, What what, int error) const {
        if (failed) failed->push_back({path, what, error});
    }
};

// A name that is now a link or another file than the listed one is said as replaced.
int Replaced(int error, bool folder) {
    if (error == ELOOP || error == ESTALE || (folder && error == ENOTDIR)) return folder ? kErrChanged : kErrReplaced;
    return error;
}

// The access date changed to `date`'s day: the file keeps its own time of day, to the nanosecond.
struct timespec AccessOnDay(int64_t date, const struct timespec& own) {
    const QDateTime was = QDateTime::fromSecsSinceEpoch(own.tv_sec);
    const QDate day = QDateTime::fromSecsSinceEpoch(date).date();
    if (day == was.date()) return {0, UTIME_OMIT};
    return {static_cast<time_t>(QDateTime(day, was.time()).toSecsSinceEpoch()), own.tv_nsec};
}

bool WritableForUs(int dirFd, const std::string& name) {
    return ::faccessat(dirFd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
}

void ApplyToFile(const Walk& w, int dirFd, const std::string& name, const std::string& path, const struct stat& st) {
    const AttributeChange& change = w.change;
    ++w.files;
    if (change.setReadOnly) {
        const mode_t now = st.st_mode & 07777;
        mode_t mode = now;
        bool blocked = false;  // the file stays read-only for us unless something changes
        if (change.readOnly) {
            mode &= ~mode_t(0222);
        } else {
            blocked = !WritableForUs(dirFd, name);
            if (!(mode & 0200) || blocked) mode |= 0222 & ~w.umaskBits;
        }
        // A file still read-only after the change is said too: the attempt gives the system's
        // reason (another user's file: only its owner may change it; a read-only mount).
        if (mode != now || blocked) {
            if (const int error = platform::SetModeAt(dirFd, name, mode, &st))
                w.Fail(path, What::Bits, Replaced(error, false));
            else if (!change.readOnly && !WritableForUs(dirFd, name))
                w.Fail(path, What::StillReadOnly, errno);
        }
    }
    if (change.SetsTimes()) {
        // Only the fields that were changed; the other keeps its exact time. A modification time
        // typed to the second it already had keeps the file's fraction of that second.
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if (change.setAccess) times[0] = AccessOnDay(change.accessDate, st.st_atim);
        if (change.setModification)
            times[1] = {static_cast<time_t>(change.modificationTime),
                        st.st_mtim.tv_sec == change.modificationTime ? st.st_mtim.tv_nsec : 0};
        if (times[0].tv_nsec != UTIME_OMIT || times[1].tv_nsec != UTIME_OMIT)
            if (const int error = platform::SetTimesAt(dirFd, name, times, &st))
                w.Fail(path, What::Times, Replaced(error, false));
    }
}

struct Entry {
    std::string name;
    struct stat st;
};

// `name` in the open folder, as `listed` says it was: a folder is opened without following and
// checked to be the listed one, its entries read and walked through its descriptor; a file is
// changed through the folder's descriptor. Folders keep their write bits and times.
void ApplyAt(const Walk& w, int dirFd, const std::string& name, const std::string& path, const struct stat& listed,
             bool chosen) {
    if (S_ISLNK(listed.st_mode)) {
        if (chosen) w.Fail(path, What::Link, 0);  // below a chosen folder, links are left as they are
        return;
    }
    if (S_ISREG(listed.st_mode)) {
        if (chosen && g_walkHook) g_walkHook(path);
        ApplyToFile(w, dirFd, name, path, listed);
        return;
    }
    if (!S_ISDIR(listed.st_mode)) return;
    const int fd = platform::OpenFolderAtNoFollow(dirFd, name);
    if (fd < 0) {
        const int error = Replaced(errno, true);
        return w.Fail(path, error == kErrChanged ? What::NotChanged : What::Access, error);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != listed.st_dev || st.st_ino != listed.st_ino) {
        ::close(fd);
        return w.Fail(path, What::NotChanged, kErrChanged);
    }
    std::vector<Entry> entries;
    const int listFd = ::dup(fd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) ::close(listFd);
        w.Fail(path, What::Access, errno);
    } else {
        for (;;) {
            errno = 0;
            const struct dirent* e = ::readdir(dir);
            if (!e) {
                if (errno != 0) w.Fail(path, What::Access, errno);  // the rest of the folder could not be read
                break;
            }
            const std::string entry = e->d_name;
            if (entry == "." || entry == "..") continue;
            Entry item{entry, {}};
            if (::fstatat(fd, entry.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) w.Fail(JoinName(path, entry), What::Access, errno);
                continue;
            }
            entries.push_back(std::move(item));
        }
        ::closedir(dir);
    }
    if (chosen && g_walkHook) g_walkHook(path);
    for (const Entry& e : entries) ApplyAt(w, fd, e.name, JoinName(path, e.name), e.st, false);
    ::close(fd);
}

}  // namespace

QString AttrDateTimeText(int64_t seconds) {
    if (seconds == 0) return {};
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

bool ParseAttrDateTime(const QString& text, int64_t& seconds) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,2})\\.(\\d{1,2})\\.(\\d{2}|\\d{4})(?:\\s+(\\d{1,2})[:.](\\d{2})(?:[:.](\\d{2}))?)?\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return false;
    int year = m.captured(3).toInt();
    if (m.captured(3).size() == 2) year += year < 50 ? 2000 : 1900;
    const QDate date(year, m.captured(2).toInt(), m.captured(1).toInt());
    const QTime time(m.captured(4).isEmpty() ? 0 : m.captured(4).toInt(), m.captured(5).isEmpty() ? 0 : m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt());
    if (!date.isValid() || !time.isValid()) return false;
    seconds = QDateTime(date, time).toSecsSinceEpoch();
    return true;
}

void ApplyToItemAt(int dirFd, const std::string& name, const std::string& path, const AttributeChange& change,
                   std::vector<AttributeFailure>* failed) {
    const Walk w{change, platform::ProcessUmask(), failed};
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return w.Fail(path, What::Access, errno);
    const size_t failures = failed ? failed->size() : 0;
    ApplyAt(w, dirFd, name, path, st, true);
    // A folder keeps its own bits and times: one without a file below it changes nothing at all.
    const bool asked = change.setReadOnly || change.SetsTimes();
    if (asked && S_ISDIR(st.st_mode) && w.files == 0 && (!failed || failed->size() == failures))
        w.Fail(path, What::NoFiles, 0);
}

void ApplyToItem(const std::string& path, const AttributeChange& change, std::vector<AttributeFailure>* failed) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    // The folder the panel shows, as its location names it; below it nothing is followed.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        if (failed) failed->push_back({path, What::Access, errno});
        return;
    }
    ApplyToItemAt(dirFd, name, path, change, failed);
    ::close(dirFd);
}

void ApplyToListedItem(const ListedItem& item, const AttributeChange& change, std::vector<AttributeFailure>* failed) {
    if (const int error = CheckListedItem(item)) {
        if (failed) {
            const bool replaced = error == kErrReplaced || error == kErrChanged;
            failed->push_back({item.path, replaced ? What::NotChanged : What::Access, error});
        }
        return;
    }
    const FileAt at = item.At();
    ApplyToItemAt(at.dir, at.name, item.path, change, failed);
}

QString AttributeFailuresText(const std::vector<AttributeFailure>& failed) {
    constexpr size_t kShown = 10;
    QStringList lines;
    for (size_t i = 0; i < failed.size() && i < kShown; ++i) {
        const AttributeFailure& f = failed[i];
        const QString name = DisplayPath(f.path), why = ErrorMessage(f.error);
        switch (f.what) {
        case AttributeFailure::What::Access:
            lines << QStringLiteral("Нет доступа к файлу или каталогу %1 (%2).").arg(name, why);
            break;
        case AttributeFailure::What::Bits:
            lines << QStringLiteral("Не удалось изменить атрибут «Только чтение» файла %1 (%2).").arg(name, why);
            break;
        case AttributeFailure::What::Times:
            lines << QStringLiteral("Не удалось изменить дату файла %1 (%2).").arg(name, why);
            break;
        case AttributeFailure::What::NoFiles:
            lines << QStringLiteral("В каталоге %1 нет файлов: ничего не изменено (у каталогов права и даты не меняются).").arg(name);
            break;
        case AttributeFailure::What::NotChanged:
            lines << QStringLiteral("Не изменено: %1 (%2).").arg(name, why);
            break;
        case AttributeFailure::What::StillReadOnly:
            lines << QStringLiteral("Файл %1 остался доступным только для чтения (%2).").arg(name, why);
            break;
        case AttributeFailure::What::Link:
            lines << QStringLiteral("%1 - символическая ссылка: ни она, ни то, на что она указывает, не изменены.").arg(name);
            break;
        }
    }
    if (failed.size() > kShown) lines << QStringLiteral("Не изменено ещё: %1.").arg(failed.size() - kShown);
    return lines.join(QLatin1Char('\n'));
}

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Установка атрибутов:"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    // What OK will change, named before anything is changed.
    auto* items = new QHBoxLayout;
    ItemsCaption = new QLabel(this);
    ItemsCaption->setObjectName(QStringLiteral("ItemsCaption"));
    ItemNames = new QLabel(this);
    ItemNames->setObjectName(QStringLiteral("ItemNames"));
    ItemNames->setTextFormat(Qt::PlainText);
    KeepText(ItemNames);  // file names, never translated
    items->addWidget(ItemsCaption);
    items->addWidget(ItemNames, 1);
    layout->addLayout(items);
    auto box = [this](const char* name, const char* caption) {
        auto* b = new QCheckBox(QString::fromUtf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    ReadOnly = box("ReadOnly", "Только чтение");
    Hidden = box("Hidden", "Скрытый");
    Archive = box("Archive", "Архивный");
    System = box("System", "Системный");
    auto* boxes = new QGridLayout;
    boxes->addWidget(ReadOnly, 0, 0);
    boxes->addWidget(Hidden, 0, 1);
    boxes->addWidget(Archive, 1, 0);
    boxes->addWidget(System, 1, 1);
    layout->addLayout(boxes);
    // A name starting with "." is hidden; the dialog does not rename. The DOS bits belong to DOS media.
    Hidden->setEnabled(false);
    Archive->setEnabled(false);
    System->setEnabled(false);

    auto* dates = new QGroupBox(QStringLiteral("Установка даты:"), this);
    auto* grid = new QGridLayout(dates);
    auto edit = [dates](const char* name, int maxLength) {
        auto* e = new QLineEdit(dates);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(maxLength);
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + 16);
        return e;
    };
    Edit1 = edit("Edit1", 19);
    Edit2 = edit("Edit2", 10);
    Edit3 = edit("Edit3", 19);
    Edit1->setReadOnly(true);  // the creation time is kept by the file system alone
    grid->addWidget(new QLabel(QStringLiteral("Дата создания:"), dates), 0, 0);
    grid->addWidget(Edit1, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Дата открытия:"), dates), 1, 0);
    grid->addWidget(Edit2, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Дата изменения:"), dates), 2, 0);
    grid->addWidget(Edit3, 2, 1);
    layout->addWidget(dates);

    auto* buttons = new QHBoxLayout;
    Ok = new QPushButton(QStringLiteral("&Ok"), this);
    Ok->setObjectName(QStringLiteral("Ok"));
    Ok->setDefault(true);
    Button1 = new QPushButton(QStringLiteral("&Отмена"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    buttons->addStretch();
    buttons->addWidget(Ok);
    buttons->addWidget(Button1);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TForm4::LoadAttributes(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    LoadItems({{path, DisplayPath(slash == std::string::npos ? p : p.substr(slash + 1))}});
}

namespace {

// The value every item shares, or "" when they differ.
QString Shared(const std::vector<QString>& values) {
    for (const QString& v : values)
        if (v != values.front()) return {};
    return values.empty() ? QString() : values.front();
}

bool ShownReadOnly(const std::string& path, const platform::FileStat* st, bool several) {
    // Without any write bit a file is read-only also for the superuser, who could write it anyway.
    if (st && !st->IsFolder() && (st->mode & 0222) == 0) return true;
    // Of many marked items each is only asked whether this user may write it (a read-only mount
    // says so too): the whole attribute reading, mount table included, is for one item.
    if (several)
        return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
               (errno == EACCES || errno == EROFS || errno == EPERM);
    return platform::FileAttributes(path) & platform::faReadOnly;
}

}  // namespace

void TForm4::LoadItems(const std::vector<AttributeItem>& items) {
    Items.clear();
    for (const AttributeItem& item : items) Items.push_back(item.path);
    // Taken as the dialog shows them: what OK changes is these items.
    Listed = TakeListedItems({}, Items);
    AttrFileName = items.empty() ? std::string() : items.front().path;

    std::vector<QString> created, accessed, modified;
    std::vector<bool> readOnly;
    bool folder = false;
    for (const AttributeItem& item : items) {
        platform::FileStat st;
        const bool stated = platform::StatPath(item.path, st);
        folder = stated && st.IsFolder();
        readOnly.push_back(ShownReadOnly(item.path, stated ? &st : nullptr, items.size() > 1));
        created.push_back(stated && st.hasBirthTime ? AttrDateTimeText(st.btime.sec) : QString());
        accessed.push_back(stated ? AttrDateTimeText(st.atime.sec).left(10) : QString());
        modified.push_back(stated ? AttrDateTimeText(st.mtime.sec) : QString());
    }
    if (!items.empty()) {
        const uint32_t attributes = platform::FileAttributes(items.front().path);
        Archive->setChecked(attributes & platform::faArchive);
        System->setChecked(attributes & platform::faSysFile);
        Hidden->setChecked(attributes & platform::faHidden);
    }
    const bool allReadOnly = std::all_of(readOnly.begin(), readOnly.end(), [](bool b) { return b; });
    const bool noneReadOnly = std::none_of(readOnly.begin(), readOnly.end(), [](bool b) { return b; });
    ReadOnly->setTristate(!allReadOnly && !noneReadOnly);
    ReadOnly->setCheckState(allReadOnly && !readOnly.empty() ? Qt::Checked : noneReadOnly ? Qt::Unchecked : Qt::PartiallyChecked);
    loadedReadOnly_ = ReadOnly->checkState();
    // Clicked once, the box is a plain yes or no for all of them.
    connect(ReadOnly, &QCheckBox::clicked, this, [this] { ReadOnly->setTristate(false); }, Qt::UniqueConnection);

    const QString differ = LangText(QStringLiteral("разные"));
    auto show = [&](QLineEdit* edit, const std::vector<QString>& values) {
        edit->setText(Shared(values));
        edit->setPlaceholderText(items.size() > 1 && edit->text().isEmpty() ? differ : QString());
        edit->setModified(false);
    };
    show(Edit1, created);
    show(Edit2, accessed);
    show(Edit3, modified);
    loadedAccess_ = Edit2->text();
    loadedModification_ = Edit3->text();

    // "File: name", "Folder with everything in it: name", "Marked: 3" and as many names as fit.
    if (items.size() == 1)
        ItemsCaption->setText(folder ? QStringLiteral("Каталог со всем содержимым:") : QStringLiteral("Файл:"));
    else
        ItemsCaption->setText(QStringLiteral("Отмечено: %1").arg(items.size()));
    QStringList names;
    for (const AttributeItem& item : items) names << item.shown;
    const QString all = names.join(QStringLiteral(", "));
    const int room = ItemNames->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 36;
    ItemNames->setText(ItemNames->fontMetrics().elidedText(all, Qt::ElideRight, room));
    QStringList tip = names.mid(0, 40);
    if (names.size() > 40) tip << QStringLiteral("…");
    ItemNames->setToolTip(tip.join(QLatin1Char('\n')));
}

bool TForm4::ChangeAsked(AttributeChange& change) {
    change = AttributeChange();
    const Qt::CheckState state = ReadOnly->checkState();
    if (state != loadedReadOnly_ && state != Qt::PartiallyChecked) {
        change.setReadOnly = true;
        change.readOnly = state == Qt::Checked;
    }
    const bool access = Edit2->text() != loadedAccess_, modification = Edit3->text() != loadedModification_;
    if (!access && !modification) return true;
    int64_t accessTime = 0, modificationTime = 0;
    if ((access && !ParseAttrDateTime(Edit2->text(), accessTime)) ||
        (modification && !ParseAttrDateTime(Edit3->text(), modificationTime))) {
        // Said once for the whole selection; no time of any item changes.
        const QPoint c = parentWidget() ? parentWidget()->mapToGlobal(parentWidget()->rect().center())
                                        : mapToGlobal(rect().center());
        BalloonMessage(c.x(), c.y(), QStringLiteral("Неверно введены время или дата.Формат даты: (д)д.(м)м.(гг) (чч.мм.сс)"), true);
        return false;
    }
    change.setAccess = access;
    change.accessDate = accessTime;
    change.setModification = modification;
    change.modificationTime = modificationTime;
    return true;
}

void TForm4::ApplyToSelection(const std::vector<std::string>& items) {
    Ok->setText(QStringLiteral("Установка..."));
    AttributeChange change;
    (void)ChangeAsked(change);
    std::vector<AttributeFailure> failed;
    // The items taken when the dialog was opened, when these are they.
    const bool taken = Listed.size() == items.size() &&
                       std::equal(items.begin(), items.end(), Items.begin(), Items.end()) && Items.size() == items.size();
    for (size_t i = 0; i < items.size(); ++i) {
        QCoreApplication::processEvents();
        if (taken) ApplyToListedItem(Listed[i], change, &failed);
        else ApplyToItem(items[i], change, &failed);
    }
    Ok->setText(QStringLiteral("&Ok"));
    accept();
    // What could not be changed is named, each with the system's reason.
    if (!failed.empty()) {
        const QPoint c = parentWidget() ? parentWidget()->mapToGlobal(parentWidget()->rect().center())
                                        : mapToGlobal(rect().center());
        BalloonMessage(c.x(), c.y(), AttributeFailuresText(failed), true);
    }
}

void SetAttributesDialogHook(std::function<void(TForm4&)> hook) { g_hook = std::move(hook); }
void SetAttributesWalkHook(std::function<void(const std::string&)> hook) { g_walkHook = std::move(hook); }

void AttrClick(IPanelHost& host) {
    const int panel = host.ActivePanel();
    if (panel == 0 || host.TreeFocused()) return;
    const QString location = host.PanelPath(panel);
    if (location.isEmpty() || host.KindOf(location) != LocationKind::FileSystem) {
        const QPoint at = host.BalloonPoint(panel);
        BalloonMessage(at.x(), at.y(), QStringLiteral("Атрибуты устанавливаются только для файлов и каталогов на диске."), true);
        return;
    }
    const QByteArray focused = host.FocusedName(panel);
    if (focused.isEmpty()) {
        SayCommandRefused(host, QStringLiteral("Поставьте курсор на файл или каталог."));
        return;
    }
    const std::string folder = PathBytes(location);
    auto full = [&folder](const QByteArray& name) {
        return (folder.empty() || folder.back() == '/' ? folder : folder + '/') + name.toStdString();
    };
    // The marked rows, or the cursor's: named by the dialog, shown and changed, these and no other.
    std::vector<AttributeItem> items;
    for (const PanelItem& item : host.Selection(panel)) items.push_back({full(item.nameBytes), item.name});
    if (items.empty()) {
        SayCommandRefused(host, QStringLiteral("Поставьте курсор на файл или каталог."));
        return;
    }
    TForm4 dialog(host.MainWindow());
    dialog.LoadItems(items);
    QObject::connect(dialog.Ok, &QPushButton::clicked, &dialog, [&] { dialog.ApplyToSelection(dialog.Items); });
    if (QWidget* main = host.MainWindow()) {
        dialog.adjustSize();
        dialog.move(main->mapToGlobal(main->rect().center()) - QPoint(dialog.width() / 2, dialog.height() / 2));
    }
    if (g_hook) QMetaObject::invokeMethod(&dialog, [&dialog] { if (g_hook) g_hook(dialog); }, Qt::QueuedConnection);
    dialog.exec();
    host.RefreshPanelKeepFocus(panel);
}

}  // namespace vexlo::ui
