// Joins the viewers that are built apart, and gives them the window through their narrow
// interfaces: the quick view plays sounds and videos through the media view and loads pictures
// through the shared picture loader; the slide show plays sounds and videos through the media
// view and waits for their end; the pictures' viewers (thumbnail view, slide show, picture
// commands) reach the window through IPictureHost, implemented here.
#pragma once

class QString;

namespace vexlo::ui {

class TForm1;
class TPictureViewers;

void LinkViewers();
// The cursor of either panel coming to a media file loads the media module ahead, on a worker
// (mediamod::LoadAhead): the first video shown then holds the window no longer than the others.
void LoadMediaAhead(TForm1& form);

// The media bar's "next": during the slide show the next slide at once; otherwise the cursor of
// the active panel moves to the next row (nothing at the last row or without a cursor row).
void MediaNextClick();

// Installs the pictures' viewers in front of the installed viewer services (the quick view, the
// information panel), the window's picture commands ("Удалить кэш рисунков", "Задержка при слайд
// шоу...") and the thumbnail view of a panel that was left in it. Runs before the main menu is built.
TPictureViewers& InstallPictureViewers(TForm1& form);
// The installed instance, or nullptr.
TPictureViewers* PictureViewers();
// Takes the pictures' viewers out again (tests): the earlier viewer services are installed back.
void RemovePictureViewers();

// Why the item `name` of the panel's location has no local copy to open, edit or view: an archive
// whose kind is only listed says so as the copy command does; any other failure names the item.
QString NoLocalCopyText(TForm1& form, int panel, const QString& name);

}  // namespace vexlo::ui
