/*
 * Checks which registry states make PlayEventSound reach the sound observer, and with which sync
 * flag. VEXLO_HOME points at a temporary directory, so the keys land in a Registry.ini there. The
 * steps run from no key to full file names, and their order matters because each builds on the
 * keys already stored.
 */
#include "kit/EventSounds.h"

#include <gtest/gtest.h>

#include "kit/RegistryStore.h"
#include "support/TestSupport.h"

using namespace vexlo::ui;

TEST(EventSounds, PlaysOnlyKeysWithAFileNameAndCloseSynchronously) {
    vexlo::test::TempDir home;
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    struct Played { QString name, file; bool sync; };
    std::vector<Played> played;
    SetSoundObserver([&](const QString& n, const QString& f, bool s) { played.push_back({n, f, s}); });

    PlayEventSound(QStringLiteral("Open"));  // no key at all
    CreateSoundKeys();
    PlayEventSound(QStringLiteral("Open"));  // key without a value
    RegistryWrite(SoundEventKey(QStringLiteral("Сообщение")), QStringLiteral("a.w"));  // too short
    PlayEventSound(QStringLiteral("Сообщение"));
    RegistryWrite(SoundEventKey(QStringLiteral("Open")), QStringLiteral("/snd/open.wav"));
    RegistryWrite(SoundEventKey(QStringLiteral("Close")), QStringLiteral("/snd/close.wav"));
    PlayEventSound(QStringLiteral("Open"));
    PlayEventSound(QStringLiteral("Close"));
    // The observer holds a reference to the local vector, so it is removed before that goes away.
    SetSoundObserver({});

    // Of five calls only the last two had a usable file name: Open, then Close.
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].file, QStringLiteral("/snd/open.wav"));
    EXPECT_FALSE(played[0].sync);
    EXPECT_TRUE(played[1].sync);
    EXPECT_EQ(RegistryRead(QStringLiteral("AppEvents\\Schemes\\Apps\\Vexlo")), QStringLiteral("Vexlo Professional"));
    const std::string file = vexlo::test::ReadFile(home / "Registry.ini");
    EXPECT_NE(file.find("AppEvents\\Schemes\\Apps\\Vexlo\\Дерево каталогов\\.Current="), std::string::npos);
    qunsetenv("VEXLO_HOME");
}
