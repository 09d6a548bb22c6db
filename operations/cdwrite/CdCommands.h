// The main window's disc commands: "&Записать данные (создать образ) CD\DVD" (CDMenu), which
// writes the list file "CDWrite.ini" of the active panel's selection and starts the program in its
// "cd" mode; the copy command's branch for a target on a CD/DVD drive; and
// "&Отключить автозапуск CD\DVD" (CDROM1).
#pragma once

#include "operations/PanelHost.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace vexlo::ui {

// Builds "CDWrite.ini" in the instance's temporary folder from the active panel's selection
// (folders end in "/") and starts `vexlo cd LIST`. A name holding a line break cannot stand in
// the list: the command says so and starts nothing. A panel that is no file-system folder says
// that it cannot be written from.
void CDMenuClick(IPanelHost& host);
// The list file CDMenuClick writes.
QString CdListFile();

// How the "cd" process is started (an argument list, never a shell). Tests install their own;
// nullptr restores the real one.
using CdStarter = std::function<bool(const QStringList& argv)>;
void SetCdStarter(CdStarter starter);

// True when the location lies on a CD/DVD drive (the drive's kind from the mount table). Tests
// install their own answer; nullptr restores the real one.
bool IsCdDvdLocation(const QString& location);
void SetCdDvdLocationProbe(std::function<bool(const QString&)> probe);

// Turns off the desktop's automatic start of inserted discs; reports nothing, as before.
void CDROM1Click();

}  // namespace vexlo::ui
