#include "operations/Attributes.h"

#include "operations/Operation.h"
#include "operations/OperationTexts.h"
#include "operations/VexloFunction.h"
#include "kit/CoolHintMemo.h"
#include "platform/FileInfo.h"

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

#include <fcntl.h>
#include <sys/stat.h>

namespace vexlo::ui {

namespace {

std::function<void(TForm4&)> g_hook;

void ApplyOne(const std::string& path, const AttributeChange& change, mode_t umaskBits,
              std::vector<AttributeFailure>* failed) {
    auto fail = [&](AttributeFailure::What what) {
        if (failed) failed->push_back({path, what, errno});
    };
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return fail(AttributeFailure::What::Access);
    if (S_ISLNK(st.st_mode)) return;
    if (S_ISREG(st.st_mode)) {
        mode_t mode = st.st_mode & 07777;
        if (change.readOnly) mode &= ~mode_t(0222);
        else if (!(mode & 0200) || platform::FileAttributes(path) & platform::faReadOnly) mode |= 0222 & ~umaskBits;
        // A failure leaves the item as it was and is said at the end; the others go on.
        if (mode != (st.st_mode & 07777) && ::fchmodat(AT_FDCWD, path.c_str(), mode, 0) != 0)
            fail(AttributeFailure::What::Bits);
        if (change.setTimes) {
            struct timespec times[2];
            times[0].tv_sec = change.accessTime;
            times[0].tv_nsec = 0;
            times[1].tv_sec = change.modificationTime;
            times[1].tv_nsec = 0;
            if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail(AttributeFailure::What::Times);
        }
    }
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

void ApplyToItem(const std::string& path, const AttributeChange& change, std::vector<AttributeFailure>* failed) {
    const mode_t umaskBits = platform::ProcessUmask();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (failed) failed->push_back({path, AttributeFailure::What::Access, errno});
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // Everything below, never through a symlink, then the folder itself.
        std::vector<TFolderItem> below;
        TFolderCounters counters;
        FolderSize(locations::PathText(QByteArray::fromStdString(path)), &below, false, counters);
        for (const TFolderItem& item : below) ApplyOne(item.pathBytes.toStdString(), change, umaskBits, failed);
    }
    ApplyOne(path, change, umaskBits, failed);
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
    AttrFileName = path;
    const uint32_t attributes = platform::FileAttributes(path);
    platform::FileStat st;
    const bool stated = platform::StatPath(path, st);
    // Without any write bit a file is read-only also for the superuser, who could write it anyway.
    ReadOnly->setChecked((attributes & platform::faReadOnly) || (stated && !st.IsFolder() && (st.mode & 0222) == 0));
    Archive->setChecked(attributes & platform::faArchive);
    System->setChecked(attributes & platform::faSysFile);
    Hidden->setChecked(attributes & platform::faHidden);
    if (stated) {
        Edit1->setText(st.hasBirthTime ? AttrDateTimeText(st.btime.sec) : QString());
        Edit2->setText(AttrDateTimeText(st.atime.sec).left(10));
        Edit3->setText(AttrDateTimeText(st.mtime.sec));
    }
    Edit1->setModified(false);
    Edit2->setModified(false);
    Edit3->setModified(false);
}

void TForm4::ApplyToSelection(const std::vector<std::string>& items) {
    Ok->setText(QStringLiteral("Установка..."));
    AttributeChange change;
    change.readOnly = ReadOnly->isChecked();
    if (Edit2->isModified() || Edit3->isModified()) {
        int64_t access = 0, modification = 0;
        if (ParseAttrDateTime(Edit2->text(), access) && ParseAttrDateTime(Edit3->text(), modification)) {
            change.setTimes = true;
            change.accessTime = access;
            change.modificationTime = modification;
        } else {
            // Said once for the whole selection; no time of any item changes.
            const QPoint c = parentWidget() ? parentWidget()->mapToGlobal(parentWidget()->rect().center())
                                            : mapToGlobal(rect().center());
            BalloonMessage(c.x(), c.y(),
                           QStringLiteral("Неверно введены время или дата.Формат даты: (д)д.(м)м.(гг) (чч.мм.сс)"), true);
        }
    }
    std::vector<AttributeFailure> failed;
    for (const std::string& item : items) {
        QCoreApplication::processEvents();
        ApplyToItem(item, change, &failed);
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
    TForm4 dialog(host.MainWindow());
    dialog.LoadAttributes(full(focused));
    QObject::connect(dialog.Ok, &QPushButton::clicked, &dialog, [&] {
        std::vector<std::string> items;
        for (const PanelItem& item : host.Selection(panel)) items.push_back(full(item.nameBytes));
        dialog.ApplyToSelection(items);
    });
    if (QWidget* main = host.MainWindow()) {
        dialog.adjustSize();
        dialog.move(main->mapToGlobal(main->rect().center()) - QPoint(dialog.width() / 2, dialog.height() / 2));
    }
    if (g_hook) QMetaObject::invokeMethod(&dialog, [&dialog] { if (g_hook) g_hook(dialog); }, Qt::QueuedConnection);
    dialog.exec();
    host.RefreshPanelKeepFocus(panel);
}

}  // namespace vexlo::ui
