// The keyboard layouts the desktop offers the user, as XKB layout names ("us", "ru", "de"...).
// Asked, in this order, of the X server (the layout list of the XKB rules names on the root
// window, which setxkbmap and the desktops keep), of the desktop's input sources (GNOME's
// org.gnome.desktop.input-sources), and, where neither answers, taken from the locale.
#pragma once

#include <string>
#include <vector>

namespace vexlo::platform {

// The layouts of the X keyboard on the display named by DISPLAY (its layout groups, in order);
// empty when there is no display or it keeps no XKB rules names.
std::vector<std::string> XKeyboardLayouts();

// The keyboard layouts of the desktop's input sources ("gsettings get
// org.gnome.desktop.input-sources sources"); empty when there are none or no such settings.
std::vector<std::string> DesktopInputSourceLayouts();

// The layouts in use: the X keyboard's, else the desktop's input sources. VEXLO_KEYBOARD_LAYOUTS
// (a comma list, e.g. "us,ru") stands in for both where it is set and not empty (tests).
std::vector<std::string> KeyboardLayouts();

// True when no Russian keyboard layout is installed. When no layout list can be had, the locale
// decides: a Russian locale (LC_ALL, LC_MESSAGES, LANG) counts as a Russian layout.
bool NoRussianLayout();

// The language the locale's messages are in (the first of LC_ALL, LC_MESSAGES and LANG that is
// set, as the C library takes them): "ru" or "en" where it names Russian or English, else "" (C,
// POSIX, other languages).
std::string LocaleInterfaceLanguage();

// The first start's language: English where the locale names English, Russian where it names
// Russian; where it names neither, English when no Russian keyboard layout is installed.
bool FirstStartEnglish();

// The layout names of an XKB layout field ("us,ru(phonetic)" -> "us", "ru(phonetic)").
std::vector<std::string> SplitLayoutList(const std::string& field);

// The layouts of GNOME's input-sources value ("[('xkb', 'us'), ('xkb', 'ru+phonetic'),
// ('ibus', 'anthy')]" -> "us", "ru+phonetic"); sources other than XKB are left out.
std::vector<std::string> ParseInputSources(const std::string& value);

}  // namespace vexlo::platform
