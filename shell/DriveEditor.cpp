#include "shell/DriveEditor.h"

#include "kit/CoolHintMemo.h"
#include "platform/DriveTable.h"
#include "platform/Floppy.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vexlo::ui {

namespace {

std::function<void(TForm13*)>& ShownHook() {
    static std::function<void(TForm13*)> hook;
    return hook;
}

QString& MountTableFile() {
    static QString file;
    return file;
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

bool IsVolume(const QString& target) { return target.startsWith(QStringLiteral("/dev/")); }

// "Q:" for a lettered row, the device itself for a volume without a letter.
QString DiskName(const QString& caption, const QString& target) { return caption.isEmpty() ? target : caption; }

}  // namespace

void TForm13::SetShownHook(std::function<void(TForm13*)> hook) { ShownHook() = std::move(hook); }
void TForm13::SetMountTableFile(const QString& file) { MountTableFile() = file; }

TForm13::TForm13(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form13"));
    setWindowTitle(QStringLiteral("Редактор дисков"));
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

    FormCreate();
    // The client area the editor always had; larger when the buttons' captions need it.
    const QSize hint = sizeHint();
    resize(qMax(425, hint.width()), qMax(370, hint.height()));
    setMinimumSize(size());
    ListView1->setFocus(Qt::OtherFocusReason);
    if (parent) {
        const QPoint c = parent->mapToGlobal(QPoint(parent->width() / 2, parent->height() / 2));
        move(c.x() - width() / 2, c.y() - height() / 2);
    }
}

TForm13::~TForm13() = default;

void TForm13::FormCreate() {
    KADriveLetter1 = std::make_unique<platform::TKADriveLetter>(
        std::string(), MountTableFile().isEmpty() ? std::string("/proc/self/mountinfo") : MountTableFile().toStdString());
    ListView1->clear();
    const std::vector<platform::MountEntry>& mounts = KADriveLetter1->Mounts();
    auto described = [&mounts](const QString& target) {
        if (!IsVolume(target)) return target;
        for (const platform::MountEntry& m : mounts)
            if (Text(m.source) == target && m.root == "/") return target + QStringLiteral(" (") + Text(m.mountPoint) + ')';
        return target;
    };
    std::vector<std::string> lettered;
    for (const std::string& line : KADriveLetter1->Drives) {
        const QString caption = Text(line.substr(0, 2));
        const QString target = Text(line.substr(3));
        lettered.push_back(line.substr(3));
        auto* item = new QTreeWidgetItem(ListView1, {KADriveLetter1->DriveExists(line.substr(0, 2)) ? caption : QString(),
                                                     described(target)});
        item->setData(1, Qt::UserRole, target);
    }
    // Volumes without a letter: a letter can be given to them.
    for (const std::string& volume : KADriveLetter1->Volumes) {
        if (std::find(lettered.begin(), lettered.end(), volume) != lettered.end()) continue;
        auto* item = new QTreeWidgetItem(ListView1, {QString(), described(Text(volume))});
        item->setData(1, Qt::UserRole, Text(volume));
    }
    if (ListView1->topLevelItemCount() > 0) ListView1->setCurrentItem(ListView1->topLevelItem(0));
}

void TForm13::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (ShownHook()) QMetaObject::invokeMethod(this, [this] { if (ShownHook()) ShownHook()(this); }, Qt::QueuedConnection);
}

QPoint TForm13::CentrePoint() { return mapToGlobal(QPoint(width() / 2, height() / 2)); }

bool TForm13::Selected(QString& caption, QString& target) {
    QTreeWidgetItem* item = ListView1->currentItem();
    if (!item || !item->isSelected()) return false;
    caption = item->text(0);
    target = item->data(1, Qt::UserRole).toString();
    return true;
}

// Whole-disk copying, checking and formatting work on raw devices: on Linux that takes root and
// (for checking and formatting) an unmounted volume, which a running file manager cannot give.
void TForm13::CopyButtonClick() {
    QString caption, target;
    if (!Selected(caption, target)) return;
    const QPoint c = CentrePoint();
    const QString name = DiskName(caption, target);
    if (!IsVolume(target))
        BalloonMessage(c.x(), c.y(), QStringLiteral("%1 — виртуальный диск, каталог %2: копируйте его файлы клавишей F5.").arg(name, target), false);
    else
        BalloonMessage(c.x(), c.y(), QStringLiteral("Копирование диска %1 недоступно: побайтовое чтение устройства %2 требует "
                                                    "прав root (образ дискеты даёт «Создать образ дискеты»).")
                                         .arg(name, target), false);
}

void TForm13::CheckButtonClick() {
    QString caption, target;
    if (!Selected(caption, target)) return;
    const QPoint c = CentrePoint();
    const QString name = DiskName(caption, target);
    if (!IsVolume(target))
        BalloonMessage(c.x(), c.y(), QStringLiteral("%1 — виртуальный диск, каталог %2: проверяется только раздел целиком, "
                                                    "а fsck требует прав root.").arg(name, target), false);
    else
        BalloonMessage(c.x(), c.y(), QStringLiteral("Проверка диска %1 недоступна: fsck устройства %2 требует прав root и "
                                                    "отмонтированного раздела.").arg(name, target), false);
}

void TForm13::FormatButtonClick() {
    QString caption, target;
    if (!Selected(caption, target)) return;
    const QPoint c = CentrePoint();
    const QString name = DiskName(caption, target);
    if (!IsVolume(target)) {
        BalloonMessage(c.x(), c.y(), QStringLiteral("%1 — виртуальный диск, каталог %2: каталог не форматируется.").arg(name, target), false);
        return;
    }
    const bool mounted = platform::IsDeviceMounted(target.toStdString());
    BalloonMessage(c.x(), c.y(), mounted ? QStringLiteral("Форматирование диска %1 недоступно: устройство %2 смонтировано, а mkfs "
                                                          "требует прав root и отмонтированного раздела.").arg(name, target)
                                         : QStringLiteral("Форматирование диска %1 недоступно: mkfs устройства %2 требует "
                                                          "прав root.").arg(name, target), false);
}

void TForm13::NewButtonClick() {
    QString caption, target;
    if (!Selected(caption, target)) return;
    if (caption.size() > 1) KADriveLetter1->SetOldDrive(caption.toStdString());
    QString answer = caption;
    const QPoint c = CentrePoint();
    if (!InputText(c.x(), c.y(), QStringLiteral("Введите новую букву диска:"), answer)) return;
    if (caption.size() >= 2) {
        KADriveLetter1->SetNewDrive(answer.trimmed().toStdString());
        KADriveLetter1->Action = platform::TKADriveLetter::DoChange;
    } else {
        KADriveLetter1->SetPartition(target.toStdString());
        KADriveLetter1->SetNewDrive(answer.trimmed().toStdString());
        KADriveLetter1->Action = platform::TKADriveLetter::DoAssign;
    }
    KADriveLetter1->SetActivate(true);
    FormCreate();
}

void TForm13::DelButtonClick() {
    QString caption, target;
    if (!Selected(caption, target)) return;
    KADriveLetter1->SetOldDrive(caption.toStdString());
    KADriveLetter1->Action = platform::TKADriveLetter::DoRemove;
    const QPoint c = CentrePoint();
    if (AskYesNo(c.x(), c.y(), QStringLiteral("Вы уверены, что хотите удалить букву диска?"))) KADriveLetter1->SetActivate(true);
    FormCreate();
}

}  // namespace vexlo::ui
