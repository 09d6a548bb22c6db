// The menu bar of the main window and the commands behind its items.
#include "shell/VexloMenus.h"

#include "shell/DriveBoxChoice.h"

#include "kit/CoolHintMemo.h"
#include "kit/MenuChoice.h"
#include "operations/cdwrite/CdCommands.h"
#include "kit/Language.h"
#include "platform/Power.h"
#include "platform/Process.h"
#include "shell/DirTree.h"
#include "shell/DriveTools.h"
#include "shell/HistoryDialog.h"
#include "shell/Marking.h"
#include "shell/Navigation.h"
#include "shell/SoundSetup.h"
#include "shell/StyleRulesDialog.h"
#include "shell/Tutorial.h"
#include "shell/agents/ParamsDialog.h"
#include "shell/OperationsHost.h"
#include "shell/Settings.h"
#include "shell/VexloM.h"
#include "shell/ViewerServices.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QColorDialog>
#include <QFontDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

#include <algorithm>
#include <cstdlib>

namespace vexlo::ui {

void InstallToolBars(TForm1& form);      // shell/ToolBars.cpp
void InstallWindowKeys(TForm1& form);    // shell/KeyMap.cpp

namespace {

using Handler = std::function<void(TForm1&)>;

enum ItemKind { kCommand, kSeparator, kSubMenu, kEndSubMenu };

// How an item's command is carried out.
enum Run {
    kHandler,    // the handler below
    kOwn,        // the action already acts (a setting toggled by its check mark, a reused command)
    kMissing,    // not in this version: says so
};

struct Item {
    ItemKind kind;
    const char* name;
    const char* caption;
    const char* key;        // portable key text, "" for none
    bool shownOnly;         // the key is handled by the panels' or the window's key handler
    Run run;
    Handler handler;
};

Item Cmd(const char* name, const char* caption, const char* key, Handler h) {
    return {kCommand, name, caption, key, false, h ? kHandler : kMissing, std::move(h)};
}
Item Shown(const char* name, const char* caption, const char* key, Handler h) {
    return {kCommand, name, caption, key, true, h ? kHandler : kMissing, std::move(h)};
}
Item Own(const char* name, const char* caption, const char* key = "") {
    return {kCommand, name, caption, key, false, kOwn, {}};
}
Item Missing(const char* name, const char* caption, const char* key = "") {
    return {kCommand, name, caption, key, false, kMissing, {}};
}
Item Sep() { return {kSeparator, "", "", "", false, kOwn, {}}; }
Item Sub(const char* name, const char* caption) { return {kSubMenu, name, caption, "", false, kOwn, {}}; }
Item EndSub() { return {kEndSubMenu, "", "", "", false, kOwn, {}}; }

struct TopMenu {
    const char* name;
    const char* caption;
    std::vector<Item> items;
};

QString Plain(const QString& caption) {
    QString s = caption;
    s.remove(QLatin1Char('&'));
    return s;
}

// The key as menus show it ("Enter" rather than Qt's "Return").
QString KeyText(const QKeySequence& key) {
    QString s = key.toString(QKeySequence::NativeText);
    s.replace(QStringLiteral("Return"), QStringLiteral("Enter"));
    return s;
}

QPoint WindowCentre(TForm1& f) { return f.mapToGlobal(QPoint(f.width() / 2, f.height() / 2)); }

int ActiveSide() { return ActivePanel() == apRight ? 2 : 1; }

// The panel whose folder the window-level commands act on: the focused one, or the one that had
// the focus last while the command line or the tree has it.
int LastPanel(TForm1& f) {
    if (ActivePanel() == apLeft || ActivePanel() == apRight) return ActivePanel();
    if (ActiveList()) return ActiveList()->Panel();
    (void)f;
    return 1;
}

// The views of a panel: list (brief), report (full); the thumbnail view belongs to the viewers.
void ApplyViewStyle(TForm1& f, int panel) {
    TPanelView* v = f.ListOf(panel);
    const bool brief = (panel == 1 ? f.kr : f.Kr2)->isChecked();
    for (int c = TPanelModel::ColSize; c < TPanelModel::ColumnCount; ++c) v->setColumnHidden(c, brief);
    v->SetBrief(brief);
}

void ViewClick(TForm1& f, int panel, bool brief) {
    QAction* krA = panel == 1 ? f.kr : f.Kr2;
    QAction* polA = panel == 1 ? f.pol : f.Pol2;
    QAction* eskis = panel == 1 ? f.EskisMenu : f.Eskis2Menu;
    krA->setChecked(brief);
    polA->setChecked(!brief);
    eskis->setChecked(false);
    ApplyViewStyle(f, panel);
    f.RefreshPanel(f.ListOf(panel));
}

void SortClick(TForm1& f, QAction* item, int panel) {
    item->setChecked(true);
    f.RefreshPanel(f.ListOf(panel));
}

void QuickViewOf(TForm1& f, int panel) {
    TPanelView* v = f.ListOf(panel);
    if (v->isVisible()) v->setFocus(Qt::OtherFocusReason);
    ActivePanel = panel;
    if (IViewerServices* viewers = ViewerServices()) viewers->BistrClick(f);
}

void EditsClick(TForm1& f) {
    const int panel = LastPanel(f);
    TPanelView* v = f.ListOf(panel);
    const QModelIndex cur = v->currentIndex();
    if (!cur.isValid()) return;
    const TPanelEntry& row = v->Model()->Row(cur.row());
    const Location at = PanelLocation(panel);
    if (row.IsFolderRow() || !at.IsFileSystem()) return;
    StartTextEditor(PathText(at.Child(row.nameBytes).Path()));
}

void NewTextFileClick(TForm1& f) {
    const Location at = PanelLocation(LastPanel(f));
    if (!at.IsFileSystem()) {
        const QPoint c = WindowCentre(f);
        BalloonMessage(c.x(), c.y(), QStringLiteral("Текстовый файл создаётся только в каталоге на диске."), true);
        return;
    }
    StartTextEditor(at.PathString());
}

void DriveClick(TForm1& f, int panel) {
    TDriveBox* box = panel == 1 ? f.DriveBox1 : f.DriveBox2;
    if (!box->isEnabled()) return;
    box->setFocus(Qt::ShortcutFocusReason);
    box->SetDroppedDown(true);
}

void OdinDirMenuClick(TForm1& f) {
    const int panel = ActivePanel() == apRight ? 2 : 1;
    const int other = panel == 1 ? 2 : 1;
    f.Panel(panel).path = f.Panel(other).path;
    f.Panel(panel).arcDir = f.Panel(other).arcDir;
    f.RefreshPanel(f.ListOf(panel));
}

void ViewSriftClick(TForm1& f) {
    bool ok = false;
    QFont font = QFontDialog::getFont(&ok, f.ListView1->font(), &f);
    if (!ok) return;
    // A size typed beyond those a panel can show is taken at the nearest one it can.
    if (font.pointSize() > 0)
        font.setPointSize(std::clamp(font.pointSize(), kLeastPanelFontSize, kMostPanelFontSize));
    f.ListView1->setFont(font);
    f.ListView2->setFont(font);
    f.FontName = font.family();
    f.FontSize = font.pointSize() > 0 ? font.pointSize() : f.FontSize;
}

void ColorPanelClick(TForm1& f) {
    const QColor c = QColorDialog::getColor(ColorFromValue(f.PanelColor), &f);
    if (c.isValid()) ApplyPanelColor(f, ValueFromColor(c));
}

// The interface language: saved with the other settings, then the program starts again with both
// panels' locations (an argument list, no shell) and this process ends at once.
void LanguageClick(TForm1& f, bool english) {
    if (!f.FormCloseQuery()) return;
    EnglishUI = english ? 1 : 0;
    f.FormClose();
    RestartProgram(RestartArguments());
}

// Ctrl+D: opens the tray of every CD/DVD drive; a drive that stays closed (a mounted disc, no
// permission) and a machine without such drives are reported.
void OpenCDClick(TForm1& f) {
    const QPoint at = WindowCentre(f);
    const std::vector<std::string> drives = platform::OpticalDrives();
    if (drives.empty()) {
        BalloonMessage(at.x(), at.y(), QStringLiteral("Приводы CD/DVD не найдены."), true);
        return;
    }
    QStringList failed;
    for (const std::string& d : drives)
        if (!platform::EjectTray(d)) failed << QString::fromStdString(d);
    if (!failed.isEmpty())
        BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось открыть лоток: ") + failed.join(QStringLiteral(", ")), true);
}

// The DOS emulator (dosbox), started with an argument list: alone in the active folder
// (EmulDosMenu), or on the focused file (OpenEmulMenu). Without it installed, a message says so.
void DosEmulatorClick(TForm1& f, bool onRow) {
    const std::string dosbox = platform::FindExecutable("dosbox");
    const QPoint at = WindowCentre(f);
    if (dosbox.empty()) {
        BalloonMessage(at.x(), at.y(), QStringLiteral("Эмулятор DOS (dosbox) не установлен."), true);
        return;
    }
    const int panel = LastPanel(f);
    const Location here = PanelLocation(panel);
    if (!here.IsFileSystem()) {
        BalloonMessage(at.x(), at.y(), QStringLiteral("Эмулятор DOS запускается только в каталоге на диске."), true);
        return;
    }
    std::vector<std::string> argv{dosbox};
    if (onRow) {
        TPanelView* v = f.ListOf(panel);
        const QModelIndex cur = v->currentIndex();
        if (!cur.isValid() || cur.row() >= v->Model()->rowCount() || v->Model()->Row(cur.row()).kind == TEntryKind::Parent) {
            BalloonMessage(at.x(), at.y(), QStringLiteral("Поставьте курсор на файл или каталог."), true);
            return;
        }
        const TPanelEntry& row = v->Model()->Row(cur.row());
        argv.push_back(here.Child(row.nameBytes).Path().toStdString());
    }
    platform::StartDetached(argv, here.Path().toStdString());
}

Handler Viewers(void (IViewerServices::*call)(TForm1&)) {
    if (!ViewerServices()) return {};
    return [call](TForm1& f) {
        if (IViewerServices* v = ViewerServices()) (v->*call)(f);
    };
}

std::vector<TopMenu> MenuTree(TForm1& f) {
    (void)f;
    const Handler thumbnails1 = ViewerServices() ? Handler([](TForm1& g) { ViewerServices()->ThumbnailViewClick(g, 1); }) : Handler();
    const Handler thumbnails2 = ViewerServices() ? Handler([](TForm1& g) { ViewerServices()->ThumbnailViewClick(g, 2); }) : Handler();
    // Ctrl+Q (the left menu's item) acts on the panel that has the keys; the right menu's item and
    // the tool buttons first give the keys to their own panel.
    const Handler quickView1 = Viewers(&IViewerServices::BistrClick);
    const Handler quickView2 = ViewerServices() ? Handler([](TForm1& g) { QuickViewOf(g, 2); }) : Handler();
    return {
        {"N1", "&Левая", {
            Cmd("kr", "&Краткий", "", [](TForm1& g) { ViewClick(g, 1, true); }),
            Cmd("pol", "&Полный", "", [](TForm1& g) { ViewClick(g, 1, false); }),
            Cmd("EskisMenu", "&Эскиз", "", thumbnails1),
            Sep(),
            Cmd("Names", "&Имя", "", [](TForm1& g) { SortClick(g, g.Names, 1); }),
            Cmd("Tip", "&Тип", "", [](TForm1& g) { SortClick(g, g.Tip, 1); }),
            Cmd("Size", "&Размер", "", [](TForm1& g) { SortClick(g, g.Size, 1); }),
            Cmd("Date", "&Дата", "", [](TForm1& g) { SortClick(g, g.Date, 1); }),
            Cmd("NoSort", "Б&ез сортировки", "", [](TForm1& g) { SortClick(g, g.NoSort, 1); }),
            Sep(),
            Own("NoIcon", "&Стандартные значки"),
            Cmd("Bistr", "&Быстрый просмотр", "Ctrl+Q", quickView1),
            Sep(),
            Cmd("Ref", "&Обновить", "Ctrl+F1", [](TForm1& g) { if (!RebuildTreeIfCovering(g, 1)) g.RefClick(); }),
            Cmd("Drive1", "&Выбрать диск", "Alt+F1", [](TForm1& g) { DriveClick(g, 1); }),
        }},
        {"FileMenu", "&Файл", {
            Shown("OpenMenu", "&Открыть", "Return", [](TForm1& g) { OpenMenuClick(g); }),
            Shown("OpenAs", "Открыть с по&мощью...", "Shift+Return", [](TForm1& g) { OpenAsClick(g); }),
            Cmd("OpenEmulMenu", "Открыть в &эмуляторе", "Alt+Return", [](TForm1& g) { DosEmulatorClick(g, true); }),
            Shown("ImEdit", "Перенести &имя", "Ctrl+Return", [](TForm1& g) { ImEditClick(g); }),
            Sep(),
            Cmd("raspak", "&Архив", "F2", RaspakClick),
            Missing("RaspakArchive", "Распаковать архив", "Shift+F2"),
            Missing("SFX1", "Со&здать SFX-архив", "Shift+F9"),
            Sep(),
            Cmd("Edits", "&Редактирование", "F4", EditsClick),
            Own("Copys", "&Копирование", "F5"),
            Own("CopyingMenu", "Копия", "Shift+F5"),
            Own("Moves", "&Перемещение", "F6"),
            Own("NewDir", "Создать ка&талог", "F7"),
            Own("Deletes", "&Удалить", "F8"),
            Own("RasresMenu", "Разрезать/слить файл(ы)", "F9"),
            Own("NewName", "П&ереименование", "F11"),
            Sep(),
            Sub("CreateMenu", "&Создать"),
            Missing("CrtMenu", "&Ярлык", "Ctrl+1"),
            Cmd("NewTextFile", "&Текстовый файл", "Ctrl+2", NewTextFileClick),
            Missing("NewArchiveMenu", "&Архив", "Ctrl+3"),
            EndSub(),
            Missing("Attr", "Установка атри&бутов", "Ctrl+A"),
            Missing("PropMenu", "Сво&йства", "Ctrl+S"),
            Sep(),
            Missing("CopyFMenu", "Копировать &файлы", "Alt+C"),
            Missing("CutFMenu", "В&ырезать файлы", "Alt+X"),
            Missing("PasteMenu", "&Вставить файлы", "Alt+V"),
            Sep(),
            Own("ExitProg", "Вы&ход", "F10"),
        }},
        {"N5", "&Диск", {
            Cmd("Infos", "&Информация о диске", "F3", Viewers(&IViewerServices::InfosClick)),
            Missing("Metka", "&Метка тома", "Ctrl+T"),
            Cmd("EditDrive", "Редактор дисков", "Ctrl+R", EditDriveClick),
            Cmd("OpenCD", "О&ткрыть CD", "Ctrl+D", OpenCDClick),
            Cmd("CDMenu", "&Записать данные (создать образ) CD\\DVD", "Ctrl+S",
                [](TForm1&) { if (IPanelHost* host = CurrentPanelHost()) CDMenuClick(*host); }),
            Sep(),
            Missing("NewResDrv", "&Подключить сетевой диск", "Ctrl+N"),
            Missing("CloseDrive", "&Отключить сетевой диск", "Ctrl+M"),
            Sep(),
            Cmd("VirtMenu", "&Создать виртуальный диск для текущего каталога", "", VirtMenuClick),
            Cmd("DelVirtMenu", "&Удалить данный виртуальный диск", "", DelVirtMenuClick),
            Sep(),
            Cmd("ISORMenu", "Создать образ &дискеты", "", ISORMenuClick),
            Cmd("ISOWMenu", "Записать о&браз на дискету", "", ISOWMenuClick),
        }},
        {"CommandMenu", "&Команда", {
            Missing("FindFilesMenu", "&Поиск файлов", "Alt+F7"),
            Missing("SravMenu", "&Сравнение каталогов", "Alt+F5"),
            Cmd("HistoryMenu", "&История команд", "Alt+F8", [](TForm1& g) { TForm7(&g).ShowHistory(); }),
            Cmd("SaveDirsMenu", "Со&хранённые каталоги", "Alt+F9", [](TForm1& g) { TForm7(&g).ShowSavedDirs(); }),
            Cmd("DrevoMenu", "&Дерево каталогов", "Alt+F10", DrevoMenuClick),
            Sep(),
            Shown("LevelUp", "&На уровень вверх", "Backspace", [](TForm1& g) { LevelUpClick(g, ActiveSide()); }),
            Shown("CorenDirMenu", "&В корневую директорию", "Alt+Backspace",
                  [](TForm1& g) { CorenDirMenuClick(g, ActiveSide()); }),
            Cmd("OdinDirMenu", "Перейти в каталог другой панели", "=", OdinDirMenuClick),
            Shown("ClosePanel", "&Фокус командной строке", "/", [](TForm1& g) { ClosePanelClick(g); }),
            Sep(),
            Cmd("BistScreenMenu", "Слайд &шоу", "Ctrl+W", Viewers(&IViewerServices::BistScreenMenuClick)),
            Own("CopyBistr", "Копировать из &быстрого просмотра"),
            Cmd("EmulDosMenu", "&Эмулятор Dos", "Alt+F6", [](TForm1& g) { DosEmulatorClick(g, false); }),
            Cmd("ColorFileMenu", "&Раскраска файлов...", "", [](TForm1& g) { ColorFileMenuClick(&g); }),
        }},
        {"N9", "&Параметры", {
            Sub("ViewMenu", "&Просмотр"),
            Cmd("StartDirMenu1", "Стартовая директория первой панели", "", [](TForm1&) { StartDir1 = LeftPath(); }),
            Cmd("StartDir2Menu", "Стартовая директория второй панели", "", [](TForm1&) { StartDir2 = RightPath(); }),
            Own("Trans", "&Трансляция кодировки"),
            Cmd("CDROM1", "&Отключить автозапуск CD\\DVD", "", [](TForm1&) { CDROM1Click(); }),
            EndSub(),
            Own("ViewLnd", "Показывать &разделители"),
            Cmd("ViewSrift", "&Шрифт...", "", ViewSriftClick),
            Cmd("ColorPanel", "Цвет панелей", "", ColorPanelClick),
            Sep(),
            Own("PanelParam", "Панель кнопок"),
            Own("ButtonParam", "&Информационная панель"),
            Own("InfoParam", "Сводная информация"),
            Own("FileInfoParam", "Информация о файле"),
            Sep(),
            Own("VibPapki", "&Выделять каталоги независимо от маски"),
            Own("SysCopyMenu", "Использовать функцию системного &копирования"),
            Own("OpenDirMenu", "Автоматически раскрывать директории в дисководах"),
            Own("MusicSlayd", "Проигрывать музыку полностью при слайд шоу"),
            Missing("SlaydTimeMenu", "Задержка при слайд шоу..."),
            Missing("DelCacheMenu", "Удалить кэш рисунков"),
            Own("AutoCDDVD", "Автоматически определять CD\\DVD"),
            Own("HidSysDir", "Скрыть системные каталоги"),
            Own("Autotmp", "Автоматически очищать TEMP"),
            Own("SaveParam", "Сохранять параметры"),
            Sep(),
            Cmd("WinMeneg", "Встроить в &оболочку", "", [](TForm1& g) { g.WinMenegClick(); }),
            Cmd("SetupSnd", "&Установить звуки...", "", [](TForm1& g) { SetupSndClick(&g); }),
            Cmd("SystemParams", "Параметры &системы...", "", [](TForm1& g) {
                // The dialog runs as a process of its own, as from the command line.
                if (!StartParamsDialog()) {
                    const QPoint at = WindowCentre(g);
                    BalloonMessage(at.x(), at.y(), LangText(QStringLiteral("Не удалось запустить окно «Параметры системы.».")), true);
                }
            }),
            Sub("LangMenu", "&Language"),
            Cmd("RusLang", "Русский", "", [](TForm1& g) { LanguageClick(g, false); }),
            Cmd("EngLang", "English", "", [](TForm1& g) { LanguageClick(g, true); }),
            EndSub(),
        }},
        {"N2", "П&равая", {
            Cmd("Kr2", "&Краткий", "", [](TForm1& g) { ViewClick(g, 2, true); }),
            Cmd("Pol2", "&Полный", "", [](TForm1& g) { ViewClick(g, 2, false); }),
            Cmd("Eskis2Menu", "&Эскиз", "", thumbnails2),
            Sep(),
            Cmd("Names2", "&Имя", "", [](TForm1& g) { SortClick(g, g.Names2, 2); }),
            Cmd("Tip2", "&Тип", "", [](TForm1& g) { SortClick(g, g.Tip2, 2); }),
            Cmd("Size2", "&Размер", "", [](TForm1& g) { SortClick(g, g.Size2, 2); }),
            Cmd("Date2", "&Дата", "", [](TForm1& g) { SortClick(g, g.Date2, 2); }),
            Cmd("NoSort2", "Б&ез сортировки", "", [](TForm1& g) { SortClick(g, g.NoSort2, 2); }),
            Sep(),
            Own("NoIcon2", "&Стандартные значки"),
            Cmd("Bistr2", "&Быстрый просмотр", "Ctrl+Q", quickView2),
            Sep(),
            Cmd("Ref2", "&Обновить", "Ctrl+F2", [](TForm1& g) { if (!RebuildTreeIfCovering(g, 2)) g.Ref2Click(); }),
            Cmd("Drive2", "&Выбрать диск", "Alt+F2", [](TForm1& g) { DriveClick(g, 2); }),
        }},
        {"HelpMenu", "П&омощь", {
            Missing("ContenHelp", "&Содержание", "F1"),
            Cmd("HelpBookMenu", "Запустить &учебник", "", HelpBookMenuClick),
            Missing("VexloOnWeb", "Vexlo в &веб"),
            Sep(),
            Cmd("About", "&О...", "", AboutClick),
        }},
    };
}

// Object names under which other parts installed the commands of some items.
QString InstalledName(const QString& name) {
    if (name == QLatin1String("RasresMenu")) return QStringLiteral("SplitJoin");
    return name;
}

const char* kItemProperty = "vexloMenuItem";     // set on every action of the menu tree
const char* kShownKeyProperty = "vexloShownKey";  // the key shown only
const char* kAvailableProperty = "vexloAvailable";
const char* kMenuProperty = "vexloMenu";

}  // namespace

void RestartProgram(const QStringList& arguments) {
    std::vector<std::string> argv;
    for (const QString& a : arguments) argv.push_back(locations::PathBytes(a).toStdString());
    platform::ReplaceProcess(argv);
    platform::StartDetached(argv, std::string());
    std::_Exit(0);
}

QStringList RestartArguments() {
    // A panel showing found files starts again in the folder it showed before them.
    const auto place = [](int panel) {
        TPanelState& st = PanelState(panel);
        return st.Where().IsFoundFiles() ? FoundFilesOrigin(st) : st.path;
    };
    return StartArguments(place(1), PanelState(1).arcDir, place(2), PanelState(2).arcDir);
}

QStringList StartArguments(const QString& left, const QString& leftInner, const QString& right, const QString& rightInner) {
    QStringList args{QCoreApplication::applicationFilePath(), left, right};
    // A panel inside an archive comes back in the archive's folder it showed, not at its root.
    const auto inner = [&args](const QString& location, const QString& folder, const QString& option) {
        if (Location::Parse(location).IsArchive() && !folder.isEmpty() && folder != QLatin1String("/"))
            args << option << folder;
    };
    inner(left, leftInner, QString::fromLatin1(kInnerFolderOption1));
    inner(right, rightInner, QString::fromLatin1(kInnerFolderOption2));
    return args;
}

QString NotAvailableText(const QString& caption) {
    return QStringLiteral("Команда «%1» пока недоступна в этой версии программы.").arg(Plain(caption));
}

namespace {

// The first action under `parent` named `wanted` or `name`, in the order findChildren lists them
// (depth first, each object before its children), without listing every action first: the tool bars
// look up about 120 commands while the window is built.
QAction* FirstActionNamed(const QObject* parent, const QString& wanted, const QString& name) {
    for (QObject* child : parent->children()) {
        if (auto* a = qobject_cast<QAction*>(child)) {
            const QString& n = a->objectName();
            if (n == wanted || n == name) return a;
        }
        if (QAction* a = FirstActionNamed(child, wanted, name)) return a;
    }
    return nullptr;
}

}  // namespace

QAction* MenuAction(TForm1& form, const QString& name) {
    return FirstActionNamed(&form, InstalledName(name), name);
}

std::vector<TMenuItemInfo> MainMenuItems(TForm1& form) {
    std::vector<TMenuItemInfo> items;
    QMenuBar* bar = form.menuBar();
    std::function<void(QMenu*, const QString&)> walk = [&](QMenu* menu, const QString& top) {
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            if (a->menu()) {
                walk(a->menu(), top);
                continue;
            }
            TMenuItemInfo info;
            info.name = a->property(kItemProperty).toString();
            info.caption = a->text().section(QLatin1Char('\t'), 0, 0);
            info.menu = top;
            const QString shown = a->property(kShownKeyProperty).toString();
            info.shownOnly = !shown.isEmpty();
            info.key = info.shownOnly ? QKeySequence(shown, QKeySequence::PortableText) : a->shortcut();
            info.available = a->property(kAvailableProperty).toBool();
            items.push_back(info);
        }
    };
    for (QAction* top : bar->actions()) {
        if (top->menu()) walk(top->menu(), top->text());
        else if (top->property(kItemProperty).isValid()) {
            TMenuItemInfo info{top->property(kItemProperty).toString(), top->text(), QString(), top->shortcut(), false,
                               top->property(kAvailableProperty).toBool()};
            items.push_back(info);
        }
    }
    return items;
}

void InstallMainMenu(TForm1& form) {
    QMenuBar* bar = form.menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    bar->clear();
    QSet<QKeySequence> taken;      // keys carried by an earlier item, in menu order
    QSet<QKeySequence> shownKeys;  // keys an earlier item shows only (the panels run them)

    // Keys other parts already bound to actions of the window outside this tree stay theirs.
    auto place = [&](QMenu* menu, const Item& it, const QString& top) {
        const QString name = QString::fromLatin1(it.name);
        const QString caption = QString::fromUtf8(it.caption);
        const QKeySequence key = *it.key ? QKeySequence(QString::fromLatin1(it.key), QKeySequence::PortableText) : QKeySequence();
        QAction* a = nullptr;
        bool available = true;
        if (it.run == kOwn || it.run == kMissing || it.run == kHandler) a = MenuAction(form, name);
        if (a && a->property(kItemProperty).isValid()) a = nullptr;  // one action per item
        if (a) {
            // Installed by another part (or a setting of the window): its own handler acts; a
            // handler of this tree is connected only where the action had none of its own.
            if (it.run == kHandler && a->isCheckable())
                kit::OnChosen(a, &form, [h = it.handler, &form] { h(form); });
        } else {
            a = new QAction(&form);
            a->setObjectName(name);
            if (it.run == kHandler) {
                kit::OnChosen(a, &form, [h = it.handler, &form] { h(form); });
            } else {
                available = false;
                kit::OnChosen(a, &form, [caption, &form] {
                    const QPoint at = WindowCentre(form);
                    BalloonMessage(at.x(), at.y(), NotAvailableText(caption), false);
                });
            }
            form.addAction(a);
        }
        a->setProperty(kItemProperty, name);
        a->setProperty(kAvailableProperty, available);
        a->setProperty(kMenuProperty, top);
        a->setShortcutContext(Qt::WindowShortcut);
        QString text = caption;
        if (!key.isEmpty()) {
            // A key shown in a menu runs the item it is shown on, and no key is shown on two items:
            // of two items with one key the first in menu order keeps it, the later one neither
            // carries nor shows it (in Qt an ambiguous key would run neither). Keys the panels
            // handle themselves are shown only.
            if (taken.contains(key) || shownKeys.contains(key)) {
                QList<QKeySequence> keys = a->shortcuts();
                keys.removeAll(key);
                a->setShortcuts(keys);
            } else if (it.shownOnly) {
                QList<QKeySequence> keys = a->shortcuts();
                keys.removeAll(key);
                a->setShortcuts(keys);
                a->setProperty(kShownKeyProperty, key.toString(QKeySequence::PortableText));
                text += QLatin1Char('\t') + KeyText(key);
                shownKeys.insert(key);
            } else {
                QList<QKeySequence> keys = a->shortcuts();
                if (!keys.contains(key)) keys.prepend(key);
                a->setShortcuts(keys);
                taken.insert(key);
                // Qt would show the key as "Return"; the keyboard and the key bar say "Enter".
                if (KeyText(key) != key.toString(QKeySequence::NativeText)) text += QLatin1Char('\t') + KeyText(key);
            }
        }
        for (const QKeySequence& k : a->shortcuts()) taken.insert(k);
        a->setText(text);
        menu->addAction(a);
    };

    for (const TopMenu& top : MenuTree(form)) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(top.caption));
        menu->setObjectName(QString::fromLatin1(top.name));
        menu->menuAction()->setObjectName(QString::fromLatin1(top.name) + QStringLiteral("Title"));
        menu->setToolTipsVisible(true);
        std::vector<QMenu*> stack{menu};
        for (const Item& it : top.items) {
            switch (it.kind) {
            case kSeparator: stack.back()->addSeparator(); break;
            case kSubMenu: {
                QMenu* sub = stack.back()->addMenu(QString::fromUtf8(it.caption));
                sub->setObjectName(QString::fromLatin1(it.name));
                stack.push_back(sub);
                break;
            }
            case kEndSubMenu: stack.pop_back(); break;
            case kCommand: place(stack.back(), it, menu->title()); break;
            }
        }
    }
    // "Мод&ули" is an item of the bar itself.
    {
        const Item modules = Missing("ModMenu", "Мод&ули", "F12");
        QMenu holder;
        place(&holder, modules, QString());
        QAction* a = MenuAction(form, QStringLiteral("ModMenu"));
        holder.removeAction(a);
        bar->addAction(a);
    }

    // Column headers sort their panel (name, size, date; the attributes column does nothing).
    for (int panel = 1; panel <= 2; ++panel) {
        QHeaderView* header = form.ListOf(panel)->header();
        header->setSectionsClickable(true);
        QObject::connect(header, &QHeaderView::sectionClicked, &form, [&form, panel](int column) {
            QAction* item = nullptr;
            if (column == TPanelModel::ColName) item = panel == 1 ? form.Names : form.Names2;
            else if (column == TPanelModel::ColSize) item = panel == 1 ? form.Size : form.Size2;
            else if (column == TPanelModel::ColDate) item = panel == 1 ? form.Date : form.Date2;
            if (item) item->trigger();
        });
        ApplyViewStyle(form, panel);
    }

    if (QAction* tree = MenuAction(form, QStringLiteral("DrevoMenu"))) tree->setCheckable(true);
    // The language submenu marks the interface's language.
    for (const auto& [name, english] : {std::pair{"RusLang", false}, std::pair{"EngLang", true}})
        if (QAction* a = MenuAction(form, QString::fromLatin1(name))) {
            a->setCheckable(true);
            a->setChecked(LanguageModuleLoaded() == english);
        }
    InstallDriveBoxMenus(form);
    InstallToolBars(form);
    InstallWindowKeys(form);
}

void SaveChrome(TForm1& form, TSettingsFile& ini) {
    CloseDirTree(form);
    // The tool-bar layout is one of the settings "Сохранять параметры" keeps or leaves alone.
    if (form.SaveParam && form.SaveParam->isChecked()) ToolBarLayout(form, true, ini);
}

}  // namespace vexlo::ui
