// Drives the real balloon window with key events delivered from inside its wait.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "kit/CoolHintMemo.h"
#include "kit/Edits.h"
#include "kit/EventSounds.h"
#include "kit/RegistryStore.h"
#include "kit/Questions.h"
#include "kit/SpdBtns.h"
#include "support/TestSupport.h"

using namespace vexlo::ui;

namespace {

// Installs the balloon boxes as the answerer and plays the given actions, one per box shown.
class BalloonScript {
public:
    using Action = std::function<void(TCoolHintWindowMemo*)>;
    explicit BalloonScript(std::deque<Action> actions) : actions_(std::move(actions)), scope_(BalloonAnswerer()) {
        InstallBalloonBoxes();
        SetBalloonShownHook([this](TCoolHintWindowMemo* box) {
            ++shown_;
            if (actions_.empty()) return CloseBalloon();
            Action a = std::move(actions_.front());
            actions_.pop_front();
            a(box);
        });
    }
    ~BalloonScript() { SetBalloonShownHook({}); }
    int shown() const { return shown_; }

private:
    std::deque<Action> actions_;
    ScopedAnswerer scope_;
    int shown_ = 0;
};

BalloonScript::Action Keys(std::vector<Qt::Key> keys) {
    return [keys](TCoolHintWindowMemo* box) {
        QWidget* target = box->Edit ? static_cast<QWidget*>(box->Edit) : box;
        for (Qt::Key k : keys) QTest::keyClick(target, k);
    };
}

}  // namespace

TEST(BalloonWindow, EachEntryPointAnswersKeysAsDesigned) {
    struct Case {
        const char* name;
        std::function<int()> ask;
        std::vector<Qt::Key> keys;
        int expected;
    };
    using K = std::vector<Qt::Key>;
    const auto yesNo = [] { return int(AskYesNo(10, 10, QStringLiteral("Удалить?"))); };
    const auto yesNoNo = [] { return int(AskYesNoDefaultNo(10, 10, QStringLiteral("Форматировать?"))); };
    const auto ync = [] { return AskYesNoCancel(10, 10, QStringLiteral("Сохранить?")); };
    const auto all = [] { return AskYesAllNoAll(10, 10, QStringLiteral("Заменить?")); };
    const auto app = [] { return AskOverwriteAppend(10, 10, QStringLiteral("Заменить?")); };
    const auto msg = [] {
        BalloonMessage(10, 10, QStringLiteral("Каталог недоступен."), true);
        return 0;
    };
    const std::vector<Case> cases = {
        {"message enter", msg, K{Qt::Key_Return}, 0},
        {"message esc", msg, K{Qt::Key_Escape}, 0},
        {"yesno enter", yesNo, K{Qt::Key_Return}, 1},
        {"yesno esc", yesNo, K{Qt::Key_Escape}, 0},
        {"yesno left enter", yesNo, K{Qt::Key_Left, Qt::Key_Return}, 0},
        {"yesno left left enter", yesNo, K{Qt::Key_Left, Qt::Key_Left, Qt::Key_Return}, 1},
        {"yesno-no enter", yesNoNo, K{Qt::Key_Return}, 0},
        {"yesno-no esc", yesNoNo, K{Qt::Key_Escape}, 0},
        {"yesno-no left enter", yesNoNo, K{Qt::Key_Left, Qt::Key_Return}, 1},
        {"yesno-no right enter", yesNoNo, K{Qt::Key_Right, Qt::Key_Return}, 1},
        {"ync enter", ync, K{Qt::Key_Return}, 1},
        {"ync esc", ync, K{Qt::Key_Escape}, 3},
        {"ync right enter", ync, K{Qt::Key_Right, Qt::Key_Return}, 2},
        {"ync left enter", ync, K{Qt::Key_Left, Qt::Key_Return}, 3},
        {"all enter", all, K{Qt::Key_Return}, 1},
        {"all esc", all, K{Qt::Key_Escape}, 3},
        {"all right enter", all, K{Qt::Key_Right, Qt::Key_Return}, 2},
        {"all left enter", all, K{Qt::Key_Left, Qt::Key_Return}, 4},
        {"append esc", app, K{Qt::Key_Escape}, 3},
        {"append left enter", app, K{Qt::Key_Left, Qt::Key_Return}, 5},
        {"append right x3 enter", app, K{Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Return}, 4},
    };
    for (const Case& c : cases) {
        BalloonScript script({Keys(c.keys)});
        EXPECT_EQ(c.ask(), c.expected) << c.name;
        EXPECT_EQ(script.shown(), 1) << c.name;
        EXPECT_EQ(BalloonWindow(), nullptr) << c.name;
    }
}

TEST(BalloonWindow, ClosedFromOutsideNeverAnswersDestructively) {
    const auto closeIt = [](TCoolHintWindowMemo*) { CloseBalloon(); };
    {
        BalloonScript s({closeIt});
        EXPECT_FALSE(AskYesNo(0, 0, QStringLiteral("q")));
    }
    {
        BalloonScript s({closeIt});
        EXPECT_EQ(AskYesNoCancel(0, 0, QStringLiteral("q")), 3);
    }
    {
        BalloonScript s({closeIt});
        EXPECT_EQ(AskYesAllNoAll(0, 0, QStringLiteral("q")), 4);
    }
    {
        BalloonScript s({closeIt});
        EXPECT_EQ(AskOverwriteAppend(0, 0, QStringLiteral("q")), 3);  // never "&Дописать"
    }
    {
        BalloonScript s({closeIt});
        QString text = QStringLiteral("keep");
        EXPECT_FALSE(InputText(0, 0, QStringLiteral("p"), text));
        EXPECT_EQ(text, QStringLiteral("keep"));
    }
}

TEST(BalloonWindow, NewBoxClosesTheOpenOneWhichAnswersAsClosed) {
    int inner = -1;
    BalloonScript script({
        [&](TCoolHintWindowMemo*) { inner = int(AskYesNo(0, 0, QStringLiteral("second"))); },
        Keys({Qt::Key_Return}),
    });
    EXPECT_EQ(AskOverwriteAppend(0, 0, QStringLiteral("first")), 3);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(script.shown(), 2);
}

TEST(BalloonWindow, InputBoxEditsWithArrowsAndReturnsTextOnEnterOnly) {
    {
        int caretBefore = -1, caretAfter = -1;
        BalloonScript script({[&](TCoolHintWindowMemo* box) {
            ASSERT_NE(box->Edit, nullptr);
            box->Edit->setCursorPosition(3);
            caretBefore = box->Edit->cursorPosition();
            QTest::keyClick(box->Edit, Qt::Key_Left);
            caretAfter = box->Edit->cursorPosition();
            QTest::keyClicks(box->Edit, QStringLiteral("X"));
            QTest::keyClick(box->Edit, Qt::Key_Return);
        }});
        QString text = QStringLiteral("abc");
        EXPECT_TRUE(InputText(0, 0, QStringLiteral("Маска:"), text));
        EXPECT_EQ(caretAfter, caretBefore - 1);
        EXPECT_EQ(text, QStringLiteral("abXc"));
    }
    {
        BalloonScript script({Keys({Qt::Key_Escape})});
        EXPECT_EQ(InputTextDefault(0, 0, QStringLiteral("p"), QStringLiteral("default")), QString());
    }
    {
        BalloonScript script({Keys({Qt::Key_Escape})});
        QString text = QStringLiteral("old");
        EXPECT_FALSE(InputBalloon(0, 0, QStringLiteral("p"), text, QChar('*')));
        EXPECT_EQ(text, QStringLiteral("old"));
    }
}

TEST(BalloonWindow, PlacementStaysOnScreenAndShapeHasThePointer) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    QRect bounds;
    QRegion region;
    const auto grab = [&](TCoolHintWindowMemo* box) {
        bounds = box->BalloonBounds;
        region = box->Shape;
        QTest::keyClick(box, Qt::Key_Escape);
    };
    {
        BalloonScript s({grab});
        AskYesNo(-50, 20, QStringLiteral("q"));
        EXPECT_EQ(bounds, QRect(0, 20, 307, 160));
        EXPECT_TRUE(region.contains(QPoint(31, 3)));    // the pointer's tip
        EXPECT_FALSE(region.contains(QPoint(5, 5)));    // above the body, beside the pointer
        EXPECT_TRUE(region.contains(QPoint(150, 100))); // the body
    }
    {
        BalloonScript s({grab});
        AskYesNo(screen.width() - 10, screen.height() - 10, QStringLiteral("q"));
        EXPECT_EQ(bounds, QRect(screen.width() - 307, screen.height() - 160, 307, 160));
    }
}

TEST(BalloonWindow, ListPopupHeightFollowsLinesAndAnyKeyReleaseEndsIt) {
    int height = 0, lineHeight = 0;
    bool shownFlag = false;
    BalloonScript s({[&](TCoolHintWindowMemo* box) {
        height = box->height();
        lineHeight = QFontMetrics(box->font()).height();
        shownFlag = InfoBalloonShown();
        QTest::keyRelease(box, Qt::Key_Shift);
    }});
    EXPECT_TRUE(ShowInfoBalloon(0, 0, QStringLiteral("Папки"), QStringLiteral("a\rb\rc"), QIcon()));
    EXPECT_EQ(height, 3 * lineHeight + 80);
    EXPECT_TRUE(shownFlag);
    EXPECT_FALSE(InfoBalloonShown());
    CloseBalloon();  // nothing open: nothing happens
}

TEST(BalloonWindow, OpeningABoxPlaysTheMessageSound) {
    vexlo::test::TempDir home;
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    RegistryWrite(SoundEventKey(QStringLiteral("Сообщение")), QStringLiteral("/snd/message.wav"));
    QStringList played;
    SetSoundObserver([&](const QString& name, const QString&, bool) { played << name; });
    {
        BalloonScript s({Keys({Qt::Key_Return})});
        BalloonMessage(0, 0, QStringLiteral("Готово"), false);
    }
    SetSoundObserver({});
    qunsetenv("VEXLO_HOME");
    EXPECT_EQ(played, QStringList{QStringLiteral("Сообщение")});
}

// No caption of a button and no line of the text is clipped, whatever the font; the input box's
// edit has a frame.
TEST(BalloonWindow, ButtonCaptionsAndTextFitTheirBoxes) {
    struct Case {
        const char* name;
        std::function<void()> ask;
    };
    const QString longText = QStringLiteral(
        "Файл «очень длинное имя файла, которое никак не помещается в одну строку окна.txt» уже существует. "
        "Заменить его файлом того же имени, размером 123 456 789 байт, изменённым 14.12.2026 11:44:08?");
    const Case cases[] = {
        {"all", [&] { AskYesAllNoAll(10, 10, longText); }},
        {"append", [&] { AskOverwriteAppend(10, 10, longText); }},
        {"ync", [&] { AskYesNoCancel(10, 10, longText); }},
        {"input", [&] {
             QString t = QStringLiteral("x");
             InputText(10, 10, longText, t);
         }},
    };
    for (const Case& c : cases) {
        int checked = 0;
        BalloonScript script({[&](TCoolHintWindowMemo* box) {
            QFont f = box->font();
            f.setPointSize(8);
            const QFontMetrics fm(f);
            int lowestText = fm.boundingRect(QRect(56, 40, box->width() - 64, 10000), Qt::AlignHCenter | Qt::TextWordWrap, box->Text).bottom();
            for (TSpeedButtons* b : box->Buttons()) {
                QString caption = b->Caption();
                caption.remove('&');
                EXPECT_GE(b->width(), fm.horizontalAdvance(caption) + 8) << c.name << " " << caption.toStdString();
                EXPECT_LE(b->geometry().right(), box->width() - 8) << c.name;
                EXPECT_LT(lowestText, b->y()) << c.name;
                EXPECT_LE(b->geometry().bottom(), box->height() - 4) << c.name;
            }
            if (box->Edit) {
                EXPECT_TRUE(box->Edit->hasFrame());
                EXPECT_LT(lowestText, box->Edit->y());
            }
            ++checked;
            CloseBalloon();
        }});
        c.ask();
        EXPECT_EQ(checked, 1) << c.name;
    }
}

// The box's icon keeps its square: the text of a message never paints over it, however long it is.
TEST(BalloonWindow, TextLeavesTheIconUncovered) {
    const QString text = QStringLiteral("Архив повреждён: показаны только записи, которые удалось прочитать. "
                                        "Ширина строки здесь больше ширины окна, и текст переносится.");
    int checked = 0;
    BalloonScript script({[&](TCoolHintWindowMemo* box) {
        const QRect icon(20, 35, 32, 32);
        const QImage withText = box->grab(icon).toImage();
        const QString saved = box->Text;
        box->Text.clear();
        const QImage withoutText = box->grab(icon).toImage();
        box->Text = saved;
        EXPECT_TRUE(withText == withoutText) << "the text is drawn into the icon's square";
        ++checked;
        CloseBalloon();
    }});
    BalloonMessage(10, 10, text, true);
    EXPECT_EQ(checked, 1);
}

// A name or path longer than the box is wide (a 300-character name has no blank to break at) wraps
// inside the text's area instead of running past both its edges.
TEST(BalloonWindow, ALongNameWrapsInsideTheBox) {
    const QString text = QStringLiteral("Не удалось создать каталог /tmp/data/left/%1 (Слишком длинное имя файла).")
                             .arg(QString(300, QLatin1Char('n')));
    int checked = 0;
    BalloonScript script({[&](TCoolHintWindowMemo* box) {
        const QImage shot = box->grab().toImage();
        int top = box->height();
        for (TSpeedButtons* b : box->Buttons()) top = std::min(top, b->y());
        const QRect area(56, 40, box->width() - 64, top - 40);
        const auto dark = [&](int x, int y) { return qGray(shot.pixel(x, y)) < 100; };
        int bands = 0;
        bool inBand = false;
        for (int y = area.top(); y < area.bottom(); ++y) {
            bool any = false;
            for (int x = area.left(); x <= area.right(); ++x) any = any || dark(x, y);
            for (int x : {area.left(), area.left() + 1, area.right() - 1, area.right()})
                EXPECT_FALSE(dark(x, y)) << "text at the edge of its area, row " << y;
            if (any && !inBand) ++bands;
            inBand = any;
        }
        EXPECT_GE(bands, 9);  // every run of the name on a line of its own
        ++checked;
        CloseBalloon();
    }});
    BalloonMessage(10, 10, text, true);
    EXPECT_EQ(checked, 1);
}

// A text longer than the screen is high (an error about a 4,000-byte name, a list of 200 folders):
// no box grows past the screen, every button stays on it, and the text is cut in its middle, so
// both its beginning and its end (the reason) are shown.
TEST(BalloonWindow, ATextLongerThanTheScreenKeepsTheBoxAndItsButtonsOnIt) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QString head = QStringLiteral("Не удалось создать файл /tmp/data/");
    const QString tail = QStringLiteral("(Слишком длинное имя файла).");
    const QString text = head + QString(4000, QLatin1Char('n')) + QStringLiteral(".txt ") + tail;
    QString list;
    for (int i = 0; i < 200; ++i) list += QStringLiteral("%1 /home/user/folder %1\r").arg(i);
    struct Case {
        const char* name;
        std::function<void()> ask;
        Qt::Key key;
    };
    const Case cases[] = {
        {"message", [&] { BalloonMessage(300, 200, text, true); }, Qt::Key_Return},
        {"yes/no", [&] { EXPECT_FALSE(AskYesNo(300, 200, text)); }, Qt::Key_Escape},
        {"overwrite", [&] { EXPECT_EQ(AskOverwriteAppend(300, 200, text), 3); }, Qt::Key_Escape},
        {"input", [&] {
             QString t = QStringLiteral("x");
             EXPECT_TRUE(InputText(300, 200, text, t));
         }, Qt::Key_Return},
        {"list", [&] { ShowInfoBalloon(300, 200, QStringLiteral("Папки"), list, QIcon()); }, Qt::Key_Shift},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int checked = 0;
        BalloonScript script({[&](TCoolHintWindowMemo* box) {
            const QRect at = box->geometry();
            EXPECT_TRUE(screen.contains(at)) << at.x() << "," << at.y() << " " << at.width() << "x" << at.height();
            for (TSpeedButtons* b : box->Buttons()) {
                EXPECT_TRUE(box->rect().contains(b->geometry())) << b->Caption().toStdString();
                EXPECT_TRUE(screen.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()))) << b->Caption().toStdString();
            }
            const QString shown = box->ShownText();
            const QStringList lines = shown.split(QLatin1Char('\n'));
            EXPECT_TRUE(lines.contains(QStringLiteral("…"))) << shown.size();
            if (box->DefaultButton) {
                // (The lines as drawn: broken where the box breaks them.)
                const QString flat = QString(shown).replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
                EXPECT_TRUE(flat.startsWith(head.left(10))) << flat.left(60).toStdString();
                EXPECT_TRUE(flat.endsWith(tail)) << flat.right(60).toStdString();
                // The lines it keeps end above the edit and the buttons.
                QFont f = box->font();
                f.setPointSize(8);
                const int bottom = QFontMetrics(f).boundingRect(QRect(56, 40, box->width() - 64, 100000),
                                                                Qt::AlignHCenter | Qt::TextWordWrap, shown).bottom();
                for (TSpeedButtons* b : box->Buttons()) EXPECT_LT(bottom, b->y());
                if (box->Edit) {
                    EXPECT_LT(bottom, box->Edit->y());
                }
            }
            ++checked;
            if (c.key == Qt::Key_Shift) QTest::keyRelease(box, c.key);
            else QTest::keyClick(box->Edit ? static_cast<QWidget*>(box->Edit) : box, c.key);
        }});
        c.ask();
        EXPECT_EQ(checked, 1);
    }
}
