#include "kit/EventSounds.h"

#include <QEventLoop>
#include <QHash>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include "kit/RegistryStore.h"

namespace vexlo::ui {

namespace {

SoundObserver g_observer;
const QString kAppKey = QStringLiteral("AppEvents\\Schemes\\Apps\\Vexlo");

QSoundEffect* EffectFor(const QString& file) {
    static QHash<QString, QSoundEffect*> effects;
    QSoundEffect*& e = effects[file];
    if (!e) {
        e = new QSoundEffect;
        e->setSource(QUrl::fromLocalFile(file));
    }
    return e;
}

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
    if (!file || file->size() < 4) return;
    PlayEventSoundFile(eventName, *file);
}

void PlayEventSoundFile(const QString& eventName, const QString& file) {
    const bool sync = eventName == QLatin1String("Close");
    if (g_observer) {
        g_observer(eventName, file, sync);
        return;
    }
    if (qEnvironmentVariableIntValue("VEXLO_SAFE") == 1) return;
    QSoundEffect* effect = EffectFor(file);
    if (effect->status() == QSoundEffect::Error) return;
    effect->stop();
    effect->play();
    if (!sync) return;
    // The closing sound must finish before the program ends; waits in an event loop, capped so a
    // broken audio device cannot hold the exit.
    QEventLoop loop;
    QObject::connect(effect, &QSoundEffect::playingChanged, &loop, [&] {
        if (!effect->isPlaying()) loop.quit();
    });
    QObject::connect(effect, &QSoundEffect::statusChanged, &loop, [&] {
        if (effect->status() == QSoundEffect::Error) loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    if (effect->isPlaying() || effect->status() == QSoundEffect::Loading) loop.exec();
}

void CreateSoundKeys() {
    RegistryWrite(kAppKey, QStringLiteral("Vexlo Professional"));
    for (const QString& name : SoundEventNames()) RegistryCreateKey(SoundEventKey(name));
}

}  // namespace vexlo::ui
