#include "shell/SoundSetup.h"

#include "kit/CoolHintMemo.h"
#include "kit/EventSounds.h"
#include "kit/Language.h"
#include "kit/RegistryStore.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vexlo::ui {

TSoundSetup::TSoundSetup(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SoundSetup"));
    setWindowTitle(QStringLiteral("Звуки программы"));
    auto* top = new QVBoxLayout(this);
    const QStringList events = SoundEventNames();
    Events = new QTableWidget(int(events.size()), 2, this);
    Events->setHorizontalHeaderLabels({QStringLiteral("Событие"), QStringLiteral("Звуковой файл")});
    Events->verticalHeader()->hide();
    Events->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    Events->horizontalHeader()->setStretchLastSection(true);
    Events->setSelectionBehavior(QAbstractItemView::SelectRows);
    Events->setSelectionMode(QAbstractItemView::SingleSelection);
    Events->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    for (int i = 0; i < events.size(); ++i) {
        // Shown in the interface language; the event's own name (its key) stays with the row.
        auto* name = new QTableWidgetItem(LangText(events[i]));
        name->setData(Qt::UserRole, events[i]);
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        Events->setItem(i, 0, name);
        Events->setItem(i, 1, new QTableWidgetItem(RegistryRead(SoundEventKey(events[i])).value_or(QString())));
    }
    Events->setMinimumSize(560, 250);
    Events->setCurrentCell(0, 1);
    top->addWidget(Events, 1);

    auto* buttons = new QHBoxLayout;
    Browse = new QPushButton(QStringLiteral("&Обзор..."), this);
    Listen = new QPushButton(QStringLiteral("&Прослушать"), this);
    Clear = new QPushButton(QStringLiteral("&Без звука"), this);
    Ok = new QPushButton(QStringLiteral("&Ok"), this);
    Cancel = new QPushButton(QStringLiteral("&Отмена"), this);
    Ok->setDefault(true);
    for (QPushButton* b : {Browse, Listen, Clear}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(Ok);
    buttons->addWidget(Cancel);
    top->addLayout(buttons);

    connect(Browse, &QPushButton::clicked, this, &TSoundSetup::BrowseClick);
    connect(Listen, &QPushButton::clicked, this, [this] {
        const int row = Events->currentRow();
        const QString file = row >= 0 ? Events->item(row, 1)->text().trimmed() : QString();
        if (!file.isEmpty()) PlayEventSoundFile(Events->item(row, 0)->data(Qt::UserRole).toString(), file);
    });
    connect(Clear, &QPushButton::clicked, this, [this] {
        if (Events->currentRow() >= 0) Events->item(Events->currentRow(), 1)->setText(QString());
    });
    connect(Ok, &QPushButton::clicked, this, [this] {
        if (Save()) accept();
    });
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TSoundSetup::BrowseClick() {
    const int row = Events->currentRow();
    if (row < 0) return;
    const QString current = Events->item(row, 1)->text();
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Звук для события «%1»").arg(Events->item(row, 0)->text()),
        current.isEmpty() ? QString() : QFileInfo(current).absolutePath(),
        LangText(QStringLiteral("Звуковые файлы (*.wav *.WAV *.ogg *.oga);;Все файлы (*)")));
    if (!file.isEmpty()) Events->item(row, 1)->setText(file);
}

bool TSoundSetup::Save() {
    for (int i = 0; i < Events->rowCount(); ++i) {
        if (!RegistryWrite(SoundEventKey(Events->item(i, 0)->data(Qt::UserRole).toString()), Events->item(i, 1)->text().trimmed())) {
            const QPoint at = mapToGlobal(rect().center());
            BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось записать файл ") + RegistryFile(), true);
            return false;
        }
    }
    return true;
}

void SetupSndClick(QWidget* mainWindow) {
    CreateSoundKeys();
    TSoundSetup dialog(mainWindow);
    dialog.exec();
}

}  // namespace vexlo::ui
