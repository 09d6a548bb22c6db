#include "shell/EditedCopies.h"
#include "shell/VexloM.h"

#include "shell/DriveBox.h"
#include "shell/Marking.h"
#include "shell/Navigation.h"
#include "shell/PanelBrief.h"
#include "shell/PanelThreads.h"

#include "locations/ftp/FtpClient.h"
#include "operations/ProgressForms.h"
#include "operations/Operation.h"
#include "operations/OperationTexts.h"
#include "operations/VexloFunction.h"
#include "locations/ArchiveSource.h"
#include "platform/CodePages.h"
#include "platform/DesktopActions.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"
#include "platform/Power.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/WorkFiles.h"
#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "kit/Questions.h"
#include "kit/WindowWaits.h"
#include "shell/PanelRows.h"
#include "shell/FolderMonitor.h"
#include "shell/Settings.h"
#include "shell/ShellTransfer.h"
#include "shell/ViewerServices.h"
#include "shell/VexloMenus.h"
#include "shell/StyleRules.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSaveFile>
#include <QSet>

#include <thread>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QSplitter>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

// ---------------------------------------------------------------------------------------------
// Shared state

QString ProgramFolder;
QString TempFolder;
QString InstanceFolder;
QString TempPanelFolder;
QString StartDir1, StartDir2;
QString ArchiveExtensions;
bool RefreshBusy = false;
QStringList SavedDirs;
QStringList CommandHistory;
QString MarkMask = QStringLiteral("*.*");
uint8_t EnglishUI = 0;
bool ClosingDown = false;
uint8_t VideoTag = 0;
int ListSplitPermille = 0;

// The last line holds the compressed-tar names common on Linux, which the engine reads too.
const QString kBuiltInArchiveExtensions = QStringLiteral(
    ".zip;.rar;.arc;.cab;.gz;.arj;.ace;.bh;.ha;.lha;.lzh;.pak;.tar;.z;.zoo;.jar;.enc;.mbf;.pk3;.uue;"
    ".xxe;.mim;.7za;.7z;"
    ".tgz;.taz;.bz2;.tbz;.tbz2;");

TForm1* Form1 = nullptr;

namespace {

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

TPanelState& PanelState(int panel) {
    if (Form1) return Form1->Panel(panel);
    static std::array<TPanelState, 2> detached;
    return detached[panel == 2 ? 1 : 0];
}

TPanelFocus& PanelFocus() {
    if (Form1) return Form1->Focus();
    static TPanelFocus detached;
    return detached;
}

QString& PanelPath(int panel) { return PanelState(panel).path; }
QString& PanelArcDir(int panel) { return PanelState(panel).arcDir; }
Location PanelLocation(int panel) { return PanelState(panel).Where(); }
Location ActiveLocation() { return Location::Parse(ActivePath(), PanelArcDir(ActivePanel() == apRight ? 2 : 1)); }
Location PassiveLocation() { return Location::Parse(PassivePath(), PanelArcDir(ActivePanel() == apRight ? 1 : 2)); }

uint32_t LocalDosDateTime(int64_t unixSeconds) {
    if (unixSeconds == 0) return 0;
    const time_t t = time_t(unixSeconds);
    struct tm lt {};
    if (!localtime_r(&t, &lt)) return 0;
    const int year = lt.tm_year + 1900;
    if (year < 1980 || year > 2107) return 0;
    const uint32_t date = uint32_t(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    const uint32_t time = uint32_t((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    return (date << 16) | time;
}

namespace {

struct TCivilTime {
    int64_t year;
    int month, day, hour, minute, second;
};

// The calendar date and time of a count of seconds since 1970-01-01 (proleptic Gregorian).
TCivilTime CivilTime(int64_t seconds) {
    int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) rest += 86400, --days;
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2), month, day, int(rest / 3600), int(rest / 60 % 60), int(rest % 60)};
}

bool SameTime(const TCivilTime& c, const struct tm& t) {
    return c.year == t.tm_year + 1900 && c.month == t.tm_mon + 1 && c.day == t.tm_mday && c.hour == t.tm_hour &&
           c.minute == t.tm_min && c.second == t.tm_sec;
}

}  // namespace

uint32_t TLocalDosDates::Of(int64_t t) {
    if (t == 0) return 0;
    int64_t hour = t - t % 3600;
    if (t % 3600 < 0) hour -= 3600;
    if (hour != hour_) {
        hour_ = hour;
        worked_ = false;
        struct tm first {}, last {};
        const time_t a = time_t(hour), b = time_t(hour + 3599);
        if (localtime_r(&a, &first) && localtime_r(&b, &last) && first.tm_gmtoff == last.tm_gmtoff) {
            offset_ = first.tm_gmtoff;
            worked_ = SameTime(CivilTime(hour + offset_), first) && SameTime(CivilTime(hour + 3599 + offset_), last);
        }
    }
    if (!worked_) return LocalDosDateTime(t);
    const TCivilTime c = CivilTime(t + offset_);
    if (c.year < 1980 || c.year > 2107) return 0;
    const uint32_t date = uint32_t(((c.year - 1980) << 9) | (c.month << 5) | c.day);
    const uint32_t time = uint32_t((c.hour << 11) | (c.minute << 5) | (c.second / 2));
    return (date << 16) | time;
}

QString DisplayName(const QByteArray& bytes) {
    return locations::WithVisibleMarks(FromUtf8(platform::DisplayText(std::string_view(bytes.constData(), size_t(bytes.size())))));
}

QString PanelDrive(int panel) {
    if (panel != 1 && panel != 2) return {};
    return PathText(QByteArray::fromStdString(platform::DriveOf(PanelLocation(panel).Path().toStdString())));
}

// ---------------------------------------------------------------------------------------------
// Column texts

namespace {
// In front of a folder's total that is only a lower bound (some folders in it could not be read).
const QString kLowerBoundMark = QStringLiteral("≥ ");
}  // namespace

QString SizeColumnText(const TPanelEntry& e) {
    if (e.IsFolderRow()) {
        if (e.counting) return LangText(QStringLiteral("Просмотр..."));
        if (e.FolderTotal() >= 0) return (e.FolderTotalIncomplete() ? kLowerBoundMark : QString()) + FormatNumber(double(e.FolderTotal()));
        return LangText(QStringLiteral("Каталог"));
    }
    if (e.sizeUnknown) return QStringLiteral("?");
    switch (platform::SpecialFile(e.special)) {
    case platform::SpecialFile::Fifo: return LangText(QStringLiteral("Канал"));
    case platform::SpecialFile::Socket: return LangText(QStringLiteral("Сокет"));
    case platform::SpecialFile::CharDevice:
    case platform::SpecialFile::BlockDevice: return LangText(QStringLiteral("Устройство"));
    case platform::SpecialFile::None: break;
    }
    return FormatNumber(double(e.size));
}

namespace {

// The locale's long time without the time zone (seconds shown, as a file manager's date column
// does; the zone would only repeat itself on every row).
QString LongTimeFormat(const QLocale& locale) {
    QString f = locale.timeFormat(QLocale::LongFormat);
    f.remove(QLatin1Char('t'));
    return f.trimmed();
}

}  // namespace

namespace {

// The day and the time of day a row's packed date stands for; false where it holds none.
bool RowDateTime(const TPanelEntry& e, QDate* date, QTime* time) {
    if (e.dosDate == 0) return false;
    const uint32_t d = e.dosDate >> 16, t = e.dosDate & 0xFFFF;
    *date = QDate(int(1980 + (d >> 9)), int((d >> 5) & 15), int(d & 31));
    *time = QTime(int(t >> 11), int((t >> 5) & 63), int((t & 31) * 2));
    if (!date->isValid() || !time->isValid()) return false;
    // The packed time keeps even seconds only; the file's own second comes from its time (local
    // offsets since 1980 are whole minutes, so the second is the same in every zone).
    if (e.writeTime != 0) {
        const int second = int(((e.writeTime % 60) + 60) % 60);
        if (second / 2 == time->second() / 2) time->setHMS(time->hour(), time->minute(), second);
    }
    return true;
}

}  // namespace

QString DateColumnText(const TPanelEntry& e) {
    QDate date;
    QTime time;
    if (!RowDateTime(e, &date, &time)) return {};
    const QLocale locale = InterfaceLocale();
    if (time == QTime(0, 0)) return locale.toString(date, QLocale::ShortFormat);
    return locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ') + locale.toString(time, LongTimeFormat(locale));
}

namespace {

constexpr const char* kPromptText = "vexloPromptText";
constexpr const char* kPromptLocation = "vexloPromptLocation";

// The command line's prompt: the text the focused panel gives it, but never more than a third of
// the bar, so the typing field keeps the rest. Wider than the whole bar it shows the location's
// first 30 characters and ".../"; still too wide, it gives up its middle.
void FitPrompt(QLabel* label, QWidget* bar) {
    const QString full = label->property(kPromptText).toString();
    const int barWidth = bar->width();
    const QFontMetrics fm = label->fontMetrics();
    QString shown = full;
    if (barWidth > 0 && fm.horizontalAdvance(full) > barWidth)
        shown = label->property(kPromptLocation).toString().left(30) + QStringLiteral(".../");
    const int most = barWidth > 0 ? std::max(barWidth / 3, fm.averageCharWidth() * 8) : QWIDGETSIZE_MAX;
    if (barWidth > 0 && fm.horizontalAdvance(shown) > most) shown = fm.elidedText(shown, Qt::ElideMiddle, most);
    label->setMaximumWidth(most);
    label->setText(shown);
    label->setToolTip(shown == full ? QString() : full);
}

// Fits the prompt again whenever its bar changes width.
class TPromptFitter : public QObject {
public:
    TPromptFitter(QLabel* label, QWidget* bar) : QObject(bar), label_(label) { bar->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) FitPrompt(label_, static_cast<QWidget*>(watched));
        return false;
    }

private:
    QLabel* label_;
};

}  // namespace

QString FoundFilesOrigin(const TPanelState& st) {
    if (!st.lastFolder.isEmpty()) return st.lastFolder;
    QString home = QDir::homePath();
    if (!home.endsWith(QLatin1Char('/'))) home += QLatin1Char('/');
    return home;
}

void FoundFilesBack(TPanelState& st) {
    st.path = FoundFilesOrigin(st);
    st.arcDir.clear();
}

QString FoundPathText(const QString& path, const QFontMetrics& fm, int width) {
    if (fm.horizontalAdvance(path) <= width) return path;
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'), path.size() - 2);
    if (cut < 0) return fm.elidedText(path, Qt::ElideRight, width);
    const QString name = path.mid(cut + 1);
    const int room = width - fm.horizontalAdvance(name);
    // Room for a few characters of the folder besides the ellipsis, or the name alone.
    if (room < fm.horizontalAdvance(QStringLiteral("/…/")) + fm.averageCharWidth() * 2)
        return fm.elidedText(name, Qt::ElideRight, width);
    return fm.elidedText(path.left(cut + 1), Qt::ElideMiddle, room) + name;
}

QString MinuteColumnText(const TPanelEntry& e) {
    QDate date;
    QTime time;
    if (!RowDateTime(e, &date, &time)) return {};
    const QLocale locale = InterfaceLocale();
    // The year in two digits: the time matters more than the century.
    QString day = locale.dateFormat(QLocale::ShortFormat);
    day.replace(QStringLiteral("yyyy"), QStringLiteral("yy"));
    if (time == QTime(0, 0)) return locale.toString(date, day);
    QString minutes = locale.timeFormat(QLocale::ShortFormat);
    minutes.remove(QLatin1Char('t'));
    return locale.toString(date, day) + QLatin1Char(' ') + locale.toString(QTime(time.hour(), time.minute()), minutes.trimmed());
}

QString DateColumnFitText(const TPanelEntry& e, const QFontMetrics& fm, int width) {
    // A date column narrowed for the names gives up the seconds, then the time, rather than show
    // a cut time.
    const auto fits = [&](const QString& text) { return fm.horizontalAdvance(text) + 8 <= width; };
    QString text = DateColumnText(e);
    if (text.isEmpty() || fits(text)) return text;
    text = MinuteColumnText(e);
    return fits(text) ? text : DayColumnText(e);
}

QString DayColumnText(const TPanelEntry& e) {
    QDate date;
    QTime time;
    return RowDateTime(e, &date, &time) ? InterfaceLocale().toString(date, QLocale::ShortFormat) : QString();
}

QString AttributeLetters(uint32_t a) {
    QString s;
    if (a & 0x04) s += LangText(QStringLiteral("Си "));
    if (a & 0x01) s += LangText(QStringLiteral("Чт "));
    if (a & 0x02) s += LangText(QStringLiteral("Ск "));
    if (a & 0x20) s += LangText(QStringLiteral("Ар "));
    return s.trimmed();
}

// ---------------------------------------------------------------------------------------------
// TPanelModel

TPanelModel::TPanelModel(QObject* parent) : QAbstractTableModel(parent) {}

int TPanelModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int TPanelModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TPanelModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const TPanelEntry& e = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColName: return e.Name();
        case ColSize: return SizeColumnText(e);
        case ColDate: return DateColumnText(e);
        case ColAttr: return AttributeLetters(e.attributes);
        }
        return {};
    case Qt::CheckStateRole:
        // The mark, shown as the row's check box; clicks on it change nothing.
        if (index.column() == ColName && e.kind != TEntryKind::Parent) return e.marked ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::DecorationRole:
        if (index.column() == ColName && e.imageIndex > 0) return PanelIcon(e.imageIndex);
        return {};
    case Qt::FontRole:
    case Qt::ForegroundRole:
        return RowStyleRole(e.Name(), role, index.column());  // the highlighting rules
    case Qt::TextAlignmentRole:
        if (index.column() == ColSize) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    case EntryKindRole: return int(e.kind);
    case SizeRole: return qint64(e.size);
    case WriteTimeRole: return qint64(e.writeTime);
    case DosDateRole: return uint(e.dosDate);
    case AttributesRole: return uint(e.attributes);
    case NameBytesRole: return e.nameBytes;
    case MarkedRole: return e.marked;
    }
    return {};
}

QVariant TPanelModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case ColName: return LangText(QStringLiteral("Имя файла"));
    case ColSize: return LangText(QStringLiteral("Размер"));
    case ColDate: return LangText(QStringLiteral("Дата изменения"));
    case ColAttr: return LangText(QStringLiteral("Атрибуты"));
    }
    return {};
}

void TPanelModel::SetRows(std::vector<TPanelEntry> rows) {
    beginResetModel();
    std::swap(rows_, rows);
    endResetModel();
    // A big table is given back off the window's thread: freeing a million names takes a good while.
    FreeOffWindowThread(rows);
}

void TPanelModel::ReplaceRowsInPlace(std::vector<TPanelEntry> rows) {
    std::swap(rows_, rows);
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, ColumnCount - 1));
    emit rowsReplaced();
    FreeOffWindowThread(rows);
}

bool TPanelModel::SameNames(const std::vector<TPanelEntry>& a, const std::vector<TPanelEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].pathName != b[i].pathName || a[i].nameBytes != b[i].nameBytes) return false;
    return true;
}

void TPanelModel::Clear() { SetRows({}); }

int TPanelModel::FindCaption(const QString& caption) const {
    // The name itself first: on Linux "a.txt" and "A.txt" are two files side by side. A name that
    // differs only in case is the row the caller meant where no row carries the name exactly.
    // Most often the name's bytes are the caption's UTF-8: found without making every row's text.
    const QByteArray bytes = caption.toUtf8();
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].nameBytes == bytes && !rows_[i].pathName && rows_[i].Name() == caption) return int(i);
    int caseless = -1;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].Name().compare(caption, Qt::CaseInsensitive) != 0) continue;
        if (rows_[i].Name() == caption) return int(i);
        if (caseless < 0) caseless = int(i);
    }
    return caseless;
}

void TPanelModel::SetMarked(int row, bool marked) {
    if (row < 0 || row >= int(rows_.size())) return;
    rows_[size_t(row)].marked = marked;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {MarkedRole});
}

void TPanelModel::SetMarkedRows(const std::vector<int>& rows, bool marked) {
    if (rows.empty()) return;
    int first = int(rows_.size()), last = -1;
    for (int row : rows) {
        if (row < 0 || row >= int(rows_.size())) continue;
        rows_[size_t(row)].marked = marked;
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last >= first) emit dataChanged(index(first, 0), index(last, ColumnCount - 1), {MarkedRole});
}

void TPanelModel::SetImageIndexes(const std::vector<std::pair<int, int>>& rowImages) {
    int first = int(rows_.size()), last = -1;
    for (const auto& [row, image] : rowImages) {
        if (row < 0 || row >= int(rows_.size())) continue;
        rows_[size_t(row)].imageIndex = image;
        first = std::min(first, row);
        last = std::max(last, row);
    }
    if (last >= first) emit dataChanged(index(first, 0), index(last, 0), {Qt::DecorationRole});
}

void TPanelModel::SetFolderTotal(int row, int64_t total, bool counting, bool incomplete) {
    if (row < 0 || row >= int(rows_.size())) return;
    rows_[size_t(row)].folderTotal = incomplete && total >= 0 ? -2 - total : total;
    rows_[size_t(row)].counting = counting;
    emit dataChanged(index(row, ColSize), index(row, ColSize), {Qt::DisplayRole});
}

void TPanelModel::SetImageIndex(int row, int image) {
    if (row < 0 || row >= int(rows_.size())) return;
    rows_[size_t(row)].imageIndex = image;
    emit dataChanged(index(row, 0), index(row, 0), {Qt::DecorationRole});
}

// ---------------------------------------------------------------------------------------------
// TPanelView

namespace {

// Rows of a panel: tall enough for their 16-pixel icons; the cursor of the panel that is not the
// active one is a pale bar, so the two panels' cursors never look alike; a symbolic link carries a
// small arrow over its icon.
class TPanelDelegate : public QStyledItemDelegate {
public:
    explicit TPanelDelegate(TPanelView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(std::max(s.height(), kPanelRowHeight));
        return s;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // A found file's whole path that does not fit keeps its name whole and gives up the
        // middle of its folder.
        if (index.column() == TPanelModel::ColName && option->rect.isValid() && index.row() < view_->Model()->rowCount() &&
            view_->Model()->Row(index.row()).pathName) {
            // The room the style leaves the text beside the mark's box and the icon.
            const QWidget* w = option->widget;
            QStyle* style = w ? w->style() : QApplication::style();
            const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
            const int room = style->subElementRect(QStyle::SE_ItemViewItemText, option, w).width() - 2 * margin;
            option->text = FoundPathText(option->text, option->fontMetrics, room);
        }
        if (index.column() == TPanelModel::ColDate && option->rect.isValid() && !option->text.isEmpty() &&
            index.row() < view_->Model()->rowCount())
            option->text = DateColumnFitText(view_->Model()->Row(index.row()), option->fontMetrics, option->rect.width());
        if (view_->IsActivePanel()) return;
        for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
            option->palette.setColor(g, QPalette::Highlight, kInactiveCursorColor);
            option->palette.setColor(g, QPalette::HighlightedText, option->palette.color(g, QPalette::Text));
        }
    }

public:
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(p, option, index);
        if (view_->GridLines()) PaintGridLines(p, option.rect);
        if (index.column() != TPanelModel::ColName || index.row() >= view_->Model()->rowCount()) return;
        if (!view_->Model()->Row(index.row()).symlink) return;
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* w = opt.widget;
        QStyle* style = w ? w->style() : QApplication::style();
        QRect icon = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, w);
        if (!icon.isValid() || icon.width() < 8) icon = QRect(opt.rect.left() + 20, opt.rect.top() + 1, 16, 16);
        // A white square with a black arrow pointing up and right, at the icon's lower left.
        const QRect badge(icon.left(), icon.bottom() - 8, 9, 9);
        p->save();
        p->setRenderHint(QPainter::Antialiasing, false);
        p->fillRect(badge, Qt::white);
        p->setPen(QPen(Qt::black, 1));
        p->drawRect(badge.adjusted(0, 0, -1, -1));
        p->drawLine(badge.left() + 2, badge.bottom() - 2, badge.right() - 2, badge.top() + 2);
        p->drawLine(badge.right() - 2, badge.top() + 2, badge.right() - 5, badge.top() + 2);
        p->drawLine(badge.right() - 2, badge.top() + 2, badge.right() - 2, badge.top() + 5);
        p->restore();
    }

private:
    TPanelView* view_;
};

// The panel's column headings: a heading wider than its column is shortened with "…" (the
// style's own elision leaves the last letters cut off by the section's margins).
class TPanelHeader : public QHeaderView {
public:
    explicit TPanelHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, option, this);
        int room = sectionSize(logicalIndex) - 2 * margin - 4;
        if (option->sortIndicator != QStyleOptionHeader::None)
            room -= style()->pixelMetric(QStyle::PM_HeaderMarkSize, option, this) + margin;
        if (option->fontMetrics.horizontalAdvance(option->text) > room)
            option->text = option->fontMetrics.elidedText(option->text, Qt::ElideRight, std::max(room, 0));
    }
};

}  // namespace

bool TPanelView::IsActivePanel() const { return PanelFocus().ActiveList == this; }

int TPanelView::ContentWidth(int column) const {
    const QFontMetrics fm(font());
    switch (column) {
    case TPanelModel::ColSize: return fm.horizontalAdvance(FormatNumber(999999999999.0)) + 14;
    case TPanelModel::ColDate: {
        TPanelEntry sample;
        sample.dosDate = LocalDosDateTime(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)).toSecsSinceEpoch());
        return fm.horizontalAdvance(DateColumnText(sample)) + 14;
    }
    case TPanelModel::ColAttr: return fm.horizontalAdvance(LangText(QStringLiteral("Си Чт Ск Ар"))) + 14;
    default: return 200;
    }
}

void TPanelView::FitColumns() {
    for (int c : {TPanelModel::ColSize, TPanelModel::ColDate, TPanelModel::ColAttr})
        wanted_[size_t(c)] = std::max(wanted_[size_t(c)], ContentWidth(c));
    LayoutColumns();
}

int TPanelView::NarrowDateWidth() const {
    const QFontMetrics fm(font());
    return fm.horizontalAdvance(InterfaceLocale().toString(QDate(2028, 12, 28), QLocale::ShortFormat)) + 14;
}

int TPanelView::ListedNamesWidth() const {
    if (namesWidth_ >= 0) return namesWidth_;
    // Names count to their 24th character, a longer one with the "…" that follows it there: it
    // does not take more of the panel. A panel may hold a million rows, so the common letters'
    // advances are added up from a table rather than every name being laid out (kerning moves a
    // name's width by a pixel or two at most; a pixel more is counted for it).
    constexpr int kCounted = 24;
    const QFontMetricsF fm(font());
    if (advances_.empty()) {
        advances_.resize(0x500);
        for (size_t c = 0; c < advances_.size(); ++c) advances_[c] = fm.horizontalAdvance(QChar(char16_t(c)));
    }
    const qreal ellipsis = fm.horizontalAdvance(QChar(0x2026));
    qreal widest = 0;
    for (const TPanelEntry& e : model_->Rows()) {
        if (e.kind == TEntryKind::Parent) continue;
        const QByteArray& bytes = e.nameBytes;
        qreal w = 0;
        if (!e.pathName && std::all_of(bytes.begin(), bytes.end(), [](char b) { return uchar(b) < 0x80; })) {
            for (qsizetype i = 0; i < std::min<qsizetype>(bytes.size(), kCounted); ++i) w += advances_[uchar(bytes[i])];
            if (bytes.size() > kCounted) w += ellipsis;
        } else {
            const QString name = e.Name();
            const QString counted = name.left(kCounted);
            bool table = true;
            for (QChar c : counted) {
                if (c.unicode() >= advances_.size()) { table = false; break; }
                w += advances_[c.unicode()];
            }
            if (!table) w = fm.horizontalAdvance(counted);
            if (name.size() > kCounted) w += ellipsis;
        }
        widest = std::max(widest, w);
    }
    namesWidth_ = widest > 0 ? int(std::ceil(widest)) + 1 : 0;
    return namesWidth_;
}

int TPanelView::NameDecorationWidth() const {
    // What the style puts around a name in its cell: the mark's box, the icon, the text's margins.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration |
                       QStyleOptionViewItem::HasDisplay;
    option.decorationSize = iconSize();
    constexpr int kCell = 1000;
    option.rect = QRect(0, 0, kCell, kPanelRowHeight);
    const QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return kCell - text.width() + 2 * margin;
}

int TPanelView::NameRoom() const {
    const int avail = viewport()->width();
    // The widest name the rows show, to its 24th character, with the mark's box and the icon in
    // front of it; never less than 40 % of the panel. Measured on the names listed, so a folder of
    // short names leaves the other columns their room (the time of day in the date).
    return std::max(avail * 2 / 5, ListedNamesWidth() + NameDecorationWidth());
}

int TPanelView::RowsSizeWidth() const {
    int64_t biggest = 0;
    bool folder = false, counting = false, incomplete = false;
    const QFontMetrics fm(font());
    int special = 0;
    for (const TPanelEntry& e : model_->Rows()) {
        if (e.IsFolderRow()) {
            if (e.counting) counting = true;
            else if (e.FolderTotal() >= 0) biggest = std::max(biggest, e.FolderTotal()), incomplete |= e.FolderTotalIncomplete();
            else if (e.kind != TEntryKind::Parent || !e.nameBytes.isEmpty()) folder = true;
        } else if (e.special) {
            special = std::max(special, fm.horizontalAdvance(SizeColumnText(e)));
        } else if (!e.sizeUnknown) {
            biggest = std::max(biggest, e.size);
        }
    }
    int w = std::max(special, fm.horizontalAdvance((incomplete ? kLowerBoundMark : QString()) + FormatNumber(double(biggest))));
    if (folder) w = std::max(w, fm.horizontalAdvance(LangText(QStringLiteral("Каталог"))));
    if (counting) w = std::max(w, fm.horizontalAdvance(LangText(QStringLiteral("Просмотр..."))));
    // The heading whole too.
    const QFontMetrics hm(header()->font());
    w = std::max(w, hm.horizontalAdvance(model_->headerData(TPanelModel::ColSize, Qt::Horizontal, Qt::DisplayRole).toString()) + 6);
    return w + 14;
}

void TPanelView::LayoutColumns() {
    if (layingOut_) return;
    const int avail = viewport()->width();
    if (avail <= 0) return;
    layingOut_ = true;
    QHeaderView* h = header();
    const auto shown = [h](int c) { return !h->isSectionHidden(c); };
    // The names come first: a narrow panel gives up the attribute column, the size column's spare
    // room, then the date's seconds and time, before the name gets less than its room (the first
    // 24 characters of the names it lists, at least 40 % of the panel). Past that the name keeps
    // its room and the panel scrolls sideways.
    // The brief view hides the other columns itself; the attribute column is only taken back
    // here when it was this layout that dropped it.
    const bool brief = !shown(TPanelModel::ColSize) && !shown(TPanelModel::ColDate);
    if (shown(TPanelModel::ColAttr)) attrDropped_ = false;
    const bool attrOurs = !brief && (shown(TPanelModel::ColAttr) || attrDropped_);
    const int half = NameRoom();
    int size = shown(TPanelModel::ColSize) ? wanted_[TPanelModel::ColSize] : 0;
    int date = shown(TPanelModel::ColDate) ? wanted_[TPanelModel::ColDate] : 0;
    int attr = attrOurs || shown(TPanelModel::ColAttr) ? wanted_[TPanelModel::ColAttr] : 0;
    // A panel not shown yet has no width of its own to give up columns for.
    const bool sized = isVisible();
    const bool dropAttr = sized && attrOurs && size + date + attr > avail - half;
    if (dropAttr) attr = 0;
    // Short of room for the whole date: the sizes take only the width of the sizes this panel
    // shows (not that of the largest size there can be) before the date gives up anything.
    if (sized && size > 0 && size + date + attr > avail - half) size = std::min(size, RowsSizeWidth());
    const int room = avail - half - size - attr;
    if (sized && date > room) date = std::max(room, std::min(date, NarrowDateWidth()));
    if (attrOurs && dropAttr != h->isSectionHidden(TPanelModel::ColAttr)) {
        h->setSectionHidden(TPanelModel::ColAttr, dropAttr);
        attrDropped_ = dropAttr;
    }
    if (shown(TPanelModel::ColSize)) h->resizeSection(TPanelModel::ColSize, size);
    if (shown(TPanelModel::ColDate)) h->resizeSection(TPanelModel::ColDate, date);
    if (shown(TPanelModel::ColAttr)) h->resizeSection(TPanelModel::ColAttr, attr);
    // Before the panel has its width, a name gets what the others leave, at least 16 characters.
    const int least = sized ? half : std::min(avail, QFontMetrics(font()).averageCharWidth() * 16);
    if (shown(TPanelModel::ColName)) h->resizeSection(TPanelModel::ColName, std::max(least, avail - size - date - attr));
    layingOut_ = false;
}

void TPanelView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
    if (topLeft.isValid() && bottomRight.isValid() && bottomRight.row() - topLeft.row() >= kManyRowsChanged) {
        viewport()->update();
        return;
    }
    QTreeView::dataChanged(topLeft, bottomRight, roles);
}

bool TPanelView::viewportEvent(QEvent* event) {
    // A click ends what was being typed: the letters after it begin anew.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        EndTyping();
        EndWord();
    }
    const bool done = QTreeView::viewportEvent(event);
    // Shown again (a panel the tree covered) or resized: the columns fit the width it has now.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) LayoutColumns();
    return done;
}

void TPanelView::changeEvent(QEvent* event) {
    QTreeView::changeEvent(event);
    // A new font: the columns fit their texts in it at once.
    if (event->type() == QEvent::FontChange) {
        namesWidth_ = -1;
        advances_.clear();
        FitColumns();
    }
}

TPanelView::TPanelView(int panel, QWidget* parent)
    : QTreeView(parent), panel_(panel), model_(new TPanelModel(this)) {
    setObjectName(panel == 1 ? QStringLiteral("ListView1") : QStringLiteral("ListView2"));
    setModel(model_);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setItemDelegate(new TPanelDelegate(this));
    setIconSize(QSize(16, 16));
    setHeader(new TPanelHeader(this));
    header()->setSectionsMovable(true);  // as the view's own header
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(40);
    // A column narrower than its heading shows the heading shortened with "…", never cut.
    header()->setTextElideMode(Qt::ElideRight);
    for (int c = 0; c < 4; ++c) header()->resizeSection(c, wanted_[size_t(c)]);
    // The name takes what the other columns leave (a maximised window widens the names); the
    // others keep the widths the person gives them.
    header()->setSectionResizeMode(TPanelModel::ColName, QHeaderView::Fixed);
    connect(header(), &QHeaderView::sectionResized, this, [this](int column, int old, int size) {
        if (layingOut_ || column == TPanelModel::ColName || column < 0 || column > 3) return;
        // A column hidden or shown again (the brief view) asks for no new width.
        if (old != 0 && size != 0 && !header()->isSectionHidden(column)) wanted_[size_t(column)] = size;
        LayoutColumns();
    });
    connect(header(), &QHeaderView::sectionCountChanged, this, [this] { LayoutColumns(); });
    // New rows may need another width of the sizes in a narrow panel.
    const auto rowsNew = [this] {
        namesWidth_ = -1;
        nameRuns_.clear();
        LayoutColumns();
    };
    connect(model_, &QAbstractItemModel::modelReset, this, rowsNew);
    connect(model_, &TPanelModel::rowsReplaced, this, rowsNew);
    FitColumns();
}

void TPanelView::focusInEvent(QFocusEvent* event) {
    QTreeView::focusInEvent(event);
    emit Entered(panel_);
}

void TPanelView::focusOutEvent(QFocusEvent* event) {
    // A panel read disables the window for a moment (the other panel's monitor re-read too): the
    // keys come back here afterwards, and the text being typed goes on.
    if (isEnabled()) {
        EndTyping();
        EndWord();
    }
    QTreeView::focusOutEvent(event);
}

void TPanelView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    // From no row (the rows read anew) the word goes on; a move from one row to another that the
    // typing did not make ends it.
    if (!movingByTyping_ && previous.isValid() && current != previous) EndWord();
}

void TPanelView::keyboardSearch(const QString& search) { TypeAhead(search, 0); }

namespace {

// Compares a name's first bytes with `key` (bytes already folded) in the name order: a-z folded to
// upper case, bytes unsigned; a name that is a shorter beginning of the key comes before it.
int ComparePrefix(const QByteArray& name, const QByteArray& key) {
    const qsizetype n = std::min(name.size(), key.size());
    for (qsizetype i = 0; i < n; ++i) {
        unsigned char c = uchar(name[i]);
        if (c >= 'a' && c <= 'z') c = uchar(c - 32);
        const unsigned char k = uchar(key[i]);
        if (c != k) return c < k ? -1 : 1;
    }
    return name.size() < key.size() ? -1 : 0;
}

}  // namespace

int TPanelView::FindTyped(const QString& prefix, int from) const {
    const std::vector<TPanelEntry>& rows = model_->Rows();
    const int n = int(rows.size());
    if (n == 0 || prefix.isEmpty()) return -1;
    if (nameRuns_.empty()) {
        // Runs of rows in name order: three for a panel sorted by name ("..", folders, files).
        nameRuns_.push_back(0);
        for (int i = 1; i < n; ++i)
            if (NameLess(rows[size_t(i)].nameBytes, rows[size_t(i - 1)].nameBytes)) nameRuns_.push_back(i);
    }
    // The prefix's ASCII beginning, folded as the name order folds it: the names that begin with it
    // lie together in each run. Whatever follows is compared with the shown names, and only the
    // names whose next byte is not ASCII can match it.
    QByteArray head;
    qsizetype ascii = 0;
    for (; ascii < prefix.size() && prefix[ascii].unicode() < 0x80; ++ascii) {
        const char16_t c = prefix[ascii].unicode();
        head += char(c >= u'a' && c <= u'z' ? c - 32 : c);
    }
    const bool whole = ascii == prefix.size();
    const QByteArray first = whole ? head : head + '\x80';
    const auto firstIn = [&](int begin, int end) {
        auto run = std::upper_bound(nameRuns_.begin(), nameRuns_.end(), begin) - 1;
        for (; run != nameRuns_.end() && *run < end; ++run) {
            const int runEnd = run + 1 == nameRuns_.end() ? n : *(run + 1);
            // The first row of [lo, hi) for which `after` holds (it holds for all rows after it).
            const auto halve = [&rows](int lo, int hi, auto after) {
                while (lo < hi) {
                    const int mid = lo + (hi - lo) / 2;
                    if (after(rows[size_t(mid)].nameBytes)) hi = mid;
                    else lo = mid + 1;
                }
                return lo;
            };
            // The run's rows that begin with the ASCII head (and go on with a byte past ASCII).
            const int lo = halve(*run, runEnd, [&](const QByteArray& name) { return ComparePrefix(name, first) >= 0; });
            const int hi = halve(lo, runEnd, [&](const QByteArray& name) { return ComparePrefix(name, head) > 0; });
            for (int i = std::max(lo, begin); i < std::min(hi, end); ++i)
                if (whole || rows[size_t(i)].Name().startsWith(prefix, Qt::CaseInsensitive)) return i;
        }
        return -1;
    };
    const int start = std::clamp(from, 0, n);
    const int found = firstIn(start, n);
    return found >= 0 || start == 0 ? found : firstIn(0, start);
}

int TPanelView::TypeAhead(const QString& text, quint64 timestamp) {
    if (TypedText(timestamp).isEmpty()) {
        typed_.clear();
        typedFrom_ = currentIndex();
    }
    const bool fresh = typed_.isEmpty();
    typed_ += text;
    typedStamp_ = timestamp;
    const int n = model_->rowCount();
    const QModelIndex cur = currentIndex();
    const int here = cur.isValid() && cur.row() < n ? cur.row() : -1;
    // A new text looks from the row after the cursor; a longer one keeps the row while it fits.
    const int next = here < 0 ? 0 : here + 1 < n ? here + 1 : 0;
    int row = FindTyped(typed_, fresh ? next : std::max(here, 0));
    typedFound_ = row >= 0;
    typedWhole_ = typedFound_ && model_->Rows()[size_t(row)].Name().compare(typed_, Qt::CaseInsensitive) == 0;
    if (row < 0 && typed_.size() > 1 && typed_.count(typed_.back()) == typed_.size())
        row = FindTyped(QString(typed_.back()), next);
    if (row >= 0 && row != here) {
        const MovedByTyping typing(this);
        setCurrentIndex(model_->index(row, 0));
    }
    typedAt_.start();
    // A word goes on across slow typing, whatever the pauses: every letter typed is part of it.
    if (word_.isEmpty()) wordFrom_ = fresh ? typedFrom_ : QPersistentModelIndex(cur);
    word_ += text;
    wordSearch_ = typed_;
    wordRow_ = row;
    return row;
}

bool TPanelView::CursorFoundByWordsEnd() const {
    const QModelIndex cur = currentIndex();
    // The word's last part (its blanks part the names it typed): longer than the search that found
    // the row, the row was found by its last letters only.
    QString last = word_;
    while (last.endsWith(QLatin1Char(' '))) last.chop(1);
    last = last.mid(last.lastIndexOf(QLatin1Char(' ')) + 1);
    return wordRow_ >= 0 && cur.isValid() && cur.row() == wordRow_ && last.size() > wordSearch_.size();
}

QString TPanelView::TypedText(quint64 timestamp) const {
    if (typed_.isEmpty()) return {};
    const qint64 interval = QApplication::keyboardInputInterval();
    if (timestamp != 0 && typedStamp_ != 0) return quint32(timestamp - typedStamp_) <= quint32(interval) ? typed_ : QString();
    return typedAt_.isValid() && typedAt_.elapsed() <= interval ? typed_ : QString();
}

void TPanelView::BlankInWord(int row, bool before) {
    if (word_.isEmpty()) return;
    word_ += QLatin1Char(' ');
    if (row >= 0 && row < model_->rowCount() && model_->Row(row).marked != before)
        wordMarks_.push_back({QPersistentModelIndex(model_->index(row, 0)), before});
}

QString TPanelView::TakeTypedText(quint64 timestamp, std::vector<WordMark>* marks) {
    const QString text = word_.isEmpty() ? TypedText(timestamp) : word_;
    const QPersistentModelIndex from = word_.isEmpty() ? typedFrom_ : wordFrom_;
    if (!text.isEmpty() && from.isValid()) {
        const MovedByTyping typing(this);
        setCurrentIndex(from);
    }
    if (marks) *marks = wordMarks_;
    EndTyping();
    EndWord();
    return text;
}

// ---------------------------------------------------------------------------------------------
// TForm1: construction

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vexlo Professional"));
    // Its close while the FTP client waits ends the program (see FtpWaitBox).
    MarkCloseEndsProgram(this);
    BuildActions();
    BuildControls();
    InstallPanelKeys(*this);
    InstallMarking(*this);
    FormCreate(false);
}

TForm1::~TForm1() {
    // While the window and its panels are whole: what holds on to them lets go, and the filters
    // that call into the window go before any panel does.
    emit Destroying();
    for (QPointer<QObject>& helper : ownHelpers_) delete helper.data();
    ownHelpers_.clear();
    RemoveShellTransferFilters(*this);
    // FormDestroy: the monitors go with their owner; the shared pointers are cleared so nothing
    // reaches a dead window.
    for (int p = 1; p <= 2; ++p) {
        Panel(p).monitor = nullptr;
        Panel(p).history.clear();
    }
    focus_.ActiveList = nullptr;
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::OwnHelper(QObject* helper) { ownHelpers_.emplace_back(helper); }

void TForm1::BuildActions() {
    auto make = [this](const char* name, const QString& text, bool checked) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setCheckable(true);
        a->setChecked(checked);
        return a;
    };
    Names = make("Names", QStringLiteral("По имени"), true);
    Tip = make("Tip", QStringLiteral("По типу"), false);
    Size = make("Size", QStringLiteral("По размеру"), false);
    Date = make("Date", QStringLiteral("По дате"), false);
    NoSort = make("NoSort", QStringLiteral("Без сортировки"), false);
    Names2 = make("Names2", QStringLiteral("По имени"), true);
    Tip2 = make("Tip2", QStringLiteral("По типу"), false);
    Size2 = make("Size2", QStringLiteral("По размеру"), false);
    Date2 = make("Date2", QStringLiteral("По дате"), false);
    NoSort2 = make("NoSort2", QStringLiteral("Без сортировки"), false);
    kr = make("kr", QStringLiteral("Краткий"), false);
    Kr2 = make("Kr2", QStringLiteral("Краткий"), false);
    pol = make("pol", QStringLiteral("Полный"), true);
    Pol2 = make("Pol2", QStringLiteral("Полный"), true);
    EskisMenu = make("EskisMenu", QStringLiteral("Эскизы"), false);
    Eskis2Menu = make("Eskis2Menu", QStringLiteral("Эскизы"), false);
    NoIcon = make("NoIcon", QStringLiteral("Стандартные значки"), false);
    NoIcon2 = make("NoIcon2", QStringLiteral("Стандартные значки"), false);
    ViewLnd = make("ViewLnd", QStringLiteral("Линии сетки"), false);
    VibPapki = make("VibPapki", QStringLiteral("&Выделять каталоги независимо от маски"), true);
    SaveParam = make("SaveParam", QStringLiteral("Сохранять параметры"), true);
    Autotmp = make("Autotmp", QStringLiteral("Автоматически очищать TEMP"), true);
    SysCopyMenu = make("SysCopyMenu", QStringLiteral("Использовать функцию системного &копирования"), false);
    OpenDirMenu = make("OpenDirMenu", QStringLiteral("Автоматически раскрывать директории в дисководах"), true);
    MusicSlayd = make("MusicSlayd", QStringLiteral("Проигрывать музыку полностью при слайд шоу"), true);
    AutoCDDVD = make("AutoCDDVD", QStringLiteral("Автоопределение CD/DVD"), true);
    HidSysDir = make("HidSysDir", QStringLiteral("Скрыть системные каталоги"), true);
    WinMeneg = make("WinMeneg", QStringLiteral("Встроить в &оболочку"), true);
    FileInfoParam = make("FileInfoParam", QStringLiteral("Строка состояния файла"), true);
    PanelParam = make("PanelParam", QStringLiteral("Панель кнопок"), true);
    InfoParam = make("InfoParam", QStringLiteral("Строка состояния"), true);
    ButtonParam = make("ButtonParam", QStringLiteral("Функциональные клавиши"), true);

    // Only one sort choice per panel carries a check mark.
    auto* g1 = new QActionGroup(this);
    for (QAction* a : {Names, Tip, Size, Date, NoSort}) g1->addAction(a);
    auto* g2 = new QActionGroup(this);
    for (QAction* a : {Names2, Tip2, Size2, Date2, NoSort2}) g2->addAction(a);

    connect(FileInfoParam, &QAction::toggled, this, [this](bool on) { StatusBar1->setVisible(on); });
    connect(PanelParam, &QAction::toggled, this, [this](bool on) { ToolBar2->setVisible(on); });
    connect(InfoParam, &QAction::toggled, this, [this](bool on) { StatusBar2->setVisible(on); });
    connect(ButtonParam, &QAction::toggled, this, [this](bool on) { Panel4->setVisible(on); });
    connect(ViewLnd, &QAction::toggled, this, [this](bool) { ApplyGridLines(); });
}

void TForm1::ApplyGridLines() {
    // The check mark is the setting; the rows' painter draws the lines.
    const bool on = ViewLnd->isChecked();
    for (TPanelView* v : {ListView1, ListView2})
        if (v) v->SetGridLines(on);
}

void TForm1::BuildControls() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    ToolBar2 = new QToolBar(QStringLiteral("Панель кнопок"), this);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    addToolBar(ToolBar2);

    Splitter1 = new QSplitter(Qt::Horizontal, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    for (int p = 1; p <= 2; ++p) {
        auto* side = new QWidget(Splitter1);
        auto* box = new QVBoxLayout(side);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        auto* drive = new TDriveBox(side);
        drive->setObjectName(p == 1 ? QStringLiteral("DriveBox1") : QStringLiteral("DriveBox2"));
        drive->SetDropDownCount(20);
        auto* view = new TPanelView(p, side);
        box->addWidget(drive);
        box->addWidget(view, 1);
        Splitter1->addWidget(side);
        (p == 1 ? DriveBox1 : DriveBox2) = drive;
        (p == 1 ? ListView1 : ListView2) = view;
        connect(view, &TPanelView::Entered, this, [this](int panel) { ListViewEnter(panel); });
    }
    InstallSplitHint(*this);
    column->addWidget(Splitter1, 1);

    StatusBar1 = new QStatusBar(central);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    column->addWidget(StatusBar1);

    Panel3 = new QWidget(central);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    auto* cmd = new QHBoxLayout(Panel3);
    cmd->setContentsMargins(2, 1, 2, 1);
    Label1 = new QLabel(Panel3);
    Label1->setObjectName(QStringLiteral("Label1"));
    Edit1 = new QLineEdit(Panel3);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    cmd->addWidget(Label1);
    cmd->addWidget(Edit1, 1);
    new TPromptFitter(Label1, Panel3);
    column->addWidget(Panel3);

    Panel4 = new QWidget(central);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setLayout(new QHBoxLayout);
    Panel4->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(Panel4);

    setCentralWidget(central);
    StatusBar2 = new QStatusBar(this);
    StatusBar2->setObjectName(QStringLiteral("StatusBar2"));
    setStatusBar(StatusBar2);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

void TForm1::FormCreate(bool again) {
    // Working folders. The private temporary folder is checked by the platform layer (a real
    // folder of ours, 0700); this instance works in its own numbered sub-folder.
    TempFolder = FromUtf8(platform::TempFolder());
    if (!again) {
        platform::TempInstance* inst = platform::CurrentTempInstance();
        InstanceFolder = inst ? FromUtf8(inst->Folder()) : QString();
        ClosingDown = false;
    }
    ProgramFolder = FromUtf8(platform::ProgramFolder());
    if (!again) PlayFormSound(*this, QStringLiteral("Open"), false);
    MarkMask = QStringLiteral("*.*");
    if (!again) {
        CommandHistory.clear();
        SavedDirs = LoadSavedDirs();
    }
    TempPanelFolder = FromUtf8(platform::DataFolder()) + QStringLiteral("RECENT/");
    QDir().mkpath(TempPanelFolder);

    // Work files that killed processes of this user left behind go first: only those the journal
    // of work files names, whose owner is gone (a write still running keeps its own); a damaged
    // "Vexlo.ini" is put aside before it is read (and said when the window shows).
    if (!again) {
        platform::RemoveLeftoverWorkFiles();
        CheckSettingsFile();
    }
    TSettingsFile ini(SettingsFile());
    ReadMainWindowSettings(*this, ini, again);

    if (!again) {
        for (int p = 1; p <= 2; ++p) {
            auto* m = new TFolderMonitor(this);
            m->setObjectName(p == 1 ? QStringLiteral("FW1") : QStringLiteral("FW2"));
            connect(m, &TFolderMonitor::Changed, this, [this, p] { UpdRefClick(p); });
            Panel(p).monitor = m;
            Panel(p).history.clear();
        }
    }
    ApplyGridLines();
}

void TForm1::FormShow(const QStringList& args) {
    // The settings as this copy took them, for its close to tell what it changed.
    if (!formShown_) RememberStartSettings(*this);
    // Folders from the command line are taken as typed: Linux names are case-sensitive. A relative
    // folder is taken against the folder the program was started in.
    // An argument that cannot be opened is named as it was given, and the panel starts as with
    // none.
    QString refused[3];
    auto argFolder = [&refused](QString a, int panel) -> QString {
        // A desktop hands over addresses ("file:///home/me/a%20b/"): the path they name, decoded.
        if (a.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const std::string path = platform::PathOfFileUri(locations::PathBytes(a).toStdString());
            if (path.empty()) {
                refused[panel] = QStringLiteral("Не удалось открыть %1: это не адрес файла этого компьютера.").arg(a);
                return {};
            }
            a = PathText(QByteArray::fromStdString(path));
        }
        if (a.isEmpty() || Location::Parse(a).Valid()) return a;
        // "./-dir" (a name taken for an option otherwise) is the folder "-dir" here: the "." steps
        // go, the ".." ones stay for the file system to follow.
        QString path = QDir::current().absoluteFilePath(a);
        while (path.contains(QLatin1String("/./"))) path.replace(QLatin1String("/./"), QLatin1String("/"));
        if (path.endsWith(QLatin1String("/."))) path.chop(2);
        return path;
    };
    QString& LeftPath = Panel(1).path;
    QString& RightPath = Panel(2).path;
    QString w1 = args.value(1);
    const bool play = w1 == QLatin1String("play");
    if (play) w1 = QFileInfo(argFolder(args.value(2), 2)).absolutePath();
    if (w1.compare(QLatin1String("find"), Qt::CaseInsensitive) == 0) w1.clear();  // the "find" mode word, any case
    // The found files are the search's, not a place to start in: such an argument counts as none.
    if (IsFoundFilesPath(w1)) w1.clear();
    // A file given to start in: an archive opens as an archive panel (as F2 opens it), any other
    // file shows in its folder with the cursor on it.
    QString focus1, focus2;
    const auto startPlace = [&refused](const QString& given, QString& focus, int panel) -> QString {
        const Location at = Location::Parse(given);
        if (!at.IsFileSystem()) return given;
        struct stat sb {};
        const QByteArray bytes = at.Path();
        if (::lstat(bytes.constData(), &sb) == 0 && S_ISLNK(sb.st_mode) && ::stat(bytes.constData(), &sb) != 0) {
            // A link to nothing (or round in a loop) is no folder to show.
            refused[panel] = QStringLiteral("Не удалось открыть %1: это ссылка, которая никуда не ведёт (%2).")
                                 .arg(PathText(bytes), ErrorMessage(errno));
            return {};
        }
        if (::stat(bytes.constData(), &sb) != 0 || !S_ISREG(sb.st_mode)) return given;
        const QString name = PathText(bytes.mid(bytes.lastIndexOf('/') + 1));
        if (IsArchiveName(name) || locations::IsLaterVolumeOfSet(bytes))
            return Location(LocationKind::Archive, bytes, "/").ToString();
        focus = locations::ShownName(bytes.mid(bytes.lastIndexOf('/') + 1));
        return PathText(at.Parent().Path());
    };
    w1 = argFolder(w1, 1);
    if (!play) w1 = startPlace(w1, focus1, 1);
    if (!w1.isEmpty()) LeftPath = w1;
    else if (!StartDir1.isEmpty()) LeftPath = StartDir1;
    else LeftPath = FromUtf8(platform::DriveOf(Utf8(QDir::currentPath() + QLatin1Char('/'))));
    if (LeftPath.isEmpty()) LeftPath = QStringLiteral("/");
    const QString w2 = play ? w1 : IsFoundFilesPath(args.value(2)) ? QString() : startPlace(argFolder(args.value(2), 2), focus2, 2);
    if (!w2.isEmpty()) RightPath = w2;
    else if (!StartDir2.isEmpty()) RightPath = StartDir2;
    else RightPath = LeftPath;
    // A restart (a language switch, the tour's end) names the folder an archive panel showed.
    for (qsizetype i = 3; i + 1 < args.size(); i += 2) {
        const int panel = args[i] == QLatin1String(kInnerFolderOption1)   ? 1
                          : args[i] == QLatin1String(kInnerFolderOption2) ? 2
                                                                          : 0;
        const QString& folder = args[i + 1];
        const QString& given = panel == 1 ? w1 : w2;
        if (panel == 0 || given.isEmpty() || !Location::Parse(given).IsArchive() || !folder.startsWith(QLatin1Char('/')))
            continue;
        Panel(panel).arcDir = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    }
    // The left folder is listed on a worker while the right one is read. A start folder given or
    // saved that cannot be read is named in the message.
    ListPanelAhead(1);
    if (!w2.isEmpty() || RightPath == StartDir2) RefreshSavedFolder(ListView2);
    else RefreshPanel(ListView2);
    if (!focus2.isEmpty()) FocusItemByCaption(focus2, ListView2);
    if (!w1.isEmpty() || LeftPath == StartDir1) RefreshSavedFolder(ListView1);
    else RefreshPanel(ListView1);
    if (!focus1.isEmpty()) FocusItemByCaption(focus1, ListView1);
    DropListingAhead(1);  // not taken (the read did not happen): never used by a later one
    for (const int p : {1, 2}) {
        if (refused[p].isEmpty()) continue;
        const QPoint at = BalloonPoint(p);
        BalloonMessage(at.x(), at.y(), refused[p], true);
    }
    formShown_ = true;
    if (play && ViewerServices()) ViewerServices()->BistScreenMenuClick(*this);
}

void TForm1::LayoutPanels() {
    const int w = width();
    const int s = ListSplitPermille;
    const int left = int(std::lround(double(w) * s / 1000.0));
    Splitter1->setSizes({left, std::max(1, w - left)});
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (ListSplitPermille == 0) return;
    for (const auto& form : ProgressForms) {
        if (form && form->isVisible() && form->parentWidget() == this)
            form->move((width() - form->width()) / 2, (height() - form->height()) / 2);
    }
    LayoutPanels();
}

bool TForm1::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ApplicationFontChange:
    case QEvent::ApplicationPaletteChange:
    case QEvent::ThemeChange:
    case QEvent::StyleChange:
        // A change of the desktop's settings comes as several of these at once: one re-read.
        if (!settingChangePending_ && formShown_ && !closed_) {
            settingChangePending_ = true;
            QMetaObject::invokeMethod(this, [this] { SettingChange(); }, Qt::QueuedConnection);
        }
        break;
    default: break;
    }
    return QMainWindow::event(event);
}

void TForm1::SettingChange() {
    settingChangePending_ = false;
    if (closed_ || !isVisible()) return;
    // The other panel first, quietly; then the active one, which keeps the focus. With the keys
    // in the command line or the tree both are read quietly: the keys stay where they are. (The
    // window keeps its focus child while another program is active.)
    QWidget* keys = focusWidget();
    const bool inPanel = keys && (ListView1->isAncestorOf(keys) || ListView1 == keys || ListView2 == keys ||
                                  ListView2->isAncestorOf(keys));
    if (!inPanel || (ActivePanel() != apLeft && ActivePanel() != apRight)) {
        RefreshPanelKeepFocus(ListView1);
        RefreshPanelKeepFocus(ListView2);
        return;
    }
    const int active = ActivePanel();
    RefreshPanelKeepFocus(ListOf(active == 1 ? 2 : 1));
    RefreshPanel(ListOf(active));
}

bool TForm1::FormCloseQuery() {
    for (const auto& form : ProgressForms)
        if (form && form->isVisible()) return false;
    return true;
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (closed_) {
        event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        // Say why, over the operation that holds the window open (one box at a time).
        QWidget* running = nullptr;
        for (const auto& form : ProgressForms)
            if (form && form->isVisible()) running = form;
        // A note that does not wait: the operation goes on while it shows, and it goes with it.
        if (running && !BalloonWindow()) {
            const QPoint at = running->mapToGlobal(QPoint(running->width() / 2, running->height() / 2));
            BalloonNote(at.x(), at.y(), QStringLiteral(
                "Программа не закроется, пока идёт операция с файлами. Прервать её: Esc или кнопка «Отмена» в её окне."),
                true, running);
        }
        return;
    }
    FormClose();
    event->accept();
}

namespace {

// A window that is closing takes no commands: the keys and clicks meant for it (a box of the
// close, "Could not save the settings...", may wait meanwhile) go nowhere, its shortcuts never
// fire. The box's own window takes its keys as before.
class ClosingWindowInput : public QObject {
public:
    explicit ClosingWindowInput(QWidget& window) : QObject(&window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::DragEnter:
        case QEvent::Drop:
        case QEvent::Shortcut: {
            QWidget* w = qobject_cast<QWidget*>(watched);
            if (!w) {
                auto* action = qobject_cast<QAction*>(watched);
                if (!action || action->parent() != &window_) return false;
            } else if (w->window() != &window_) {
                return false;
            }
            event->accept();
            return true;
        }
        default: return false;
        }
    }

private:
    QWidget& window_;
};

}  // namespace

void TForm1::FormClose() {
    if (closed_) return;
    closed_ = true;
    qApp->installEventFilter(new ClosingWindowInput(*this));
    // A command the FTP client waits on (a panel's read of a server that never ends its listing)
    // stops: the program ends with its window.
    if (locations::ftp::FtpClient::Instance().Busy()) locations::ftp::FtpClient::Instance().Abort();
    // The bounds are taken before anything changes the window's state, so the saved geometry is
    // the window's normal one whatever happens on the way out.
    const bool maximized = isMaximized();
    const QRect normal = maximized ? normalGeometry() : geometry();
    for (int p = 1; p <= 2; ++p) {
        StopIconThread(*this, p);
        if (Panel(p).monitor) Panel(p).monitor->SetActive(false);
    }
    IViewerServices* viewers = ViewerServices();
    if (viewers) viewers->CloseThumbnailCache();
    services_->BeforeClose(*this);
    if (viewers && viewers->SlideShowRunning()) viewers->BistScreenMenuClick(*this);
    else if (viewers && viewers->QuickViewShown()) viewers->BistrClick(*this);
    setAcceptDrops(false);
    PlayFormSound(*this, QStringLiteral("Close"), true);

    QList<std::pair<QString, int>> unsaved;
    if (int error = 0; !SaveSavedDirs(SavedDirs, &error)) unsaved.append({SavedDirsFile(), error});

    // Copies of archive entries changed in the editor leave the temporary folder before it goes,
    // and the person is told where they are kept.
    bool allKept = true;
    const QStringList kept = KeepChangedCopies(&allKept);
    if (!kept.isEmpty()) {
        QuestionRequest q;
        q.kind = QuestionKind::Message;
        q.at = mapToGlobal(QPoint(width() / 3, height() / 3));
        q.text = kept.join(QLatin1Char('\n'));
        AskQuestion(q);
    }
    ClosingDown = true;
    // Another running instance's marker and folder stay untouched: the platform's cleanup only
    // removes what belongs to this instance or to instances that are gone.
    // A changed copy that could not be moved out keeps the folder it lies in.
    platform::CloseCurrentTempInstance(Autotmp->isChecked() && allKept);
    // The released folder may be taken and cleared by another instance at any moment: whatever
    // still writes scratch files from here on does so in the private temporary folder.
    InstanceFolder.clear();

    // Only what this window changed: another copy of the program closing earlier keeps its own.
    TSettingsFile ini(SettingsFile());
    ini.OnlyChangesSinceStart();
    WriteMainWindowSettings(*this, ini, maximized, normal);
    SaveChrome(*this, ini);
    if (!ini.Flush()) unsaved.append({SettingsFile(), ini.Error()});
    if (!unsaved.isEmpty()) ReportUnsavedSettings(*this, unsaved);
}

void TForm1::WinMenegClick() {
    platform::RegisterShellIntegration(WinMeneg->isChecked(), Utf8(QCoreApplication::applicationFilePath()));
}

// ---------------------------------------------------------------------------------------------
// Focus

QPoint TForm1::BalloonPoint(int panel) const {
    const TPanelView* v = ListOf(panel);
    const QPoint topLeft = mapToGlobal(QPoint(0, 0));
    const QPoint panelLeft = v->mapTo(this, QPoint(0, 0));
    return QPoint(topLeft.x() + panelLeft.x() + v->width() / 2, topLeft.y() + height() / 2);
}

void TForm1::ListViewEnter(int panel) {
    const int other = panel == 1 ? 2 : 1;
    // Both cursors are redrawn: the active panel's strong, the other one's pale.
    ListView1->viewport()->update();
    ListView2->viewport()->update();
    focus_.NoPanelFocus = false;
    TPanelView* v = ListOf(panel);
    if (!v->hasFocus() && isVisible()) v->setFocus(Qt::OtherFocusReason);
    focus_.ActivePanel = panel;
    const Location here = Panel(panel).Where(), there = Panel(other).Where();
    focus_.ActivePath = here.IsFoundFiles() ? QString() : Panel(panel).path;
    focus_.PassivePath = there.IsFoundFiles() ? QString() : Panel(other).path;
    focus_.ActiveList = v;
    focus_.ArcDir = Panel(panel).arcDir.mid(1);
    const QString shown = here.IsSystemFolders() ? ShownSystemFoldersText(Panel(panel).path) : here.DisplayText();
    const QString prompt = here.IsFileSystem() || here.IsNetwork() || here.IsSystemFolders() ? shown : focus_.ArcDir;
    Label1->setProperty(kPromptText, prompt);
    Label1->setProperty(kPromptLocation, shown);
    FitPrompt(Label1, Panel3);
    // The process's current folder is never changed: programs started from a panel get the panel's
    // folder as their working folder instead.
    services_->SelectionChanged(*this, panel);
}

namespace {

// The cursor's row before a re-read, found again after it: by its name, and, among an archive's
// entries of the same name, by which of them it is (the second "a.txt" stays the second).
struct CursorEntry {
    QString caption;
    QByteArray name;
    int occurrence = 0;
};

CursorEntry CursorEntryOf(TPanelView* view) {
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid() || cur.row() >= view->Model()->rowCount()) return {};
    const TPanelEntry& row = view->Model()->Row(cur.row());
    return {row.Name(), row.nameBytes, row.occurrence};
}

// The row of the same entry when the name has several: -1 otherwise (the caption finds it).
int RowOfEntry(TPanelView* view, const CursorEntry& was) {
    if (was.occurrence == 0) return -1;
    const auto& rows = view->Model()->Rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].occurrence == was.occurrence && rows[i].nameBytes == was.name) return int(i);
    return -1;
}

void FocusEntry(TForm1& form, const CursorEntry& was, TPanelView* view) {
    const int row = RowOfEntry(view, was);
    if (row < 0) {
        form.FocusItemByCaption(was.caption, view);
        return;
    }
    const QModelIndex idx = view->Model()->index(row, 0);
    view->setCurrentIndex(idx);
    view->scrollTo(idx);
}

}  // namespace

void TForm1::FocusItemByCaption(const QString& caption, TPanelView* view) {
    TPanelModel* m = view->Model();
    if (m->rowCount() == 0) return;
    int row = caption.isEmpty() ? -1 : m->FindCaption(caption);
    if (row < 0) row = 0;
    const QModelIndex idx = m->index(row, 0);
    view->setCurrentIndex(idx);
    view->scrollTo(idx);
}

// ---------------------------------------------------------------------------------------------
// Panel read

// Listing vectors with room for more entries than this release it after a read.
constexpr size_t kKeptListingRoom = 8192;
// Tables of more rows than this have the icon worker's copy of their names made, and the marked
// names looked up, on a worker.
constexpr size_t kRowsMadeHere = 20000;

namespace {

// The location a read of the panel lists: an archive's root as "/", a folder with its trailing "/".
Location ReadLocation(const TPanelState& st) {
    const Location at = st.Where();
    QString path = st.path, arcDir = st.arcDir;
    if (at.HasInnerFolder() && at.Inner().isEmpty()) arcDir = QStringLiteral("/");
    if ((at.IsFileSystem() || at.IsNetwork()) && !at.Path().endsWith('/')) path += QLatin1Char('/');
    return Location::Parse(path, arcDir);
}

}  // namespace

void TForm1::ListPanelAhead(int panel) {
    ListAhead(panel, ReadLocation(Panel(panel)), {HidSysDir && HidSysDir->isChecked()});
}

namespace {

// Rows that no listing gives (the found files, whole paths) are read again from the disk: a row
// whose file is gone leaves, the others show the size and date they have now, and, as in a folder
// read again, no mark is carried over (the counters start again from nought).
void RereadKeptRows(TPanelModel& model) {
    std::vector<TPanelEntry> rows;
    rows.reserve(model.Rows().size());
    TLocalDosDates dates;
    for (const TPanelEntry& old : model.Rows()) {
        TPanelEntry e = old;
        e.marked = false;
        e.counting = false;
        if (e.kind != TEntryKind::Parent) {
            struct stat sb {};
            if (::lstat(e.nameBytes.constData(), &sb) != 0) continue;
            const bool folder = S_ISDIR(sb.st_mode);
            e.kind = folder ? TEntryKind::Folder : TEntryKind::File;
            e.attributes = folder ? (e.attributes | 0x10) : (e.attributes & ~0x10u);
            e.size = folder ? 0 : int64_t(sb.st_size);
            e.writeTime = int64_t(sb.st_mtim.tv_sec);
            e.dosDate = dates.Of(e.writeTime);
            e.symlink = S_ISLNK(sb.st_mode);
        }
        rows.push_back(std::move(e));
    }
    model.SetRows(std::move(rows));
}

}  // namespace

void TForm1::ReadPanel(TPanelView* view) {
    const int p = view->Panel();
    TPanelState& st = Panel(p);
    ++readsStarted_[size_t(p)];
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Disabling the window takes the keyboard focus away from whatever had it (a panel, the command
    // line); it goes back there once the read is over, so a re-read never strands the keys.
    const QPointer<QWidget> hadFocus = focusWidget();
    setEnabled(false);
    StopIconThread(*this, p);

    Location at = st.Where();
    if (at.HasInnerFolder() && at.Inner().isEmpty()) st.arcDir = QStringLiteral("/");
    if ((at.IsFileSystem() || at.IsNetwork()) && !at.Path().endsWith('/')) st.path += QLatin1Char('/');
    at = st.Where();
    if (at.HasInnerFolder()) focus_.ArcDir = st.arcDir;
    st.markedCount = 0;
    st.markedSize = 0;
    st.panelCache.clear();
    view->Tag = 2;
    if (st.monitor) st.monitor->SetActive(false);

    locations::LocationListing& listing = st.listing;
    listing.Reset();
    try {
        // A kind without a source in this build (archive, FTP) reads as failed and falls back.
        LocationSource* source = st.sources.For(at);
        // An archive decoded to be listed (a compressed file of many streams) may take long: Esc
        // stops it, and the panel goes back where it was.
        bool stopped = false;
        const locations::ListOptions options{HidSysDir && HidSysDir->isChecked(), at.IsArchive() ? &stopped : nullptr};
        const TSortChoice order = SortChoiceOf(*this, p);
        // A local folder or an archive is listed, and the rows of every location made and sorted,
        // on a worker while the window goes on answering (a million rows take seconds; an
        // archive's password question is put to the window's thread). An FTP server is listed
        // here: its client reads on a worker of its own behind a wait box with Cancel.
        const bool listOnWorker = at.IsFileSystem() || at.IsArchive();
        const auto list = [&] {
            // A listing read ahead (while the other panel was read) is taken when it is of this
            // location; otherwise it is dropped and the folder listed now.
            if (!TakeListingAhead(p, at, options, listing)) {
                if (!at.Valid()) listing.result = -ENOENT;
                else if (source) source->List(at, options, listing);
                else listing.result = -ENOSYS;
            }
        };
        if (!listOnWorker) list();
        std::vector<TPanelEntry> rows;
        std::shared_ptr<IconJobs> iconJobs;
        const std::vector<TPanelEntry>& shownRows = view->Model()->Rows();
        bool sameNames = false;
        const auto makeRows = [&] {
            if (listOnWorker) list();
            if (!listing.ok()) return;
            // One table of rows, filled in place: the parent row, the folders, the files; the
            // sort then orders the two ranges where they lie.
            rows.reserve(size_t(listing.hasParent) + listing.folders.size() + listing.files.size());
            if (listing.hasParent) {
                TPanelEntry parent;
                parent.kind = TEntryKind::Parent;
                parent.nameBytes = "..";
                rows.push_back(std::move(parent));
            }
            TLocalDosDates dates;
            const auto take = [&rows, &dates](std::vector<locations::LocationEntry>& from) {
                for (locations::LocationEntry& f : from) {
                    TPanelEntry& e = rows.emplace_back();
                    e.nameBytes = std::move(f.nameBytes);
                    e.kind = f.folder ? TEntryKind::Folder : TEntryKind::File;
                    e.attributes = f.attributes;
                    e.size = f.size;
                    e.writeTime = f.writeTime;
                    e.dosDate = dates.Of(f.writeTime);
                    e.symlink = f.symlink;
                    e.sizeUnknown = f.sizeUnknown;
                    e.special = uint8_t(f.special);
                    e.occurrence = f.occurrence;
                }
                // A small listing keeps its room for the next read; a big one gives it back.
                if (from.capacity() > kKeptListingRoom) std::vector<locations::LocationEntry>().swap(from);
                else from.clear();
            };
            const size_t dirsFirst = rows.size();
            take(listing.folders);
            const size_t dirsLast = rows.size();
            take(listing.files);
            SortRows(order, rows.begin() + ptrdiff_t(dirsFirst), rows.begin() + ptrdiff_t(dirsLast),
                     rows.begin() + ptrdiff_t(dirsLast), rows.end());
            // The icon worker's copy of a big table's names is made here too, and a big table
            // read again with the same names (the unchanged panel after a command) keeps the
            // view's layout of its rows.
            if (rows.size() > kRowsMadeHere) {
                iconJobs = MakeIconJobs(rows);
                sameNames = TPanelModel::SameNames(rows, shownRows);
            }
        };
        // Keys typed while it runs are held for the run of the key that asked for the read: they
        // were typed before its rows were on the screen.
        RunWhileAnswering(makeRows, 100, options.stop, TypedMeanwhile::HeldForTheRun);
        if (listing.movedTo.Valid()) {
            st.history.append(listing.movedFrom);
            st.MoveTo(listing.movedTo);
            st.history.append(st.path);
            at = listing.movedTo;
        }
        UpdateDriveBoxCaption(*this, p, st.path, st.arcDir);
        if (listing.ok()) {
            if (sameNames && st.rowsPath == st.path && !listing.movedTo.Valid() && shownRows.size() == rows.size())
                view->Model()->ReplaceRowsInPlace(std::move(rows));
            else
                view->Model()->SetRows(std::move(rows));
            SetPreparedIconJobs(p, std::move(iconJobs));
            NoteFolderShown(p, at, st.rowsPath == st.path);
            st.rowsPath = st.path;
            if (at.IsFileSystem() && st.lastFolder != st.path) {
                st.previousFolder = st.lastFolder;
                st.lastFolder = st.path;
            }
        } else if (!listing.keepRows()) {
            view->Model()->Clear();
            st.rowsPath.clear();
            MoveToFallback(p, at);
        } else {
            RereadKeptRows(*view->Model());
            st.rowsPath = st.path;
        }
    } catch (...) {
        view->Model()->Clear();
        setEnabled(true);
        if (hadFocus && focusWidget() != hadFocus) hadFocus->setFocus(Qt::OtherFocusReason);
        QApplication::restoreOverrideCursor();
        throw;
    }
    setEnabled(true);
    if (hadFocus && focusWidget() != hadFocus && hadFocus->isVisible()) hadFocus->setFocus(Qt::OtherFocusReason);
    QApplication::restoreOverrideCursor();
    if (listing.ok() || listing.keepRows()) {
        // Only a local folder is handed to inotify (never a network location).
        const LocationSource* source = st.sources.For(at);
        if (listing.ok() && source && (source->Capabilities(at) & locations::CanMonitor) && st.monitor) {
            st.monitor->SetFolder(source->MonitoredFolder(at));
            st.monitor->SetActive(true);
        }
        UpdateMarkStatus(*this, p);
        StartIconThread(*this, p);
    }
    if (listing.ok() && !listing.warning.isEmpty()) {
        // Listed only in part (a damaged archive): the rows are there, and the user is told.
        const QPoint where = BalloonPoint(p);
        BalloonMessage(where.x(), where.y(), listing.warning, true);
    }
    DumpPanel(p);
    emit PanelRead(p);
}

namespace {

// A folder a panel can list: it exists, is a folder (links followed) and may be read and entered.
bool CanListFolder(const QByteArray& path) {
    struct stat sb {};
    return !path.isEmpty() && ::stat(path.constData(), &sb) == 0 && S_ISDIR(sb.st_mode) &&
           ::access(path.constData(), R_OK | X_OK) == 0;
}

// The folder itself when it can be listed, else its nearest parent that can; invalid when not even
// the root can.
Location NearestListableFolder(Location at) {
    while (at.IsFileSystem()) {
        if (CanListFolder(at.Path())) return at;
        at = at.Parent();
    }
    return {};
}

Location HomeLocation() {
    return Location::FileSystem(locations::WithSlash(QByteArray::fromStdString(platform::HomeFolder())));
}

}  // namespace

Location TForm1::NearestAvailable(int p, const Location& failed) {
    TPanelState& st = Panel(p);
    Location to;
    if (failed.IsFileSystem()) {
        // A folder removed from outside may take its parents with it: the panel goes to the
        // nearest one that is still there, never to an empty panel without a parent row.
        to = NearestListableFolder(failed.Parent());
    } else if (failed.IsArchive()) {
        to = NearestListableFolder(Location::FileSystem(failed.Path()).Parent());
    } else {
        LocationSource* source = st.sources.For(failed);
        to = source ? source->Fallback(failed) : failed.Parent();
        // A server that no longer answers (or a network without one): back to the folder the
        // panel showed before it.
        if (!to.Valid() && (failed.IsFtp() || failed.IsNetwork()) && !st.lastFolder.isEmpty())
            to = NearestListableFolder(Location::Parse(st.lastFolder));
    }
    // A location with nothing above it falls back to the home folder.
    if (!to.Valid()) to = HomeLocation();
    return to;
}

void TForm1::MoveToFallback(int p, const Location& failed) {
    TPanelState& st = Panel(p);
    TPanelView* view = ListOf(p);
    const std::string drive = platform::DriveOf(failed.Path().toStdString());
    const bool driveRoot = failed.IsFileSystem() && (failed.Path() == "/" || failed.Path().toStdString() == drive);
    if (!driveRoot) {
        view->Tag = 1;
        // What the panel says on its way to the fall-back: the source's own words (a lost server
        // says so once), else that the folder is not available, with the saved folder's name or
        // the reason the reader gave.
        QString text;
        LocationSource* source = st.sources.For(failed);
        st.fallbackNotice.clear();
        if (!source || source->FailureNotice(failed, text)) {
            if (text.isEmpty())
                text = savedFolderRead_ == p ? QStringLiteral("Каталог недоступен: %1").arg(failed.DisplayText())
                                             : QStringLiteral("Каталог недоступен.");
            if (!st.listing.error.isEmpty()) text += QLatin1Char('\n') + st.listing.error;
            st.fallbackNotice = text;
        }
        const Location to = NearestAvailable(p, failed);
        st.MoveTo(to);
        if (!to.HasInnerFolder()) st.arcDir.clear();
        return;
    }
    const QPoint at = BalloonPoint(p);
    if (services_->BlankOpticalMedium(st.path)) return;
    BalloonMessage(at.x(), at.y(), QStringLiteral("Диск недоступен."), true);
}

void TForm1::ReadFallback(TPanelView* view) {
    const QString notice = std::exchange(Panel(view->Panel()).fallbackNotice, QString());
    if (!notice.isEmpty()) {
        fallbackNotice_ = notice;
        fallbackNoticePanel_ = view->Panel();
    }
    // The fall-back is a place that existed a moment ago; should it vanish too before it is read,
    // the next read goes further up (a few times at most: every fall-back lies above the last).
    for (int tries = 0; tries < 4; ++tries) {
        ReadPanel(view);
        if (view->Tag != 1) break;
    }
    Panel(view->Panel()).fallbackNotice.clear();
}

void TForm1::NoteFolderShown(int p, const Location& at, bool reread) {
    TPanelState& st = Panel(p);
    struct stat now {};
    const bool known = at.IsFileSystem() && ::stat(locations::PathBytes(at.Path()).constData(), &now) == 0;
    // The rows show what the path leads to now; what the person chose before (marks, a command
    // about to run) was another folder. Operations compare what they act on themselves; this
    // says it where the person looks.
    if (known && reread && st.rowsIno != 0 && (now.st_dev != st.rowsDev || now.st_ino != st.rowsIno) &&
        fallbackNotice_.isEmpty()) {
        fallbackNotice_ = QStringLiteral("Каталог %1 был заменён: по этому пути теперь другой каталог, в панели показан он.")
                              .arg(at.Path());
        fallbackNoticePanel_ = p;
    }
    st.rowsDev = known ? now.st_dev : 0;
    st.rowsIno = known ? now.st_ino : 0;
}

void TForm1::SayFallbackNotice() {
    if (fallbackNotice_.isEmpty() || RefreshBusy) return;
    const QString notice = std::exchange(fallbackNotice_, QString());
    const QPoint at = BalloonPoint(fallbackNoticePanel_);
    BalloonMessage(at.x(), at.y(), notice, true);
}

void TForm1::LocationUnavailable(int p) {
    if (RefreshBusy) {
        // Another refresh runs (a message of it may be on screen): this one follows it.
        QTimer::singleShot(50, this, [this, p] { LocationUnavailable(p); });
        return;
    }
    RefreshBusy = true;
    struct Clear {
        ~Clear() { RefreshBusy = false; }
    } clear;
    TPanelView* view = ListOf(p);
    TPanelState& st = Panel(p);
    const Location to = NearestAvailable(p, st.Where());
    st.MoveTo(to);
    if (!to.HasInnerFolder()) st.arcDir.clear();
    view->Model()->Clear();
    st.rowsPath.clear();
    view->Tag = 1;
    st.fallbackNotice = QStringLiteral("Каталог недоступен.");
    ReadFallback(view);
    FocusItemByCaption(QString(), view);
    RefreshBusy = false;
    SayFallbackNotice();
}

void TForm1::DumpPanel(int p) {
    const QByteArray dir = qgetenv("VEXLO_DUMP_PANELS");
    if (dir.isEmpty()) return;
    QSaveFile f(QString::fromLocal8Bit(dir) + (p == 1 ? QStringLiteral("/left.tsv") : QStringLiteral("/right.tsv")));
    if (!f.open(QIODevice::WriteOnly)) return;
    // Written a block at a time: a million rows never stand in memory a second time as text.
    constexpr qsizetype kBlock = 1 << 20;
    QByteArray out;
    out.reserve(kBlock + 4096);
    const auto& rows = ListOf(p)->Model()->Rows();
    out += "#location\t" + locations::PathBytes(PanelPath(p)) + '\n';
    // A million rows take a while to write, and the commit waits for the disk (seconds on a busy
    // one): on a worker, the window answering meanwhile.
    RunWhileAnswering([&] {
        const auto put = [&out](auto value, int base) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
            out.append(digits, end - digits);
        };
        for (const TPanelEntry& e : rows) {
            if (out.size() >= kBlock) {
                f.write(out);
                out.resize(0);  // keeps its room
            }
            out += e.nameBytes;
            out += '\t';
            put(qint64(e.size), 10);
            out += '\t';
            put(qint64(e.writeTime), 10);
            out += '\t';
            put(e.attributes, 16);
            out += '\n';
        }
        f.write(out);
        f.commit();
    });
    // Where the column headers are on the screen (process benches click them): one line per column,
    // its number and the centre of its header in global coordinates.
    QSaveFile columns(QString::fromLocal8Bit(dir) + (p == 1 ? QStringLiteral("/left.columns") : QStringLiteral("/right.columns")));
    if (!columns.open(QIODevice::WriteOnly)) return;
    const QHeaderView* header = ListOf(p)->header();
    QByteArray lines;
    for (int c = 0; header->isVisible() && c < TPanelModel::ColumnCount; ++c) {
        if (header->isSectionHidden(c)) continue;
        const QPoint centre = header->mapToGlobal(
            QPoint(header->sectionViewportPosition(c) + header->sectionSize(c) / 2, header->height() / 2));
        lines += QByteArray::number(c) + ' ' + QByteArray::number(centre.x()) + ' ' + QByteArray::number(centre.y()) + '\n';
    }
    RunWhileAnswering([&] {
        columns.write(lines);
        columns.commit();
    });
}

void TForm1::RefreshPanel(TPanelView* view) {
    if (RefreshBusy) return;
    RefreshBusy = true;
    struct Clear {
        ~Clear() { RefreshBusy = false; }
    } clear;
    const CursorEntry was = CursorEntryOf(view);
    ReadPanel(view);
    if (view->Tag == 1) ReadFallback(view);
    FocusEntry(*this, was, view);
    RefreshBusy = false;
    if (view->Model()->rowCount() > 0 && isVisible()) view->setFocus(Qt::OtherFocusReason);
    ListViewEnter(view->Panel());
    SayFallbackNotice();
}

void TForm1::RefreshSavedFolder(TPanelView* view) {
    savedFolderRead_ = view->Panel();
    RefreshPanel(view);
    savedFolderRead_ = 0;
}

namespace {

// The rows not yet marked whose names are among `names` (any thread: only names and kinds are read).
std::vector<int> RowsNamed(const std::vector<TPanelEntry>& now, const QSet<QByteArray>& names) {
    std::vector<int> rows;
    for (size_t i = 0; i < now.size(); ++i)
        if (now[i].kind != TEntryKind::Parent && !now[i].marked && names.contains(now[i].nameBytes)) rows.push_back(int(i));
    return rows;
}

}  // namespace

void TForm1::RefreshPanelKeepFocus(TPanelView* view) {
    if (RefreshBusy) return;
    RefreshBusy = true;
    struct Clear {
        ~Clear() { RefreshBusy = false; }
    } clear;
    if (!view->isVisible() && isVisible()) return;
    const CursorEntry was = CursorEntryOf(view);
    // The marks survive the re-read: rows that are still there keep them (by name bytes).
    // Only when the same location is read again: names in another folder are other entries.
    std::vector<QByteArray> marked;
    const bool sameLocation = Panel(view->Panel()).rowsPath == Panel(view->Panel()).path;
    // A row whose mark is still being drawn counts as the state its animation ends in.
    for (int r = 0; sameLocation && r < view->Model()->rowCount(); ++r)
        if (CountsAsMarked(view, r)) marked.push_back(view->Model()->Row(r).nameBytes);
    ReadPanel(view);
    // A folder that vanished under the panel: say so and show the nearest place that exists,
    // without taking the focus (an empty panel without a parent row would strand the keys).
    if (view->Tag == 1) ReadFallback(view);
    if (view->Tag != 1 && Panel(view->Panel()).rowsPath == Panel(view->Panel()).path && !marked.empty()) {
        // The names are looked up on a worker when there are many (a million marked rows); keys
        // typed meanwhile are held as during the read itself (the cursor is not back yet).
        std::vector<int> rows;
        const auto find = [&] {
            const QSet<QByteArray> names(marked.begin(), marked.end());
            std::vector<QByteArray>().swap(marked);
            rows = RowsNamed(view->Model()->Rows(), names);
        };
        if (view->Model()->Rows().size() > kRowsMadeHere) RunWhileAnswering(find, 100, nullptr, TypedMeanwhile::HeldForTheRun);
        else find();
        MarkRows(view, rows);
    }
    FocusEntry(*this, was, view);
    RefreshBusy = false;
    SayFallbackNotice();
}

void TForm1::MarkRows(TPanelView* view, const std::vector<int>& rows) {
    TPanelState& st = Panel(view->Panel());
    for (const int i : rows) {
        st.markedCount += 1;
        st.markedSize += MarkedSizeOf(view, i);
    }
    view->Model()->SetMarkedRows(rows, true);
    UpdateMarkStatus(*this, view->Panel());
}

void TForm1::RefClick() { RefreshPanelKeepFocus(ListView1); }
void TForm1::Ref2Click() { RefreshPanelKeepFocus(ListView2); }

void TForm1::DeferChange(int panel) {
    const size_t p = size_t(panel);
    changeSeenAt_[p] = readsStarted_[p];
    if (changeWaiting_[p]) return;
    changeWaiting_[p] = true;
    QTimer::singleShot(50, this, [this, panel] { TakeDeferredChange(panel); });
}

void TForm1::TakeDeferredChange(int panel) {
    const size_t p = size_t(panel);
    if (readsStarted_[p] != changeSeenAt_[p]) {
        changeWaiting_[p] = false;  // read again since: the change is in its rows
        return;
    }
    // Looked at again every 50 ms while the other refresh runs (its message may wait for the
    // person): a folder gone takes its watch with it, and nothing else would bring the change.
    if (RefreshBusy) {
        QTimer::singleShot(50, this, [this, panel] { TakeDeferredChange(panel); });
        return;
    }
    changeWaiting_[p] = false;
    UpdRefClick(panel);
}

void TForm1::UpdRefClick(int panel) {
    if (!services_->FolderChanged(*this, panel, PanelPath(panel))) return;
    TPanelView* view = ListOf(panel);
    if (RefreshBusy) {
        DeferChange(panel);
        return;
    }
    if (!view->isVisible() && isVisible()) {
        const Location here = Panel(panel).Where();
        if (here.IsFileSystem() && !CanListFolder(here.Path())) LocationUnavailable(panel);
        return;
    }
    if (panel == 1) RefClick();
    else Ref2Click();
}

}  // namespace vexlo::ui
