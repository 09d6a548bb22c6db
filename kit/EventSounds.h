// Sounds of program events. Each event has a key in the registry store,
// "AppEvents\Schemes\Apps\Vexlo\<event>\.Current", whose value is the sound file.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace vexlo::ui {

// The seven events in the order the sound set-up creates them.
QStringList SoundEventNames();
QString SoundEventKey(const QString& eventName);

// Plays the event's sound file when its key holds a value of at least 4 characters. "Close" plays
// synchronously (returns when the sound has ended), every other event asynchronously.
void PlayEventSound(const QString& eventName);
// Plays a given file as the event's sound (the sound set-up's "Прослушать").
void PlayEventSoundFile(const QString& eventName, const QString& file);

// Creates the application key (default value "Vexlo Professional") and one empty key per event.
void CreateSoundKeys();

// What plays a file (the program hands in the media module's player, loaded when the first sound
// plays); with none, nothing is heard. The closing sound waits for its end.
using SoundPlayer = std::function<void(const QString& file, bool wait)>;
void SetSoundPlayer(SoundPlayer player);

// Tests and the safe mode see what would be played instead of hearing it.
using SoundObserver = std::function<void(const QString& eventName, const QString& file, bool synchronous)>;
void SetSoundObserver(SoundObserver observer);

}  // namespace vexlo::ui
