#include "platform/SystemErrors.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <string.h>

namespace vexlo::platform {

namespace {

std::atomic<bool> g_english{false};

locale_t OpenLocale(const char* const* names) {
    for (const char* const* n = names; *n; ++n)
        if (locale_t l = ::newlocale(LC_ALL_MASK, *n, locale_t(nullptr))) return l;
    return locale_t(nullptr);
}

locale_t RussianLocale() {
    static const char* const names[] = {"ru_RU.UTF-8", "ru_RU.utf8", nullptr};
    static locale_t l = OpenLocale(names);
    return l;
}

// The plain "C" locale: the C library's messages untranslated. Any other name, "C.UTF-8" too,
// lets gettext take the desktop's LANGUAGE ("ru" on many Russian desktops) before it.
locale_t EnglishLocale() {
    static const char* const names[] = {"C", nullptr};
    static locale_t l = OpenLocale(names);
    return l;
}

// Our own Russian words for the values a file manager meets most.
const char* RussianWords(int err) {
    switch (err) {
    case EPERM: return "Операция не позволена";
    case ENOENT: return "Нет такого файла или каталога";
    case EIO: return "Ошибка ввода/вывода";
    case ENXIO: return "Нет такого устройства или адреса";
    case E2BIG: return "Слишком длинный список аргументов";
    case EBADF: return "Неправильный дескриптор файла";
    case EAGAIN: return "Ресурс временно недоступен";
    case ENOMEM: return "Невозможно выделить память";
    case EACCES: return "Отказано в доступе";
    case EBUSY: return "Устройство или ресурс занято";
    case EEXIST: return "Файл существует";
    case EXDEV: return "Неверная ссылка между устройствами";
    case ENODEV: return "Нет такого устройства";
    case ENOTDIR: return "Это не каталог";
    case EISDIR: return "Это каталог";
    case EINVAL: return "Недопустимый аргумент";
    case ENFILE: return "Слишком много открытых файлов в системе";
    case EMFILE: return "Слишком много открытых файлов";
    case ETXTBSY: return "Текстовый файл занят";
    case EFBIG: return "Файл слишком велик";
    case ENOSPC: return "На устройстве не осталось свободного места";
    case ESPIPE: return "Недопустимое смещение";
    case EROFS: return "Файловая система доступна только для чтения";
    case EMLINK: return "Слишком много ссылок";
    case EPIPE: return "Обрыв канала";
    case ENAMETOOLONG: return "Слишком длинное имя файла";
    case ENOTEMPTY: return "Каталог не пуст";
    case ELOOP: return "Слишком много уровней символических ссылок";
    case EOPNOTSUPP: return "Операция не поддерживается";
    case ECONNRESET: return "Соединение сброшено другой стороной";
    case ETIMEDOUT: return "Истекло время ожидания соединения";
    case ECONNREFUSED: return "В соединении отказано";
    case EHOSTUNREACH: return "Нет маршрута до узла";
    case ENETUNREACH: return "Сеть недоступна";
    case EDQUOT: return "Превышена дисковая квота";
    case EINTR: return "Прерван системный вызов";
    default: return nullptr;
    }
}

std::mutex g_textLock;  // strerror_l may give a buffer it reuses for unknown values

}  // namespace

void SetMessagesEnglish(bool english) { g_english = english; }

bool ApplyMessagesLanguageToProcess() {
    // Messages are converted to the character set of the process's LC_CTYPE: Russian ones only
    // where that is UTF-8 (else they would come out as question marks).
    const char* codeset = ::nl_langinfo(CODESET);
    if (!g_english && (!codeset || std::strcmp(codeset, "UTF-8") != 0)) return false;
    // English is "C": with any other name the desktop's LANGUAGE would still choose the language.
    const char* const names[] = {g_english ? "C" : "ru_RU.UTF-8", g_english ? "C" : "ru_RU.utf8"};
    for (const char* n : names)
        if (::setlocale(LC_MESSAGES, n)) return true;
    return false;
}
bool MessagesEnglish() { return g_english; }

std::vector<std::string> MessagesEnvironment() {
    std::vector<std::string> env;
    if (const char* all = std::getenv("LC_ALL"); all && *all) {
        env.emplace_back("LC_ALL");
        env.push_back(std::string("LANG=") + all);
        env.push_back(std::string("LC_CTYPE=") + all);
    }
    env.emplace_back("LANGUAGE");
    const char* codeset = ::nl_langinfo(CODESET);
    if (g_english) env.emplace_back("LC_MESSAGES=C");
    else if (RussianLocale() && codeset && std::strcmp(codeset, "UTF-8") == 0) env.emplace_back("LC_MESSAGES=ru_RU.UTF-8");
    return env;
}

std::string SystemErrorText(int err) {
    std::lock_guard<std::mutex> lock(g_textLock);
    const locale_t english = EnglishLocale();
    const std::string inEnglish = english ? ::strerror_l(err, english) : std::strerror(err);
    if (g_english) return inEnglish;
    if (const locale_t russian = RussianLocale()) {
        std::string text = ::strerror_l(err, russian);
        // The same as the English text: the locale is there but its messages are not.
        if (text != inEnglish) return text;
    }
    if (const char* words = RussianWords(err)) return words;
    return inEnglish;
}

}  // namespace vexlo::platform
