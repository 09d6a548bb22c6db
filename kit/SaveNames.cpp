/*
 * Asks before a save replaces what is already at the target path; callers write only after a true
 * result.
 */
#include "kit/SaveNames.h"

#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"

#include "platform/SystemErrors.h"

#include <QFile>
#include <QFileDialog>

#include <sys/stat.h>

#include <cerrno>

namespace vexlo::ui {

bool ConfirmSaveTarget(const QString& finalName, QPoint at) {
    struct stat st;
    // lstat() looks at the link itself, so even a link whose target is gone counts as existing.
    if (finalName.isEmpty() || ::lstat(QFile::encodeName(finalName).constData(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        BalloonMessage(at.x(), at.y(),
                       QStringLiteral("Не удалось сохранить файл %1 (%2).")
                           .arg(finalName, QString::fromStdString(platform::SystemErrorText(EISDIR))),
                       true);
        return false;
    }
    QuestionRequest q;
    q.kind = QuestionKind::YesNo;
    q.at = at;
    q.text = QStringLiteral("Файл %1 уже существует. Заменить его?").arg(finalName);
    q.destructive = true;
    q.replaces = true;
    // A box closed without an answer gives 0, which counts as a refusal.
    return AskQuestion(q).button == 1;
}

void LeaveOverwriteQuestionToCaller(QFileDialog& dialog) { dialog.setOption(QFileDialog::DontConfirmOverwrite, true); }

}  // namespace vexlo::ui
