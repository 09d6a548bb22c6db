#include "shell/Settings.h"
#include "shell/Tutorial.h"

#include "platform/CodePages.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "kit/PlaceFile.h"
#include "platform/KeyboardLayouts.h"
#include "platform/SystemErrors.h"
#include "kit/Language.h"
#include "kit/CoolHintMemo.h"
#include "locations/Location.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "viewers/pictures/SlideShow.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QAction>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo::ui {

namespace {

std::string Utf8(const QString& s) { return s.toUtf8().toStdString(); }
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

constexpr int kDefaultColor = 16777181;  // FFFFDD

// The settings as the main window took them at start, and the saved folders as it loaded them:
// what a close compares with to write only what this copy changed.
TSettingsValues g_startValues;
QStringList g_savedDirsAtStart;
// What the start found about the files, to be said once the window shows (the text, an error).
QList<std::pair<QString, bool>> g_notices;
// "Vexlo.ini" was there but could not be used: the start is no first start.
bool g_settingsDamaged = false;
// Said at start: the file is read-only, so a close that cannot write it says nothing more.
bool g_readOnlySaid = false;
// Said at start: the settings folder could not be made, so nothing in it can be written either.
bool g_folderSaid = false;

QString FileText(const std::string& path) { return FromUtf8(platform::DisplayText(path)); }

// Lines of a settings file that are not UTF-8 (a file cut inside a character) are kept in it as they
// are and not read: said once the window shows.
// Lines holding a control byte (a NUL written into the file) are kept the same way and said so.
void NoteUndecodedLines(const QString& file, std::string_view bytes) {
    QStringList notText, notUtf8;
    for (const platform::TextFileLine& l : platform::ReadTextFileLines(bytes))
        if (l.undecoded) (platform::HasControlByte(l.text) ? notText : notUtf8) << QString::number(l.number);
    const auto note = [&file](const QStringList& numbers, const QString& one, const QString& several) {
        if (numbers.isEmpty()) return;
        g_notices.append({(numbers.size() == 1 ? one : several).arg(numbers.join(QStringLiteral(", ")), FileText(Utf8(file))), true});
    };
    note(notUtf8, QStringLiteral("Строка %1 файла настроек %2 не в кодировке UTF-8: она не прочитана и оставлена в файле как есть."),
         QStringLiteral("Строки %1 файла настроек %2 не в кодировке UTF-8: они не прочитаны и оставлены в файле как есть."));
    note(notText, QStringLiteral("Строка %1 файла настроек %2 содержит управляющие символы: она не прочитана и оставлена в файле как есть."),
         QStringLiteral("Строки %1 файла настроек %2 содержат управляющие символы: они не прочитаны и оставлены в файле как есть."));
}

// What a settings file holds: text (a line holding NUL or another control byte is kept as it is,
// unread), with at least one section when it holds anything.
bool LooksLikeSettings(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\x1A') bytes.remove_suffix(1);
    bool blank = true;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b > ' ' || (b < 0x20 && b != '\t' && b != '\r' && b != '\n')) blank = false;
    }
    if (blank) return true;
    for (const auto& section : platform::TIniFile::Parse(bytes))
        if (!section.name.empty()) return true;
    return false;
}

// What a settings file of this program ever holds, with room to spare: a file beyond these bounds
// was not written by it, and reading it would hold the start for many seconds (every read of a
// setting parses the whole file). It is put aside as a damaged one is.
constexpr off_t kSettingsMaxBytes = 8 << 20;
constexpr size_t kSettingsMaxLine = 64 << 10;
constexpr size_t kSettingsMaxLines = 200000;

bool WithinSettingsBounds(std::string_view bytes) {
    size_t lines = 0;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = std::min(bytes.find('\n', at), bytes.size());
        if (end - at > kSettingsMaxLine || ++lines > kSettingsMaxLines) return false;
        at = end + 1;
    }
    return true;
}

// Reads the main settings file by the rule of every settings file (a link its owner made is
// followed; only a regular file is read, within the bound): 0, else the error number.
int ReadSettingsBytes(const std::string& file, std::string& out) {
    return platform::ReadSettingsFile(file, out, platform::SettingsLinks::Follow, size_t(kSettingsMaxBytes));
}

// What took a settings file's place is no file of the program's: a FIFO, a device, a folder.
bool NotAFile(int error) { return error == EINVAL || error == EISDIR || error == ELOOP; }
// A write refused for that (SettingsWriteRefusal): said when the file was read, not again.
bool RefusedAsNoFile(int error) { return error == EINVAL; }

// Moves a damaged file aside under a name of its own ("Vexlo.ini.bad", "Vexlo.ini.bad2", ...), never
// over an earlier one. The new name, or "" when it could not be moved.
std::string PutAside(const std::string& file) {
    for (int n = 1; n < 100; ++n) {
        const std::string to = file + ".bad" + (n == 1 ? std::string() : std::to_string(n));
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
        if (errno != EEXIST) return {};
    }
    return {};
}

// Makes the settings folder where it is missing: 0, else the reason it cannot be made.
int SettingsFolderError(const std::string& folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    errno = 0;
    if (platform::MakeFolderPath(path, 0700)) return 0;
    const int error = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return ENOTDIR;
    return error != 0 ? error : ENOENT;
}

}  // namespace

void CheckSettingsFile() {
    g_settingsDamaged = false;
    g_readOnlySaid = false;
    g_folderSaid = false;
    // A folder that cannot be made is said now, with its reason, once: the program works on with
    // the defaults, and the close does not say it again for each file.
    const std::string folder = platform::SettingsFolder();
    if (const int error = SettingsFolderError(folder)) {
        g_folderSaid = true;
        g_notices.append({QStringLiteral("Не удалось создать папку настроек %1 (%2): изменения настроек сохранены не будут.")
                              .arg(FileText(folder), FromUtf8(platform::SystemErrorText(error))),
                          true});
        return;
    }
    const std::string file = Utf8(SettingsFile());
    std::string bytes;
    const int error = ReadSettingsBytes(file, bytes);
    if (error == ENOENT) return;
    // Beyond the bounds: as damaged (no read error to name).
    const bool bounded = error == EFBIG || (!error && !WithinSettingsBounds(bytes));
    if (bounded) bytes.clear();
    if (!error && !bounded && LooksLikeSettings(bytes)) {
        NoteUndecodedLines(SettingsFile(), bytes);
        if (platform::SettingsFileReadOnly(file)) {
            g_readOnlySaid = true;
            // The person's own choice: said as information.
            g_notices.append({QStringLiteral("Файл настроек %1 доступен только для чтения: изменения настроек сохранены не будут.")
                                  .arg(FileText(file)),
                              false});
        }
        return;
    }
    g_settingsDamaged = true;
    QString text = error && !bounded ? QStringLiteral("Не удалось прочитать файл настроек %1 (%2).")
                               .arg(FileText(file), FromUtf8(platform::SettingsErrorText(file, error)))
                         : QStringLiteral("Файл настроек %1 повреждён.").arg(FileText(file));
    // A FIFO or device in the file's place is the person's: it stays where it is, unwritten.
    const std::string aside = NotAFile(error) ? std::string() : PutAside(file);
    if (!aside.empty()) {
        text += QLatin1Char('\n') + QStringLiteral("Он сохранён как %1, программа начинает с настройками по умолчанию.").arg(FileText(aside));
    } else {
        // Left where it is, it is not written over either.
        g_readOnlySaid = true;
        text += QLatin1Char('\n') + QStringLiteral("Программа начинает с настройками по умолчанию; изменения настроек сохранены не будут.");
    }
    g_notices.append({text, true});
}

void ShowSettingsNotices(TForm1& form) {
    // The other settings files and caches read so far that were refused (the main one is said above).
    const std::string main = Utf8(SettingsFile());
    for (const auto& [file, error] : platform::TakeRefusedSettingsFiles()) {
        if (file == main) continue;
        // A FIFO or device stays unwritten; a link is replaced by the next save, as a name; a file
        // that could not be read whole (too large, a read error) is kept under a name of its own
        // before the next save writes the settings anew, or else stays unwritten.
        const std::string aside = NotAFile(error) ? std::string() : PutAside(file);
        QString then;
        if (!aside.empty())
            then = QStringLiteral("Он сохранён как %1, программа начинает с настройками по умолчанию.").arg(FileText(aside));
        else if (error == ELOOP)
            then = QStringLiteral("Программа начинает с настройками по умолчанию.");
        else
            then = QStringLiteral("Программа начинает с настройками по умолчанию; изменения настроек сохранены не будут.");
        g_notices.append({QStringLiteral("Не удалось прочитать файл настроек %1 (%2).")
                                  .arg(FileText(file), FromUtf8(platform::SettingsErrorText(file, error))) +
                              QLatin1Char('\n') + then,
                          true});
    }
    const auto notices = std::exchange(g_notices, {});
    for (const auto& [text, error] : notices) {
        const QPoint at = form.mapToGlobal(QPoint(form.width() / 2, form.height() / 2));
        BalloonMessage(at.x(), at.y(), text, error);
    }
}

void NoteUnsavedSettingsFile(const QString& file, int error) {
    // A settings folder that cannot be made is said once already.
    if (g_folderSaid && file.startsWith(FromUtf8(platform::SettingsFolder()))) return;
    // A FIFO or device in the file's place is said as read, and left as it is.
    if (RefusedAsNoFile(error)) return;
    g_notices.append({QStringLiteral("Не удалось сохранить настройки в файл %1 (%2).")
                          .arg(file, FromUtf8(platform::SystemErrorText(error))),
                      true});
}

void ReportUnsavedSettings(TForm1& form, const QList<std::pair<QString, int>>& files) {
    QStringList lines;
    for (const auto& [file, error] : files) {
        if (g_readOnlySaid && file == SettingsFile() && (error == EACCES || error == EPERM || error == EROFS)) continue;
        // A FIFO or device in a settings file's place was said at start and is left as it is.
        if (RefusedAsNoFile(error)) continue;
        if (g_folderSaid && file.startsWith(FromUtf8(platform::SettingsFolder()))) continue;
        lines << QStringLiteral("Не удалось сохранить настройки в файл %1 (%2).")
                     .arg(file, FromUtf8(platform::SystemErrorText(error)));
    }
    if (lines.isEmpty()) return;
    const QPoint at = form.mapToGlobal(QPoint(form.width() / 2, form.height() / 2));
    BalloonMessage(at.x(), at.y(), lines.join(QLatin1Char('\n')), true);
}

QColor ColorFromValue(int v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }
int ValueFromColor(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

void ApplyPanelColor(TForm1& f, int value) {
    f.PanelColor = value;
    const QColor c = ColorFromValue(value);
    // The drive boxes' faces are drawn as buttons: they take the colour too.
    QWidget* tree = f.findChild<QWidget*>(QStringLiteral("Outline1"));
    for (QWidget* w : std::initializer_list<QWidget*>{f.ListView1, f.ListView2, f.DriveBox1, f.DriveBox2, f.Edit1, tree}) {
        if (!w) continue;
        QPalette pal = w->palette();
        pal.setColor(QPalette::Base, c);
        pal.setColor(QPalette::Window, c);
        if (w == f.DriveBox1 || w == f.DriveBox2) pal.setColor(QPalette::Button, c);
        w->setPalette(pal);
        w->setAutoFillBackground(true);
    }
}

QString SettingsFile() { return FromUtf8(platform::SettingsFolder()) + QStringLiteral("Vexlo.ini"); }
QString SavedDirsFile() { return FromUtf8(platform::SettingsFolder()) + QStringLiteral("VexloDir.ini"); }

TSettingsFile::TSettingsFile(const QString& fileName)
    : ini_(std::make_unique<platform::TIniFile>(Utf8(fileName), platform::TIniFile::Mode::WriteBack)) {}

TSettingsFile::TSettingsFile(TSettingsValues& values) : record_(&values) {}

TSettingsFile::~TSettingsFile() = default;

QString TSettingsFile::ReadString(const char* section, const char* key, const QString& def) const {
    return ini_ ? FromUtf8(ini_->ReadString(section, key, Utf8(def))) : def;
}
int TSettingsFile::ReadInteger(const char* section, const char* key, int def) const {
    return ini_ ? ini_->ReadInteger(section, key, def) : def;
}
bool TSettingsFile::ReadBool(const char* section, const char* key, bool def) const {
    return ini_ ? ini_->ReadBool(section, key, def) : def;
}
void TSettingsFile::WriteString(const char* section, const char* key, const QString& value) {
    const std::string text = Utf8(value);
    const std::string name = std::string(section) + '\0' + key;
    if (record_) {
        (*record_)[name] = text;
        return;
    }
    const auto start = baseline_ ? baseline_->find(name) : TSettingsValues::const_iterator();
    if (baseline_ && start != baseline_->end() && start->second == text) ini_->WriteStringIfAbsent(section, key, text);
    else ini_->WriteString(section, key, text);
}
void TSettingsFile::WriteInteger(const char* section, const char* key, int value) {
    WriteString(section, key, QString::number(value));
}
void TSettingsFile::WriteBool(const char* section, const char* key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
bool TSettingsFile::ValueExists(const char* section, const char* key) const { return ini_ && ini_->ValueExists(section, key); }
bool TSettingsFile::SectionExists(const char* section) const { return ini_ && ini_->SectionExists(section); }
void TSettingsFile::OnlyChangesSinceStart() { baseline_ = &g_startValues; }
bool TSettingsFile::Flush() { return !ini_ || ini_->UpdateFile(); }
int TSettingsFile::Error() const { return ini_ ? ini_->LastError() : 0; }

uint8_t CheckLanguageSetting() {
    // A file beyond the bounds of a settings file is not parsed here (that alone held the start
    // for seconds): CheckSettingsFile puts it aside and says so, and the language is the default.
    {
        std::string bytes;
        const int error = ReadSettingsBytes(Utf8(SettingsFile()), bytes);
        if (error == EFBIG || (!error && !WithinSettingsBounds(bytes))) return EnglishUI = 0;
    }
    TSettingsFile ini(SettingsFile());
    EnglishUI = uint8_t(ini.ReadInteger("Param", "Lang", 0) & 0xFF);
    if (!ini.ValueExists("Param", "Lang")) {
        // No language saved yet (the tour saves it at its end): a start the main window would take
        // for its first guesses the language as it does, so the side processes ("vexlo del",
        // "vexlo copy") speak the language the window speaks.
        bool first = !ini.SectionExists("Param");
        if (ini.ValueExists("Param", "OneRun")) {
            const bool number = ini.ReadInteger("Param", "OneRun", 0) == ini.ReadInteger("Param", "OneRun", 1);
            first = number && ini.ReadInteger("Param", "OneRun", 0) != 0;
        }
        if (first) EnglishUI = platform::FirstStartEnglish() ? 1 : 0;
    }
    return EnglishUI;
}

QRect DefaultWindowRect() {
    // Wide enough for both panels' columns side by side; a screen narrower than that gives the
    // window its whole width (every pixel counts for the names there), and its height but a
    // margin. Centred in the work area.
    QRect avail(0, 0, 1280, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) avail = screen->availableGeometry();
    const int width = std::min(kDefaultWindowWidth, std::max(50, avail.width()));
    const int height = std::min(kDefaultWindowHeight, std::max(50, avail.height() - 60));
    return QRect(avail.x() + (avail.width() - width) / 2, avail.y() + (avail.height() - height) / 2, width, height);
}

namespace {

// Number settings whose value lies outside what the setting can be: each falls back to its
// default, is put right in the file and said once.
class TRangeCheck {
public:
    explicit TRangeCheck(TSettingsFile& ini) : ini_(ini) {}

    // The key's number when it lies within [least, most]; else `def` (a missing key and a text
    // that is no number give it too, and say nothing).
    int Read(const char* section, const char* key, int def, int least, int most) {
        const int value = ini_.ReadInteger(section, key, def);
        if (value == def || (value >= least && value <= most)) return value;
        bad_.append({section, key, ini_.ReadString(section, key, QString()), least, most, def});
        return def;
    }

    // Writes the defaults over the values out of range and says which they were.
    void PutRight() {
        if (bad_.isEmpty()) return;
        QStringList lines{QStringLiteral("Значения вне допустимых пределов в файле настроек %1 заменены значениями по умолчанию:")
                              .arg(FileText(Utf8(SettingsFile())))};
        for (const Bad& b : bad_) {
            ini_.WriteInteger(b.section, b.key, b.def);
            lines << QStringLiteral("[%1] %2=%3 (допустимо от %4 до %5): %6")
                         .arg(QLatin1String(b.section), QLatin1String(b.key), b.text)
                         .arg(b.least)
                         .arg(b.most)
                         .arg(b.def);
        }
        ini_.Flush();
        g_notices.append({lines.join(QLatin1Char('\n')), true});
        bad_.clear();
    }

private:
    struct Bad {
        const char* section;
        const char* key;
        QString text;
        int least, most, def;
    };
    TSettingsFile& ini_;
    QList<Bad> bad_;
};

// The widest a panel column can be: a window no wider than all screens side by side.
int WidestColumn() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return std::max(screen ? screen->virtualGeometry().width() : 0, 1280);
}

}  // namespace

void ReadMainWindowSettings(TForm1& f, TSettingsFile& ini, bool again) {
    TRangeCheck range(ini);
    if (!again) g_savedDirsAtStart = SavedDirs;
    // A first start is one without settings of the main window. A file that was there but could
    // not be used (put aside), or whose first-run mark is no number, is no first start: the tour,
    // the language guess and the desktop registration are not run again over the person's setup.
    if (g_settingsDamaged) {
        f.FirstRun = false;
    } else if (ini.ValueExists("Param", "OneRun")) {
        const bool number = ini.ReadInteger("Param", "OneRun", 0) == ini.ReadInteger("Param", "OneRun", 1);
        f.FirstRun = number && ini.ReadInteger("Param", "OneRun", 0) != 0;
    } else {
        f.FirstRun = !ini.SectionExists("Param");
    }
    if (f.FirstRun && !again) {
        // The first run speaks the locale's language (Russian or English); where it names neither,
        // English when no Russian keyboard layout is installed.
        EnglishUI = platform::FirstStartEnglish() ? 1 : 0;
        if (EnglishUI && !LanguageModuleLoaded() &&
            LoadLanguageModule(QString::fromStdString(platform::ResourceFolder()) + QStringLiteral("English.lng")))
            platform::ApplyMessagesLanguageToProcess();
        // The first run turns the desktop integration on and starts the guided tour, whose end
        // marks the first run as done. Tests (VEXLO_NO_TUTORIAL) skip the tour and mark it at once.
        f.WinMeneg->setChecked(true);
        f.WinMenegClick();
        if (qEnvironmentVariableIsSet("VEXLO_NO_TUTORIAL")) {
            ini.WriteBool("Param", "OneRun", false);
            ini.WriteInteger("Param", "Lang", EnglishUI);
            ini.Flush();
        } else {
            TutorialOf(f).Start(1500);
        }
    }

    if (f.Tag != 2) {
        f.showNormal();
        f.setWindowState(Qt::WindowNoState);
        const QRect def = DefaultWindowRect();
        const int left = ini.ReadInteger("Size", "Left", def.left());
        const int top = ini.ReadInteger("Size", "Top", def.top());
        const int height = ini.ReadInteger("Size", "Height", def.height());
        const int width = ini.ReadInteger("Size", "Width", def.width());
        // A size smaller than the window can be (0 or less included) is no size it was closed
        // with: the default rectangle stands in for it.
        const QSize least = f.minimumSizeHint().expandedTo(QSize(50, 50));
        const bool sized = width >= least.width() && height >= least.height();
        f.setGeometry(ClampToScreen(sized ? QRect(left, top, width, height) : def));
        // Both panels keep some of the window.
        const int widthList = range.Read("Size", "WidthList", f.width() / 2, 1, std::max(1, f.width() - 1));
        // A screen narrower than the default window: the first start opens maximised, so the
        // window manager fits its frame to the screen too.
        f.Tag = range.Read("Size", "WS", def.width() < kDefaultWindowWidth ? 1 : 0, 0, 1);
        ListSplitPermille = f.width() > 0 ? widthList * 1000 / f.width() : 500;
        if (ListSplitPermille <= 0) ListSplitPermille = 1;
        f.LayoutPanels();
    }

    static const char* const kCols[] = {"1", "2", "3", "4"};
    for (int c = 0; c < 4; ++c) {
        for (TPanelView* v : {f.ListView1, f.ListView2}) {
            const char* section = v == f.ListView1 ? "Rows1" : "Rows2";
            const int w = range.Read(section, kCols[c], v->header()->sectionSize(c), 1, WidestColumn());
            if (w > 0) v->header()->resizeSection(c, w);
        }
    }

    QFont font = f.ListView1->font();
    const QString fontName = ini.ReadString("Font", "Name", f.FontName);
    const int fontSize = range.Read("Font", "Size", f.FontSize, kLeastPanelFontSize, kMostPanelFontSize);
    const int color = range.Read("Font", "Color", kDefaultColor, 0, 0xFFFFFF);  // red, green and blue only
    f.FontName = fontName;
    f.FontSize = fontSize;
    font.setFamily(fontName);
    font.setPointSize(fontSize);
    f.ListView1->setFont(font);
    f.ListView2->setFont(font);
    // Saved widths narrower than the texts of their column are widened to fit them.
    f.ListView1->FitColumns();
    f.ListView2->FitColumns();
    ApplyPanelColor(f, color);

    if (!again) {
        f.kr->setChecked(ini.ReadBool("List", "Short1", false));
        f.Kr2->setChecked(ini.ReadBool("List", "Short2", false));
        f.pol->setChecked(ini.ReadBool("List", "Full1", true));
        f.Pol2->setChecked(ini.ReadBool("List", "Full2", true));
        f.EskisMenu->setChecked(ini.ReadBool("List", "Slide1", false));
        f.Eskis2Menu->setChecked(ini.ReadBool("List", "Slide2", false));

        struct SortKeys {
            const char* section;
            QAction *name, *type, *size, *date, *none;
        };
        for (const SortKeys& s : {SortKeys{"Sort1", f.Names, f.Tip, f.Size, f.Date, f.NoSort},
                                  SortKeys{"Sort2", f.Names2, f.Tip2, f.Size2, f.Date2, f.NoSort2}}) {
            // Only the check marks are set; the panels are read with them later. The items of a
            // panel exclude each other, so the last checked one wins as in the menu.
            const bool name = ini.ReadBool(s.section, "Name", true);
            const bool type = ini.ReadBool(s.section, "Type", false);
            const bool size = ini.ReadBool(s.section, "Size", false);
            const bool date = ini.ReadBool(s.section, "Date", false);
            const bool none = ini.ReadBool(s.section, "NoSort", false);
            if (name) s.name->setChecked(true);
            if (type) s.type->setChecked(true);
            if (size) s.size->setChecked(true);
            if (date) s.date->setChecked(true);
            if (none) s.none->setChecked(true);
        }

        f.VibPapki->setChecked(ini.ReadBool("Param", "Dirs", true));
        f.ViewLnd->setChecked(ini.ReadBool("Param", "Line", false));
        f.NoIcon->setChecked(ini.ReadBool("Param", "Icon1", false));
        f.NoIcon2->setChecked(ini.ReadBool("Param", "Icon2", false));
        f.SaveParam->setChecked(ini.ReadBool("Param", "Save", true));
        f.Autotmp->setChecked(ini.ReadBool("Param", "Defogging", true));
        f.SysCopyMenu->setChecked(ini.ReadBool("Param", "SysCopy", false));
        f.OpenDirMenu->setChecked(ini.ReadBool("Param", "AutoDir", true));
        f.MusicSlayd->setChecked(ini.ReadBool("Param", "MusicSlayd", true));
        f.AutoCDDVD->setChecked(ini.ReadBool("Param", "AutoCD", true));
        f.HidSysDir->setChecked(ini.ReadBool("Param", "HidSysDir", true));
        StartDir1 = ini.ReadString("Startdir", "1", QString());
        StartDir2 = ini.ReadString("Startdir", "2", QString());
        f.SlideDelay = range.Read("Param", "Delay", 5000, TSlideShow::kMinIntervalMs, TSlideShow::kMaxIntervalMs);
        f.WinMeneg->setChecked(ini.ReadBool("Hook", "Hooks", true));
        // -1: no visualisation chosen yet; nothing below it.
        f.Mix = range.Read("Param", "Mix", -1, -1, INT_MAX);
        VideoTag = uint8_t(ini.ReadInteger("Param", "VideoTag", 0) & 0xFF);
    }

    // The bars are hidden first and the command line shown again last, so they come back in order.
    f.Panel3->hide();
    f.StatusBar1->hide();
    f.FileInfoParam->setChecked(ini.ReadBool("Param", "InfoFile", true));
    f.PanelParam->setChecked(ini.ReadBool("Param", "Panelbuttons", true));
    f.InfoParam->setChecked(ini.ReadBool("Param", "Info", true));
    f.ButtonParam->setChecked(ini.ReadBool("Param", "Buttons", true));
    f.StatusBar1->setVisible(f.FileInfoParam->isChecked());
    f.ToolBar2->setVisible(f.PanelParam->isChecked());
    f.StatusBar2->setVisible(f.InfoParam->isChecked());
    f.Panel4->setVisible(f.ButtonParam->isChecked());
    f.Panel3->show();
    if (!again) range.PutRight();
}

void WriteMainWindowSettings(TForm1& f, TSettingsFile& ini, bool maximized, const QRect& normal, bool everything) {
    ini.WriteBool("Param", "Save", f.SaveParam->isChecked());
    ini.WriteString("Startdir", "1", StartDir1);
    ini.WriteString("Startdir", "2", StartDir2);
    ini.WriteInteger("Param", "Lang", EnglishUI);
    ini.WriteInteger("Param", "VideoTag", VideoTag);
    ini.WriteInteger("Param", "Mix", f.Mix);
    if (!everything && !f.SaveParam->isChecked()) return;

    ini.WriteInteger("Size", "WS", maximized ? 1 : 0);
    const int widthList = int(std::lround(double(normal.width()) * ListSplitPermille / 1000.0));
    ini.WriteInteger("Size", "WidthList", widthList);
    ini.WriteInteger("Size", "Left", normal.x());
    ini.WriteInteger("Size", "Top", normal.y());
    ini.WriteInteger("Size", "Height", normal.height());
    ini.WriteInteger("Size", "Width", normal.width());

    static const char* const kCols[] = {"1", "2", "3", "4"};
    for (int c = 0; c < 4; ++c) {
        // The widths the columns ask for, not what a narrow window left them.
        ini.WriteInteger("Rows1", kCols[c], f.ListView1->WantedWidth(c));
        ini.WriteInteger("Rows2", kCols[c], f.ListView2->WantedWidth(c));
    }

    ini.WriteString("Font", "Name", f.FontName);
    ini.WriteInteger("Font", "Size", f.FontSize);
    ini.WriteInteger("Font", "Color", ValueFromColor(f.ListView1->palette().color(QPalette::Base)));

    ini.WriteBool("List", "Short1", f.kr->isChecked());
    ini.WriteBool("List", "Short2", f.Kr2->isChecked());
    ini.WriteBool("List", "Full1", f.pol->isChecked());
    ini.WriteBool("List", "Full2", f.Pol2->isChecked());
    ini.WriteBool("List", "Slide1", f.EskisMenu->isChecked());
    ini.WriteBool("List", "Slide2", f.Eskis2Menu->isChecked());

    ini.WriteBool("Sort1", "Name", f.Names->isChecked());
    ini.WriteBool("Sort1", "Type", f.Tip->isChecked());
    ini.WriteBool("Sort1", "Size", f.Size->isChecked());
    ini.WriteBool("Sort1", "Date", f.Date->isChecked());
    ini.WriteBool("Sort1", "NoSort", f.NoSort->isChecked());
    ini.WriteBool("Sort2", "Name", f.Names2->isChecked());
    ini.WriteBool("Sort2", "Type", f.Tip2->isChecked());
    ini.WriteBool("Sort2", "Size", f.Size2->isChecked());
    ini.WriteBool("Sort2", "Date", f.Date2->isChecked());
    ini.WriteBool("Sort2", "NoSort", f.NoSort2->isChecked());

    ini.WriteBool("Param", "HidSysDir", f.HidSysDir->isChecked());
    ini.WriteBool("Param", "Line", f.ViewLnd->isChecked());
    ini.WriteBool("Param", "Icon1", f.NoIcon->isChecked());
    ini.WriteBool("Param", "Icon2", f.NoIcon2->isChecked());
    ini.WriteBool("Param", "Dirs", f.VibPapki->isChecked());
    ini.WriteBool("Param", "Defogging", f.Autotmp->isChecked());
    ini.WriteBool("Param", "Panelbuttons", f.PanelParam->isChecked());
    ini.WriteBool("Param", "Buttons", f.ButtonParam->isChecked());
    ini.WriteBool("Param", "Info", f.InfoParam->isChecked());
    ini.WriteBool("Param", "InfoFile", f.FileInfoParam->isChecked());
    ini.WriteBool("Param", "SysCopy", f.SysCopyMenu->isChecked());
    ini.WriteBool("Param", "AutoDir", f.OpenDirMenu->isChecked());
    ini.WriteBool("Param", "AutoCD", f.AutoCDDVD->isChecked());
    ini.WriteInteger("Param", "Delay", f.SlideDelay);
    ini.WriteBool("Param", "MusicSlayd", f.MusicSlayd->isChecked());
}

void RememberStartSettings(TForm1& f) {
    g_startValues.clear();
    TSettingsFile start(g_startValues);
    const bool maximized = f.isMaximized();
    WriteMainWindowSettings(f, start, maximized, maximized ? f.normalGeometry() : f.geometry(), true);
    ToolBarLayout(f, true, start);
    // A key the file holds counts as what it holds: a value the start put right or made whole as
    // it read it (a rectangle brought onto the screen, the low byte of VideoTag) is written back.
    // A key it lacks counts as what stood in for it, which is written only where still missing.
    const platform::TIniFile file(Utf8(SettingsFile()));
    for (auto& [name, value] : g_startValues) {
        const size_t cut = name.find('\0');
        const std::string_view section(name.data(), cut), key = std::string_view(name).substr(cut + 1);
        if (file.ValueExists(section, key)) value = file.ReadString(section, key, "");
    }
}

namespace {

// The file's lines; `bytes` gets what it holds. A line that is not UTF-8 keeps its bytes (in the
// lossless text form of locations), so a rewrite gives it back unchanged.
QStringList ReadSavedDirs(QByteArray* bytes = nullptr) {
    const QByteArray all = ReadSettingsFileBytes(SavedDirsFile());
    if (bytes) *bytes = all;
    QStringList lines;
    for (const platform::TextFileLine& l : platform::ReadTextFileLines(std::string_view(all.constData(), size_t(all.size()))))
        lines << (l.undecoded ? locations::PathText(QByteArrayView(l.text.data(), qsizetype(l.text.size()))) : FromUtf8(l.text));
    return lines;
}

// The line of a digit ("" for none).
QString LineOf(const QStringList& lines, QChar digit) {
    for (const QString& line : lines)
        if (line.startsWith(digit)) return line;
    return {};
}

}  // namespace

QStringList LoadSavedDirs() {
    QByteArray bytes;
    QStringList lines = ReadSavedDirs(&bytes);
    NoteUndecodedLines(SavedDirsFile(), std::string_view(bytes.constData(), size_t(bytes.size())));
    return lines;
}

bool SaveSavedDirs(QStringList dirs, int* error) {
    // The digits this window left as it found them take what the file holds now.
    const QStringList now = ReadSavedDirs();
    QStringList merged;
    for (const QString& line : dirs + now) {
        const QChar digit = line.isEmpty() ? QChar() : line[0];
        if (digit.isNull() || !LineOf(merged, digit).isEmpty()) continue;
        const QString mine = LineOf(dirs, digit), start = LineOf(g_savedDirsAtStart, digit);
        const QString take = mine == start ? LineOf(now, digit) : mine;
        if (!take.isEmpty()) merged << take;
    }
    dirs = merged;
    std::stable_sort(dirs.begin(), dirs.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QByteArray out;
    for (const QString& line : dirs) out += locations::PathBytes(line) + '\n';
    // The same list as the file holds is not written again (nor waited for on the disk); no file
    // at all holds the empty list, so a run that saved no folder makes none (a fresh start on a
    // full disk used to leave an empty file behind).
    std::string old;
    const int unread = platform::ReadSettingsFile(Utf8(SavedDirsFile()), old);
    if (unread == 0 ? QByteArray::fromStdString(old) == out : unread == ENOENT && out.isEmpty())
        return true;
    // Written aside and put in place whole: a full disk leaves the old list as it was, and says why.
    const int failed = PlaceFileBytes(SavedDirsFile(), out);
    if (!failed) g_savedDirsAtStart = dirs;
    else if (error) *error = failed;
    return !failed;
}

}  // namespace vexlo::ui
