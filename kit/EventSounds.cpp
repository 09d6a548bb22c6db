/*
 * Finds an event's sound file in the registry store and hands it to one of two process-wide
 * callbacks: the observer, when set, takes the sound in place of the player. With neither set,
 * nothing is played.
 */
#include "kit/EventSounds.h"

#include "kit/RegistryStore.h"

namespace vexlo::ui {

namespace {

SoundObserver g_observer;
const QString kAppKey = QStringLiteral("AppEvents\\Schemes\\Apps\\Vexlo");

SoundPlayer g_player;

}  // namespace

QStringList SoundEventNames() {
    return {QStringLiteral("Open"),           QStringLiteral("Close"),
            QStringLiteral("Функция выполнена"), QStringLiteral("Поиск файлов"),
            QStringLiteral("Дерево каталогов"),  QStringLiteral("Выбор диска"),
            QStringLiteral("Сообщение")};
}

QString SoundEventKey(const QString& eventName) {
    return kAppKey + QLatin1Char('\\') + eventName + QStringLiteral("\\.Current");
}

void SetSoundObserver(SoundObserver observer) { g_observer = std::move(observer); }

void PlayEventSound(const QString& eventName) {
    const std::optional<QString> file = RegistryRead(SoundEventKey(eventName));
    // A missing value and a short one both end here silently.
    if (!file || file->size() < 4) return;
    PlayEventSoundFile(eventName, *file);
}

void PlayEventSoundFile(const QString& eventName, const QString& file) {
    const bool sync = eventName == QLatin1String("Close");
    // Tested before VEXLO_SAFE, so an observer is still told of sounds that this setting keeps
    // from the player.
    if (g_observer) {
        g_observer(eventName, file, sync);
        return;
    }
    if (qEnvironmentVariableIntValue("VEXLO_SAFE") == 1) return;
    if (g_player) g_player(file, sync);
}

void SetSoundPlayer(SoundPlayer player) { g_player = std::move(player); }

void CreateSoundKeys() {
    RegistryWrite(kAppKey, QStringLiteral("Vexlo Professional"));
    // PlayEventSound builds its path with SoundEventKey too, so both agree on it.
    for (const QString& name : SoundEventNames()) RegistryCreateKey(SoundEventKey(name));
}

}  // namespace vexlo::ui
