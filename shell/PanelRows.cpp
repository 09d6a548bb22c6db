#include "shell/PanelRows.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <map>

#include "operations/VexloFunction.h"
#include "platform/CodePages.h"
#include "platform/Mounts.h"
#include "platform/OpticalDrives.h"
#include "platform/Paths.h"
#include "shell/DriveBox.h"
#include "shell/DriveTools.h"
#include "kit/Language.h"

namespace vexlo::ui {

bool NameLess(const QByteArray& x, const QByteArray& y) {
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        unsigned char c = uchar(x[i]), d = uchar(y[i]);
        if (c >= 'a' && c <= 'z') c = uchar(c - 32);
        if (d >= 'a' && d <= 'z') d = uchar(d - 32);
        if (c != d) return c < d;
    }
    return x.size() < y.size();
}

QByteArray TypeKey(const QByteArray& name) {
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? name : name.mid(dot) + name;
}

namespace {

// A sort key made once per entry: two 64-bit words compared as numbers first, then (only when both
// are equal) the full comparison, then the listing position, so every order is stable and equal to
// the order of the full comparison alone.
struct TSortKey {
    uint64_t hi = 0, lo = 0;
    uint32_t index = 0;
};

// Eight bytes of a name from `from` on, a-z folded to upper case, big-endian and zero-padded: two
// such words compare as NameLess compares those bytes (a name that ends first is the lesser).
uint64_t FoldedWord(const QByteArray& s, qsizetype from) {
    uint64_t k = 0;
    for (qsizetype i = from; i < from + 8; ++i) {
        unsigned char c = i < s.size() ? uchar(s[i]) : 0;
        if (c >= 'a' && c <= 'z') c = uchar(c - 32);
        k = (k << 8) | c;
    }
    return k;
}

TSortKey NameKey(const QByteArray& s, uint32_t index) { return {FoldedWord(s, 0), FoldedWord(s, 8), index}; }

// The type key of a name without making it: the extension (from the last ".") and then the whole
// name, as two pieces of the name's own bytes.
struct TTypeKeyView {
    const char* ext;
    qsizetype extLen;
    const char* name;
    qsizetype nameLen;
    explicit TTypeKeyView(const QByteArray& n) : name(n.constData()), nameLen(n.size()) {
        const qsizetype dot = n.lastIndexOf('.');
        ext = dot < 0 ? n.constData() : n.constData() + dot;
        extLen = dot < 0 ? 0 : n.size() - dot;
    }
    qsizetype size() const { return extLen + nameLen; }
    unsigned char operator[](qsizetype i) const { return uchar(i < extLen ? ext[i] : name[i - extLen]); }
};

unsigned char Folded(unsigned char c) { return c >= 'a' && c <= 'z' ? uchar(c - 32) : c; }

uint64_t FoldedWord(const TTypeKeyView& s, qsizetype from) {
    uint64_t k = 0;
    for (qsizetype i = from; i < from + 8; ++i) k = (k << 8) | (i < s.size() ? Folded(s[i]) : 0);
    return k;
}

// NameLess of two type keys.
bool TypeKeyLess(const TTypeKeyView& x, const TTypeKeyView& y) {
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = Folded(x[i]), d = Folded(y[i]);
        if (c != d) return c < d;
    }
    return x.size() < y.size();
}

// Sorts the keys (ties of both words go to `fullLess`, then to the listing position) and moves the
// entries into that order.
template <class FullLess>
void SortByKeys(EntryIt first, std::vector<TSortKey>& keys, FullLess fullLess) {
    std::sort(keys.begin(), keys.end(), [&](const TSortKey& a, const TSortKey& b) {
        if (a.hi != b.hi) return a.hi < b.hi;
        if (a.lo != b.lo) return a.lo < b.lo;
        if (fullLess(a.index, b.index)) return true;
        if (fullLess(b.index, a.index)) return false;
        return a.index < b.index;
    });
    // The entries move into that order in place, one cycle of the permutation at a time, so a sort
    // never holds a second copy of the table.
    std::vector<bool> placed(keys.size(), false);
    for (size_t start = 0; start < keys.size(); ++start) {
        if (placed[start] || keys[start].index == start) continue;
        TPanelEntry held = std::move(*(first + ptrdiff_t(start)));
        size_t at = start;
        for (;;) {
            placed[at] = true;
            const size_t from = keys[at].index;
            if (from == start) break;
            *(first + ptrdiff_t(at)) = std::move(*(first + ptrdiff_t(from)));
            at = from;
        }
        *(first + ptrdiff_t(at)) = std::move(held);
    }
}

}  // namespace

void SortByName(EntryIt first, EntryIt last) {
    if (last - first < 2) return;
    std::vector<TSortKey> keys;
    keys.reserve(size_t(last - first));
    for (EntryIt it = first; it != last; ++it) keys.push_back(NameKey(it->nameBytes, uint32_t(it - first)));
    SortByKeys(first, keys, [&](uint32_t a, uint32_t b) {
        return NameLess((first + ptrdiff_t(a))->nameBytes, (first + ptrdiff_t(b))->nameBytes);
    });
}

void SortByType(EntryIt first, EntryIt last) {
    if (last - first < 2) return;
    // Keys made once per entry, not once per comparison, and read from the names themselves (no
    // string per entry is made).
    std::vector<TSortKey> keys;
    keys.reserve(size_t(last - first));
    for (EntryIt it = first; it != last; ++it) {
        const TTypeKeyView key(it->nameBytes);
        keys.push_back({FoldedWord(key, 0), FoldedWord(key, 8), uint32_t(it - first)});
    }
    SortByKeys(first, keys, [&](uint32_t a, uint32_t b) {
        return TypeKeyLess(TTypeKeyView((first + ptrdiff_t(a))->nameBytes), TTypeKeyView((first + ptrdiff_t(b))->nameBytes));
    });
}

void SortBySize(EntryIt first, EntryIt last) {
    if (last - first < 2) return;
    std::vector<TSortKey> keys;
    keys.reserve(size_t(last - first));
    for (EntryIt it = first; it != last; ++it) keys.push_back({uint64_t(it->size), 0, uint32_t(it - first)});
    SortByKeys(first, keys, [](uint32_t, uint32_t) { return false; });
}

void SortByDate(EntryIt first, EntryIt last) {
    if (last - first < 2) return;
    std::vector<TSortKey> keys;
    keys.reserve(size_t(last - first));
    for (EntryIt it = first; it != last; ++it) keys.push_back({it->dosDate, 0, uint32_t(it - first)});
    SortByKeys(first, keys, [](uint32_t, uint32_t) { return false; });
}

TSortChoice SortChoiceOf(const TForm1& form, int panel) {
    const bool left = panel != 2;
    if ((left ? form.NoSort : form.NoSort2)->isChecked()) return TSortChoice::None;
    if ((left ? form.Tip : form.Tip2)->isChecked()) return TSortChoice::Type;
    if ((left ? form.Size : form.Size2)->isChecked()) return TSortChoice::Size;
    if ((left ? form.Date : form.Date2)->isChecked()) return TSortChoice::Date;
    return TSortChoice::Name;
}

void SortListingTables(TSortChoice choice, TListingTables& tables) {
    std::vector<TPanelEntry>& DirTable = tables.DirTable;
    std::vector<TPanelEntry>& FileTable = tables.FileTable;
    const EntryIt dirsFirst = DirTable.size() > 1 ? DirTable.begin() + 1 : DirTable.end();
    SortRows(choice, dirsFirst, DirTable.end(), FileTable.begin(), FileTable.end());
}

void SortRows(TSortChoice choice, EntryIt dirsFirst, EntryIt dirsLast, EntryIt filesFirst, EntryIt filesLast) {
    if (choice == TSortChoice::None) return;
    if (choice == TSortChoice::Date) SortByDate(dirsFirst, dirsLast);
    else SortByName(dirsFirst, dirsLast);
    switch (choice) {
    case TSortChoice::Name: SortByName(filesFirst, filesLast); break;
    case TSortChoice::Type: SortByType(filesFirst, filesLast); break;
    case TSortChoice::Size: SortBySize(filesFirst, filesLast); break;
    case TSortChoice::Date: SortByDate(filesFirst, filesLast); break;
    case TSortChoice::None: break;
    }
}

QString DosDateTimeToText(uint32_t packed) {
    // The date column of the rows holds the one implementation.
    TPanelEntry e;
    e.dosDate = packed;
    return DateColumnText(e);
}

namespace {

// The optical drives' texts, each read once and kept for the program's life.
struct TOpticalTexts {
    std::function<QString(unsigned, unsigned)> reader;
    std::map<std::pair<unsigned, unsigned>, QString> texts;
    bool read = false;  // a drive was asked: from now on the texts are shown whatever the option
};

TOpticalTexts& OpticalTexts() {
    static TOpticalTexts t;
    return t;
}

QString OpticalCaption(const platform::Drive& d) {
    TOpticalTexts& t = OpticalTexts();
    const bool detect = !Form1 || !Form1->AutoCDDVD || Form1->AutoCDDVD->isChecked();
    if (!detect && !t.read) return LangText(QStringLiteral("Компакт диск"));
    t.read = true;
    const auto key = std::make_pair(d.devMajor, d.devMinor);
    auto it = t.texts.find(key);
    if (it == t.texts.end()) {
        const QString text = t.reader ? t.reader(d.devMajor, d.devMinor)
                                      : QString::fromStdString(platform::OpticalDeviceText(d.devMajor, d.devMinor));
        it = t.texts.emplace(key, text).first;
    }
    return it->second;
}

}  // namespace

void SetOpticalDeviceReader(std::function<QString(unsigned, unsigned)> reader) {
    TOpticalTexts& t = OpticalTexts();
    t.reader = std::move(reader);
    t.texts.clear();
    t.read = false;
}

TDriveCaption DriveCaption(const platform::Drive& d) {
    QString root = QString::fromStdString(d.root);
    if (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
    const QString label = QString::fromStdString(d.label);
    auto with = [&](const QString& what, int image) { return TDriveCaption{root + QStringLiteral(" [") + what + QLatin1Char(']'), image}; };
    if (d.home) return with(LangText(QStringLiteral("Домашняя папка")), 5);
    switch (d.kind) {
    case platform::DriveKind::Removable: return with(label.isEmpty() ? LangText(QStringLiteral("Сменный")) : label, 2);
    case platform::DriveKind::Network: return with(label.isEmpty() ? LangText(QStringLiteral("Сетевой")) : label, 3);
    case platform::DriveKind::CdDvd: return with(OpticalCaption(d), 4);
    case platform::DriveKind::Ram: return with(QStringLiteral("RAM"), 1);
    case platform::DriveKind::Fixed: return with(label.isEmpty() ? QString::fromStdString(d.fsType) : label, 5);
    case platform::DriveKind::Unknown: break;
    }
    return TDriveCaption{root + QStringLiteral(" []"), 1};
}

namespace {

// The system folders' namespace shows its folders' names in the interface language.
const bool kNamespaceCaptions = [] {
    locations::SetNamespaceCaptions([](const QString& name) { return LangText(name); });
    return true;
}();

}  // namespace

QString ShownSystemFoldersText(const QString& location) {
    const QString root = locations::SystemFoldersRoot();
    QString shown = LangText(root);
    const QStringList levels = location.mid(root.size()).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& level : levels) shown += QLatin1Char('\\') + LangText(level);
    return shown;
}

TDriveCaption DriveBoxCaptionFor(const QString& location, const QString& inner) {
    const Location at = Location::Parse(location, inner);
    if (at.IsFoundFiles()) return {LangText(QStringLiteral("Найденные файлы")), 3};
    if (at.IsNetworkRoot()) return {LangText(QStringLiteral("Сеть")), 3};
    if (!TempPanelFolder.isEmpty() && location.toLower().startsWith(TempPanelFolder.toLower()))
        return {LangText(QStringLiteral("Временная панель")) + at.DisplayText().mid(TempPanelFolder.size() - 1), 3};
    if (at.IsSystemFolders()) return {ShownSystemFoldersText(location), 1};
    // A drive's own root shows the drive's caption; anything else its location.
    const std::vector<platform::Drive> drives = platform::Drives();
    for (const platform::Drive& d : drives)
        if (QString::fromStdString(d.root) == location) return DriveCaption(d);
    if (const QString letter = LetterDriveCaption(location); !letter.isEmpty()) return {letter, 0};
    // Inside a container, the folder there follows the container's own text.
    const QString innerShown = at.HasInnerFolder() && !at.AtInnerRoot()
                                   ? QString::fromStdString(platform::DisplayText(at.Inner().toStdString()))
                                   : QString();
    if (at.IsArchive()) {
        const QString shown = at.DisplayText();
        if (shown.startsWith(locations::ArchivePrefix()))
            return {LangText(locations::ArchivePrefix()) + shown.mid(locations::ArchivePrefix().size()) + innerShown, 0};
        return {shown + innerShown, 0};
    }
    return {at.Valid() ? at.DisplayText() + innerShown : location, 0};
}

void UpdateDriveBoxCaption(const QString& location, TDriveBox* box, const QString& inner) {
    if (!box) return;
    const TDriveCaption c = DriveBoxCaptionFor(location, inner);
    box->SetCaption(c.caption);
    box->SetCaptionImg(c.image);
    box->update();
}

void FillDriveList(TDriveBox* box, const QString& location) {
    box->ClearItems();
    box->Image.clear();
    box->Pos.clear();
    box->AddItemEx(LangText(QStringLiteral("Другой...")), 3, 0);
    box->AddItemEx(QStringLiteral("FTP"), 12, 0);
    box->AddItemEx(LangText(QStringLiteral("Сеть")), 13, 0);
    box->AddItemEx(LangText(QStringLiteral("Временная панель")), 3, 0);
    box->AddItemEx(LangText(QStringLiteral("Системные папки")), 1, 0);
    int current = -1;
    const Location at = Location::Parse(location);
    if (!TempPanelFolder.isEmpty() && location.startsWith(TempPanelFolder)) current = 3;
    else if (at.IsNetwork()) current = 2;
    else if (at.IsFtp()) current = 1;
    else if (at.IsFoundFiles()) current = 0;
    else if (at.IsSystemFolders()) current = 4;
    const bool archive = at.IsArchive();
    // The folder levels shown are those of the folder (for an archive: the folder holding it).
    const Location folder = archive ? Location::FileSystem(at.Path()).Parent() : at;
    const QString p = folder.DisplayText();
    const std::vector<platform::Drive> drives = platform::Drives();
    const platform::Drive* holder = current < 0 ? platform::DriveOf(folder.Path().toStdString(), drives) : nullptr;
    for (const platform::Drive& d : drives) {
        const TDriveCaption c = DriveCaption(d);
        box->AddItemEx(c.caption, c.image, 0);
        box->setItemData(box->count() - 1, QString::fromStdString(d.root), kDriveRootRole);
        // The first fixed drive seeds both panels' histories while the left one is empty, so ".."
        // out of the temporary panel has somewhere to go.
        if (d.kind == platform::DriveKind::Fixed && !d.home && Panels[1].history.isEmpty()) {
            Panels[1].history.append(QString::fromStdString(d.root));
            Panels[2].history.append(QString::fromStdString(d.root));
        }
        if (&d != holder) continue;
        current = box->count() - 1;
        // The folder levels below the drive's root, each one deeper.
        const QString root = QString::fromStdString(d.root);
        const QStringList levels = p.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        int indent = 1;
        for (const QString& level : levels) {
            box->AddItemEx(level, 0, indent++);
            current = box->count() - 1;
        }
    }
    AppendLetterDrives(box);  // the letters of the program's drive table
    if (archive) {
        box->AddItemEx(at.DisplayText(), 0, 0);
        current = box->count() - 1;
        box->setItemData(current, at.ToString(), kDriveLocationRole);
    }
    box->setCurrentIndex(current);
}

}  // namespace vexlo::ui
