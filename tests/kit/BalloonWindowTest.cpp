// Drives the real balloon window with key events delivered from inside its wait.
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "kit/CoolHintMemo.h"
#include "kit/Edits.h"
#include "kit/EventSounds.h"
#include "kit/Language.h"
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
// no box grows past the screen and every button stays on it. A box with buttons widens to the
// screen's width and scrolls its whole text above the buttons (its end, the reason, is reached by
// End); the list pop-up keeps its beginning and its end around a line "…".
TEST(BalloonWindow, ATextLongerThanTheScreenKeepsTheBoxAndItsButtonsOnIt) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QString head = QStringLiteral("Не удалось создать файл /tmp/data/");
    const QString tail = QStringLiteral("(Слишком длинное имя файла).");
    // Twice as many lines as the screen holds at its full width.
    const QString text = head + QString(screen.width() * screen.height() / 20, QLatin1Char('n')) + QStringLiteral(".txt ") + tail;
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
            if (box->DefaultButton) {
                EXPECT_EQ(at.width(), screen.width());
                // The whole text, scrolled within the room above the edit and the buttons.
                const QString flat = QString(shown).remove(QChar(0x200B));
                EXPECT_EQ(flat, text);
                EXPECT_NE(box->TextScroll, nullptr);
                if (!box->TextScroll) return CloseBalloon();
                EXPECT_TRUE(box->TextScroll->isVisible());
                const QRect area = box->TextRect();
                for (TSpeedButtons* b : box->Buttons()) EXPECT_LT(area.bottom(), b->y());
                if (box->Edit) {
                    EXPECT_LT(area.bottom(), box->Edit->y());
                }
                QFont f = box->font();
                f.setPointSize(8);
                const int whole = QFontMetrics(f).boundingRect(QRect(0, 0, area.width(), 1 << 24),
                                                               Qt::AlignHCenter | Qt::TextWordWrap, shown).height();
                EXPECT_EQ(box->TextScroll->maximum(), whole - area.height());
                EXPECT_EQ(box->TextScroll->value(), 0);
                QTest::keyClick(box->Edit ? static_cast<QWidget*>(box->Edit) : box, Qt::Key_PageDown);
                EXPECT_GT(box->TextScroll->value(), 0);
                if (!box->Edit) {
                    QTest::keyClick(box, Qt::Key_End);
                    EXPECT_EQ(box->TextScroll->value(), box->TextScroll->maximum());
                }
            } else {
                EXPECT_TRUE(shown.split(QLatin1Char('\n')).contains(QStringLiteral("…"))) << shown.size();
            }
            ++checked;
            if (c.key == Qt::Key_Shift) QTest::keyRelease(box, c.key);
            else QTest::keyClick(box->Edit ? static_cast<QWidget*>(box->Edit) : box, c.key);
        }});
        c.ask();
        EXPECT_EQ(checked, 1);
    }
}

// Every box answers its buttons' underlined letters, with and without Alt, in both interface
// languages: the letter of the word shown, or in the English interface the letter of the button's
// Russian word ("н" answers "&No": "нет"), never a letter of the other layout for the key it lies
// on ("н" is typed on the key of "y", "l" on the key of "д": neither answers "Yes"). An input box's
// letters are its text: only Alt+letter answers there. Letters shared by two buttons ("&Да",
// "&Дописать") move the default from one to the next, and Enter presses the one chosen.
TEST(BalloonWindow, UnderlinedLettersAnswerWithAndWithoutAlt) {
    struct Key {
        int key;
        const char* text;
        Qt::KeyboardModifiers mods;
    };
    struct Case {
        const char* name;
        bool english;
        QuestionKind kind;
        std::vector<Key> keys;
        int expected;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, alt = Qt::AltModifier;
    const int de = 0x0414, en = 0x041D, o = 0x041E, ve = 0x0412, ie = 0x0415, te = 0x0422;  // Д Н О В Е Т
    const std::vector<Case> cases = {
        {"ru д", false, QuestionKind::YesNo, {{de, "д", none}}, 1},
        {"ru н", false, QuestionKind::YesNo, {{en, "н", none}}, 2},
        {"ru Alt+н", false, QuestionKind::YesNo, {{en, "н", alt}}, 2},
        {"ru Alt+Н (no text)", false, QuestionKind::YesNo, {{en, "", alt}}, 2},
        {"ru l under д answers nothing", false, QuestionKind::YesNo, {{Qt::Key_L, "l", none}}, 0},
        {"ru Alt+Y under н answers nothing", false, QuestionKind::YesNo, {{Qt::Key_Y, "y", alt}}, 0},
        {"ru о of Отмена", false, QuestionKind::YesNoCancel, {{o, "о", none}}, 3},
        {"ru j under о answers nothing", false, QuestionKind::YesNoCancel, {{Qt::Key_J, "j", none}}, 0},
        {"ru в of Да для всех", false, QuestionKind::YesAllNoAll, {{ve, "в", none}}, 2},
        {"ru е of Нет для всех", false, QuestionKind::YesAllNoAll, {{ie, "е", alt}}, 4},
        {"ru Д, Enter", false, QuestionKind::OverwriteAppend, {{de, "д", none}, {Qt::Key_Return, "\r", none}}, 5},
        {"ru Д twice, Enter", false, QuestionKind::OverwriteAppend, {{de, "д", none}, {de, "д", none}, {Qt::Key_Return, "\r", none}}, 1},
        {"ru input н edits", false, QuestionKind::Input, {{en, "н", none}, {Qt::Key_Return, "\r", none}}, 1},
        {"ru input Alt+н", false, QuestionKind::Input, {{en, "н", alt}}, 2},
        {"ru message о is not its letter", false, QuestionKind::Message, {{o, "о", none}}, 0},
        {"en n", true, QuestionKind::YesNo, {{Qt::Key_N, "n", none}}, 2},
        {"en Alt+N", true, QuestionKind::YesNo, {{Qt::Key_N, "n", alt}}, 2},
        {"en Shift+Y", true, QuestionKind::YesNo, {{Qt::Key_Y, "Y", Qt::ShiftModifier}}, 1},
        {"en н of Нет, under y", true, QuestionKind::YesNo, {{en, "н", none}}, 2},
        {"en д of Да", true, QuestionKind::YesNo, {{de, "д", none}}, 1},
        {"en т under n answers nothing", true, QuestionKind::YesNo, {{te, "т", alt}}, 0},
        {"en о of Отмена", true, QuestionKind::YesNoCancel, {{o, "о", none}}, 3},
        {"en c of Cancel", true, QuestionKind::YesNoCancel, {{Qt::Key_C, "c", none}}, 3},
        {"en a of Yes to all", true, QuestionKind::YesAllNoAll, {{Qt::Key_A, "a", none}}, 2},
        {"en p of Append", true, QuestionKind::OverwriteAppend, {{Qt::Key_P, "p", none}}, 5},
        {"en o of OK", true, QuestionKind::Message, {{Qt::Key_O, "o", none}}, 1},
        {"en Ctrl+N is no letter", true, QuestionKind::YesNo, {{Qt::Key_N, "\x0e", Qt::ControlModifier}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.english) {
            ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
        }
        QString input = QStringLiteral("x");
        BalloonScript script({[&](TCoolHintWindowMemo* box) {
            QWidget* target = box->Edit ? static_cast<QWidget*>(box->Edit) : box;
            for (const Key& k : c.keys) {
                if (!box->isVisible()) break;
                QKeyEvent press(QEvent::KeyPress, k.key, k.mods, QString::fromUtf8(k.text));
                QApplication::sendEvent(target, &press);
                QKeyEvent release(QEvent::KeyRelease, k.key, k.mods, QString::fromUtf8(k.text));
                if (box->isVisible()) QApplication::sendEvent(target, &release);
            }
            if (box->isVisible()) CloseBalloon();  // not answered: a failure, never a wait
        }});
        QuestionRequest q;
        q.kind = c.kind;
        q.at = QPoint(10, 10);
        q.text = QStringLiteral("Удалить выделенные объекты (2)?");
        q.input = input;
        const QuestionReply reply = AskQuestion(q);
        UnloadLanguageModule();
        EXPECT_EQ(reply.button, c.expected);  // 0: no key answered
        EXPECT_EQ(script.shown(), 1);
        if (c.kind == QuestionKind::Input && c.expected == 1) {
            EXPECT_EQ(reply.input, QStringLiteral("н"));  // typed over the selected text
        }
    }
}

// A box shows its whole text while it fits the screen: the lines the text needs in the font it is
// drawn in fit above the buttons (a text that grew the box lost a middle line to a "…": the "не"
// of the folder comparison's "... не сравнивались"), also when the box is made a window of a
// modal dialog whose font is another, and a text too tall for the box's width widens the box
// rather than scrolling while the screen's width holds it.
TEST(BalloonWindow, ABoxShowsItsWholeTextWhileItFitsTheScreen) {
    const QString compared = QStringLiteral(
        "Сравнение каталогов закончено. Выбранные файлы или каталоги отсутствуют в противоположной панеле или "
        "отличаются размером.\nСодержимое файлов и вложенные каталоги не сравнивались.");
    const QString damaged = QStringLiteral(
        "Архив повреждён: /home/user/work/archives/project-backup-2026-12-16.zip\nОшибка архива "
        "(Повреждён заголовок файла). Код ошибки: 25114\n(Повреждён заголовок файла)");
    QString tall;  // twice the screen's height at the box's own width
    for (int i = 0; i < QGuiApplication::primaryScreen()->availableGeometry().height() / 8; ++i)
        tall += QStringLiteral("строка %1 длинного отчёта о работе; ").arg(i);
    struct Case {
        const char* name;
        QString text;
        bool overDialog;
    };
    const Case cases[] = {
        {"compared", compared, false}, {"compared over a dialog", compared, true},
        {"damaged", damaged, false},   {"damaged over a dialog", damaged, true},
        {"tall", tall, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDialog dialog;
        QFont big(QStringLiteral("DejaVu Serif"));
        big.setPointSize(15);
        dialog.setFont(big);
        if (c.overDialog) {
            dialog.setWindowModality(Qt::ApplicationModal);
            dialog.resize(600, 400);
            dialog.show();
            ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
        }
        int checked = 0;
        BalloonScript script({[&](TCoolHintWindowMemo* box) {
            if (c.overDialog) {
                EXPECT_EQ(box->parentWidget(), &dialog);
            }
            const QString shown = box->ShownText();
            EXPECT_EQ(QString(shown).remove(QChar(0x200B)), c.text);
            EXPECT_FALSE(box->TextScroll && box->TextScroll->isVisible());
            const QRect area = box->TextRect();
            QFont drawn = box->font();  // as the box draws it
            drawn.setPointSize(8);
            const QRect need = QFontMetrics(drawn).boundingRect(QRect(area.left(), area.top(), area.width(), 1 << 24),
                                                                Qt::AlignHCenter | Qt::TextWordWrap, shown);
            EXPECT_LE(need.bottom(), area.bottom()) << need.height() << " in " << area.height();
            for (TSpeedButtons* b : box->Buttons()) EXPECT_LT(area.bottom(), b->y());
            EXPECT_LE(box->height(), QGuiApplication::primaryScreen()->availableGeometry().height());
            ++checked;
            QTest::keyClick(box, Qt::Key_Return);
        }});
        BalloonMessage(20, 20, c.text, false);
        EXPECT_EQ(checked, 1);
    }
}
