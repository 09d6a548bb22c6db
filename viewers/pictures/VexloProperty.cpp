/*
 * Shows a picture's width, height, proportion and megapixels in a sheet and, when a different size
 * is confirmed, produces a resized copy for saving. PicturePropertiesClick drives it all: it reads
 * the size from the file, fills the sheet, runs it, turns the first two rows back into a size with
 * ScaledTargetSize, resamples the picture off the window's thread and passes the result to
 * SaveImageAs. The entered values live only as text in the sheet's rows, so the order in which the
 * rows are added is part of the contract: row 0 is the width, row 1 the height.
 */
#include "viewers/pictures/VexloProperty.h"

#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "operations/VexloFunction.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/pictures/PictureCommands.h"
#include "viewers/pictures/PictureHost.h"
#include "viewers/pictures/PictureWork.h"
#include "viewers/pictures/DecodeCancel.h"
#include "viewers/pictures/ThumbnailTile.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImageReader>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vexlo::ui {

bool PropertiesOk = false;

namespace {
// The row's edit mode is kept on column 0 under this role, apart from the visible text;
// ListView1DblClick reads it back from there.
constexpr int kModeRole = Qt::UserRole + 1;
}

TForm14::TForm14(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form14"));
    setWindowTitle(QStringLiteral("Свойства"));
    setFixedSize(361, 330);
    auto* column = new QVBoxLayout(this);
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* g = new QVBoxLayout(GroupBox1);
    ListView1 = new QTreeWidget(GroupBox1);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setRootIsDecorated(false);
    ListView1->setColumnCount(2);
    ListView1->setHeaderLabels({QStringLiteral("Свойство"), QStringLiteral("Значение")});
    ListView1->header()->setSectionsClickable(false);
    // The property's name is shown whole (the English ones are longer); the value takes the rest.
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    ListView1->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    ListView1->header()->setDefaultAlignment(Qt::AlignLeft);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->addWidget(ListView1);
    column->addWidget(GroupBox1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("Button1"));
    ok->setDefault(true);
    QPushButton* close = buttons->addButton(QStringLiteral("&Закрыть"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("Button2"));
    connect(ok, &QPushButton::clicked, this, &TForm14::Button1Click);
    connect(close, &QPushButton::clicked, this, &TForm14::Button2Click);
    // indexOfTopLevelItem turns the item into the row number the handler works with.
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { ListView1DblClick(ListView1->indexOfTopLevelItem(item)); });
    column->addWidget(buttons);
}

// Constructing the item with ListView1 as its parent appends it and gives the tree ownership, so
// the order of calls decides the row numbers. Only the label passes through LangText; the value is
// shown as given.
void TForm14::AddRow(const QString& label, const QString& value, int mode) {
    auto* item = new QTreeWidgetItem(ListView1, {LangText(label), value});
    item->setData(0, kModeRole, mode);
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
}

QString TForm14::Value(int row) const {
    const QTreeWidgetItem* item = ListView1->topLevelItem(row);
    return item ? item->text(1) : QString();
}

void TForm14::SetValue(int row, const QString& value) {
    if (QTreeWidgetItem* item = ListView1->topLevelItem(row)) item->setText(1, value);
}

int TForm14::RowCount() const { return ListView1->topLevelItemCount(); }

// Clearing first deletes the old items, so the sheet can be filled again without shifting the row
// numbers. An 800 x 600 picture gives a Proportion of 0.75 and 0.48 megapixels.
void TForm14::FillPictureRows(int width, int height) {
    GroupBox1->setTitle(QStringLiteral("Рисунок:"));
    ListView1->clear();
    // An empty picture has no proportion (and no division by its width).
    Proportion = width > 0 ? double(height) / double(width) : 0;
    AddRow(QStringLiteral("Ширина:"), QString::number(width), Proportional);
    AddRow(QStringLiteral("Высота:"), QString::number(height), Proportional);
    AddRow(QStringLiteral("Пропорциональность:"), FormatNumber(Proportion), Editable);
    AddRow(QStringLiteral("Качество(Мегапиксели):"), FormatNumber(double(width) * double(height) / 1000000.0), ReadOnly);
}

// Recomputes the linked side from the Proportion field set by FillPictureRows, not from the
// proportion row's text; editing that row therefore changes nothing but its own text. Fractions
// are cut off: with a Proportion of 0.75, a width of 401 gives 300.75 and so a height of 300, and
// a height of 301 gives a width of 401.
void TForm14::ListView1DblClick(int row) {
    QTreeWidgetItem* item = ListView1->topLevelItem(row);
    if (!item) return;
    const int mode = item->data(0, kModeRole).toInt();
    if (mode == ReadOnly) return;
    const QRect g = frameGeometry();
    QString text = item->text(1);
    if (InputText(g.x() + g.width() / 2, g.y() + g.height() / 2, QStringLiteral("Введите новое значение %1").arg(item->text(0)), text))
        item->setText(1, text);
    if (mode != Proportional || Proportion == 0) return;
    const int64_t v = ParseNumber(item->text(1));
    // Serves only the check below: a parsed 0 is accepted when the text without its spaces is
    // exactly "0", and the linked side then becomes 0 as well.
    const QString digits = item->text(1).simplified().remove(QLatin1Char(' '));
    if (digits.isEmpty() || (v == 0 && digits != QLatin1String("0"))) return;  // not a number: nothing changes
    if (row == 0) SetValue(1, QString::number(int64_t(std::trunc(double(v) * Proportion))));
    else SetValue(0, QString::number(int64_t(std::trunc(double(v) * (1.0 / Proportion)))));
}

void TForm14::Button1Click() {
    PropertiesOk = true;
    accept();
}

void TForm14::Button2Click() {
    PropertiesOk = false;
    reject();
}

// Writes `size` only on success, so the caller's value is untouched after a refusal.
bool ScaledTargetSize(const QString& widthText, const QString& heightText, QSize* size) {
    const int64_t w = ParseNumber(widthText), h = ParseNumber(heightText);
    // The sides are bounded before they are multiplied: 32767 * 32767 * 4 is about 4.3 billion,
    // too much for a signed 32-bit int but far inside the 64 bits used below.
    if (w < 1 || h < 1 || w > 32767 || h > 32767) return false;
    // Within the decoders' allocation limit (4 bytes a pixel).
    if (w * h * 4 > int64_t(QImageReader::allocationLimit()) * 1024 * 1024) return false;
    *size = QSize(int(w), int(h));
    return true;
}

// Returns false when the picture's size cannot be read or the sheet is closed without Ok. Every
// other way out returns true, including a wait given up, an unacceptable size and a failed decode,
// so true does not mean that a copy was saved.
bool PicturePropertiesClick(IPictureHost& host, const QString& path, const QString& folder, const QString& baseName) {
    const QPoint centre = host.Window()->frameGeometry().center();
    // Even the header is read off the window's thread: a file may take long to walk to it.
    auto read = std::make_shared<QSize>();
    // The lambda holds its own reference to the result, so the size has a valid place to be
    // written to even if the read finishes after this function has returned.
    if (!WaitOffThread(host.Window(), [path, read] { *read = ImageFileSize(path); })) return true;  // given up
    const QSize size = *read;
    if (!size.isValid()) {
        BalloonMessage(centre.x(), centre.y(), QStringLiteral("Не удалось прочитать рисунок %1.").arg(path), true);
        return false;
    }
    TForm14 sheet(host.Window());
    // Escape and the window's close button end a dialog through reject() without passing
    // Button2Click; without this reset an Ok from an earlier sheet would still count.
    PropertiesOk = false;
    sheet.FillPictureRows(size.width(), size.height());
    RunPictureDialog(sheet);
    if (!PropertiesOk) return false;
    QSize target;
    if (!ScaledTargetSize(sheet.Value(0), sheet.Value(1), &target)) {
        BalloonMessage(centre.x(), centre.y(), QStringLiteral("Недопустимый размер рисунка."), true);
        return true;
    }
    if (target == size) return true;  // the same size: nothing is resized
    // The picture is read no larger than the new size needs (a large one row by row or by the
    // decoder's own scaling) and scaled to it off the window's thread; the window answers
    // meanwhile, and a wait box's Cancel gives the resize up.
    QImage scaled;
    QString error;
    // Everything the work needs is captured by value, so it depends on no local of this function
    // while it runs on another thread.
    const TPictureWork::Work resize = [path, size, target](QString* why) -> QImage {
        // The larger of the two ratios is taken so that both sides still cover the target. From
        // 4000 x 3000 to 1000 x 600 the ratios are 0.25 and 0.2, so s is 0.25 and the size asked
        // for is 1001 x 751: rounded up, plus one spare pixel, and never above the source.
        const double s = std::max(double(target.width()) / size.width(), double(target.height()) / size.height());
        QSize read;  // empty: the whole picture
        if (s < 1)
            read = QSize(std::min(size.width(), int(std::ceil(size.width() * s)) + 1), std::min(size.height(), int(std::ceil(size.height() * s)) + 1));
        const QImage image = LoadImageFile(path, read, why);
        if (image.isNull() || image.width() <= 0 || image.height() <= 0 || DecodeCancelled()) return {};
        if (image.size() == target) return image;
        // The factors come from the size actually loaded, not the one asked for, and differ per
        // axis when the new sides do not keep the proportion.
        return DrawThumbnailTile(image, true, false, float(target.width()) / float(image.width()), float(target.height()) / float(image.height()));
    };
    if (!WaitForPictureWork(host.Window(), resize, &scaled, &error)) return true;  // given up
    if (scaled.isNull()) {
        BalloonMessage(centre.x(), centre.y(), QStringLiteral("Не удалось прочитать рисунок %1.").arg(path), true);
        return true;
    }
    const QFileInfo fi(path);
    // An empty folder or name falls back to the picture's own; completeBaseName drops only the
    // last suffix, so "a.b.jpg" gives "a.b".
    SaveImageAs(host, scaled, folder.isEmpty() ? fi.absolutePath() : folder, baseName.isEmpty() ? fi.completeBaseName() : baseName);
    host.RefreshPanel(host.ActivePanel(), true);
    return true;
}

}  // namespace vexlo::ui
