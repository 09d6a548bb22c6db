// The system's error messages in the interface language. The C library has its messages in many
// languages; the program asks for them in the language of its own interface, whatever the
// process's locale, so a message never mixes Russian with English.
#pragma once

#include <string>
#include <vector>

namespace vexlo::platform {

// The language of the system's messages: Russian (the default) or English. Set by the interface
// when it loads or drops its English texts.
void SetMessagesEnglish(bool english);
bool MessagesEnglish();

// The text of an errno value in that language: the C library's own (through the "ru_RU.UTF-8" or
// "C" locale); in Russian, where the Russian locale or its messages are not installed, our own
// words for the common values, and the C library's English text for the rest.
std::string SystemErrorText(int err);

// Sets the process's message locale (LC_MESSAGES) to that language, so texts other libraries take
// from the C library (a Qt file's error text among them) follow it too; false when the locale is
// not installed (the process keeps its own). Called once at start-up, before any thread runs.
bool ApplyMessagesLanguageToProcess();

// The changes to the environment that make a program this one runs, and whose messages it shows
// (7zz), speak the interface language: "NAME=value" sets a variable, a bare "NAME" removes it.
// LC_MESSAGES names the language ("C", or "ru_RU.UTF-8" where that locale is installed and the
// character set is UTF-8); LANGUAGE, which would choose before it, goes; an LC_ALL, which would
// override it, is handed on as LANG and LC_CTYPE, so names are read in the same character set.
std::vector<std::string> MessagesEnvironment();

}  // namespace vexlo::platform
