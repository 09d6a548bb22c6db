// "Установить звуки...": the event keys exist, a file given to an event is what the event then
// plays, Cancel keeps the store as it was, and "Прослушать" plays the row's file.
#include "kit/EventSounds.h"
#include "kit/RegistryStore.h"
#include "shell/SoundSetup.h"
#include "support/TestSupport.h"

#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace sound_setup_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;

// Runs one event's sound through two openings of the dialog, with every step building on the store
// left by the step before. The first opening types a file into row 2, listens to it and presses
// Ok; the event is then played directly, outside the dialog. The second opening clears the same
// row and cancels, and the store must still hold the file.
TEST(SoundSetup, EventsGetTheirFilesAndPlayThem) {
    TempDir home;
    setenv("VEXLO_HOME", home.path().c_str(), 1);
    setenv("VEXLO_SAFE", "1", 1);
    CreateSoundKeys();
    for (const QString& name : SoundEventNames()) EXPECT_EQ(RegistryRead(SoundEventKey(name)), QString()) << name.toStdString();
    EXPECT_EQ(RegistryRead(QStringLiteral("AppEvents\\Schemes\\Apps\\Vexlo")), QStringLiteral("Vexlo Professional"));

    std::vector<std::pair<QString, QString>> played;
    // The observer writes into the local vector by reference, so it has to be taken off before the
    // test returns.
    SetSoundObserver([&](const QString& e, const QString& f, bool) { played.emplace_back(e, f); });
    {
        TSoundSetup d;
        ASSERT_EQ(d.Events->rowCount(), 7);
        EXPECT_EQ(d.Events->item(0, 0)->text(), QStringLiteral("Open"));
        d.Events->item(2, 1)->setText(QStringLiteral("/usr/share/sounds/done.wav"));
        d.Events->setCurrentCell(2, 1);
        d.Listen->click();
        d.Ok->click();
    }
    // Exactly one entry shows that only the Listen click played something, not the edit or Ok.
    // ASSERT also guards the index below.
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].second, QStringLiteral("/usr/share/sounds/done.wav"));
    // Table row 2 and index 2 of the names must mean the same event.
    const QString event = SoundEventNames()[2];
    PlayEventSound(event);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[1], std::make_pair(event, QStringLiteral("/usr/share/sounds/done.wav")));
    {
        // A new dialog has to fill its row from the store, not from the cells edited before.
        TSoundSetup d;
        EXPECT_EQ(d.Events->item(2, 1)->text(), QStringLiteral("/usr/share/sounds/done.wav"));
        d.Events->setCurrentCell(2, 1);
        d.Clear->click();
        d.Cancel->click();
    }
    EXPECT_EQ(RegistryRead(SoundEventKey(event)), QStringLiteral("/usr/share/sounds/done.wav"));
    SetSoundObserver(nullptr);
    unsetenv("VEXLO_HOME");
}

}  // namespace
}  // namespace sound_setup_test
