/*
 * Shows the settings of the three hot-key agents and applies them on Ok. The constructor builds
 * the widgets, then FormCreate fills them from the ini file and from the agents' autostart
 * entries. Button1Click goes the other way: it writes the ini file first, then sets or removes
 * each autostart entry and starts the agents newly switched on, so that a started agent finds its
 * new keys. Failures are collected and shown together, and only a run without any closes the
 * dialog. THotKeyEdit is the field that records a pressed key combination as text.
 */
#include "shell/agents/ParamsDialog.h"

#include "shell/agents/AgentSettings.h"

#include "kit/CoolHintMemo.h"
#include "platform/Autostart.h"
#include "platform/IniFile.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace vexlo::ui {

namespace {

// Paths go to the platform functions in the file system's encoding, not as the QString's UTF-16.
std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The window's client area; the layout may make it larger when the fonts need more room.
constexpr int kClientWidth = 339;
constexpr int kClientHeight = 464;

// The height is only a lower limit: a group still grows when its contents need more room.
QFrame* Group(QWidget* parent, int minimumHeight) {
    auto* f = new QFrame(parent);
    f->setFrameShape(QFrame::StyledPanel);
    f->setFrameShadow(QFrame::Sunken);
    f->setMinimumHeight(minimumHeight);
    return f;
}

// The check box that titles a group.
QCheckBox* GroupTitle(const QString& text, QWidget* parent) {
    auto* c = new QCheckBox(text, parent);
    QFont f = c->font();
    f.setBold(true);
    c->setFont(f);
    return c;
}

// Ties an agent's mode word to its check box and to the dialog's flag saying whether Ok should
// start it. The flag is a pointer so that the loop in Button1Click can clear the member itself.
struct Agent {
    const char* mode;
    QCheckBox* box;
    bool* start;
};

}  // namespace

// Read-only, so typing never edits the text as characters; keyPressEvent sets it instead. An empty
// field means no hot key and shows the placeholder.
THotKeyEdit::THotKeyEdit(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    setPlaceholderText(QStringLiteral("нет"));
}

void THotKeyEdit::SetShortcutText(const QString& shortcut) {
    const QKeySequence seq = QKeySequence::fromString(shortcut, QKeySequence::PortableText);
    // Only a single combination is accepted. "Ctrl+K, Ctrl+C" parses to two and an empty string to
    // none, and both leave the field empty.
    setText(seq.count() == 1 ? seq.toString(QKeySequence::PortableText) : QString());
}

void THotKeyEdit::keyPressEvent(QKeyEvent* event) {
    // Masking drops other flags such as the keypad's, so Ctrl+5 reads the same from the keypad and
    // the main row.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta: case Qt::Key_AltGr:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_ScrollLock: case Qt::Key_unknown: case 0:
        event->accept();
        return;  // a modifier alone is no combination yet
    default:
        break;
    }
    // These keys stay with the dialog only when plain or with Shift; with Ctrl, Alt or Meta they
    // are recorded like any other key, as in Ctrl+Tab.
    if (mods == Qt::NoModifier || mods == Qt::ShiftModifier) {
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter ||
            key == Qt::Key_Escape) {
            event->ignore();  // focus moves, the default button or Закрыть acts
            return;
        }
    }
    // Plain Backspace or Delete removes the hot key, so neither can be recorded without a
    // modifier; Ctrl+Delete can.
    if (mods == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        clear();
        event->accept();
        return;
    }
    // The portable form does not depend on the interface language and is what SetShortcutText
    // parses: Ctrl, Alt and N together give "Ctrl+Alt+N".
    setText(QKeySequence(QKeyCombination(mods, Qt::Key(key))).toString(QKeySequence::PortableText));
    event->accept();
}

// An empty path or executable stands for the agents' usual ini file or this program's own file;
// both are settled here, before FormCreate reads them.
TForm5::TForm5(QWidget* parent, const QString& iniPath, const QString& executable)
    : QDialog(parent),
      iniPath_(iniPath.isEmpty() ? agents::AgentIniPath() : iniPath),
      executable_(executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable) {
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Параметры системы."));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(8, 8, 8, 8);
    top->setSpacing(6);

    // The layout fixer.
    QFrame* g1 = Group(this, 201);
    auto* l1 = new QVBoxLayout(g1);
    CheckBox1 = GroupTitle(QStringLiteral("Трансляция языка:"), g1);
    Label1 = new QLabel(QStringLiteral("&Транслировать при нажатии:"), g1);
    HotKey1 = new THotKeyEdit(g1);
    // The buddy makes the label's mnemonic (the letter after &) move the focus to the hot key
    // field.
    Label1->setBuddy(HotKey1);
    Label4 = new QLabel(QStringLiteral("Порядок трансляции:"), g1);
    Edit1 = new QLineEdit(g1);
    Edit2 = new QLineEdit(g1);
    CheckBox4 = new QCheckBox(QStringLiteral("Автовставка исправленного текста (не всегда работает)"), g1);
    Label3 = new QLabel(QStringLiteral("Программа транслирует содержимое буфера обмена."), g1);
    Label3->setWordWrap(true);
    for (QWidget* w : std::initializer_list<QWidget*>{CheckBox1, Label1, HotKey1, Label4, Edit1, Edit2, CheckBox4, Label3})
        l1->addWidget(w);
    l1->addStretch(1);
    top->addWidget(g1);

    // The launcher.
    QFrame* g2 = Group(this, 81);
    auto* l2 = new QVBoxLayout(g2);
    CheckBox2 = GroupTitle(QStringLiteral("Запускать Vexlo при нажатии:"), g2);
    Label2 = new QLabel(QStringLiteral("&Запускать при нажатии:"), g2);
    HotKey2 = new THotKeyEdit(g2);
    Label2->setBuddy(HotKey2);
    for (QWidget* w : std::initializer_list<QWidget*>{CheckBox2, Label2, HotKey2}) l2->addWidget(w);
    l2->addStretch(1);
    top->addWidget(g2);

    // The clipboard history.
    QFrame* g3 = Group(this, 121);
    auto* l3 = new QVBoxLayout(g3);
    CheckBox3 = GroupTitle(QStringLiteral("Буфер обмена Vexlo:"), g3);
    Label5 = new QLabel(QStringLiteral("&Открыть при нажатии:"), g3);
    HotKey3 = new THotKeyEdit(g3);
    Label5->setBuddy(HotKey3);
    Label6 = new QLabel(QStringLiteral("Для быстрой копирования текста в буфер нажмите Ctrl+Alt+[цифра]\n"
                                       "Для быстрого просмотра нажмите Ctrl+Alt"),
                        g3);
    Label6->setWordWrap(true);
    for (QWidget* w : std::initializer_list<QWidget*>{CheckBox3, Label5, HotKey3, Label6}) l3->addWidget(w);
    l3->addStretch(1);
    top->addWidget(g3);

    top->addStretch(1);
    auto* buttons = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("&Ok"), this);
    Button2 = new QPushButton(QStringLiteral("&Закрыть"), this);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    // Without auto-default this button does not take over the default role when it gets the focus,
    // so Ok keeps it.
    Button2->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    buttons->addStretch(1);
    top->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    // Must come after the widgets above are built, since it writes into them.
    FormCreate();

    // At least the designed client area; more when the fonts need it, never clipped.
    const QSize hint = sizeHint().expandedTo(minimumSizeHint());
    // Each side is taken on its own: a hint of 380 by 450 gives a window of 380 by 464.
    setFixedSize(qMax(kClientWidth, hint.width()), qMax(kClientHeight, hint.height()));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->virtualGeometry();
        move(desk.center() - QPoint(width() / 2, height() / 2));
    }
    CheckBox1->setFocus();
}

void TForm5::FormCreate() {
    // Keys missing from the file appear as the offered defaults; Ok stores them only for the
    // agents that are ticked.
    const agents::AgentSettings s = agents::ReadAgentSettings(iniPath_, agents::Defaults::Dialog);
    Edit1->setText(s.lat);
    Edit2->setText(s.rus);
    Edit1->setCursorPosition(0);  // the tables are longer than the field: show their beginnings
    Edit2->setCursorPosition(0);
    // The Russian table is in the file from the moment the dialog opens, whichever button closes it.
    platform::TIniFile(Bytes(iniPath_)).WriteString("Translation", "Rus", Edit2->text().toStdString());
    HotKey1->SetShortcutText(s.translationHotKey);
    HotKey2->SetShortcutText(s.runHotKey);
    HotKey3->SetShortcutText(s.clipHotKey);
    CheckBox4->setChecked(s.autoInsert);
    // The ticks come from the autostart entries, not from the ini file, which has no on/off key
    // for an agent.
    CheckBox1->setChecked(platform::AutostartEnabled("lang"));
    CheckBox2->setChecked(platform::AutostartEnabled("runn"));
    CheckBox3->setChecked(platform::AutostartEnabled("clipbrd"));
    // True for an agent that was off when the dialog opened: only such an agent is started by Ok.
    // One already in autostart is not launched a second time.
    StartLangAgent = !CheckBox1->isChecked();
    StartRunAgent = !CheckBox2->isChecked();
    StartClipAgent = !CheckBox3->isChecked();
}

void TForm5::Button1Click() {
    QStringList failures;
    agents::AgentSettings s;
    s.translationHotKey = HotKey1->ShortcutText();
    s.lat = Edit1->text();
    s.rus = Edit2->text();
    s.autoInsert = CheckBox4->isChecked();
    s.runHotKey = HotKey2->ShortcutText();
    s.clipHotKey = HotKey3->ShortcutText();
    // The ticks decide which sections are written, so a key edited under an unticked box is not
    // saved. A failed write is noted, and the autostart entries are still handled.
    if (!agents::WriteAgentSettings(iniPath_, s, {CheckBox1->isChecked(), CheckBox2->isChecked(), CheckBox3->isChecked()}))
        failures << QStringLiteral("Не удалось записать настройки в файл «%1».").arg(iniPath_);

    const std::string exe = Bytes(executable_);
    const Agent agentsInOrder[] = {
        {"lang", CheckBox1, &StartLangAgent},
        {"runn", CheckBox2, &StartRunAgent},
        {"clipbrd", CheckBox3, &StartClipAgent},
    };
    for (const Agent& a : agentsInOrder) {
        const bool on = a.box->isChecked();
        // Called for unticked agents too, where `on` is false and the entry is to be removed.
        const platform::AutostartChange change = platform::SetAutostart(a.mode, on, exe);
        if (!change.ok) {
            // This agent's entry failed; the others are still handled.
            failures << QStringLiteral("Не удалось %1 файл автозапуска «%2»: %3.")
                            .arg(on ? QStringLiteral("записать") : QStringLiteral("удалить"),
                                 QFile::decodeName(change.file.c_str()), QString::fromLocal8Bit(change.error.c_str()));
            // Skips the start as well; the flag stays set, so a later Ok tries this agent again.
            continue;
        }
        // For example, an agent that was off and is now ticked starts once. If another agent's
        // failure keeps the dialog open, the next Ok finds the flag cleared.
        if (on && *a.start) {
            platform::StartSideMode(exe, a.mode);
            *a.start = false;  // a second Ok does not start a second copy
        }
    }
    // Agents handled without an error keep their new state; nothing is rolled back.
    if (!failures.isEmpty()) {
        const QPoint at = mapToGlobal(rect().center());
        BalloonMessage(at.x(), at.y(), failures.join(QLatin1Char('\n')), true);
        return;  // the dialog stays open
    }
    accept();
}

// Returns 0 whether the dialog was accepted or closed; with no arguments given, the form uses its
// default paths.
int ModeParams(const QStringList&) {
    TForm5 dialog;
    dialog.exec();
    return 0;
}

// Starts this same program with the mode word "params", so the dialog runs in a process of its
// own.
bool StartParamsDialog() {
    return platform::StartSideMode(Bytes(QCoreApplication::applicationFilePath()), "params");
}

}  // namespace vexlo::ui
