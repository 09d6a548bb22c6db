// The interface language. The Russian texts are built in; the English ones come from a language
// module, "English.lng" among the program's resources: UTF-8 lines "Russian text<TAB>English text"
// ("#" starts a comment line; "\t" and "\n" inside a text stand for a tab and a line break). A
// text may hold one "*", which stands for any run of characters and is carried over ("Выбрано
// файлов: *" -> "Files selected: *").
// While a module is loaded, every window is translated as it is shown (its own texts, its
// buttons, labels, menus, actions and their hints, group titles, header items), and callers pass
// texts they build at run time through LangText. A text the module lacks stays as it is.
#pragma once

#include <QString>

class QWidget;

namespace vexlo::ui {

// Loads the module and starts translating windows; false (nothing changes) when it cannot be read.
bool LoadLanguageModule(const QString& file);
void UnloadLanguageModule();
bool LanguageModuleLoaded();

// The text in the interface language.
QString LangText(const QString& russian);

// Translates a window and everything in it now (shown windows are translated by themselves).
void TranslateWidgetTree(QWidget* top);

}  // namespace vexlo::ui
