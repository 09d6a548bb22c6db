/*
 * Shows one drive's folders as a tree over one of the two file panels and keeps that tree in a
 * cache file. A flat list of depth and name lines links the parts: a disk scan or the parsed file
 * produces it, the widget is filled from it, and saving walks the widget back into it. Choosing a
 * node adds folders that are new on disk, then a timer moves the uncovered panel there. The menu
 * handler opens and closes the tree, loading on opening and saving on closing. The shared flag
 * RefreshBusy makes the selection handler return at once while code moves the selection.
 */
#include "shell/DirTree.h"

#include "shell/Settings.h"
#include "kit/Language.h"
#include "kit/MenuChoice.h"
#include "kit/PlaceFile.h"
#include "shell/Marking.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QUrl>

#include <algorithm>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

// The raw name bytes of a node are kept under this role. Paths and comparisons with the disk use
// them, because the visible text has been through DisplayName().
constexpr int kNameRole = Qt::UserRole + 1;
constexpr qsizetype kMaxLine = 4096;
const QString kBrowsing = QStringLiteral("Просмотр...");

// Orders names with a-z folded to upper case, so "_x" (0x5F) comes after "Ab" (0x41). Other bytes
// compare unsigned, which puts non-ASCII UTF-8 after all ASCII. When one name is the start of the
// other, the shorter comes first. Names that differ only in case fall through to a plain byte
// comparison ("Ab" before "ab"), so two different names never count as equal.
bool NameLess(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return uchar(x) < uchar(y);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// The sub-folders of an open folder: no symlinks, "." and ".." skipped, sorted.
std::vector<QByteArray> SubFolders(int dirFd, dev_t device, std::vector<std::pair<QByteArray, bool>>& out) {
    std::vector<QByteArray> names;
    out.clear();
    // On success the stream owns dirFd and closedir() closes it; on failure it must be closed
    // here. Either way the caller must not use the descriptor again.
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return names;
    }
    while (dirent* e = readdir(dir)) {
        const char* n = e->d_name;
        if ((n[0] == '.' && n[1] == 0) || (n[0] == '.' && n[1] == '.' && n[2] == 0)) continue;
        // Some file systems report no type in d_type, so DT_UNKNOWN has to pass here; the
        // fstatat() below decides for every entry that gets through, without following a symlink.
        if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
        struct stat st {};
        if (fstatat(dirfd(dir), n, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        // The flag tells whether the folder lies on the given device; false marks a mount point.
        out.emplace_back(QByteArray(n), st.st_dev == device);
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return NameLess(a.first, b.first); });
    for (const auto& o : out) names.push_back(o.first);
    return names;
}

// Appends each folder directly before its own sub-tree, so depth alone is enough to rebuild the
// nesting later. `path` must end with "/", because child names are appended to it as they are. A
// folder that can't be opened stays in the list without children. SubFolders() has closed the
// descriptor before the recursion starts, so deep trees don't hold one open per level.
void ScanInto(const QByteArray& path, int depth, dev_t device, std::vector<TTreeLine>& lines) {
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<std::pair<QByteArray, bool>> entries;
    SubFolders(fd, device, entries);
    for (const auto& [name, sameDevice] : entries) {
        lines.push_back({depth + 1, name});
        // A mount point inside is listed but not entered.
        if (sameDevice) ScanInto(path + name + '/', depth + 1, device, lines);
    }
}

QLineEdit* MakeEdit2(QWidget* tree) {
    auto* e = new QLineEdit(tree);
    e->setObjectName(QStringLiteral("Edit2"));
    e->setFrame(false);
    e->setEnabled(false);
    e->hide();
    return e;
}

}  // namespace

std::vector<TTreeLine> ScanFolderTree(const QByteArray& root) {
    std::vector<TTreeLine> lines;
    QByteArray r = root;
    if (!r.endsWith('/')) r += '/';
    struct stat st {};
    if (lstat(r.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return lines;
    // The root is stored exactly as passed, without the added slash, because Load() compares this
    // first line with the drive's path.
    lines.push_back({0, root});
    ScanInto(r, 0, st.st_dev, lines);
    return lines;
}

QByteArray TreeFileText(const std::vector<TTreeLine>& lines) {
    QByteArray out;
    int skipBelow = -1;  // depth of a line left out: its sub-tree goes with it
    for (const TTreeLine& l : lines) {
        if (skipBelow >= 0) {
            // With skipBelow at 2, lines of depth 3 and more are dropped. The next line of depth 2
            // or less ends the skip and is then checked for its own length. Without this, the
            // children of a dropped folder would end up under its preceding sibling.
            if (l.depth > skipBelow) continue;
            skipBelow = -1;
        }
        // Counts the tabs and the name but not the CR LF: at depth 10 a name of 4086 bytes is kept
        // and one of 4087 is left out.
        if (l.depth + l.name.size() > kMaxLine) {
            skipBelow = l.depth;
            continue;
        }
        out += QByteArray(l.depth, '\t') + l.name + "\r\n";
    }
    return out;
}

std::vector<TTreeLine> ParseTreeFile(const QByteArray& text) {
    std::vector<TTreeLine> lines;
    int skipBelow = -1;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        int depth = 0;
        while (depth < line.size() && line[depth] == '\t') ++depth;
        const QByteArray name = line.mid(depth);
        if (skipBelow >= 0 && depth > skipBelow) continue;
        skipBelow = -1;
        // The first accepted line must have depth 0 and no later one may, so there is a single
        // root. After an accepted line of depth 2, depths 1 to 3 fit and 4 doesn't. Fill() relies
        // on this to find a parent for every line.
        const bool fits = lines.empty() ? depth == 0 : depth >= 1 && depth <= lines.back().depth + 1;
        // Below the root a name must be one plain path component. PathOf() joins names with "/",
        // so "..", or a name containing a slash, would make a node stand for a folder elsewhere.
        if (name.isEmpty() || !fits || (depth > 0 && (name.contains('/') || name == "." || name == ".."))) {
            if (!name.isEmpty()) skipBelow = depth;
            continue;
        }
        lines.push_back({depth, name});
    }
    return lines;
}

// Encoding turns the slashes into %2F, so a whole mount point becomes one folder name: "/mnt/usb/"
// gives "%2Fmnt%2Fusb%2F".
QString TreeFileOf(const QString& drive) {
    const QString folder = QFileInfo(SettingsFile()).absolutePath() + QStringLiteral("/Trees/") +
                           QString::fromLatin1(QUrl::toPercentEncoding(drive));
    return folder + QStringLiteral("/Vexlo.Tree");
}

// ---------------------------------------------------------------------------------------------

TDirTree::TDirTree(TForm1& form, QWidget* parent) : QTreeWidget(parent), form_(form), edit2_(MakeEdit2(this)) {
    setObjectName(QStringLiteral("Outline1"));
    setHeaderHidden(true);
    setColumnCount(1);
    setUniformRowHeights(true);
    connect(this, &QTreeWidget::itemClicked, this, [this] { Selected(); });
    // After F8 on the tree's folder its node goes with the folder (the delete runs first: it was
    // connected to the command before the tree existed).
    for (QAction* del : form.findChildren<QAction*>(QStringLiteral("Deletes"))) {
        kit::OnChosen(del, this, [this] {
            // This property is a one-shot flag: unset it reads as false, and it is cleared here so
            // that one deletion is handled once.
            if (!property("deleting").toBool()) return;
            setProperty("deleting", false);
            // The keys stay with the tree (the progress window took them for a moment), so a
            // second F8 acts on the tree again and never on the panel's rows.
            if (isVisible()) setFocus(Qt::OtherFocusReason);
            QTreeWidgetItem* item = currentItem();
            // The drive's own node has no parent and is never removed here.
            if (!item || !item->parent() || !isVisible()) return;
            struct stat st {};
            // If the path can still be read, the folder was not deleted and its node stays.
            if (lstat(PathOf(item).constData(), &st) == 0) return;
            QTreeWidgetItem* parent = item->parent();
            delete item;
            // The earlier value is put back instead of a plain false, so a guard set further out
            // stays in force.
            const bool wasBusy = RefreshBusy;
            RefreshBusy = true;
            setCurrentItem(parent);
            RefreshBusy = wasBusy;
        });
    }
    // The tree wears the panels' colour, like the panel it covers.
    ApplyPanelColor(form, form.PanelColor);
}

// Walks from the node up to the root, putting each name in front. Only a missing slash is added,
// so a root "/" with child "a" gives "/a/" and not "//a/". A null item gives an empty path.
QByteArray TDirTree::PathOf(QTreeWidgetItem* item) const {
    QByteArray path;
    for (QTreeWidgetItem* i = item; i; i = i->parent()) {
        QByteArray name = i->data(0, kNameRole).toByteArray();
        if (!name.endsWith('/')) name += '/';
        path = name + path;
    }
    return path;
}

// Matches byte for byte, component by component, below the root's path. Empty parts are skipped,
// so a trailing or doubled slash does no harm, and the root's own path returns the root. That path
// needs its final slash: "/mnt" is not found in a tree of "/mnt/". One unknown component gives
// nullptr, not the nearest parent.
QTreeWidgetItem* TDirTree::Find(const QByteArray& path) const {
    QTreeWidgetItem* root = topLevelItem(0);
    if (!root) return nullptr;
    QByteArray rest = path;
    const QByteArray top = PathOf(root);
    if (!rest.startsWith(top)) return nullptr;
    rest = rest.mid(top.size());
    QTreeWidgetItem* at = root;
    for (const QByteArray& part : rest.split('/')) {
        if (part.isEmpty()) continue;
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < at->childCount() && !next; ++i)
            if (at->child(i)->data(0, kNameRole).toByteArray() == part) next = at->child(i);
        if (!next) return nullptr;
        at = next;
    }
    return at;
}

// Replaces the whole content. Precondition: the first line has depth 0 and no line is more than
// one level deeper than the line before it.
void TDirTree::Fill(const std::vector<TTreeLine>& lines) {
    clear();
    std::vector<QTreeWidgetItem*> stack;
    QList<QTreeWidgetItem*> tops;
    for (const TTreeLine& l : lines) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, l.depth == 0 ? DisplayName(l.name) : DisplayName(l.name));
        item->setData(0, kNameRole, l.name);
        // The stack holds the chain of open ancestors, and cutting it to `depth` entries leaves
        // the parent on top. For depths 0, 1, 2, 1 the last line cuts it to the root alone and
        // becomes the root's second child.
        stack.resize(size_t(l.depth));
        if (l.depth == 0) tops << item;
        else stack.back()->addChild(item);
        stack.push_back(item);
    }
    addTopLevelItems(tops);
}

// Does nothing when this drive is already loaded. Edit2, otherwise the type-ahead display, serves
// as the progress notice meanwhile.
void TDirTree::Load(const QString& drive) {
    if (drive == drive_ && topLevelItemCount() > 0) return;
    drive_ = drive;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    edit2_->setText(LangText(kBrowsing));
    edit2_->setGeometry(width() / 4, 5, std::max(40, width() / 2 - 20), edit2_->sizeHint().height());
    edit2_->show();
    // The scan blocks the event loop, so the notice has to be painted now, and before updates are
    // switched off below.
    edit2_->repaint();
    setUpdatesEnabled(false);
    // The saved tree is a cache: a large drive's may run to many megabytes, never past this.
    std::vector<TTreeLine> lines = ParseTreeFile(ReadSettingsFileBytes(TreeFileOf(drive), size_t(256) << 20));
    // The cache is used only if it parsed to something and its root is this very drive; otherwise
    // the disk is scanned. The result is not written here but by Save().
    if (lines.empty() || lines.front().name != locations::PathBytes(drive)) lines = ScanFolderTree(locations::PathBytes(drive));
    Fill(lines);
    expandAll();
    setUpdatesEnabled(true);
    edit2_->hide();
    QApplication::restoreOverrideCursor();
}

// Writes the tree as it stands in the widget, so folders added or removed while browsing reach the
// cache too. Returns false when nothing is loaded or the file could not be put in place.
bool TDirTree::Save() {
    if (drive_.isEmpty() || topLevelItemCount() == 0) return false;
    std::vector<TTreeLine> lines;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        lines.push_back({depth, item->data(0, kNameRole).toByteArray()});
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
    };
    walk(topLevelItem(0), 0);
    const QString file = TreeFileOf(drive_);
    QDir().mkpath(QFileInfo(file).absolutePath());
    // Put in place whole or not at all: a full disk leaves the cache of the last build as it was.
    return PlaceFileBytes(file, TreeFileText(lines)) == 0;
}

void TDirTree::Rebuild() {
    // A copy is needed: drive_ is cleared next so that Load() doesn't return early, and Load()
    // takes its argument by reference.
    const QString drive = drive_;
    QFile::remove(TreeFileOf(drive));
    drive_.clear();
    Load(drive);
}

QString TDirTree::Prefix() const { return prefix_; }

// Adds one level of folders that are on disk but not yet under this node; deeper ones come when a
// new node is itself selected. New nodes go after the existing ones, not into sorted order.
// Nothing is removed here: a vanished folder loses its node when Selected() meets it. This is also
// how a mount point, which the scan lists without entering, gets its children.
void TDirTree::AddNewChildren(QTreeWidgetItem* item) {
    const QByteArray path = PathOf(item);
    struct stat st {};
    if (lstat(path.constData(), &st) != 0) return;
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<std::pair<QByteArray, bool>> entries;
    SubFolders(fd, st.st_dev, entries);
    for (const auto& e : entries) {
        bool known = false;
        for (int i = 0; i < item->childCount() && !known; ++i)
            known = item->child(i)->data(0, kNameRole).toByteArray() == e.first;
        if (known) continue;
        auto* child = new QTreeWidgetItem(item);
        child->setText(0, DisplayName(e.first));
        child->setData(0, kNameRole, e.first);
    }
    item->setExpanded(true);
}

void TDirTree::Selected() {
    if (RefreshBusy) return;
    QTreeWidgetItem* item = currentItem();
    if (!item) return;
    const QByteArray path = PathOf(item);
    ActivePath = PathText(path);
    struct stat st {};
    if (stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // The folder is gone: so is its node.
        if (item->parent()) delete item;
        return;
    }
    AddNewChildren(item);
    TForm1* form = &form_;
    // The callback holds the path and not the node, which may be deleted before the timer fires.
    // For the same reason the tree and the covered panel are looked up again then.
    ArmMainWindowTimer(form_, 250, [form, path] {
        TDirTree* tree = DirTreeOf(*form);
        // The tree was closed meanwhile: the panel it covered is back and keeps its folder.
        const int covered = TreeCoveredPanel(*form);
        if (!tree || covered == 0) return;
        struct stat s {};
        if (stat(path.constData(), &s) == 0) {
            // The panel to move is the one the tree doesn't cover: with panel 2 covered, panel 1
            // goes to the folder.
            const int panel = covered == 2 ? 1 : 2;
            PanelPath(panel) = PathText(path);
            form->RefreshPanel(form->ListOf(panel));
        }
        // Focus goes back to the tree so that the next key still moves in it.
        tree->setFocus(Qt::OtherFocusReason);
    });
}

// Searches the displayed names in tree order, starting with `from` itself or with the root when it
// is null. It doesn't wrap round, and without a match the selection stays as it was.
bool TDirTree::FindPrefix(QTreeWidgetItem* from, const QString& prefix) {
    QTreeWidgetItemIterator it(from ? from : topLevelItem(0));
    for (; *it; ++it) {
        if ((*it)->text(0).startsWith(prefix, Qt::CaseInsensitive)) {
            setCurrentItem(*it);
            return true;
        }
    }
    return false;
}

void TDirTree::TypeAhead(QChar c) {
    const char16_t u = c.unicode();
    // The range from '*' to 'z' covers digits, ASCII letters, '.', '-' and '_'. A character
    // outside it that is neither a letter nor a space, such as '#' or Esc, ends the type-ahead.
    const bool typed = (u >= '*' && u <= 'z') || c.isLetter() || c == QLatin1Char(' ');
    if (!typed) {
        prefix_.clear();
        edit2_->clear();
        edit2_->hide();
        return;
    }
    if (c == QLatin1Char(' ')) {
        if (prefix_.isEmpty()) return;
        // A space goes on to the next match. The search starts one past the current node, since
        // FindPrefix() would otherwise find the current one again.
        QTreeWidgetItemIterator next(currentItem());
        if (*next) ++next;
        if (*next) FindPrefix(*next, prefix_);
    } else {
        edit2_->show();
        // The letter is kept only if some folder matches the longer prefix. With "do" typed and
        // only "Documents" matching, an "x" is dropped and the prefix stays "do".
        if (FindPrefix(nullptr, prefix_ + c)) prefix_ += c;
    }
    edit2_->setText(prefix_);
    edit2_->setGeometry(width() / 4, 5, std::max(40, width() / 2 - 20), edit2_->sizeHint().height());
}

// Printable keys without Ctrl or Alt go only to the type-ahead, which keeps the base class's own
// key search and its '+', '-' and '*' handling out of the way. Other keys go to the base class
// first, so Selected() sees the node they moved to. Arrow keys carry no text and leave the prefix
// alone, so a space then continues from the new node.
void TDirTree::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    if (!text.isEmpty() && text[0].isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        TypeAhead(text[0]);
        Selected();
        return;
    }
    QTreeWidget::keyPressEvent(event);
    if (!text.isEmpty()) TypeAhead(text[0]);
    Selected();
}

void TDirTree::hideEvent(QHideEvent* event) {
    QTreeWidget::hideEvent(event);
    // A tree shown again starts without a typed prefix: the old one is neither kept nor drawn.
    prefix_.clear();
    edit2_->clear();
    edit2_->hide();
}

void TDirTree::focusInEvent(QFocusEvent* event) {
    QTreeWidget::focusInEvent(event);
    ActivePanel = apTree;
}

// ---------------------------------------------------------------------------------------------

TDirTree* DirTreeOf(TForm1& form) { return form.findChild<TDirTree*>(QStringLiteral("Outline1")); }

// The covered side is not stored but read from the tree's parent widget. isVisibleTo() ignores
// whether the window itself is shown, so the answer also holds while the window is hidden.
int TreeCoveredPanel(TForm1& form) {
    TDirTree* tree = DirTreeOf(form);
    if (!tree || !tree->isVisibleTo(&form)) return 0;
    return tree->parentWidget() == form.ListView1->parentWidget() ? 1 : 2;
}

void DrevoMenuClick(TForm1& form) {
    QAction* item = MenuAction(form, QStringLiteral("DrevoMenu"));
    const int covered = TreeCoveredPanel(form);
    if (covered == 0 && PanelLocation(ActivePanel() == apRight ? 2 : 1).IsFtp()) {
        // A checkable menu item has already toggled itself when it is chosen, so the mark is taken
        // back when the tree doesn't open.
        if (item) item->setChecked(false);
        return;
    }
    PlayFormSound(form, QStringLiteral("Дерево каталогов"), false);
    if (covered == 0) {
        const int active = ActivePanel() == apRight ? 2 : 1;
        const int cover = active == 1 ? 2 : 1;
        TPanelView* view = form.ListOf(cover);
        QWidget* side = view->parentWidget();
        TDirTree* tree = DirTreeOf(form);
        // There is one tree per window: it is created on first use and later moved to the side
        // needed. setParent() hides a widget, so the show() below is needed in both cases.
        if (!tree) tree = new TDirTree(form, side);
        else tree->setParent(side);
        side->layout()->addWidget(tree);
        view->hide();
        (cover == 1 ? form.DriveBox1 : form.DriveBox2)->setEnabled(false);
        if (QAction* d = MenuAction(form, cover == 1 ? QStringLiteral("Drive1") : QStringLiteral("Drive2"))) d->setEnabled(false);
        tree->show();
        tree->Load(PanelDrive(active));
        // Starts on the active panel's folder if the tree holds it. Load() must come first, as
        // Find() searches only the nodes present.
        if (QTreeWidgetItem* here = tree->Find(locations::PathBytes(PanelPath(active)))) {
            RefreshBusy = true;
            tree->setCurrentItem(here);
            RefreshBusy = false;
        }
        if (item) item->setChecked(true);
        return;
    }
    TDirTree* tree = DirTreeOf(form);
    TPanelView* view = form.ListOf(covered);
    view->show();
    (covered == 1 ? form.DriveBox1 : form.DriveBox2)->setEnabled(true);
    if (QAction* d = MenuAction(form, covered == 1 ? QStringLiteral("Drive1") : QStringLiteral("Drive2"))) d->setEnabled(true);
    tree->hide();
    RefreshBusy = true;
    tree->Save();  // a tree that cannot be written is simply not kept
    RefreshBusy = false;
    if (item) item->setChecked(false);
    // While covered the panel was not re-read (its monitor's changes went unshown): it shows its
    // folder as it is now, without taking the focus.
    form.RefreshPanelKeepFocus(view);
}

QTreeWidgetItem* TreeNodeOfPath(TForm1& form, const QString& location) {
    TDirTree* tree = DirTreeOf(form);
    if (!tree || TreeCoveredPanel(form) == 0) return nullptr;
    const Location at = Location::Parse(location);
    if (!at.IsFileSystem()) return nullptr;
    // Node paths end with "/", so the location gets one too before it is compared or searched.
    QByteArray path = at.Path();
    if (!path.endsWith('/')) path += '/';
    QTreeWidgetItem* top = tree->topLevelItem(0);
    // The drive's own node is never chosen: only folders below it.
    if (!top || tree->PathOf(top) == path) return nullptr;
    return tree->Find(path);
}

void FollowPanelInTree(TForm1& form, const QString& location) {
    QTreeWidgetItem* node = TreeNodeOfPath(form, location);
    if (!node) return;
    // The tree's own selection handler must not move a panel for this.
    const bool wasBusy = RefreshBusy;
    RefreshBusy = true;
    DirTreeOf(form)->setCurrentItem(node);
    DirTreeOf(form)->scrollToItem(node);
    RefreshBusy = wasBusy;
}

bool RebuildTreeIfCovering(TForm1& form, int panel) {
    // `panel` must be 1 or 2, because 0 is what TreeCoveredPanel() returns for a hidden tree.
    if (TreeCoveredPanel(form) != panel) return false;
    DirTreeOf(form)->Rebuild();
    return true;
}

void CloseDirTree(TForm1& form) {
    // The menu handler is a toggle, so without this test closing the window would open a hidden
    // tree.
    if (TreeCoveredPanel(form) != 0) DrevoMenuClick(form);
}

}  // namespace vexlo::ui
