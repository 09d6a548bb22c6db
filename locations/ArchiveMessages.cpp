#include "locations/ArchiveMessages.h"

#include "archive/core/zivConsts.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <vector>

namespace vexlo::locations {

namespace {

struct CodeText {
    int code;
    const char* text;
};

// Every error code of the engine, sorted by code (the file dialog's filter texts are no errors).
constexpr CodeText kCodeTexts[] = {
    {25101, "64-битный заголовок"},
    {25102, "32-битный заголовок"},
    {25103, "Программа unace не найдена"},
    {25104, "Не удалось прочитать список файлов архива"},
    {25106, "Файл доступен только для чтения"},
    {25107, "Файл скрытый"},
    {25108, "Файл системный"},
    {25110, "Файл является каталогом"},
    {25112, "Файл является меткой тома"},
    {25113, "Недопустимый атрибут файла"},
    {25114, "Повреждён заголовок файла"},
    {25115, "Неверное смещение локального заголовка"},
    {25116, "Повреждённый блок"},
    {25120, "Неверный код Хаффмана"},
    {25121, "Встречен недопустимый код"},
    {25122, "Неверный заголовок комментария"},
    {25123, "Нет строки BEGIN"},
    {25134, "Неверное число битов"},
    {25135, "Нарушена цепочка томов"},
    {25136, "Ошибка записи в файл"},
    {25137, "Атрибуты файла не позволяют его заменить"},
    {25140, "У кабинетов набора разный резервный размер"},
    {25142, "Ошибка закрытия файла"},
    {25144, "Неполный набор кодов"},
    {25145, "Неверные параметры командной строки"},
    {25146, "Повреждённые входные данные"},
    {25150, "Ошибка создания каталога"},
    {25151, "Файл не прошёл проверку контрольной суммы CRC"},
    {25152, "Файл содержит неверное дерево декодирования"},
    {25153, "Ошибка распаковки"},
    {25154, "Ошибка записи метки диска"},
    {25155, "На дисках нет ни метки, ни серийного номера для сравнения"},
    {25156, "Недостаточно места на диске"},
    {25157, "Не удалось создать каталог"},
    {25158, "Неверный каталог"},
    {25159, "Неверный каталог, взят текущий"},
    {25160, "Диск заполнен"},
    {25170, "недоступен"},
    {25171, "каталог защищён от записи"},
    {25172, "диск защищён от записи"},
    {25173, "Не найден конец файла"},
    {25176, "Неожиданный конец файла"},
    {25177, "Неожиданный конец строки"},
    {25178, "Не найден конец строки"},
    {25179, "Не найден конец файла"},
    {25180, "Ошибка удаления файлов"},
    {25190, "Не удалось выполнить команду"},
    {25191, "Входной и выходной файлы совпадают"},
    {25192, "Файл не найден"},
    {25193, "Размер файла отличается"},
    {25194, "Размер файла превышает возможности системы"},
    {25230, "Предупреждение: неизвестные флаги"},
    {25232, "Для плоской полосы прокрутки нужна COMCTL32.dll версии 4.71 или новее"},
    {25235, "Ошибка открытия файла"},
    {25236, "Ошибка чтения файла или неожиданный конец файла"},
    {25237, "Ошибка создания файла"},
    {25238, "Ошибка контрольной суммы заголовка"},
    {25239, "Неверный идентификатор заголовка"},
    {25240, "Неожиданный перевод строки"},
    {25241, "Строка перед «BEGIN»"},
    {25242, "Пропущен недопустимый символ"},
    {25243, "Индекс вне допустимых границ"},
    {25244, "Для этой операции тип архива неверен или не поддерживается"},
    {25245, "Недопустимое имя файла"},
    {25246, "Неверная длина в send_bits"},
    {25247, "Несогласованные длины кодов"},
    {25248, "Неверные длины"},
    {25249, "Несогласованный локальный заголовок"},
    {25250, "Недостаточное упреждение"},
    {25251, "Томов может быть не больше 999"},
    {25253, "Недостаточно памяти"},
    {25254, "Недостаточно памяти для расширения потока в памяти"},
    {25255, "Поток в памяти не создан"},
    {25256, "Превышен наибольший размер файла"},
    {25258, "Файловый поток не создан"},
    {25259, "Заголовок не найден. Возможно, файл повреждён"},
    {25260, "Не найдена библиотека libarchive для RAR"},
    {25261, "Не найдена библиотека libmspack для кабинетов CAB"},
    {25262, "Программа unace не найдена"},
    {25264, "Многочастные файлы GZIP не поддерживаются"},
    {25265, "Слишком глубокая вложенность каталогов"},
    {25266, "Нечего декодировать"},
    {25267, "Пароль не задан"},
    {25268, "Пароль задан, но способ шифрования не указан"},
    {25269, "Нечего упаковывать: подходящих файлов не найдено"},
    {25271, "Нет прав доступа"},
    {25273, "Нет доступа к реестру"},
    {25276, "Не назначено обязательное событие"},
    {25277, "Не задано обязательное свойство"},
    {25280, "Нет закрывающей кавычки"},
    {25281, "Нет закрывающей скобки"},
    {25290, "Защищено паролем"},
    {25293, "Ошибка позиционирования"},
    {25294, "Неоднозначное дерево декодирования Шеннона-Фано"},
    {25295, "Нет папки рабочего стола"},
    {25296, "Не удалось найти особую папку"},
    {25297, "Не удалось получить распределитель памяти оболочки"},
    {25298, "Слишком малый размер"},
    {25299, "Такой размер файла не поддерживается этим форматом"},
    {25303, "Недопустимый текст для режима поиска"},
    {25305, "Переполнение стека"},
    {25310, "Ошибка чтения или записи потока"},
    {25324, "Потоковая обработка для этого типа архивов не поддерживается"},
    {25325, "Оборудование не поддерживает точный таймер"},
    {25326, "Неподдерживаемый метод сжатия"},
    {25327, "Неподдерживаемый способ шифрования"},
    {25328, "Неизвестный тип файла"},
    {25329, "Неподдерживаемая версия"},
    {25350, "Ошибка обновления архива"},
    {25355, "Неизвестная ошибка"},
    {25402, "Ошибка версии"},
    {25443, "Отменено пользователем"},
    {25446, "Том не по порядку"},
    {25450, "Требуется Win32 API"},
    {25901, "Для распаковки этого кабинета нужен первый диск набора"},
    {25902, "Предыдущий том набора"},
    {25903, "Следующий том набора"},
    {25904, "Кабинет не относится к этому набору"},
    {25905, "Вставьте ПЕРВУЮ дискету этого архива"},
    {25906, "Вставьте ПОСЛЕДНИЙ диск этого архива"},
    {26517, "Неверный пароль"},
    {26522, "Пароль не подошёл"},
    {26800, "Файл пропущен"},
    {26859, "Нечего делать: нет записей для обработки"},
    {26899, "Каталог не существует. Создать?"},
};

// The engine's own sentences ("*": any run, carried over in order) and the interface's words for
// them.
struct Sentence {
    const char* engine;
    const char* shown;
};

constexpr Sentence kSentences[] = {
    {"extracted as \"*\": the stored name has a NUL byte",
     "извлечён как «*»: в сохранённом имени есть нулевой байт"},
    {"extracted as \"*\": the stored name has a drive prefix",
     "извлечён как «*»: сохранённое имя начинается с буквы диска"},
    {"extracted as \"*\": the stored name has an absolute path",
     "извлечён как «*»: сохранённое имя задано абсолютным путём"},
    {"extracted as \"*\": the stored name has \"..\" components",
     "извлечён как «*»: в сохранённом имени есть части «..»"},
    {"skipped: a character device is not created",
     "пропущен: символьное устройство не создаётся"},
    {"skipped: a block device is not created",
     "пропущен: блочное устройство не создаётся"},
    {"skipped: a FIFO is not created",
     "пропущен: именованный канал (FIFO) не создаётся"},
    {"skipped: GNU sparse files are not supported",
     "пропущен: разреженные файлы GNU не поддерживаются"},
    {"skipped: the continuation of a file from the previous volume of a multi-volume tar is not supported",
     "пропущен: продолжение файла из предыдущего тома многотомного tar не поддерживается"},
    {"skipped: an entry of the unsupported type '*'",
     "пропущен: элемент неподдерживаемого типа «*»"},
    {"the stored name goes on after a NUL byte: it is extracted under the part before it",
     "сохранённое имя продолжается после нулевого байта: элемент извлечён под именем до него"},
    {"unexpected end of packed data",
     "упакованные данные неожиданно закончились"},
    {"invalid packed data",
     "неверные упакованные данные"},
    {"more data than the declared size",
     "данных больше заявленного размера"},
    {"write failed",
     "запись не удалась"},
    {"out of memory",
     "недостаточно памяти"},
    {"overlaps the data of * (possible ZIP bomb)",
     "перекрывает данные * (возможно, ZIP-бомба)"},
    {"overlaps the data of * (possible ZOO bomb)",
     "перекрывает данные * (возможно, ZOO-бомба)"},
    {"damaged or cut off at offset *: the entries after it are missing",
     "повреждён или обрезан на смещении *: записей после него нет"},
    {"cut off at offset *: no end of central directory record",
     "обрезан на смещении *: нет записи конца центрального каталога"},
    {"not a gzip member",
     "это не элемент gzip"},
    {"gzip member cut short",
     "элемент gzip обрезан"},
    {"gzip member fails its CRC check",
     "ошибка контрольной суммы элемента gzip"},
    {"gzip member size differs from its trailer",
     "размер элемента gzip не совпадает с записанным в его конце"},
    {"gzip header CRC mismatch",
     "ошибка контрольной суммы заголовка gzip"},
    {"gzip trailer missing",
     "нет завершающей записи gzip"},
    {"truncated gzip header",
     "заголовок gzip обрезан"},
    {"empty gzip file",
     "пустой файл gzip"},
    {"unknown gzip method",
     "неизвестный метод сжатия gzip"},
    {"encrypted gzip member",
     "зашифрованный элемент gzip"},
    {"the archive ends inside an entry's headers",
     "архив кончается внутри заголовков элемента"},
    {"truncated long name or pax record",
     "длинное имя или запись pax обрезаны"},
    {"malformed pax record",
     "неверная запись pax"},
    {"encrypted RAR entry: RAR decryption is not available",
     "зашифрованный элемент RAR: расшифровка RAR недоступна"},
    {"entry is longer than its header says",
     "элемент длиннее, чем сказано в его заголовке"},
    {"entry is longer than its record says",
     "элемент длиннее, чем сказано в его записи"},
    {"encrypted entry: no right password was given",
     "зашифрованный элемент: верный пароль не введён"},
    {"the deciphered data does not match the entry: wrong password?",
     "расшифрованные данные не совпадают с элементом: неверный пароль?"},
    {"lsar not found: install the unar package",
     "программа lsar не найдена: установите пакет unar"},
    {"the next volume of * was not found",
     "следующий том архива * не найден"},
    {"the cabinet's header cannot be read",
     "заголовок кабинета не читается"},
};

struct CompiledSentence {
    QRegularExpression pattern;
    QString shown;
};

const std::vector<CompiledSentence>& Sentences() {
    static const std::vector<CompiledSentence> compiled = [] {
        std::vector<CompiledSentence> out;
        for (const Sentence& s : kSentences) {
            QStringList parts;
            for (const QString& part : QString::fromUtf8(s.engine).split(QLatin1Char('*')))
                parts << QRegularExpression::escape(part);
            out.push_back({QRegularExpression(QStringLiteral("\\A") + parts.join(QStringLiteral("(.*)")) + QStringLiteral("\\z"),
                                              QRegularExpression::DotMatchesEverythingOption),
                           QString::fromUtf8(s.shown)});
        }
        return out;
    }();
    return compiled;
}

}  // namespace

QString ArchiveCodeText(int code) {
    const auto it = std::lower_bound(std::begin(kCodeTexts), std::end(kCodeTexts), code,
                                     [](const CodeText& t, int c) { return t.code < c; });
    return it != std::end(kCodeTexts) && it->code == code ? QString::fromUtf8(it->text) : QString();
}

QString ArchiveDetailText(const std::string& detail) {
    const QString text = QString::fromStdString(detail);
    for (const CompiledSentence& s : Sentences()) {
        const QRegularExpressionMatch m = s.pattern.match(text);
        if (!m.hasMatch()) continue;
        QString shown;
        int run = 0;
        for (const QString& part : s.shown.split(QLatin1Char('*'))) {
            if (run > 0) shown += m.captured(run);
            shown += part;
            ++run;
        }
        return shown;
    }
    return text;
}

QString ArchiveErrorReport(const QString& item, const std::string& detail, int code) {
    // Reports without a detail of their own (the disk checks give "0") are said by their code.
    bool saysMore = !detail.empty() && detail != "0" && detail != archive::ErrorText(code);
    QString what = ArchiveCodeText(code);
    if (what.isEmpty()) {
        // A number the engine has no error text for: the detail is all there is to say.
        what = saysMore ? ArchiveDetailText(detail) : QString::number(code);
        saysMore = false;
    }
    QString text = QStringLiteral("Ошибка архива %1 (%2). Код ошибки: %3").arg(item, what, QString::number(code));
    if (saysMore) text += QLatin1Char('\n') + ArchiveDetailText(detail);
    return text;
}

}  // namespace vexlo::locations
