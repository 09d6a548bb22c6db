// The interface language. The Russian texts are built in; the English ones come from a language
// module, "English.lng" among the program's resources: UTF-8 lines "Russian text<TAB>English text"
// ("#" starts a comment line; "\t" and "\n" inside a text stand for a tab and a line break). A
// text may hold "*"s, each standing for any run of characters, carried over in order ("Выбрано
// файлов: *" -> "Files selected: *"; "Записано: * из *" -> "Written: * of *"). Where several
// patterns fit, the one with the most fixed characters wins. A text of several lines that has no
// line of its own is translated line by line.
// While a module is loaded, every window is translated as it is shown, and every label, button,
// group box, tab bar, list box and header of tree and table widgets again before it is painted,
// so texts set at run time reach the module too; window titles and hints as they change; menus
// and actions as they are added or changed. Questions (AskQuestion) are translated on their way.
// Texts that show the user's data (file names, paths) are kept as they are with KeepText. A text
// the module lacks stays as it is.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QWidget;

namespace vexlo::ui {

// Loads the module and starts translating windows; false (nothing changes) when it cannot be read.
bool LoadLanguageModule(const QString& file);
void UnloadLanguageModule();
bool LanguageModuleLoaded();

// The text in the interface language.
QString LangText(const QString& russian);
// A Russian text with every "<number> байт" in the form its number asks for ("4 байта"). The
// module's "* байт" lines serve every form, and English says "1 byte".
QString WithCountedBytes(const QString& russian);

// The locale dates and times are written in: that of the interface language (Russian without the
// module, English with it). The system's own locale where it speaks that language, so its regional
// forms stay; otherwise Russia's for Russian and the neutral C locale's forms for English.
QLocale InterfaceLocale();

// Translates a window and everything in it now (shown windows are translated by themselves).
void TranslateWidgetTree(QWidget* top);

// The widget shows the user's data (a file name, a path): its texts are never translated.
void KeepText(QWidget* w);

// Qt's own texts (its file, font and colour dialogs, standard buttons, edit menus) in Russian:
// loads Qt's Russian translations ("qtbase_ru.qm" from Qt's translations folder) when `on`, drops
// them otherwise; false when they were asked for and could not be loaded. Loading the English
// module drops them.
bool UseQtRussian(bool on);
bool QtRussianInstalled();

// The Russian texts of the module (for checks that every text of the program is in it).
QStringList LanguageModuleKeys();

}  // namespace vexlo::ui
