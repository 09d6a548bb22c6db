#include "shell/HistoryDialog.h"

#include "shell/About.h"

#include "platform/PageHeap.h"
#include "platform/Process.h"

#include "kit/CoolHintMemo.h"
#include "locations/Location.h"
#include "operations/VexloFunction.h"
#include "shell/Navigation.h"
#include "shell/VexloM.h"
#include "shell/agents/ClipRing.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QPainter>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

bool PickingClipboard = false;

namespace {

struct HistoryOrigin {
    QString folder;
    bool typed = false;
};

// What each history line was first run as; lines the history no longer holds are ignored.
QHash<QString, HistoryOrigin>& Origins() {
    static QHash<QString, HistoryOrigin> origins;
    return origins;
}

const HistoryOrigin* OriginOf(const QString& line) {
    if (!CommandHistory.contains(line)) return nullptr;
    const auto it = Origins().constFind(line);
    return it == Origins().constEnd() ? nullptr : &*it;
}

// A flat button that shows the keyboard focus (the style draws none on flat buttons).
class TFlatButton : public QPushButton {
public:
    TFlatButton(const QString& text, QWidget* parent) : QPushButton(text, parent) { setFlat(true); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (!hasFocus()) return;
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.drawRect(rect().adjusted(2, 2, -3, -3));
    }
};

QPoint HistoryBalloonPoint() {
    if (QWidget* w = QApplication::activeModalWidget()) return w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2));
    if (Form1) return Form1->BalloonPoint(ActivePanel == apRight ? 2 : 1);
    return {};
}

}  // namespace

void AddToCommandHistory(const QString& line, const QString& folder, bool typed) {
    if (line.isEmpty()) return;
    if (CommandHistory.contains(line)) {
        if (!Origins().contains(line) && !folder.isEmpty()) Origins().insert(line, {folder, typed});
        return;
    }
    CommandHistory.append(line);
    Origins().insert(line, {folder, typed});
}

QString CommandHistoryFolder(const QString& line) {
    const HistoryOrigin* o = OriginOf(line);
    return o ? o->folder : QString();
}

namespace {

// One word of the user's shell holding exactly the bytes of a path; empty when that shell cannot
// read the path from one line.
QString ShellWord(const QString& path) {
    const QByteArray bytes = locations::PathBytes(path);
    return locations::PathText(QByteArray::fromStdString(
        platform::ShellWord(std::string_view(bytes.constData(), size_t(bytes.size())))));
}

bool IsFileOnDisk(const QString& path) {
    struct stat sb {};
    return ::stat(locations::PathBytes(path).constData(), &sb) == 0 && !S_ISDIR(sb.st_mode);
}

}  // namespace

QString CommandLineTextOf(const QString& line) {
    const HistoryOrigin* o = OriginOf(line);
    if (!o || o->typed) return line;
    // A program or document started by its path: the path becomes one word of the shell, so the
    // same file runs again and nothing in its name is taken as a command. Without the file (gone
    // since) the line cannot be split safely and is one word as a whole.
    for (qsizetype i = line.size(); i > 0; --i) {
        if (i < line.size() && line[i] != QLatin1Char(' ')) continue;
        const QString head = line.left(i);
        if (head.startsWith(QLatin1Char('/')) && IsFileOnDisk(head)) {
            const QString word = ShellWord(head);
            return word.isEmpty() ? word : word + line.mid(i);
        }
    }
    return ShellWord(line);
}

QStringList ClipboardHistoryList() {
    PickingClipboard = true;
    return agents::ClipHistory().Lines();
}

TForm7::TForm7(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form7"));
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(514, 318);
    auto* column = new QVBoxLayout(this);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setSortingEnabled(true);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    Ok = new TFlatButton(QStringLiteral("&Повторить"), this);
    Ok->setObjectName(QStringLiteral("Ok"));
    Delete = new TFlatButton(QStringLiteral("&Удалить"), this);
    Delete->setObjectName(QStringLiteral("Delete"));
    CancelAndClose = new TFlatButton(QStringLiteral("&Закрыть"), this);
    CancelAndClose->setObjectName(QStringLiteral("CancelAndClose"));
    for (QPushButton* b : {Ok, Delete, CancelAndClose}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    column->addWidget(ListBox1, 1);
    column->addWidget(Label1);
    column->addLayout(buttons);
    connect(Ok, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(Delete, &QPushButton::clicked, this, [this] { DeleteClick(); });
    connect(CancelAndClose, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm7::FillHistory() {
    showingHistory_ = true;
    ListBox1->clear();
    ListBox1->addItems(CommandHistory);
    ListBox1->setCurrentRow(-1);
    setWindowTitle(QStringLiteral("История команд:"));
    Ok->setEnabled(true);
    Label1->setText(QStringLiteral(
        "Если вы хотите отредактировать одну из команд, перейдите к командной строке и нажмите вверх или вниз."));
}

void TForm7::FillSavedDirs() {
    showingHistory_ = false;
    ListBox1->clear();
    ListBox1->addItems(SavedDirs);
    ListBox1->setCurrentRow(-1);
    setWindowTitle(QStringLiteral("Сохранённые каталоги:"));
    Ok->setEnabled(false);
    Label1->setText(QStringLiteral("Для ввода каталога в память нажмите Alt+цифра, для перехода к нему нажмите Shift+цифра"));
}

void TForm7::FillClipboard() {
    pickingClipboard_ = true;
    showingHistory_ = false;
    // Newest first, as the ring offers them (a sorted list would put "10" second).
    ListBox1->setSortingEnabled(false);
    ListBox1->clear();
    ListBox1->addItems(ClipboardHistoryList());
    ListBox1->setCurrentRow(-1);
    setWindowTitle(QStringLiteral("Буфер обмена Vexlo:"));
    Delete->setEnabled(false);
    Ok->setText(QStringLiteral("Выбрать"));
    Ok->setEnabled(true);
    Label1->setText(QStringLiteral("Клип можно взять и сразу: Ctrl+Alt и его цифра (1–9, 0 — десятый)."));
}

void TForm7::ShowHistory() {
    FillHistory();
    ListBox1->setFocus();
    exec();
}

void TForm7::ShowSavedDirs() {
    FillSavedDirs();
    ListBox1->setFocus();
    exec();
}

void TForm7::OkClick() {
    QListWidgetItem* item = ListBox1->currentItem();
    if (!item || !item->isSelected()) return;
    if (pickingClipboard_) {
        const int slot = agents::SlotOfPickerLine(item->text());
        if (slot < 0) return;
        agents::ClipHistorySelected = slot;
        agents::RestoreClipboardSlot();
        accept();
        return;
    }
    // Enter in the saved folders does nothing: Shift and the digit go there.
    if (!showingHistory_) return;
    RunHistoryLine(item->text());
}

void TForm7::DeleteClick() {
    if (pickingClipboard_) return;
    QListWidgetItem* item = ListBox1->currentItem();
    if (!item || !item->isSelected()) return;
    const QString text = item->text();
    (showingHistory_ ? CommandHistory : SavedDirs).removeAll(text);
    delete item;
}

void TForm7::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OkClick();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString HistoryRunFolder(const QString& line) {
    // The recorded line is the program's full path and its arguments; the path may hold blanks.
    for (qsizetype i = 1; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != QLatin1Char(' ')) continue;
        const QFileInfo fi(line.left(i));
        if (fi.isAbsolute() && fi.isFile()) return fi.absolutePath() + QLatin1Char('/');
    }
    return {};
}

bool RunHistoryLine(const QString& line) {
    const HistoryOrigin* origin = OriginOf(line);
    QString folder = origin ? origin->folder : QString();
    if (folder.isEmpty()) folder = HistoryRunFolder(line);
    if (folder.isEmpty() && Form1) {
        const int panel = ActivePanel == apRight ? 2 : 1;
        if (Form1->Panel(panel).Where().IsFileSystem()) folder = PanelPath(panel);
    }
    if (origin && origin->typed && Form1) {
        const CdResult cd = ChangeFolderCommand(*Form1, ActivePanel == apRight ? 2 : 1, line, folder);
        if (cd != CdResult::NotCd) return cd == CdResult::Moved;
        return Form1->WindowServices().RunCommandLine(line, folder);
    }
    // A file opened or started by its path (Enter on its row): opened again as Enter opens it, its
    // kind read afresh. Its name is never read as a command line: a program replaced since by a
    // link to nothing runs nothing, a document opens as a document.
    if (line.startsWith(QLatin1Char('/')) && Form1) {
        if (folder.isEmpty()) {
            const QByteArray bytes = locations::PathBytes(line);
            folder = locations::PathText(bytes.left(std::max<qsizetype>(1, bytes.lastIndexOf('/'))));
        }
        Form1->WindowServices().OpenFile(line, folder);
        return true;
    }
    const QPoint at = HistoryBalloonPoint();
    BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось выполнить команду: ") + line, true);
    return false;
}

namespace {

// The history line Up or Down last put on the command line, and the text it was put there as.
struct RecalledLine {
    QString line, shown;
};

RecalledLine& Recalled() {
    static RecalledLine recalled;
    return recalled;
}

}  // namespace

void NoteRecalledLine(const QString& line, const QString& shown) { Recalled() = {line, shown}; }

QString RecalledFileLine(const QString& commandLine) {
    const RecalledLine& r = Recalled();
    if (r.line.isEmpty() || commandLine != r.shown) return {};
    const HistoryOrigin* o = OriginOf(r.line);
    if (o && o->typed) return {};
    return r.line;
}

QString MemoryText() {
    // What the program's heap holds for it (mallinfo2: blocks in use, mapped ones included).
    const uint64_t bytes = platform::ProcessHeapFigures().inUse;
    return QStringLiteral("Программа занимает места в памяти: %1 КБайт").arg(bytes / 1024);
}

void AboutClick(TForm1& form) {
    TAboutBox box(&form);
    box.exec();
}

}  // namespace vexlo::ui
