#include "shell/OperationsHost.h"

#include "shell/HistoryDialog.h"

#include "shell/DirTree.h"

#include "kit/CoolHintMemo.h"
#include "locations/ArchiveSource.h"
#include "locations/ftp/FtpClient.h"
#include "operations/VexloProgress.h"
#include "shell/FileEdit.h"
#include "shell/DesktopCommands.h"
#include "shell/FolderMonitor.h"
#include "shell/Marking.h"
#include "shell/ShellTransfer.h"
#include "shell/PanelThreads.h"
#include "shell/VexloM.h"

#include <QAction>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace vexlo::ui {

namespace {

OperationsHost g_formless;

// The in-place editor over a row's name: Enter renames, Esc (or leaving it) keeps the old name.
class RowNameEditor : public QLineEdit {
public:
    RowNameEditor(IPanelHost& host, TPanelView* view, const TPanelEntry& entry, const QRect& rect)
        : QLineEdit(view->viewport()), host_(host), view_(view), oldName_(entry.nameBytes) {
        // The row's file is taken as the edit begins: what is renamed is this file, in its folder.
        listed_ = TakeRenamedItem(host, view->Panel(), oldName_);
        setText(entry.Name());
        setGeometry(rect);
        selectAll();
        show();
        setFocus(Qt::OtherFocusReason);
    }

protected:
    bool event(QEvent* e) override {
        // Esc ends the rename, also while an operation runs (the main window's Esc would stop it).
        if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            e->accept();
            return true;
        }
        return QLineEdit::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            Finish(true);
            return;
        }
        if (e->key() == Qt::Key_Escape) {
            Finish(false);
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent* e) override {
        QLineEdit::focusOutEvent(e);
        // The window shut for a moment (the panel re-reads its folder while another program adds
        // to it) takes the keyboard and gives it back: the rename goes on with what was typed.
        // Still without the keyboard once the window is open again, the old name stays.
        if (!window()->isEnabled()) {
            window()->installEventFilter(this);
            return;
        }
        Finish(false);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == window() && e->type() == QEvent::EnabledChange && window()->isEnabled()) {
            window()->removeEventFilter(this);
            // (Checked once the window has put its keyboard back where it was.)
            QTimer::singleShot(0, this, [this] {
                if (window()->focusWidget() != this) {
                    Finish(false);
                    return;
                }
                // Over its own row again: the rows read anew may have moved it.
                const std::vector<TPanelEntry>& rows = view_->Model()->Rows();
                for (size_t i = 0; i < rows.size(); ++i)
                    if (rows[i].nameBytes == oldName_) {
                        setGeometry(view_->visualRect(view_->Model()->index(int(i), 0)));
                        break;
                    }
            });
        }
        return QLineEdit::eventFilter(watched, e);
    }

private:
    void Finish(bool accept) {
        if (done_) return;
        done_ = true;
        const QString name = text();
        QPointer<TPanelView> view = view_;
        hide();
        deleteLater();
        if (accept && view) RenameInPlace(host_, view->Panel(), oldName_, name, &listed_);
        if (view) view->setFocus(Qt::OtherFocusReason);
    }

    IPanelHost& host_;
    TPanelView* view_;
    QByteArray oldName_;
    ListedItem listed_;
    bool done_ = false;
};

// Local copies of archive entries and FTP files through the location kind's source.
class SourceCopies : public LocalCopySource {
public:
    explicit SourceCopies(TForm1* form) : form_(form) {}
    QString MakeLocalCopy(const QString& location, const QString& innerDir, const QString& name,
                          const QString& targetFolder, int occurrence) override {
        const Location at = Location::Parse(location, innerDir);
        LocationSource* source = form_ ? form_->Panel(1).sources.For(at) : nullptr;
        if (!source) return {};
        QByteArray copy;
        const auto make = [&] {
            copy = source->MakeLocalCopy(at, locations::PathBytes(name), locations::PathBytes(targetFolder), occurrence);
        };
        // An archive's entry is found by reading the archive's whole directory (seconds at a million
        // entries): on a worker, the window answering meanwhile (a password question comes back to
        // it). An FTP download runs behind its client's own wait box.
        if (at.IsArchive()) RunWhileAnswering(make);
        else make();
        return PathText(copy);
    }

private:
    TForm1* form_;
};

// Owns the main window's host (and the hidden progress window) for as long as the window lives.
class HostHolder : public QObject {
public:
    explicit HostHolder(TForm1& form) : QObject(&form), host_(&form) {
        previous_ = CurrentPanelHost();
        SetPanelHost(&host_);
        // A password for an encrypted entry of a local copy, or for an archive a panel lists, is
        // asked over the main window; a wrong one is said before the question comes again.
        const auto ask = [f = &form](std::string& password, const QString& failure) {
            const QPoint c = f->mapToGlobal(QPoint(f->width() / 2, f->height() / 2));
            if (!failure.isEmpty()) BalloonMessage(c.x(), c.y(), failure, true);
            QString text;
            if (!InputBalloon(c.x(), c.y(), QStringLiteral("Для распаковки архива требуется пароль, введите его:"), text,
                              QLatin1Char('*')))
                return false;
            password = text.toStdString();
            return true;
        };
        locations::SetArchivePasswordQuestion([f = &form, ask](const std::string&, std::string& password, const QString& failure) {
            if (QThread::currentThread() == f->thread()) return ask(password, failure);
            // A panel lists an archive on a worker: the question is asked on the window's thread
            // (which runs its events while the read lasts), the worker waiting for the answer.
            bool answered = false;
            QMetaObject::invokeMethod(f, [&] { answered = ask(password, failure); }, Qt::BlockingQueuedConnection);
            return answered;
        });
        form2_ = new TForm2(&form);
        form2_->hide();
        Form2 = form2_;
    }
    ~HostHolder() override {
        EndDeleteBurst();
        if (Form2 == form2_) Form2 = nullptr;
        locations::SetArchivePasswordQuestion(nullptr);
        // Only the form-less host is known to outlive this window.
        if (CurrentPanelHost() == &host_) SetPanelHost(previous_ == &g_formless ? previous_ : nullptr);
    }
    OperationsHost& Host() { return host_; }

private:
    OperationsHost host_;
    IPanelHost* previous_ = nullptr;
    TForm2* form2_ = nullptr;
};

}  // namespace

TPanelView* OperationsHost::View(int panel) const {
    if (!form_) return nullptr;
    return panel == 2 ? form_->ListView2 : panel == 1 ? form_->ListView1 : nullptr;
}

QWidget* OperationsHost::MainWindow() { return form_; }

bool OperationsHost::SystemCopyEnabled() { return form_ && form_->SysCopyMenu && form_->SysCopyMenu->isChecked(); }

void OperationsHost::SetFolderMonitors(bool on) {
    // Switched off while an operation runs; the panel reads at its end switch them on again.
    if (on || !form_) return;
    for (int p = 1; p <= 2; ++p)
        if (Panels[size_t(p)].monitor) Panels[size_t(p)].monitor->SetActive(false);
}

void OperationsHost::RefreshPanelsAfterOperation() {
    RefreshBusy = false;
    if (!form_) return;
    // The passive panel first, keeping its focused row; the active one last.
    // The panel read second is listed on a worker while the first one is read.
    if (vexlo::ui::ActivePanel == apLeft) {
        form_->ListPanelAhead(1);
        ActiveList = form_->ListView2;
        form_->RefreshPanelKeepFocus(form_->ListView2);
        ActiveList = form_->ListView1;
        form_->RefreshPanel(form_->ListView1);
        DropListingAhead(1);  // not taken (the read did not happen): never used by a later one
    } else {
        form_->ListPanelAhead(2);
        ActiveList = form_->ListView1;
        form_->RefreshPanelKeepFocus(form_->ListView1);
        ActiveList = form_->ListView2;
        form_->RefreshPanel(form_->ListView2);
        DropListingAhead(2);
    }
}

void OperationsHost::PlayEventSound(const QString& event) {
    if (form_) PlayFormSound(*form_, event, false);
}

QString OperationsHost::ActivePath() { return vexlo::ui::ActivePath; }
QString OperationsHost::PassivePath() { return vexlo::ui::PassivePath; }

QString OperationsHost::InnerDirForOperation() {
    return IsFileSystemPath(vexlo::ui::PanelPath(1)) ? PanelArcDir(2) : PanelArcDir(1);
}

bool OperationsHost::ClosingDown() { return vexlo::ui::ClosingDown; }

int OperationsHost::ActivePanel() { return ActiveList && form_ ? ActiveList->Panel() : 0; }

bool OperationsHost::TreeFocused() { return vexlo::ui::ActivePanel == apTree; }

QString OperationsHost::PanelPath(int panel) { return vexlo::ui::PanelPath(panel); }

LocationKind OperationsHost::KindOf(const QString& location) {
    return Location::Parse(location).Kind();
}

namespace {

bool IsParent(const TPanelEntry& e) { return e.kind == TEntryKind::Parent || (e.nameBytes.size() == 2 && e.nameBytes == ".."); }

// The row under the cursor when it may be acted on (not ".."), -1 otherwise.
int UsableCursorRow(const TPanelView* view) {
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid() || cur.row() >= view->Model()->rowCount() || IsParent(view->Model()->Row(cur.row()))) return -1;
    return cur.row();
}

}  // namespace

std::vector<PanelItem> OperationsHost::Selection(int panel) {
    std::vector<PanelItem> out;
    const TPanelView* view = View(panel);
    if (!view) return out;
    const TPanelModel* m = view->Model();
    auto item = [](const TPanelEntry& e) {
        return PanelItem{e.nameBytes, e.Name(), e.kind == TEntryKind::Folder, e.occurrence};
    };
    for (const TPanelEntry& e : m->Rows()) {
        ++rowsVisited_;
        if (e.marked && !IsParent(e)) out.push_back(item(e));
    }
    if (!out.empty()) return out;
    if (const int row = UsableCursorRow(view); row >= 0) out.push_back(item(m->Row(row)));
    return out;
}

std::vector<std::string> OperationsHost::SelectedNames(int panel) {
    std::vector<std::string> out;
    const TPanelView* view = View(panel);
    if (!view) return out;
    const TPanelModel* m = view->Model();
    // The counter is a guess for the room only: the rows' own marks decide.
    out.reserve(size_t(std::clamp<int64_t>(form_->Panel(panel).markedCount, 0, m->rowCount())));
    for (const TPanelEntry& e : m->Rows()) {
        ++rowsVisited_;
        if (e.marked && !IsParent(e)) out.emplace_back(e.nameBytes.constData(), size_t(e.nameBytes.size()));
    }
    if (!out.empty()) return out;
    if (const int row = UsableCursorRow(view); row >= 0) out.push_back(m->Row(row).nameBytes.toStdString());
    return out;
}

bool OperationsHost::SelectionEmpty(int panel) {
    const TPanelView* view = View(panel);
    if (!view) return true;
    if (UsableCursorRow(view) >= 0) return false;
    for (const TPanelEntry& e : view->Model()->Rows()) {
        ++rowsVisited_;
        if (e.marked && !IsParent(e)) return false;
    }
    return true;
}

QByteArray OperationsHost::FocusedName(int panel) {
    const TPanelView* view = View(panel);
    if (!view) return {};
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid() || cur.row() >= view->Model()->rowCount()) return {};
    const TPanelEntry& e = view->Model()->Row(cur.row());
    return e.kind == TEntryKind::Parent ? QByteArray() : e.nameBytes;
}

namespace {

// The place of `rows` with the cursor on `cursorRow` (-1: none): the marked names and the stretch
// of rows around the cursor (any thread: only names, kinds and marks are read). Returns the rows
// looked at.
uint64_t GatherPlace(const std::vector<TPanelEntry>& rows, int cursorRow, int64_t markedGuess, PanelPlace& place) {
    uint64_t visited = 0;
    place.marked.reserve(size_t(std::clamp<int64_t>(markedGuess, 0, int64_t(rows.size()))));
    for (size_t i = 0; i < rows.size(); ++i) {
        ++visited;
        if (rows[i].marked && !IsParent(rows[i])) place.marked.push_back(rows[i].nameBytes);
    }
    // The stretch of rows around the cursor: unmarked rows stay where a command leaves its rows,
    // so the cursor finds one of them again unless something else removed them all meanwhile.
    if (cursorRow < 0 || size_t(cursorRow) >= rows.size() || IsParent(rows[size_t(cursorRow)])) return visited;
    const size_t at = size_t(cursorRow);
    size_t first = at, last = at;
    for (int unmarked = 0; first > 0 && unmarked < PanelPlace::kPlaceRowsKept;) {
        const TPanelEntry& e = rows[first - 1];
        if (IsParent(e)) break;
        --first;
        ++visited;
        if (!e.marked) ++unmarked;
    }
    for (int unmarked = 0; last + 1 < rows.size() && unmarked < PanelPlace::kPlaceRowsKept;) {
        const TPanelEntry& e = rows[++last];
        ++visited;
        if (!e.marked) ++unmarked;
    }
    place.rows.reserve(last - first + 1);
    for (size_t i = first; i <= last; ++i)
        if (!IsParent(rows[i])) {
            if (i == at) place.cursor = qsizetype(place.rows.size());
            place.rows.push_back(rows[i].nameBytes);
        }
    return visited;
}

// Tables past this many rows have their place taken, and found again, on a worker.
constexpr size_t kPlaceFoundHere = 20000;

}  // namespace

PanelPlace OperationsHost::PlaceOf(int panel) {
    PanelPlace place;
    place.panel = panel;
    TPanelView* view = View(panel);
    if (!view) return place;
    const TPanelState& st = form_->Panel(panel);
    if (st.rowsPath != st.path) return place;
    place.at = st.Where();
    const TPanelModel* m = view->Model();
    const std::vector<TPanelEntry>& rows = m->Rows();
    const QModelIndex cur = view->currentIndex();
    const int cursorRow = cur.isValid() ? cur.row() : -1;
    const size_t count = rows.size();
    const auto gather = [&] { rowsVisited_ += GatherPlace(rows, cursorRow, st.markedCount, place); };
    if (count <= kPlaceFoundHere) {
        gather();
        return place;
    }
    // A million rows: the names are taken on a worker (a share of each, no copy) while the window
    // answers; keys typed meanwhile wait, and no read of the panel starts before it is done.
    RunWhileAnswering(gather, 10);
    if (st.rowsPath == st.path && st.Where() == place.at && m->Rows().size() == count) return place;
    // Read again meanwhile after all: taken again from the rows there now (none when the panel
    // went elsewhere: the command then gathers its selection anew, and nothing is put back).
    PanelPlace again;
    again.panel = panel;
    if (st.rowsPath != st.path || !(st.Where() == place.at)) return again;
    again.at = place.at;
    const QModelIndex now = view->currentIndex();
    rowsVisited_ += GatherPlace(m->Rows(), now.isValid() ? now.row() : -1, st.markedCount, again);
    return again;
}

namespace {

bool IsParentRow(const TPanelEntry& e) { return e.kind == TEntryKind::Parent; }

// The rows to mark again: those carrying a name of `names` (in the old rows' order) that are not
// marked already.
std::vector<int> RowsToMark(const std::vector<TPanelEntry>& rows, const std::vector<QByteArray>& names) {
    std::vector<int> out;
    if (names.empty()) return out;
    // A read again keeps the order of the rows still there: one walk over both finds every name
    // unless one of them went (or the rows were sorted otherwise since).
    size_t next = 0;
    for (size_t i = 0; i < rows.size() && next < names.size(); ++i) {
        if (IsParentRow(rows[i]) || rows[i].nameBytes != names[next]) continue;
        ++next;
        if (!rows[i].marked) out.push_back(int(i));
    }
    if (next == names.size()) return out;
    // The rest is looked up: the smaller side goes into a table, the other is walked once.
    std::vector<bool> taken(rows.size(), false);
    for (const int r : out) taken[size_t(r)] = true;
    const auto open = [&](size_t r) { return !IsParentRow(rows[r]) && !rows[r].marked && !taken[r]; };
    const size_t rest = names.size() - next;
    std::vector<int> more;
    if (rest <= rows.size()) {
        const QSet<QByteArray> wanted(names.begin() + qsizetype(next), names.end());
        for (size_t r = 0; r < rows.size(); ++r)
            if (open(r) && wanted.contains(rows[r].nameBytes)) more.push_back(int(r));
    } else {
        QMultiHash<QByteArray, int> byName;
        for (size_t r = 0; r < rows.size(); ++r)
            if (open(r)) byName.insert(rows[r].nameBytes, int(r));
        for (size_t n = next; n < names.size() && !byName.isEmpty(); ++n) {
            for (auto [it, last] = byName.equal_range(names[n]); it != last; ++it) more.push_back(it.value());
            byName.remove(names[n]);
        }
        std::sort(more.begin(), more.end());
    }
    std::vector<int> all;
    all.reserve(out.size() + more.size());
    std::merge(out.begin(), out.end(), more.begin(), more.end(), std::back_inserter(all));
    return all;
}

// The row the cursor goes to (-1: where the read put it).
int CursorRow(const std::vector<TPanelEntry>& rows, const PanelPlace& place, int currentRow) {
    if (place.cursor < 0 || place.rows.empty()) return -1;  // it stood on "..": the read left it there
    if (currentRow >= 0 && size_t(currentRow) < rows.size() && rows[size_t(currentRow)].nameBytes == place.rows[size_t(place.cursor)])
        return -1;  // the read put it back on its own row already
    // Each name of the place counts by its last place in the stretch, and each row name by its
    // first row; the cursor goes to the row of the first name from its own on, else of the last
    // name before it.
    int after = -1, before = -1, firstRow = -1;
    qsizetype afterAt = 0, beforeAt = -1;
    const auto consider = [&](int r, qsizetype i) {
        if (i >= place.cursor && (after < 0 || i < afterAt)) after = r, afterAt = i;
        if (i < place.cursor && i > beforeAt) before = r, beforeAt = i;
    };
    for (size_t r = 0; r < rows.size() && firstRow < 0; ++r)
        if (!IsParentRow(rows[r])) firstRow = int(r);
    if (place.rows.size() <= rows.size()) {
        QHash<QByteArray, qsizetype> known;
        known.reserve(qsizetype(place.rows.size()));
        for (qsizetype i = 0; i < qsizetype(place.rows.size()); ++i) known.insert(place.rows[size_t(i)], i);
        for (size_t r = 0; r < rows.size(); ++r) {
            if (IsParentRow(rows[r])) continue;
            const auto it = known.constFind(rows[r].nameBytes);
            if (it != known.constEnd()) consider(int(r), it.value());
        }
    } else {
        // Fewer rows than the place knew (a delete of most of them): the rows go into the table.
        QHash<QByteArray, std::pair<int, qsizetype>> left;
        left.reserve(qsizetype(rows.size()));
        for (size_t r = 0; r < rows.size(); ++r)
            if (!IsParentRow(rows[r]) && !left.contains(rows[r].nameBytes)) left.insert(rows[r].nameBytes, {int(r), -1});
        for (qsizetype i = 0; i < qsizetype(place.rows.size()) && !left.isEmpty(); ++i)
            if (const auto it = left.find(place.rows[size_t(i)]); it != left.end()) it->second = i;
        for (auto it = left.cbegin(); it != left.cend(); ++it)
            if (it->second >= 0) consider(it->first, it->second);
    }
    const int row = after >= 0 ? after : before;
    return row >= 0 ? row : firstRow;  // every row it knew is gone: the first of those there now
}

}  // namespace

PlaceRows FindPlaceRows(const std::vector<TPanelEntry>& rows, const PanelPlace& place, int currentRow) {
    return {RowsToMark(rows, place.marked), CursorRow(rows, place, currentRow)};
}

void OperationsHost::RestorePlace(const PanelPlace& place) {
    TPanelView* view = View(place.panel);
    if (!view || !place.at.Valid()) return;
    const TPanelState& st = form_->Panel(place.panel);
    const auto samePlace = [&] { return st.rowsPath == st.path && st.Where() == place.at; };
    if (!samePlace()) return;
    TPanelModel* m = view->Model();
    const QModelIndex now = view->currentIndex();
    const int current = now.isValid() && now.row() < m->rowCount() ? now.row() : -1;
    const std::vector<TPanelEntry>& rows = m->Rows();
    const size_t count = rows.size();
    // Found on a worker when the rows or the names are many (a million marked rows put back, or
    // looked for among the few left after a delete), so the window answers meanwhile.
    PlaceRows found;
    const auto find = [&] { found = FindPlaceRows(rows, place, current); };
    if (count + place.marked.size() + place.rows.size() > kPlaceFoundHere) {
        RunWhileAnswering(find, 10);
        if (!samePlace() || m->Rows().size() != count) return;  // read again meanwhile
    } else {
        find();
    }
    if (!place.marked.empty()) {
        rowsVisited_ += count;
        form_->MarkRows(view, found.marks);
    }
    if (place.cursor >= 0 && !place.rows.empty()) rowsVisited_ += count;
    if (found.cursor < 0) return;
    const QModelIndex index = m->index(found.cursor, 0);
    view->setCurrentIndex(index);
    view->scrollTo(index);
}

void OperationsHost::RefreshPanelKeepFocus(int panel) {
    if (TPanelView* view = View(panel)) form_->RefreshPanelKeepFocus(view);
}

void OperationsHost::FocusRow(int panel, const QString& caption) {
    if (TPanelView* view = View(panel)) form_->FocusItemByCaption(caption, view);
}

void OperationsHost::SetRefreshBusy(bool busy) { RefreshBusy = busy; }

QPoint OperationsHost::BalloonPoint(int panel) { return form_ ? form_->BalloonPoint(panel) : QPoint(); }

QPoint OperationsHost::PromptPoint(int panel) {
    TPanelView* view = View(panel);
    if (!view) return {};
    const QPoint origin = form_->mapToGlobal(QPoint(0, 0));
    const QPoint panelLeft = view->mapTo(form_, QPoint(0, 0));
    return QPoint(origin.x() + panelLeft.x() - 150 + view->width() / 2, origin.y() + view->height() / 2);
}

void OperationsHost::EditFocusedName(int panel) {
    TPanelView* view = View(panel);
    if (!view) return;
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid() || cur.row() >= view->Model()->rowCount()) return;
    const TPanelEntry& entry = view->Model()->Row(cur.row());
    if (entry.kind == TEntryKind::Parent || entry.nameBytes == "..") return;  // ".." is not editable
    new RowNameEditor(*this, view, entry, view->visualRect(view->Model()->index(cur.row(), 0)));
}

QString OperationsHost::TreeSelectedFolder() {
    TDirTree* tree = form_ ? DirTreeOf(*form_) : nullptr;
    if (!tree || !tree->currentItem()) return {};
    tree->setProperty("deleting", true);  // the tree takes the keys back afterwards
    return PathText(tree->PathOf(tree->currentItem()));
}

LocalCopySource* OperationsHost::LocalCopySourceFor(const QString& location) {
    const LocationKind kind = Location::Parse(location).Kind();
    if (!form_ || (kind != LocationKind::Archive && kind != LocationKind::Ftp)) return nullptr;
    if (!copies_) copies_ = std::make_unique<SourceCopies>(form_);
    return copies_.get();
}

QByteArray OperationsHost::LocalFileOf(int panel, const QByteArray& name) {
    if (!form_ || (panel != 1 && panel != 2)) return {};
    TPanelState& st = form_->Panel(panel);
    const Location at = st.Where();
    LocationSource* source = st.sources.For(at);
    return source ? source->LocalPath(at, name) : QByteArray();
}

QString OperationsHost::LocalCopyFolder() { return InstanceFolder.isEmpty() ? TempFolder : InstanceFolder; }
QString OperationsHost::CurrentArcDir() { return ArcDir; }
QString OperationsHost::PanelInnerDir(int panel) { return PanelArcDir(panel); }
void OperationsHost::AbortFtp() { locations::ftp::FtpClient::Instance().Abort(); }
void OperationsHost::AddToCommandHistory(const QString& command, const QString& folder) {
    vexlo::ui::AddToCommandHistory(command, folder, false);
}

void InstallOperationsHost() {
    if (!CurrentPanelHost()) SetPanelHost(&g_formless);
}

std::vector<QAction*> InstallFileCommands(TForm1& form) {
    auto* holder = new HostHolder(form);
    holder->setObjectName(QStringLiteral("OperationsHost"));
    std::vector<QAction*> actions = InstallFileCommands(form, holder->Host());
    actions.push_back(InstallEditCommand(form));
    for (QAction* a : InstallShellTransfer(form, holder->Host())) actions.push_back(a);
    for (QAction* a : InstallDesktopCommands(form)) actions.push_back(a);
    return actions;
}

IPanelHost& OperationsHostOf(TForm1& form) {
    if (QObject* holder = form.findChild<QObject*>(QStringLiteral("OperationsHost"), Qt::FindDirectChildrenOnly))
        return static_cast<HostHolder*>(holder)->Host();
    return g_formless;
}

bool RenameInPlace(TForm1& form, TPanelView* view, const QByteArray& oldName, const QString& newName) {
    return RenameInPlace(OperationsHostOf(form), view->Panel(), oldName, newName);
}

}  // namespace vexlo::ui
