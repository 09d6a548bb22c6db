// What the window says about archives whose engine report is not a failure, driven by keys: a
// text split in parts whose second part starts with mail headers unpacks whole with a warning
// (not the archive error box), and a RAR whose headers are enciphered asks for its password when
// Enter lists it.
#include "archive/cabrar/Rar5Fixtures.h"
#include "kit/Questions.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace archive_notices_panel_test {
namespace {

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

class ArchiveNoticesPanel : public DumpedPanelsHome {
protected:
    int Count(const ScriptedAnswerer& a, QuestionKind kind) const {
        int n = 0;
        for (const QuestionRequest& q : a.Asked()) n += q.kind == kind;
        return n;
    }
    std::string AllAsked(const ScriptedAnswerer& a) const {
        std::string s;
        for (const QuestionRequest& q : a.Asked())
            s += QuestionKindName(q.kind).toStdString() + ": " + q.text.toStdString() + "\n";
        return s;
    }
};

}  // namespace

TEST_F(ArchiveNoticesPanel, SplitTextWithMailHeadersUnpacksWholeWithAWarning) {
    VEXLO_REQUIRE_TOOL("uuencode");
    std::string content(12000, '\0');
    uint32_t x = 5;
    for (char& c : content) c = char((x = x * 1103515245u + 12345u) >> 16);
    fs::create_directories(data / "src");
    vexlo::test::WriteFile(data / "src/d.bin", content);
    ASSERT_EQ(vexlo::test::Shell("uuencode d.bin d.bin > whole.uue", (data / "src").string()).exitCode, 0);
    std::istringstream in(vexlo::test::ReadFile(data / "src/whole.uue"));
    std::string first, second = "From: sender@example.org\nSubject: d.bin (2/2)\n\n";
    int n = 0;
    for (std::string l; std::getline(in, l); ++n) (n < 120 ? first : second) += l + "\n";
    vexlo::test::WriteFile(data / "left/part.uue", first);
    vexlo::test::WriteFile(data / "left/part.uu2", second);

    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    ShowWindow(form, false);
    Key(form, QStringLiteral("part.uue"), Qt::Key_Return);
    EXPECT_EQ(LeftRows(), std::set<std::string>{"d.bin"});
    Key(form, QStringLiteral("d.bin"), Qt::Key_F5);
    EXPECT_EQ(vexlo::test::FileSizeAndHash(data / "right/d.bin"), vexlo::test::SizeAndHash(content));
    EXPECT_EQ(Count(answers, QuestionKind::ErrorMessage), 0) << AllAsked(answers);
    ASSERT_EQ(Count(answers, QuestionKind::Message), 1) << AllAsked(answers);
    for (const QuestionRequest& q : answers.Asked())
        if (q.kind == QuestionKind::Message) {
            EXPECT_TRUE(q.text.startsWith(QStringLiteral("Предупреждение архива "))) << q.text.toStdString();
            EXPECT_TRUE(q.text.contains(QStringLiteral("part.uu2"))) << q.text.toStdString();
            EXPECT_TRUE(q.text.contains(QStringLiteral("Строка перед «BEGIN»"))) << q.text.toStdString();
            EXPECT_TRUE(q.text.endsWith(QStringLiteral("Код: 25241"))) << q.text.toStdString();
        }
}

// Enter on a RAR with enciphered headers: the password question, then its files; a refused
// question lists nothing and the archive is not entered.
TEST_F(ArchiveNoticesPanel, EnterOnARarWithEncipheredHeadersAsksForThePassword) {
    VEXLO_REQUIRE_TOOL("lsar");
    const std::vector<std::pair<std::string, std::string>> files = {{"one.txt", "first file\n"},
                                                                    {"docs/two.txt", std::string(3000, 't')}};
    vexlo::test::WriteFile(data / "left/hp.rar", vexlo::test::Rar5WithEncryptedHeaders("pw 9", files));
    const QString prompt = QStringLiteral("Для распаковки архива требуется пароль, введите его:");
    {
        ScriptedAnswerer answers;
        answers.Push(1, QStringLiteral("pw 9"));
        ScopedAnswerer scope(&answers);
        TForm1 form;
        ShowWindow(form, false);
        Key(form, QStringLiteral("hp.rar"), Qt::Key_Return);
        ASSERT_FALSE(answers.Asked().empty());
        EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::Input);
        EXPECT_EQ(answers.Asked()[0].text, prompt);
        EXPECT_EQ(answers.Asked()[0].passwordChar, QLatin1Char('*'));
        EXPECT_EQ(LeftRows(false), (std::set<std::string>{"one.txt", "docs"})) << AllAsked(answers);
        EXPECT_EQ(Count(answers, QuestionKind::ErrorMessage), 0) << AllAsked(answers);
    }
    {
        ScriptedAnswerer answers;   // every question closed unanswered
        ScopedAnswerer scope(&answers);
        TForm1 form;
        ShowWindow(form, false);
        Key(form, QStringLiteral("hp.rar"), Qt::Key_Return);
        EXPECT_GE(Count(answers, QuestionKind::Input), 1) << AllAsked(answers);
        EXPECT_EQ(LeftRows().count("one.txt"), 0u);
        // Not entered: the panel read fails as any unreadable location does.
        ASSERT_FALSE(answers.Asked().empty());
        EXPECT_EQ(answers.Asked().back().text, QStringLiteral("Каталог недоступен.")) << AllAsked(answers);
    }
}

// Wrong passwords for a RAR with enciphered headers: each is said with the engine's words
// (26517) and the question comes again, three times in all; a right one at any of them lists the
// archive. After the third wrong one the archive is not entered and the message says why.
TEST_F(ArchiveNoticesPanel, WrongPasswordsForEncipheredHeadersAreSaidAndAskedAgain) {
    VEXLO_REQUIRE_TOOL("lsar");
    const std::vector<std::pair<std::string, std::string>> files = {{"one.txt", "first file\n"}};
    const fs::path rar = data / "left/hp.rar";
    vexlo::test::WriteFile(rar, vexlo::test::Rar5WithEncryptedHeaders("pw 9", files));
    const std::string prompt = "Для распаковки архива требуется пароль, введите его:";
    const std::string wrong = "Ошибка архива " + rar.string() + " (Неверный пароль). Код ошибки: 26517";
    const auto kinds = [](const ScriptedAnswerer& a) {
        std::vector<QuestionKind> k;
        for (const QuestionRequest& q : a.Asked()) k.push_back(q.kind);
        return k;
    };
    {
        ScriptedAnswerer answers;
        answers.Push(1, QStringLiteral("wrong 1"));
        answers.Push(1);
        answers.Push(1, QStringLiteral("pw 9"));
        ScopedAnswerer scope(&answers);
        TForm1 form;
        ShowWindow(form, false);
        Key(form, QStringLiteral("hp.rar"), Qt::Key_Return);
        ASSERT_EQ(kinds(answers), (std::vector{QuestionKind::Input, QuestionKind::ErrorMessage, QuestionKind::Input}))
            << AllAsked(answers);
        EXPECT_EQ(answers.Asked()[0].text.toStdString(), prompt);
        EXPECT_EQ(answers.Asked()[1].text.toStdString(), wrong);
        EXPECT_EQ(answers.Asked()[2].text.toStdString(), prompt);
        EXPECT_EQ(LeftRows(false), (std::set<std::string>{"one.txt"}));
    }
    {
        ScriptedAnswerer answers;
        for (const char* pw : {"wrong 1", "wrong 2", "wrong 3"}) {
            answers.Push(1, QString::fromUtf8(pw));
            answers.Push(1);
        }
        ScopedAnswerer scope(&answers);
        TForm1 form;
        ShowWindow(form, false);
        Key(form, QStringLiteral("hp.rar"), Qt::Key_Return);
        ASSERT_EQ(kinds(answers), (std::vector{QuestionKind::Input, QuestionKind::ErrorMessage, QuestionKind::Input,
                                               QuestionKind::ErrorMessage, QuestionKind::Input, QuestionKind::ErrorMessage}))
            << AllAsked(answers);
        for (const int i : {1, 3}) EXPECT_EQ(answers.Asked()[size_t(i)].text.toStdString(), wrong);
        EXPECT_EQ(answers.Asked()[5].text.toStdString(), "Каталог недоступен.\n" + wrong);
        EXPECT_EQ(LeftRows().count("one.txt"), 0u);
    }
}

}  // namespace
}  // namespace archive_notices_panel_test
