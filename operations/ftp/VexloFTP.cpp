#include "operations/ftp/VexloFTP.h"

#include "kit/CoolHintMemo.h"
#include "locations/ftp/FtpAddress.h"
#include "operations/PanelHost.h"
#include "operations/ftp/VexloMonitor.h"
#include "platform/Folders.h"
#include "kit/PlaceFile.h"
#include "kit/WindowWaits.h"
#include "platform/SystemErrors.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QScreen>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vexlo::ui {

using locations::ftp::FtpClient;
using locations::ftp::FtpSettings;

namespace {

QString SettingsFile(const QString& name) { return QString::fromStdString(platform::SettingsFolder()) + name; }

QComboBox* EditableCombo(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumWidth(320);
    // The width does not follow the longest remembered entry (one of thousands of characters would
    // push the dialog's buttons off the screen): a long text scrolls in the field and is cut with
    // "…" in the list.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->view()->setTextElideMode(Qt::ElideMiddle);
    // The text typed is the text sent: an entry of the list that differs only in letter case
    // never takes its place when the field is left.
    box->completer()->setCaseSensitivity(Qt::CaseSensitive);
    return box;
}

QPoint Centre(QWidget* w) { return w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2)); }

// The box of a wait for the server that has no window of its own (a panel's read, F7, F11, a local
// copy, a login): Cancel, Esc or closing it stops the command. It has no parent: the window it
// stands over is disabled while a panel is read, and a disabled parent would disable it too. It
// is not modal: closing the main window meanwhile still reaches it and ends the program whole
// (any other window's close waits for the box to go).
class FtpWaitBox : public QDialog {
public:
    explicit FtpWaitBox(FtpClient& client) : QDialog(nullptr), client_(client), wait_(CloseDuringWait::EndsProgram, this) {
        setObjectName(QStringLiteral("FtpWaitBox"));
        setWindowTitle(QStringLiteral("Vexlo FTP"));
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(this);
        const bool english = platform::MessagesEnglish();
        layout->addWidget(new QLabel(english ? QStringLiteral("Waiting for the FTP server...")
                                             : QStringLiteral("Ожидание ответа FTP-сервера..."), this));
        auto* cancel = new QPushButton(english ? QStringLiteral("&Cancel") : QStringLiteral("&Отмена"), this);
        cancel->setObjectName(QStringLiteral("FtpWaitCancel"));
        layout->addWidget(cancel, 0, Qt::AlignHCenter);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        adjustSize();
        // Over the window that was active when the wait began.
        if (QWidget* over = QApplication::activeWindow()) {
            const QRect g = over->frameGeometry();
            move(g.center() - QPoint(width() / 2, height() / 2));
        }
        show();
        raise();
        activateWindow();
    }
    void reject() override {
        client_.Abort();
        QDialog::reject();
    }

private:
    FtpClient& client_;
    WaitingInLoop wait_;
};

}  // namespace

QString DefaultAnonymousPassword() { return QStringLiteral("vexlo@localhost"); }

QStringList LoadFtpList(const QString& fileName) {
    QStringList out;
    const QByteArray data = ReadSettingsFileBytes(fileName);
    // Our own files are UTF-8; those of an old installation are in the ANSI code page.
    QString text = QString::fromUtf8(data);
    if (text.contains(QChar::ReplacementCharacter)) text = QString::fromLatin1(data);
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (!line.isEmpty()) out.append(line);
    }
    return out;
}

int SaveFtpList(const QString& fileName, const QStringList& list) {
    QByteArray data;
    for (const QString& line : list) data += line.toUtf8() + '\n';
    // Put in place whole or not at all: a full disk leaves the old list as it was.
    return PlaceFileBytes(fileName, data);
}

void RememberFtpEntry(QStringList& list, const QString& entry) {
    // An entry is one line of its file, and goes to a server as it is.
    if (entry.isEmpty() || !locations::ftp::ControlCharacterIn(entry.toUtf8()).isEmpty()) return;
    for (const QString& e : list)
        if (e.toLower() == entry.toLower()) return;
    list.append(entry);
}

void RememberLastFtpEntry(QStringList& list, const QString& entry) {
    if (entry.isEmpty() || !locations::ftp::ControlCharacterIn(entry.toUtf8()).isEmpty()) return;
    list.removeIf([&entry](const QString& e) { return e.toLower() == entry.toLower(); });
    list.prepend(entry);
}

bool ConnectWait(FtpClient& client, const QPoint& questionAt, bool refusalEnds) {
    for (;;) {
        client.Tag = 0;
        // The login runs on the client's worker; this waits in an event loop until it ends.
        client.Login();
        client.Tag = 1;
        if (client.LoggedIn()) return true;
        // Stopped by the person (the wait box's Cancel): no question to try again.
        if (client.Aborted()) return false;
        if (refusalEnds && client.LoginRefused()) return false;
        if (!AskYesNo(questionAt.x() + 50, questionAt.y(), QStringLiteral("Не удалось подключиться к FTP. Повторить?")))
            return false;
    }
}

TFormFtp::TFormFtp(QWidget* mainWindow, int ftpPanel, FtpClient& client)
    : QDialog(mainWindow), FtpPanel(ftpPanel), client_(client) {
    setObjectName(QStringLiteral("FormFtp"));
    setWindowTitle(QStringLiteral("Vexlo FTP: подключение."));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    const auto label = [&](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        layout->addWidget(l);
        layout->addWidget(buddy);
    };
    FtpServerEdit = EditableCombo(this);
    FtpServerEdit->setObjectName(QStringLiteral("FtpServerEdit"));
    label(QStringLiteral("Адрес FTP или строка браузера:"), FtpServerEdit);
    UserIDEdit = EditableCombo(this);
    UserIDEdit->setObjectName(QStringLiteral("UserIDEdit"));
    UserIDEdit->setEditText(QStringLiteral("Anonymous"));
    label(QStringLiteral("Имя пользователя (необязательно):"), UserIDEdit);
    PasswordEdit = new QLineEdit(DefaultAnonymousPassword(), this);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setEchoMode(QLineEdit::Password);
    label(QStringLiteral("Пароль (необязательно):"), PasswordEdit);
    CurrentDirEdit = new QLineEdit(QStringLiteral("/"), this);
    CurrentDirEdit->setObjectName(QStringLiteral("CurrentDirEdit"));
    label(QStringLiteral("Директория (необязательно):"), CurrentDirEdit);
    SaveCheck = new QCheckBox(QStringLiteral("&Сохранить адрес и имя пользователя."), this);
    SaveCheck->setObjectName(QStringLiteral("SaveCheck"));
    SaveCheck->setChecked(true);
    layout->addWidget(SaveCheck);
    PassivCheck = new QCheckBox(QStringLiteral("&Использовать пассивный режим."), this);
    PassivCheck->setObjectName(QStringLiteral("PassivCheck"));
    PassivCheck->setChecked(true);
    layout->addWidget(PassivCheck);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ConnectButton = new QPushButton(QStringLiteral("Подключиться"), this);
    ConnectButton->setObjectName(QStringLiteral("ConnectButton"));
    ConnectButton->setDefault(true);
    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    buttons->addWidget(ConnectButton);
    buttons->addWidget(CloseButton);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(ConnectButton, &QPushButton::clicked, this, [this] { ConnectButtonClick(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] { CloseButtonClick(); });
    FormCreate();
    FtpServerEdit->setFocus(Qt::OtherFocusReason);
    FtpServerEdit->lineEdit()->selectAll();
}

void TFormFtp::FormCreate() {
    // An entry holding a control character (from an old or edited file) could never be sent: it
    // is not offered.
    const auto usable = [](const QStringList& list) {
        QStringList out;
        for (const QString& e : list)
            if (locations::ftp::ControlCharacterIn(e.toUtf8()).isEmpty()) out.append(e);
        return out;
    };
    const QStringList servers = usable(LoadFtpList(SettingsFile(QStringLiteral("VexloFtp.ini"))));
    const QStringList users = usable(LoadFtpList(SettingsFile(QStringLiteral("VexloUser.ini"))));
    FtpServerEdit->addItems(servers);
    UserIDEdit->addItems(users);
    FtpServerEdit->setEditText(servers.isEmpty() ? QString() : servers.first());
    // The name last used comes first in its list (a strict server tells "anonymous" from
    // "Anonymous"); with none remembered, the anonymous login.
    UserIDEdit->setEditText(users.isEmpty() ? QStringLiteral("Anonymous") : users.first());
}

void TFormFtp::Refuse(QWidget* field, const QString& why) {
    field->setFocus(Qt::OtherFocusReason);
    if (auto* box = qobject_cast<QComboBox*>(field)) box->lineEdit()->selectAll();
    else if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->selectAll();
    const QPoint c = Centre(this);
    BalloonMessage(c.x(), c.y(), why, true);
}

void TFormFtp::ConnectButtonClick() {
    using locations::ftp::FtpText;
    QWidget* main = parentWidget();
    // 2-3. A browser-style address: user, password, host, port and folder out of one text.
    QString server = FtpServerEdit->currentText().trimmed();
    if (server.startsWith(QLatin1String("ftp://"), Qt::CaseInsensitive)) server = server.mid(6);
    const locations::ftp::FtpAddress a = locations::ftp::DecodeFtpStr(server);
    const bool addressFolder = server.contains(QLatin1Char('/'));
    // What would be sent, typed, pasted, chosen from a list or decoded from the address: a text
    // holding a control character (a line break would end a command and start another) is refused
    // here, before anything is sent or remembered, with the field it came from focused.
    struct Sent {
        FtpText what;
        QString text;
        QWidget* field;
    };
    QWidget* const address = FtpServerEdit;
    const Sent sent[] = {
        {FtpText::Host, server, address},
        {FtpText::User, a.hasUser ? a.user : UserIDEdit->currentText(), a.hasUser ? address : UserIDEdit},
        {FtpText::Password, a.hasPassword ? a.password : PasswordEdit->text(), a.hasPassword ? address : PasswordEdit},
        {FtpText::Folder, addressFolder ? a.folder : CurrentDirEdit->text().trimmed(), addressFolder ? address : CurrentDirEdit},
    };
    for (const auto& t : sent) {
        const QString why = locations::ftp::FtpControlProblem(t.what, t.text.toUtf8());
        if (!why.isEmpty()) return Refuse(t.field, why);
    }
    if (!a.ok) return Refuse(FtpServerEdit, QStringLiteral("Неверный адрес FTP-сервера."));
    // 1. The monitor appears with the first connection (to an address that may be sent).
    if (!Form15) Form15 = new TForm15(main);
    Form15->ShowBeside(main, this);
    triedToConnect_ = true;
    if (a.hasUser) UserIDEdit->setEditText(a.user);
    if (a.hasPassword) PasswordEdit->setText(a.password);
    if (addressFolder) CurrentDirEdit->setText(a.folder);
    server = locations::ftp::FtpHostText(a.host, a.port);
    FtpServerEdit->setEditText(server);
    // 4. Only the host and the user name are remembered.
    if (SaveCheck->isChecked()) {
        QStringList servers = LoadFtpList(SettingsFile(QStringLiteral("VexloFtp.ini")));
        QStringList users = LoadFtpList(SettingsFile(QStringLiteral("VexloUser.ini")));
        RememberFtpEntry(servers, server);
        RememberLastFtpEntry(users, UserIDEdit->currentText());
        QStringList unsaved;
        for (const auto& [name, list] : {std::pair{QStringLiteral("VexloFtp.ini"), &servers},
                                         std::pair{QStringLiteral("VexloUser.ini"), &users}})
            if (const int failed = SaveFtpList(SettingsFile(name), *list))
                unsaved << QStringLiteral("Не удалось сохранить настройки в файл %1 (%2).")
                               .arg(SettingsFile(name), QString::fromStdString(platform::SystemErrorText(failed)));
        if (!unsaved.isEmpty()) {
            const QPoint c = Centre(this);
            BalloonMessage(c.x(), c.y(), unsaved.join(QLatin1Char('\n')), true);
        }
    }
    // 5. The folder, absolute with "/" at both ends.
    const QString folder = locations::ftp::NormalizedFtpFolder(CurrentDirEdit->text().trimmed());
    CurrentDirEdit->setText(folder);
    // 7. The client's settings.
    ConnectButton->setText(QStringLiteral("Подключение..."));
    ConnectButton->setEnabled(false);
    FtpSettings s;
    s.host = a.host;
    s.port = a.port > 0 ? a.port : 21;
    s.user = UserIDEdit->currentText();
    s.password = PasswordEdit->text();
    s.passive = PassivCheck->isChecked();
    client_.SetSettings(s);
    // 8. Logged in: the panel moves to the server; otherwise it stays and the monitor goes.
    if (ConnectWait(client_, Centre(this), true)) {
        connected_ = true;
        // Where the panel goes back when the connection is lost: the file-system folder it shows now.
        client_.ReturnFolder.clear();
        if (IPanelHost* host = CurrentPanelHost()) {
            const QString from = host->PanelPath(FtpPanel);
            if (host->KindOf(from) == LocationKind::FileSystem) client_.ReturnFolder = from;
        }
        location_ = client_.LocationText();
        // Without a folder of its own the panel opens where the server put us.
        innerDir_ = folder == QStringLiteral("/") ? QString::fromUtf8(client_.EntryPath()) : folder;
    }
    ConnectButton->setText(QStringLiteral("Подключиться"));
    ConnectButton->setEnabled(true);
    // The server was reached and refused the name or the password: they are asked for again here
    // (the monitor, with the server's answer, stays while the dialog does).
    if (!connected_ && client_.LoginRefused())
        return Refuse(UserIDEdit, client_.LastError() + QLatin1Char('\n') +
                                      QStringLiteral("Введите имя пользователя и пароль ещё раз."));
    // 9. The dialog closes otherwise.
    if (connected_) accept();
    else reject();
}

void TFormFtp::done(int result) {
    if (triedToConnect_ && !connected_ && Form15) Form15->hide();
    QDialog::done(result);
}

void InstallFtpWaitBox(FtpClient& client) {
    client.MakeWaitBox = [](FtpClient& c) -> std::unique_ptr<QObject> { return std::make_unique<FtpWaitBox>(c); };
}

bool RunFtpConnectionDialog(QWidget* mainWindow, int panel, QString& location, QString& innerDir) {
    InstallFtpWaitBox(FtpClient::Instance());
    TFormFtp dialog(mainWindow, panel, FtpClient::Instance());
    if (mainWindow) {
        dialog.adjustSize();
        const QRect g = mainWindow->frameGeometry();
        dialog.move(g.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
    }
    dialog.exec();
    if (!dialog.Connected()) return false;
    location = dialog.Location();
    innerDir = dialog.InnerDir();
    return true;
}

void CloseFtpConnection() {
    if (Form15) Form15->close();
    FtpClient& client = FtpClient::Instance();
    client.Tag = 1;
    client.Disconnect();
}

}  // namespace vexlo::ui
