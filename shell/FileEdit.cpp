#include "shell/FileEdit.h"

#include "kit/MenuChoice.h"
#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "operations/Operation.h"
#include "operations/OperationTexts.h"
#include "operations/VexloFunction.h"
#include "shell/EditedCopies.h"
#include "shell/Navigation.h"
#include "shell/VexloM.h"
#include "shell/ViewerLinks.h"

#include <QAction>
#include <QKeySequence>

namespace vexlo::ui {

void EditsClick(TForm1& form) {
    if (ActivePanel == apTree) return;
    TPanelView* view = ActiveList ? static_cast<TPanelView*>(ActiveList) : form.ListView1;
    const int panel = view->Panel();
    const QModelIndex cur = view->currentIndex();
    if (!cur.isValid() || cur.row() >= view->Model()->rowCount() || view->Model()->Row(cur.row()).kind == TEntryKind::Parent) {
        const QPoint p = form.BalloonPoint(panel);
        BalloonMessage(p.x(), p.y(), QStringLiteral("Поставьте курсор на файл или каталог."), true);
        return;
    }
    const TPanelEntry row = view->Model()->Row(cur.row());
    // A FIFO, socket or device is no text to edit: the editor would only fail to read it.
    if (const QString why = row.IsFolderRow() ? QString() : NotRegularFileNote(form, panel, row.nameBytes); !why.isEmpty()) {
        const QPoint p = view->mapToGlobal(view->visualRect(cur).center());
        BalloonMessage(p.x(), p.y(), QStringLiteral("Файл %1 нельзя открыть: %2.").arg(row.Name(), why), true);
        return;
    }
    TPanelState& st = form.Panel(panel);
    const Location at = st.Where();
    // A local file or folder: the file system's own path (from the name's bytes); any other kind
    // gives its local copy.
    QString local;
    if (LocationSource* source = at.IsFileSystem() ? st.sources.For(at) : nullptr)
        local = PathText(source->LocalPath(at, row.nameBytes));
    bool copy = false;
    if (local.isEmpty()) {
        local = LocalCopyOfItem(st.path, PathText(row.nameBytes), row.occurrence);
        copy = at.IsArchive();
    }
    if (local.isEmpty()) {
        const QPoint p = view->mapToGlobal(view->visualRect(cur).center());
        BalloonMessage(p.x(), p.y(), NoLocalCopyText(form, panel, row.Name()), true);
        return;
    }
    if (row.IsFolderRow()) {
        view->Model()->SetFolderTotal(cur.row(), -1, true);  // "Просмотр..."
        TFolderCounters counters;
        const int64_t total = FolderSize(local, nullptr, false, counters);
        // The scan keeps the interface running: the panel may have moved or been re-read meanwhile.
        const int now = view->Model()->FindCaption(row.Name());
        const bool same = now >= 0 && view->Model()->Row(now).nameBytes == row.nameBytes && st.Where() == at;
        if (same) view->Model()->SetFolderTotal(now, total, false, counters.unreadCount > 0);
        // A total that left folders out is shown as a lower bound, and what could not be read is
        // named with its reason.
        if (counters.unreadCount > 0) {
            const QString where = DisplayPath(counters.firstUnread.toStdString());
            const QString why = ErrorMessage(counters.firstUnreadError);
            const QString text =
                counters.unreadCount == 1
                    ? LangText(QStringLiteral("Не удалось прочитать каталог %1: %2.")).arg(where, why)
                    : LangText(QStringLiteral("Не удалось прочитать каталогов: %1, среди них %2: %3."))
                          .arg(FormatNumber(double(counters.unreadCount)), where, why);
            const QModelIndex at2 = same ? view->Model()->index(now, 0) : cur;
            const QPoint p = view->mapToGlobal(view->visualRect(at2).center());
            BalloonMessage(p.x(), p.y(), text, true);
        }
        return;
    }
    // The editor edits a copy outside the archive: it says so, and a changed copy is kept.
    if (copy) {
        QByteArray origin = locations::PathBytes(st.path);
        if (!origin.endsWith('/')) origin += '/';
        NoteEditedCopy(local, DisplayPath((origin + row.nameBytes).toStdString()));
    }
    form.WindowServices().EditFile(local);
}

QAction* InstallEditCommand(TForm1& form) {
    auto* a = new QAction(QStringLiteral("&Редактирование"), &form);
    a->setObjectName(QStringLiteral("Edits"));
    a->setShortcut(QKeySequence(Qt::Key_F4));
    a->setShortcutContext(Qt::WindowShortcut);
    kit::OnChosen(a, &form, [&form] { EditsClick(form); });
    form.addAction(a);
    return a;
}

}  // namespace vexlo::ui
