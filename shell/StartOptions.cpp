#include "shell/StartOptions.h"

#include "kit/Language.h"
#include "shell/Settings.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vexlo::ui {

namespace {

// The first word is a mode word (any ASCII case).
bool IsModeWord(const char* word) {
    const QString folded = FoldAsciiCase(QString::fromLocal8Bit(word));
    for (const TModeEntry& mode : ModeTable())
        if (folded == QLatin1String(mode.word)) return true;
    return false;
}

// The interface's language of the settings: a QCoreApplication of its own for the moment the
// settings file is read (no display is needed for that).
bool EnglishTexts(int argc, char** argv) {
    int n = 1;
    char* first[] = {argv[0], nullptr};
    (void)argc;
    QCoreApplication core(n, first);
    return CheckLanguageSetting() != 0;
}

std::string HelpText(bool english) {
    // Russian and English, line by line.
    static const char* const kLines[][2] = {
        {"Запуск: vexlo [ЛЕВЫЙ-КАТАЛОГ [ПРАВЫЙ-КАТАЛОГ]]", "Usage: vexlo [LEFT-FOLDER [RIGHT-FOLDER]]"},
        {"        vexlo СЛОВО [ПАРАМЕТРЫ]", "       vexlo WORD [ARGUMENTS]"},
        {"", ""},
        {"Без слова открывается главное окно на названных каталогах (каталог, имя которого", "Without a word the main window opens on the folders named (a folder whose name"},
        {"начинается с \"-\", называют так: \"./-имя\", или после \"--\").", "begins with \"-\" is named as \"./-name\" or after \"--\")."},
        {"", ""},
        {"Слова:", "Words:"},
        {"  cd [ФАЙЛ-СПИСКА]   запись CD/DVD", "  cd [LIST-FILE]     CD/DVD writing"},
        {"  onerun             настройка при первом запуске (связь с рабочим столом)", "  onerun             first-run set-up (desktop integration)"},
        {"  params             параметры системы", "  params             system parameters"},
        {"  lang               исправление раскладки набранного текста (резидентно)", "  lang               keyboard-layout text fixer (resident)"},
        {"  runn               запуск программ (резидентно)", "  runn               program launcher (resident)"},
        {"  clipbrd            история буфера обмена (резидентно)", "  clipbrd            clipboard history (resident)"},
        {"  exitwin            выключить этот компьютер через заданное время", "  exitwin            power this computer off after a wait"},
        {"  exitnetwin         выключить другой компьютер", "  exitnetwin         power another computer off"},
        {"  copy ОТКУДА КУДА   копировать", "  copy FROM TO       copy FROM to TO"},
        {"  move ОТКУДА КУДА   переместить", "  move FROM TO       move FROM to TO"},
        {"  del ЧТО            удалить", "  del WHAT           delete WHAT"},
        {"  scrivlet [ФАЙЛ]    текстовый редактор", "  scrivlet [FILE]    text editor"},
        {"  find [КАТАЛОГ]     главное окно с поиском файлов", "  find [FOLDER]      the main window with the file search"},
        {"  play ФАЙЛ          показ слайдов каталога файла", "  play FILE          slide show of FILE's folder"},
        {"", ""},
        {"  --help             этот текст", "  --help             this text"},
        {"  --version          версия программы", "  --version          the program's version"},
    };
    std::string text;
    for (const auto& line : kLines) text += std::string(line[english ? 1 : 0]) + "\n";
    return text;
}

// Russian and English.
const char* const kUnknownOption[2] = {
    "vexlo: неизвестный параметр \"%1\". Каталог, имя которого начинается с \"-\", называют так: \"./%1\", или "
    "после \"--\". Список параметров: \"vexlo --help\".",
    "vexlo: unknown option \"%1\". A folder whose name begins with \"-\" is named as \"./%1\" or after \"--\". "
    "\"vexlo --help\" lists what the program takes."};

// "-" alone and the words that do not begin with "-" are folders.
bool LooksLikeOption(const char* word) { return word[0] == '-' && word[1] != '\0'; }

}  // namespace

int TakeStartOptions(int& argc, char** argv) {
    if (argc < 2) return -1;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0) {
        const bool help = argv[1][2] == 'h';
        const bool english = EnglishTexts(argc, argv);
        const std::string text = help ? HelpText(english) : std::string("Vexlo Professional " VEXLO_VERSION_TEXT "\n");
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    // A mode takes its arguments as they are.
    if (!LooksLikeOption(argv[1]) && IsModeWord(argv[1])) return -1;
    // The folders of a normal start: the first two words, or those after "--". (The words after
    // them are the program's own, given by a restart: the folders shown inside archives.)
    if (std::strcmp(argv[1], "--") == 0) {
        // The words after it are folders, also "find" or "play": made "./word" when relative, so
        // that nothing takes them for a word of the program.
        static std::vector<std::string> words;
        words.clear();
        for (int i = 2; i < argc; ++i) {
            const bool folder = i < 4 && argv[i][0] != '/' && argv[i][0] != '\0';
            words.push_back(folder ? std::string("./") + argv[i] : std::string(argv[i]));
        }
        for (size_t i = 0; i < words.size(); ++i) argv[i + 1] = words[i].data();
        --argc;
        argv[argc] = nullptr;
        return -1;
    }
    for (int i = 1; i < argc && i < 3; ++i) {
        if (!LooksLikeOption(argv[i])) continue;
        const bool english = EnglishTexts(argc, argv);
        const std::string word = argv[i];
        const QString said = QString::fromUtf8(english ? kUnknownOption[1] : kUnknownOption[0]).arg(QString::fromStdString(word));
        const std::string text = said.toStdString() + "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        return 2;
    }
    return -1;
}

}  // namespace vexlo::ui
