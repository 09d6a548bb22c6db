// The balloon message and input boxes: every message, question and text prompt of the program.
// Each entry point asks through AskQuestion (shell/Questions.h), so a scripted answerer can stand in
// for the person; interactively the balloon window answers.
#pragma once

#include <QIcon>
#include <QString>

namespace vexlo::ui {

void BalloonMessage(int x, int y, const QString& text, bool isError);
// True only for "&Да".
bool AskYesNo(int x, int y, const QString& text);
// 1 "&Да", 2 "&Нет", otherwise 3.
int AskYesNoCancel(int x, int y, const QString& text);
// 1 "&Да", 2 "Да для &всех", 3 "&Нет", otherwise 4.
int AskYesAllNoAll(int x, int y, const QString& text);
// As AskYesAllNoAll, 5 "&Дописать"; a box closed without an answer means "&Нет" (3): closing must
// never append to or overwrite a file.
int AskOverwriteAppend(int x, int y, const QString& text);
// True when "&Да" was pressed; text then holds the edit's text, otherwise it is unchanged.
bool InputBalloon(int x, int y, const QString& prompt, QString& text, QChar passwordChar);
bool InputText(int x, int y, const QString& prompt, QString& text);
// The edited text when "&Да" was pressed, otherwise the empty string.
QString InputTextDefault(int x, int y, const QString& prompt, const QString& defaultText);
// The list pop-up without buttons; returns after it has been closed. Always true.
bool ShowInfoBalloon(int x, int y, const QString& title, const QString& text, const QIcon& icon);
// Closes the box on screen, if any; its entry point returns its "closed without an answer" value.
void CloseBalloon();

// Set while a list pop-up is on screen.
bool InfoBalloonShown();

// Hook for the interactive balloon window: CloseBalloon forwards to it.
void SetCloseBalloonHandler(void (*handler)());
void SetInfoBalloonShown(bool shown);

}  // namespace vexlo::ui
