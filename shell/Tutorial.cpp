#include "shell/Tutorial.h"

#include "kit/CoolHint.h"
#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "operations/FileCommands.h"
#include "operations/VexloProgress.h"
#include "shell/About.h"
#include "shell/DirTree.h"
#include "shell/DriveBox.h"
#include "shell/Marking.h"
#include "shell/Navigation.h"
#include "shell/SearchForm.h"
#include "shell/Settings.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QThread>
#include <QToolBar>


namespace vexlo::ui {

namespace {

struct StepTexts {
    const char* title;
    const char* text;
};

// Steps 0 to 10; step 9's second text is the one shown after the compact-layout clicks.
const StepTexts kSteps[11] = {
    {"Вас приветствует учебник!!!",
     "Это учебник по Vexlo. Для лучшего понимания просьба во время работы учебника исключительно смотреть, во время "
     "работы выход из программы будет не работать, для отмены достаточно нажать на клавишу Esc."},
    {"Лёгкость и простота.",
     "Это файловая панель - здесь отображается содержимое текущего каталога. Некоторые типы файлов выделены другим "
     "цветом для того, чтобы вы могли их быстро найти(Команда>Раскраска файлов). Вы можете выделить несколько "
     "элементов с помощью клавиши Insert или при помощи маски (+(\"плюс\")-выделить по маске, -(\"минус\")-снять "
     "выделение, *(\"звёздочка\")-инвертировать выделение)."},
    {"Специальные клавиши.",
     "Для лучшей навигации есть некоторые специальные клавиши: Tab-переводит курсор в другую панель, "
     "BackSpace(стрелка)-возвращение в предыдущий каталог, Alt+BackSpace-возвращает в корневую директорию, "
     "Alt+цифра-сохраняет текущий каталог в памяти, а нажав Shift+цифра-можно быстро перейти к сохранённому "
     "каталогу,=-позволяет перейти в каталог другой панели, /-переводит курсор в командную строку."},
    {"Как сменить диск?",
     "Здесь отображаются все диски вашего компьютера, а также доступ к временной панели, к сетевым ресурсам и на "
     "FTP. Временная панель-позволяет хранить временные файлы."},
    {"Быстрый просмотр.",
     "Это быстрый просмотр для его вызова нажмите Ctrl+Q. Быстрый просмотр-используется для получения информации о "
     "выбранном элементе. Так для каталогов отображается размер и количество файлов и подкаталогов. Вы можете "
     "просмотреть рисунки, видео и html-страницы, прослушать музыку."},
    {"Информация.",
     "Это информационная панель для её вызова нажмите F3. Здесь отображается информация о диске, памяти и "
     "пользователе."},
    {"Дерево каталогов.",
     "Это дерево каталогов для его вызова нажмите Alt+F10. Здесь отображается содержимое текущего диска в виде "
     "дерева каталогов. Для выбора папки вы можете использовать клавиши управления курсором или набрать несколько "
     "символов имени каталога. Для поиска следующего имени служит клавиша “пробел”. Обновление дерева каталогов "
     "происходит автоматически при выборе каталога."},
    {"Как найти файл?",
     "\"Команда->Поиск файлов\"-эта команда исследует диск или выбранный каталог в поисках файлов. Можно искать "
     "файлы по имени, по размеру или по содержимому. Имя файла состоит из имени и необязательного расширения, "
     "отделённого точкой. Имя может быть длиной до 255 байт (русская буква занимает два байта) и содержать любые "
     "знаки, кроме \"/\". Строчные и прописные буквы в именах различаются: \"Отчёт.txt\" и \"отчёт.txt\" - два "
     "разных файла, которые могут лежать рядом в одном каталоге. Маски поиска регистр не различают: их можно "
     "вводить любыми буквами."},
    {"Основные возможности.",
     "С помощью Vexlo можно открывать, копировать и перемещать файлы, входить в архивы как в обычные папки, "
     "упаковывать и распаковывать их, просматривать и редактировать тексты во встроенном редакторе, который "
     "понимает самые популярные форматы."},
    {"Копирование.",
     "Это копирование файлов и каталогов для его вызова нажмите F5. Вы можете увидеть откуда и куда копируются "
     "данные, а также прогрессию и дополнительные параметры. Вы можете свернуть окно нажав на кнопку \"<<\" и "
     "развернуть окно нажав на ту же кнопку. Для отмены копирования достаточно нажать на клавишу Esc."},
    {"До свидания!!!",
     "Учебник ознакомил вас с основными функциями Vexlo. Более подробную информацию вы можете найти в справочной "
     "системе. \r\n                    Спасибо за использование Vexlo!!!"},
};

const char* const kProgressCaption = "Копирование файлов или каталогов:";
const char* const kProgressStatus = "Копирование...";

// Tests shorten the tour: every interval and pause takes this many milliseconds instead.
int FastMs() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("VEXLO_TUTORIAL_INTERVAL_MS", &ok);
    return ok && ms >= 0 ? ms : -1;
}

void Trigger(TForm1& form, const char* name) {
    if (QAction* a = MenuAction(form, QString::fromLatin1(name))) a->trigger();
}

// Set for the program the tour's end starts anew (GuardKeysAfterTour).
const char kAfterTour[] = "VEXLO_AFTER_TOUR";

// The keys while the tour runs, in whichever of its windows has the keyboard (the main window,
// the search window, the copy window, the drive list it opened): Esc ends the tour; every other
// key is held from the panels and commands until the tour gives the window back (its end restarts
// the program, so they are dropped): the tour acts on the person's own panels, and a key that
// reached them meanwhile would act on the rows it marked and the folders it opened. Said once,
// in a note that takes no keys. A question box on screen keeps its keys.
class EscapeFilter : public QObject {
public:
    EscapeFilter(TTutorial& tour, TForm1& form) : QObject(&form), tour_(tour), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) return false;
        if (!watched->isWidgetType() || !tour_.Running()) return false;
        const auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_Escape) return type == QEvent::KeyPress && tour_.Escape();
        if (qobject_cast<TCoolHintWindowMemo*>(static_cast<QWidget*>(watched)->window())) return false;
        if (type == QEvent::ShortcutOverride) {
            event->accept();  // no shortcut of the window acts on it
            return true;
        }
        const bool modifierOnly = ke->key() == Qt::Key_Shift || ke->key() == Qt::Key_Control ||
                                  ke->key() == Qt::Key_Alt || ke->key() == Qt::Key_Meta || ke->key() == Qt::Key_AltGr;
        if (type == QEvent::KeyPress && !modifierOnly && !said_ && form_.isVisible()) {
            said_ = true;
            const QPoint at = form_.mapToGlobal(QPoint(form_.width() / 2, form_.height() / 3));
            BalloonNote(at.x(), at.y(),
                        QStringLiteral("Пока идёт учебник, клавиши не действуют: он показывает программу на ваших "
                                       "панелях. Esc завершает учебник."),
                        false, &form_);
        }
        return true;
    }

private:
    TTutorial& tour_;
    TForm1& form_;
    bool said_ = false;
};

}  // namespace

std::function<void(const QStringList&)>& TTutorial::Restart() {
    static std::function<void(const QStringList&)> restart = [](const QStringList& arguments) { RestartProgram(arguments); };
    return restart;
}

QString TTutorial::StepTitle(int step) {
    return step >= 0 && step < 11 ? LangText(QString::fromUtf8(kSteps[step].title)) : QString();
}
QString TTutorial::StepText(int step) {
    return step >= 0 && step < 11 ? LangText(QString::fromUtf8(kSteps[step].text)) : QString();
}

TTutorial::TTutorial(TForm1& form) : QObject(&form), form_(form) {
    setObjectName(QStringLiteral("Tutorial"));
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &TTutorial::Timer1Timer);
    qApp->installEventFilter(new EscapeFilter(*this, form));
}

TTutorial::~TTutorial() { delete hint_; }

int TTutorial::Interval(int step) const {
    const int fast = FastMs();
    if (fast >= 0) return fast;
    return step <= 1 || step >= 10 ? 10000 : 20000;
}

void TTutorial::Start(int firstDelayMs) {
    tag_ = 0;
    running_ = true;
    const int fast = FastMs();
    timer_.start(fast >= 0 ? fast : firstDelayMs);
}

bool TTutorial::Escape() {
    if (!running_) return false;
    if (!timer_.isActive()) {
        // In the middle of a step: its pauses, pointer walks and typing stop at once, and the
        // step ends the tour when it returns. A search the step started stops too.
        escaped_ = true;
        if (TForm6* search = SearchWindow()) search->close();
        return true;
    }
    timer_.stop();
    tag_ = 11;
    Timer1Timer();
    return true;
}

void TTutorial::Pause() {
    if (escaped_) return;
    QApplication::processEvents();
    const int fast = FastMs();
    QThread::msleep(fast >= 0 ? std::min(fast, 50) : 50);
    QApplication::processEvents();
}

// Walks the pointer to a screen point a pixel at a time; it gives up when the pointer does not
// follow (no pointer under offscreen or Wayland, or the user holding it) and after two seconds.
void TTutorial::MoveMouse(const QPoint& to) {
    if (escaped_) return;
    if (FastMs() >= 0) {  // a shortened tour jumps
        QCursor::setPos(to);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    int stuck = 0;
    for (int step = 0; step < 4000 && clock.elapsed() < 2000 && !escaped_; ++step) {
        const QPoint at = QCursor::pos();
        if (at == to) return;
        const QPoint next(at.x() + (to.x() > at.x()) - (to.x() < at.x()), at.y() + (to.y() > at.y()) - (to.y() < at.y()));
        QCursor::setPos(next);
        if (step % 2) QThread::msleep(1);
        QApplication::processEvents();
        stuck = QCursor::pos() == at ? stuck + 1 : 0;
        if (stuck >= 3) return;
    }
}

void TTutorial::TypeText(QWidget* edit, const QString& text) {
    auto* line = qobject_cast<QLineEdit*>(edit);
    if (auto* combo = qobject_cast<QComboBox*>(edit)) line = combo->lineEdit();
    if (!line) return;
    line->setFocus();
    Pause();
    line->selectAll();
    Pause();
    line->clear();
    Pause();
    for (const QChar c : text) {
        if (escaped_) return;
        line->setText(line->text() + c);
        line->setCursorPosition(int(line->text().size()));
        Pause();
    }
}

void TTutorial::HideHint() {
    if (hint_) hint_->hide();
}

void TTutorial::Show(const QString& title, const QString& text, const QRect& rect) {
    if (!hint_) return;
    hint_->Title = title;
    hint_->ActivateHint(rect, text);
}

void TTutorial::Timer1Timer() {
    if (!form_.isVisible()) {
        timer_.start(1000);
        return;
    }
    timer_.stop();
    if (tag_ > 11) return;
    if (!form_.isMaximized()) {
        form_.showMaximized();
        QApplication::processEvents();
    }
    if (form_.ToolBar2 && !form_.ToolBar2->isVisible()) form_.ToolBar2->setVisible(true);
    TPanelView* left = form_.ListView1;
    TPanelView* right = form_.ListView2;
    const QPoint leftTop = left->mapToGlobal(QPoint(0, 0));
    const int cx = leftTop.x() + left->width() / 2;
    const int top = form_.mapToGlobal(QPoint(0, 0)).y();
    auto wide = [&](int height) { return QRect(cx, top + 200, 400, height); };
    auto over = [&](TPanelView* v) {
        const QPoint o = v->mapToGlobal(QPoint(0, 0));
        return QRect(o.x() + v->width() / 4, o.y() + v->height() / 2, v->width() / 4 + 280, 200);
    };
    const int step = tag_;
    switch (step) {
    case 0:
        TakeSnapshot();
        hint_ = new TCoolHintWindow(&form_);
        hint_->Icon = QApplication::windowIcon().isNull() ? QIcon(ProgramPicture(32)) : QApplication::windowIcon();
        Show(StepTitle(0), StepText(0), wide(150));
        break;
    case 1:
        form_.ListViewEnter(1);
        for (int i = 0; i < 3; ++i) {
            ToggleMark(form_, 1);
            if (i < 2) Pause();
        }
        HideHint();
        Show(StepTitle(1), StepText(1), wide(200));
        break;
    case 2:
        MoveMouse(leftTop + QPoint(55, 70));
        form_.ListViewEnter(1);
        if (left->Model()->rowCount() > 0) left->setCurrentIndex(left->Model()->index(0, 0));
        form_.repaint();
        Pause();
        Pause();
        OpenRowClick(form_);
        HideHint();
        Show(StepTitle(2), StepText(2), wide(200));
        break;
    case 3: {
        const QPoint box = form_.DriveBox2->mapToGlobal(QPoint(0, 0));
        MoveMouse(box + QPoint(100, 10));
        static_cast<QComboBox*>(form_.DriveBox2)->showPopup();
        form_.repaint();
        HideHint();
        Show(StepTitle(3), StepText(3), QRect(box.x() + 120, box.y() + 60, 330, 120));
        break;
    }
    case 4:
        HideHint();
        static_cast<QComboBox*>(form_.DriveBox2)->hidePopup();
        Pause();
        form_.ListViewEnter(1);
        if (left->Model()->rowCount() > 1) left->setCurrentIndex(left->Model()->index(1, 0));
        Trigger(form_, "Bistr");
        Pause();
        form_.repaint();
        Pause();
        Show(StepTitle(4), StepText(4), over(left));
        break;
    case 5:
        HideHint();
        Trigger(form_, "Infos");
        form_.repaint();
        Pause();
        Show(StepTitle(5), StepText(5), over(right));
        break;
    case 6:
        HideHint();
        DrevoMenuClick(form_);
        form_.repaint();
        Pause();
        Show(StepTitle(6), StepText(6), over(left));
        break;
    case 7: {
        HideHint();
        DrevoMenuClick(form_);
        Pause();
        Pause();
        FindFilesMenuClick(form_);
        // The search window belongs to the main window: disabling the main window would disable it.
        QPointer<QWidget> search = SearchWindow();
        if (search) {
            search->show();
            form_.repaint();
            Pause();
        }
        // Esc may have closed the window in that pause.
        if (search && !escaped_) {
            const QPoint o = search->mapToGlobal(QPoint(0, 0));
            Show(StepTitle(7), StepText(7), QRect(o.x() + 100, o.y() + search->height(), 400, 200));
            // The panel's own folder is searched (a path is never cut to its first characters).
            if (QWidget* where = search->findChild<QWidget*>(QStringLiteral("Combo1"))) {
                MoveMouse(where->mapToGlobal(where->rect().center()));
                TypeText(where, form_.Panel(1).path);
            }
            if (QWidget* masks = search ? search->findChild<QWidget*>(QStringLiteral("Edit1")) : nullptr) {
                MoveMouse(masks->mapToGlobal(masks->rect().center()));
                TypeText(masks, QStringLiteral("*.txt;*.rtf"));
            }
            auto* find = search ? search->findChild<QAbstractButton*>(QStringLiteral("Button1")) : nullptr;
            if (find && !escaped_) {
                MoveMouse(find->mapToGlobal(find->rect().center()));
                find->click();
            }
        } else if (!search) {
            Show(StepTitle(7), StepText(7), wide(200));
        }
        break;
    }
    case 8: {
        QWidget* search = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("Form6") && w->isVisible()) search = w;
        if (search) {
            if (auto* reset = search->findChild<QAbstractButton*>(QStringLiteral("Button2"))) {
                MoveMouse(reset->mapToGlobal(reset->rect().center()));
                Pause();
                reset->click();
                Pause();
                if (search->isVisible()) reset->click();
            }
            if (search->isVisible()) search->close();
        }
        form_.setEnabled(true);
        HideHint();
        Show(StepTitle(8), StepText(8), wide(150));
        break;
    }
    case 9: {
        form_.setEnabled(false);
        auto* progress = new TForm2(&form_);
        progress->setObjectName(QStringLiteral("TutorialProgress"));
        progress->setWindowFlag(Qt::Window);
        progress->setWindowTitle(LangText(QString::fromUtf8(kProgressCaption)));
        progress->Label2->setText(form_.Panel(1).path);
        progress->Label6->setText(form_.Panel(1).path);
        progress->ProgBar1->setMaximum(100);
        progress->show();
        form_.repaint();
        HideHint();
        auto near = [&] {
            const QPoint o = progress->mapToGlobal(QPoint(0, 0));
            return QRect(o.x() + progress->width() / 2, o.y() + progress->height() / 2 + 50, 350, 150);
        };
        Show(StepTitle(9), StepText(9), near());
        for (int i = 0; i < 25; ++i) Pause();
        progress->Label4->setText(LangText(QString::fromUtf8(kProgressStatus)));
        for (int i = 1; i <= 83 && !escaped_; ++i) {
            progress->ProgBar1->setValue(int(i * 1.2));
            if (i == 30 || i == 60) {
                HideHint();
                progress->repaint();
                MoveMouse(progress->SpeedButton1->mapToGlobal(QPoint(15, 8)));
                Pause();
                progress->SpeedButton1Click();
                Show(StepTitle(9), StepText(9), near());
            }
            Pause();
        }
        break;
    }
    case 10:
        form_.setEnabled(true);
        if (auto* progress = form_.findChild<TForm2*>(QStringLiteral("TutorialProgress"))) {
            progress->close();
            progress->deleteLater();
        }
        HideHint();
        Show(StepTitle(10), StepText(10), wide(150));
        break;
    case 11:
        Finish();
        return;
    }
    if (escaped_) {
        Finish();
        return;
    }
    tag_ = step + 1;
    timer_.start(Interval(tag_));
}

void TTutorial::TakeSnapshot() {
    if (snapshot_) return;
    snapshot_ = true;
    for (int p = 1; p <= 2; ++p) {
        PanelSnapshot& s = panels_[p - 1];
        const TPanelState& st = form_.Panel(p);
        TPanelView* v = form_.ListOf(p);
        s.path = st.path;
        s.arcDir = st.arcDir;
        s.marked.clear();
        s.current.clear();
        for (int r = 0; r < v->Model()->rowCount(); ++r)
            if (CountsAsMarked(v, r)) s.marked.insert(v->Model()->Row(r).nameBytes);
        const QModelIndex cur = v->currentIndex();
        if (cur.isValid() && cur.row() < v->Model()->rowCount()) s.current = v->Model()->Row(cur.row()).Name();
    }
}

// The panels go back to where the tour found them, with the person's marks and cursor rows: the
// tour's own marks and its walk to the parent folder leave nothing behind.
void TTutorial::RestorePanels() {
    for (int p = 1; p <= 2; ++p) {
        const PanelSnapshot& s = panels_[p - 1];
        TPanelState& st = form_.Panel(p);
        TPanelView* v = form_.ListOf(p);
        st.path = s.path;
        st.arcDir = s.arcDir;
        // Read as a new location: the marks now on the rows are not carried over.
        st.rowsPath.clear();
        form_.RefreshPanel(v);
        if (st.rowsPath != st.path) continue;
        std::vector<int> rows;
        st.markedCount = 0;
        st.markedSize = 0;
        const auto& now = v->Model()->Rows();
        for (size_t i = 0; i < now.size(); ++i) {
            if (now[i].kind == TEntryKind::Parent || !s.marked.contains(now[i].nameBytes)) continue;
            rows.push_back(int(i));
            st.markedCount += 1;
            if (!now[i].IsFolderRow()) st.markedSize += now[i].size;
        }
        if (!rows.empty()) v->Model()->SetMarkedRows(rows, true);
        UpdateMarkStatus(form_, p);
        if (!s.current.isEmpty()) form_.FocusItemByCaption(s.current, v);
    }
}

void TTutorial::Finish() {
    // Keys typed from here on act on nothing: the panels are put back, and the restart below
    // drops what is held.
    const KeysHeldWhileRunning keys;
    timer_.stop();
    running_ = false;
    escaped_ = false;
    HideHint();
    delete hint_;
    form_.setEnabled(true);
    if (auto* progress = form_.findChild<TForm2*>(QStringLiteral("TutorialProgress"))) progress->deleteLater();
    static_cast<QComboBox*>(form_.DriveBox2)->hidePopup();
    if (TForm6* search = SearchWindow()) search->close();
    TakeSnapshot();  // ended before its first step: nothing was changed yet
    RestorePanels();
    TSettingsFile ini(SettingsFile());
    ini.WriteBool("Param", "OneRun", false);
    ini.WriteInteger("Param", "Lang", EnglishUI ? 1 : 0);
    ini.Flush();
    // The restart skips the window's closing steps: the folders the person saved with Alt+digit in
    // this run would be lost with them.
    SaveSavedDirs(SavedDirs);
    tag_ = 12;
    snapshot_ = false;
    qputenv(kAfterTour, "1");
    Restart()(StartArguments(panels_[0].path, panels_[0].arcDir, panels_[1].path, panels_[1].arcDir));
    qunsetenv(kAfterTour);  // a restart that did not end this process (tests)
}

void GuardKeysAfterTour(TForm1& form) {
    if (!qEnvironmentVariableIsSet(kAfterTour)) return;
    qunsetenv(kAfterTour);  // not for programs started from this one
    StartRunOfKeysAfterRestart();
    // The keys reach this window once the system has made it the active one: the run is counted
    // from then (the first activation only).
    class FirstActivation : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::WindowActivate) {
                StartRunOfKeysAfterRestart();
                deleteLater();
            }
            return false;
        }
    };
    form.installEventFilter(new FirstActivation(&form));
}

TTutorial& TutorialOf(TForm1& form) {
    if (QObject* existing = form.findChild<QObject*>(QStringLiteral("Tutorial"), Qt::FindDirectChildrenOnly))
        return *static_cast<TTutorial*>(existing);
    return *new TTutorial(form);
}

void HelpBookMenuClick(TForm1& form) {
    TTutorial& tour = TutorialOf(form);
    if (!tour.Running()) tour.Start(1500);
}

}  // namespace vexlo::ui
