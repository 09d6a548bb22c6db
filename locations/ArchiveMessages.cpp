/*
 * Turns what the archive engine reports about a failure, a number and often an English text, into
 * the message shown to the user. One table gives the Russian words for a code and is searched by
 * number. The other pairs the engine's sentences with Russian ones and is compiled once, at first
 * use, into regular expressions tried from the most specific to the least. A detail is decoded to
 * Unicode first, then matched as a whole, and the parts marked as engine texts go through the same
 * matching again. ArchiveErrorReport joins both halves, the code's text first and the detail under
 * it, while SevenZipFailure prepares the output of 7zz so that the sentence table recognises it.
 */
#include "locations/ArchiveMessages.h"

#include "archive/core/zivConsts.h"
#include "platform/CodePages.h"
#include "platform/SystemErrors.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <vector>

namespace vexlo::locations {

namespace {

// One row of the code table. Both members are plain constants, so the table is built at compile
// time and owns nothing. A new row has to go in at its place by number: ArchiveCodeText searches
// by halves and would miss a row that stands out of order. Two codes may share the same words, as
// 25103 and 25262 do.
struct CodeText {
    // The key of the search. DetailInRussian also hands it to archive::ErrorText to learn the
    // engine's own wording for the code, and there the first row with an equal text wins.
    int code;
    // UTF-8, shown as it stands: a star has no special meaning here, unlike in kSentences.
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

// The engine's own texts and the interface's words for them. In the engine's text "*" stands for
// a run carried over as it is (a name, a number, the words of another program or library), "#"
// for a run that is itself one of the engine's texts and is put into the interface's words too
// (the reason in "ACE: * is damaged: #"); in the interface's words each run is a "*", in the same
// order (the form of the language module's lines). Where several texts fit, the one with the most
// fixed characters wins. The engine's reasons that only ever stand inside another of its texts
// ("a drive prefix") have lines of their own, worded to fit there.
struct Sentence {
    // Matched against the whole text and with regard to case, so "bad header" does not catch "bad
    // header checksum". Brackets, dots and question marks can be written plainly, since they are
    // escaped when the pattern is made. A star or a number sign cannot stand for itself here: each
    // one becomes a run.
    const char* engine;
    // UTF-8. The stars are filled from left to right with the runs of the engine's text, whichever
    // mark those had there, so the Russian wording has to keep the order of the names and numbers:
    // in "ACE: * is volume * of its set, not volume *" the file comes first, then the two volume
    // numbers. A number sign here would be copied out as an ordinary character.
    const char* shown;
};

// The lines can be grouped by subject because their order hardly matters for matching: Sentences()
// sorts them by the count of their fixed characters. The order here decides only between two lines
// with equal counts that both fit a text; then the earlier one is used.
constexpr Sentence kSentences[] = {
    // Names that were cleaned or entries left out while extracting.
    {"extracted as \"*\": the stored name has #", "извлечён как «*»: в сохранённом имени *"},
    {"a NUL byte", "есть нулевой байт"},
    {"a drive prefix", "есть буква диска"},
    {"an absolute path", "задан абсолютный путь"},
    {"\"..\" components", "есть части «..»"},
    {"the stored name goes on after a NUL byte: it is extracted under the part before it",
     "сохранённое имя продолжается после нулевого байта: элемент извлечён под именем до него"},
    {"replaces the entry of the same name extracted before it", "заменяет одноимённый элемент, извлечённый перед ним"},
    {"skipped: #", "пропущен: *"},
    {"a character device is not created", "символьное устройство не создаётся"},
    {"a block device is not created", "блочное устройство не создаётся"},
    {"a FIFO is not created", "именованный канал (FIFO) не создаётся"},
    {"GNU sparse files are not supported", "разреженные файлы GNU не поддерживаются"},
    {"the continuation of a file from the previous volume of a multi-volume tar is not supported",
     "продолжение файла из предыдущего тома многотомного tar не поддерживается"},
    {"an entry of the unsupported type '*'", "элемент неподдерживаемого типа «*»"},
    {"no such entry in the archive", "такого элемента в архиве нет"},
    {"the name or one of its parts is too long for the file system",
     "имя или одна из его частей слишком длинны для файловой системы"},
    {"the file was replaced while the operation ran", "файл был заменён во время операции"},

    // Packed data.
    {"unexpected end of packed data", "упакованные данные неожиданно закончились"},
    {"invalid packed data", "неверные упакованные данные"},
    {"more data than the declared size", "данных больше заявленного размера"},
    {"write failed", "запись не удалась"},
    {"out of memory", "недостаточно памяти"},
    {"unknown codec status", "неизвестное состояние распаковки"},
    {"invalid block type or lengths", "неверный тип или длины блока deflate"},
    {"invalid literal/length or distance code", "неверный код литерала, длины или расстояния deflate"},
    {"invalid distance too far back", "неверное расстояние: ссылка слишком далеко назад"},
    {"need dictionary", "для распаковки нужен словарь"},
    {"bad deflate data", "неверные данные deflate"},
    {"deflate initialisation failed", "не удалось начать сжатие deflate"},
    {"deflate failed", "ошибка сжатия deflate"},
    {"deflate stream already finished", "внутренняя ошибка: поток сжатия deflate уже завершён"},
    {"unsupported LZH parameters", "неподдерживаемые параметры сжатия LZH"},
    {"LZH stream already finished", "внутренняя ошибка: поток сжатия LZH уже завершён"},
    {"The bz2 engine have not enough memory to initialize !", "модулю сжатия bzip2 не хватает памяти для запуска"},
    {"The bz2 engine reports a fatal error during initialization process !",
     "неустранимая ошибка модуля сжатия bzip2 при запуске"},
    {"The bz2 engine reports a fatal error during compression process.",
     "неустранимая ошибка модуля сжатия bzip2 при сжатии"},
    {"The bz2 engine reports a fatal error during terminaison process.",
     "неустранимая ошибка модуля сжатия bzip2 при завершении"},

    // Streams, volumes, temporary archives, masks.
    {"Stream size cannot be changed", "размер потока нельзя изменить"},
    {"Stream read error", "ошибка чтения потока"},
    {"Stream write error", "ошибка записи в поток"},
    {"No space left on device", "на устройстве не осталось свободного места"},
    {"temporary archive not open", "временный архив не открыт"},
    {"Room past the buffer", "внутренняя ошибка: место за пределами буфера"},
    {"Append past the room", "внутренняя ошибка: добавление за пределы отведённого места"},
    {"WriteAt past the end", "внутренняя ошибка: запись за концом временного архива"},
    {"unexpected end of the old archive", "старый архив неожиданно закончился"},
    {"the file became shorter while it was packed", "файл стал короче, пока его упаковывали"},
    {"the file changed while it was packed", "файл изменился, пока его упаковывали"},
    // Memory that was not there during a run.
    {"an allocation failed", "не хватило памяти"},
    {"* allocations failed", "не хватило памяти (* раз)"},
    {"an allocation failed: what this run made is incomplete", "не хватило памяти: сделанное в этом прогоне неполно"},
    {"* allocations failed: what this run made is incomplete",
     "не хватило памяти (* раз): сделанное в этом прогоне неполно"},
    {"the stored entry holds * bytes, its header says *",
     "несжатый элемент содержит * байт, а его заголовок говорит о *"},
    {"the file changed after it was packed: it is kept", "файл изменился после упаковки, он оставлен на месте"},
    {"the file has no size of its own and holds more than * MiB",
     "у файла нет собственного размера, и в нём больше * МиБ"},
    // Files left out while packing.
    {"a FIFO is not packed", "именованный канал (FIFO) не упаковывается"},
    {"a link to a folder is not followed: it is not packed", "ссылка на каталог не раскрывается, она не упаковывается"},
    {"a link another user made to a file that is not theirs is not followed: it is not packed",
     "ссылка другого пользователя на чужой ему файл не раскрывается, она не упаковывается"},
    {"a link whose target cannot be found is not packed", "ссылка ведёт туда, где ничего не найдено, она не упаковывается"},
    {"the name does not fit a ZIP entry: it is longer than 65535 bytes",
     "имя не помещается в элемент ZIP: оно длиннее 65535 байт"},
    {"this kind of archive cannot be protected by a password: nothing was packed",
     "архив этого типа нельзя защитить паролем, ничего не упаковано"},
    {"a socket is not packed", "сокет не упаковывается"},
    {"a character device is not packed", "символьное устройство не упаковывается"},
    {"a block device is not packed", "блочное устройство не упаковывается"},
    {"not a regular file: it is not packed", "это не обычный файл, он не упаковывается"},
    {"a symbolic link took the file's place since it was listed: it is not packed",
     "на месте файла теперь символьная ссылка, он не упаковывается"},
    {"a folder took the file's place since it was listed: it is not packed",
     "на месте файла теперь каталог, он не упаковывается"},
    {"the link leads to another file than when it was listed: it is not packed",
     "ссылка теперь ведёт к другому файлу, он не упаковывается"},
    {"another file took the file's place since it was listed: it is not packed",
     "на месте файла теперь другой файл, он не упаковывается"},
    {"the item was replaced since it was chosen (a link or another item in its place, or a folder above it "
     "swapped): it is not packed",
     "элемент заменён после того, как его выбрали (на его месте ссылка или другой элемент либо подменён каталог "
     "над ним), он не упаковывается"},
    {"the folder was replaced while it was read: it is not packed",
     "каталог был заменён во время чтения, он не упаковывается"},
    {"the folder holding the file was replaced after it was packed: the file is kept",
     "каталог с файлом был заменён после упаковки, файл оставлен на месте"},
    {"already has the * suffix: it is left as it is", "уже имеет расширение *, файл оставлен как есть"},
    {"cannot create a temporary file beside *", "не удалось создать временный файл рядом с *"},
    {"* is a later volume; the set starts with *", "* — не первый том набора; набор начинается с *"},
    {"the volume is not there", "том отсутствует"},
    {"the next volume of * was not found", "следующий том архива * не найден"},
    {"central directory on an earlier disk", "центральный каталог находится на одном из предыдущих дисков"},
    {"'*' is an invalid mask at (*)", "«*» — неверная маска (позиция *)"},
    {"ArchiveFile Property", "свойство ArchiveFile"},
    {"write-protected disk", "диск защищён от записи"},
    {"unexpected end", "неожиданный конец данных"},
    {"cannot open the archive", "не удалось открыть архив"},
    {"bad header", "неверный заголовок"},
    {"unknown entry", "неизвестный элемент"},
    {"short read", "прочитано меньше, чем нужно"},
    // Reads of the archive that failed: the place and the system's reason (in the interface's
    // language already).
    {"offset *: *", "смещение *: *"},
    {"entry *, offset *: *", "элемент *, смещение *: *"},
    {"entry *, offset *: the archive ends inside the entry's data",
     "элемент *, смещение *: архив обрывается внутри данных элемента"},
    {"offset *: the archive ends inside the entry's data", "смещение *: архив обрывается внутри данных элемента"},
    {"volume *, offset *: *", "том *, смещение *: *"},
    {"entry *, the archive ends inside the entry's data", "элемент *: архив обрывается внутри данных элемента"},
    {"the archive ends inside the entry's data", "архив обрывается внутри данных элемента"},
    {"entry *, volume *, offset *: *", "элемент *, том *, смещение *: *"},
    {"ACE: the archive cannot be read, #", "ACE: архив не читается, *"},
    {"the header block at offset * cannot be read", "не удалось прочитать блок заголовка на смещении *"},
    {"no random bytes for the encryption header", "нет случайных байтов для заголовка шифрования"},

    // Damage and hostile layouts.
    {"overlaps the data of * (possible ZIP bomb)", "перекрывает данные * (возможно, ZIP-бомба)"},
    {"overlaps the data of * (possible ZOO bomb)", "перекрывает данные * (возможно, ZOO-бомба)"},
    {"overlaps the data of * (possible cabinet bomb)", "перекрывает данные * (возможно, CAB-бомба)"},
    {"lies past the data of its folder (possible cabinet bomb)",
     "лежит за пределами данных своей папки (возможно, CAB-бомба)"},
    {"folders * and * share their data blocks (possible cabinet bomb)",
     "папки * и * используют одни и те же блоки данных (возможно, CAB-бомба)"},
    {"folder * starts inside the data of folder * (possible cabinet bomb)",
     "папка * начинается внутри данных папки * (возможно, CAB-бомба)"},
    {"damaged or cut off at offset *: the entries after it are missing",
     "повреждён или обрезан на смещении *: записей после него нет"},
    {"cut off at offset *: no end of central directory record",
     "обрезан на смещении *: нет записи конца центрального каталога"},
    {"the central directory is damaged after * of * entries: the entries after it are missing",
     "центральный каталог повреждён после * из * записей: записей после этого места нет"},
    {"entry is longer than its header says", "элемент длиннее, чем сказано в его заголовке"},
    {"entry is longer than its record says", "элемент длиннее, чем сказано в его записи"},

    // ZIP writing.
    {"EncryptHeaders: enciphered headers would hide entry names only behind the engine's fixed keys; "
     "the archive is not written",
     "EncryptHeaders: шифрование заголовков скрыло бы имена элементов только за постоянными ключами программы; "
     "архив не записан"},
    {"damaged local header in the old archive", "повреждённый локальный заголовок в старом архиве"},
    {"damaged local header", "повреждённый локальный заголовок"},
    {"entry runs past the end of the old archive", "элемент выходит за конец старого архива"},
    {"no password", "пароль не задан"},
    {"entry grew past 4 GiB while it was packed", "элемент превысил 4 ГиБ, пока его упаковывали"},

    // GZIP.
    {"not a gzip member", "это не элемент gzip"},
    {"gzip member cut short", "элемент gzip обрезан"},
    {"gzip member fails its CRC check", "ошибка контрольной суммы элемента gzip"},
    {"gzip member size differs from its trailer", "размер элемента gzip не совпадает с записанным в его конце"},
    {"gzip header CRC mismatch", "ошибка контрольной суммы заголовка gzip"},
    {"gzip trailer missing", "нет завершающей записи gzip"},
    {"truncated gzip header", "заголовок gzip обрезан"},
    {"truncated gzip extra field", "дополнительное поле gzip обрезано"},
    {"truncated gzip name or comment", "имя или комментарий gzip обрезаны"},
    {"gzip name or comment too long", "имя или комментарий gzip слишком длинные"},
    {"reserved gzip flags set", "установлены зарезервированные флаги gzip"},
    {"empty gzip file", "пустой файл gzip"},
    {"empty file", "пустой файл"},
    {"unknown gzip method", "неизвестный метод сжатия gzip"},
    {"unsupported gzip variant", "неподдерживаемая разновидность gzip"},
    {"encrypted gzip member", "зашифрованный элемент gzip"},
    {"the deflate library (libisal) is missing", "нет библиотеки распаковки deflate (libisal)"},
    {"compress data: #", "данные compress: *"},

    // TAR.
    {"bad header checksum", "неверная контрольная сумма заголовка"},
    {"bad size field", "неверное поле размера"},
    {"bad pax size", "неверный размер в записи pax"},
    {"malformed pax record", "неверная запись pax"},
    {"truncated long name or pax record", "длинное имя или запись pax обрезаны"},
    {"long name or pax record too long", "длинное имя или запись pax слишком длинные"},
    {"long name or pax records too long", "длинные имена или записи pax слишком длинные"},
    {"entry data runs past the end of the archive", "данные элемента выходят за конец архива"},
    {"entry size out of range", "размер элемента вне допустимых пределов"},
    {"header walk does not advance", "обход заголовков не продвигается"},
    {"name holds a NUL byte", "в имени есть нулевой байт"},
    {"the archive ends inside an entry's headers", "архив кончается внутри заголовков элемента"},
    {"the archive ends inside an entry's data", "архив кончается внутри данных элемента"},
    {"damaged tar header in the old archive", "повреждённый заголовок tar в старом архиве"},
    {"hard link to \"*\", which is not in the archive before it",
     "жёсткая ссылка на «*», которого нет в архиве перед ней"},
    {"hard link to \"*\", which is no longer the file extracted for it",
     "жёсткая ссылка на «*», который уже не тот файл, что был для него извлечён"},
    {"hard link to \"*\", whose file could not be written", "жёсткая ссылка на «*», файл которого не удалось записать"},
    {"hard link to \"*\", whose file could not be read again",
     "жёсткая ссылка на «*», файл которого не удалось прочитать снова"},

    // LHA and BH writing.
    {"the name does not fit an LHA header", "имя не умещается в заголовке LHA"},
    {"the name does not fit a BH header", "имя не умещается в заголовке BH"},
    {"files of 4 GiB or more do not fit an LHA header", "файлы размером от 4 ГиБ не умещаются в заголовке LHA"},
    {"files of 4 GiB or more do not fit a BH header", "файлы размером от 4 ГиБ не умещаются в заголовке BH"},
    {"only level-0 entries can be renamed", "переименовать можно только элементы с заголовком уровня 0"},
    {"LHA header level * is not supported", "уровень заголовка LHA * не поддерживается"},

    // UUE.
    {"line starting with * \"*\"", "данные продолжаются строкой, начинающейся с символа *; перед ней пропущено «*»"},

    // CAB.
    {"the cabinet's header cannot be read", "заголовок кабинета не читается"},
    {"cabinet block checksum", "ошибка контрольной суммы блока кабинета"},
    {"the cabinet names \"*\" as the next cabinet, which is not a plain file name",
     "кабинет называет следующим кабинетом «*», а это не простое имя файла"},
    {"the next cabinet of the set is not a regular file", "следующий кабинет набора — не обычный файл"},
    {"the cabinet set names * twice", "набор кабинетов называет * дважды"},
    {"the cabinet does not continue the set", "кабинет не продолжает набор"},
    {"too large for a cabinet", "слишком велик для кабинета"},
    {"name longer than 255 bytes", "имя длиннее 255 байт"},
    {"an entry of the old cabinet cannot be read", "элемент старого кабинета не читается"},
    {"more than 65535 files or folders", "больше 65535 файлов или папок"},
    {"a cabinet holds at most 4 GiB", "кабинет вмещает не больше 4 ГиБ"},

    // RAR.
    {"encrypted RAR entry: RAR decryption is not available", "зашифрованный элемент RAR: расшифровка RAR недоступна"},
    {"encrypted RAR data: RAR decryption is not available (#)",
     "зашифрованные данные RAR: расшифровка RAR недоступна (*)"},
    {"encrypted entry: no right password was given", "зашифрованный элемент: верный пароль не введён"},
    {"the deciphered data does not match the entry: wrong password?",
     "расшифрованные данные не совпадают с элементом: неверный пароль?"},
    {"the archive's header cannot be read (#)", "заголовок архива не читается (*)"},
    {"the main header cannot be read (Header CRC error at offset *)",
     "основной заголовок не читается (ошибка контрольной суммы заголовка на смещении *)"},
    {"the main header cannot be read (Header CRC error at offset * of *)",
     "основной заголовок не читается (ошибка контрольной суммы заголовка на смещении * в томе *)"},
    {"the file header cannot be read (Header CRC error at offset *)",
     "заголовок файла не читается (ошибка контрольной суммы заголовка на смещении *)"},
    {"the file header cannot be read (Header CRC error at offset * of *)",
     "заголовок файла не читается (ошибка контрольной суммы заголовка на смещении * в томе *)"},
    {"the service header cannot be read (Header CRC error at offset *)",
     "служебный заголовок не читается (ошибка контрольной суммы заголовка на смещении *)"},
    {"the service header cannot be read (Header CRC error at offset * of *)",
     "служебный заголовок не читается (ошибка контрольной суммы заголовка на смещении * в томе *)"},
    {"the RAR decoder cannot be loaded (*)", "не удаётся загрузить декодер RAR (сообщение загрузчика библиотек: *)"},
    {"volume * not given", "том * не указан"},
    {"volume * comes twice in the set", "том * встречается в наборе дважды"},
    {"cannot open *", "не удалось открыть *"},
    {"this volume is not the first of its set: open *", "этот том не первый в своём наборе: откройте *"},
    {"hard link to *, which was not extracted in this run", "жёсткая ссылка на *, который в этот раз не извлекался"},
    {"copy of *, which was not extracted in this run", "копия *, который в этот раз не извлекался"},
    {"the extracted * is no longer there", "извлечённого * больше нет на месте"},
    {"unar and lsar are needed for this archive (#): install the unar package",
     "для этого архива нужны программы unar и lsar (*): установите пакет unar"},
    {"lsar is needed for this archive (#): install the unar package",
     "для этого архива нужна программа lsar (*): установите пакет unar"},
    {"lsar not found: install the unar package", "программа lsar не найдена: установите пакет unar"},
    {"lsar could not be started", "не удалось запустить программу lsar"},
    {"unar reads the volumes by their names beside the first one", "unar читает тома по их именам рядом с первым томом"},
    {"the program's output passed 256 MiB (a solid archive of very many entries?) and it was stopped",
     "вывод программы превысил 256 МиБ (непрерывный архив из очень многих элементов?), и она остановлена"},
    {"lsar: the program's output passed 256 MiB (a solid archive of very many entries?) and it was stopped",
     "вывод программы lsar превысил 256 МиБ (непрерывный архив из очень многих элементов?), и она остановлена"},
    {"encrypted headers: #", "зашифрованные заголовки: *"},
    {"a header that libarchive cannot parse (RAR 1.5/2.x layout)",
     "заголовок, который libarchive не разбирает (формат RAR 1.5/2.x)"},
    {"encrypted headers", "зашифрованные заголовки"},
    {"encrypted entries", "зашифрованные элементы"},
    {"a solid archive", "непрерывный архив"},
    {"an archive comment", "комментарий архива"},
    {"a file comment", "комментарий файла"},

    // ACE.
    {"ACE: a header is cut short by the end of the file", "ACE: заголовок обрывается концом файла"},
    {"ACE: a header cannot be read", "ACE: заголовок не читается"},
    {"ACE: a header's check value does not match (the archive is damaged)",
     "ACE: контрольное значение заголовка не совпадает (архив повреждён)"},
    {"ACE: a header is too short", "ACE: заголовок слишком короткий"},
    {"ACE: a block's data runs past the end of the file (the archive is cut short)",
     "ACE: данные блока выходят за конец файла (архив обрезан)"},
    {"ACE: a second main header inside the archive", "ACE: второй основной заголовок внутри архива"},
    {"ACE: a file header is too short", "ACE: заголовок файла слишком короткий"},
    {"ACE: a file header without the size of its data", "ACE: в заголовке файла нет размера его данных"},
    {"ACE: a file header's name does not fit the header", "ACE: имя файла не умещается в его заголовке"},
    {"ACE: a file name holds a NUL character", "ACE: в имени файла есть нулевой символ"},
    {"ACE: the data of * runs past the end of the file (the archive is cut short)",
     "ACE: данные файла * выходят за конец файла архива (архив обрезан)"},
    {"ACE: the archive's main header is missing", "ACE: нет основного заголовка архива"},
    {"ACE: * is volume * of its set, not volume *", "ACE: * — том * своего набора, а не том *"},
    {"ACE: * is not volume * of the set", "ACE: * — не том * этого набора"},
    {"ACE: the rest of the file is in the volume *, which was not found",
     "ACE: продолжение файла находится в томе *, который не найден"},
    {"ACE: the file goes on in a further volume, but the set ends at *",
     "ACE: файл продолжается в следующем томе, но набор заканчивается на *"},
    {"ACE: the next volume goes on with another file (*)", "ACE: следующий том продолжает другой файл (*)"},
    {"ACE: the file begins in an earlier volume of the set", "ACE: файл начинается в одном из предыдущих томов набора"},
    {"ACE: the rest of the file is missing from the next volume", "ACE: в следующем томе нет продолжения файла"},
    {"ACE: compression type * of * is not supported", "ACE: метод сжатия * файла * не поддерживается"},
    {"ACE: the parts of * disagree about their compression", "ACE: части файла * сжаты по-разному"},
    {"ACE: wrong password or damaged data in * (#)", "ACE: неверный пароль или повреждённые данные файла * (*)"},
    {"ACE: * is damaged: #", "ACE: файл * повреждён: *"},
    {"ACE: * fails its CRC check#", "ACE: файл * не прошёл проверку CRC*"},
    {"ACE: *: #", "ACE: файл *: *"},
    {"# (an earlier member of the solid archive failed)",
     "* (не удалось распаковать один из предыдущих файлов непрерывного архива)"},
    {"the CRC does not match", "не совпадает CRC"},
    {"the enciphered data is not a whole number of blocks", "зашифрованные данные не составляют целого числа блоков"},
    {"the stored data is shorter than the file", "сохранённые данные короче файла"},
    {"compression type * is not supported", "метод сжатия * не поддерживается"},
    {"the packed data ends inside the stream", "упакованные данные обрываются посреди потока"},
    {"the data makes no progress", "распаковка не продвигается"},
    {"a code table is damaged", "повреждена таблица кодов"},
    {"a block of 0 symbols", "блок из 0 символов"},
    {"a length code is damaged", "повреждён код длины"},
    {"a mode instruction is damaged", "повреждена команда смены режима"},
    {"a symbol code is damaged", "повреждён код символа"},
    {"an invalid symbol", "недопустимый символ"},
    {"a match reaches before the start of the data", "повтор ссылается на место до начала данных"},
    {"a match runs past the end of the member", "повтор выходит за конец элемента"},
    {"a stretch produces more than the member holds", "участок даёт больше данных, чем содержит элемент"},
    {"a DELTA instruction with an impossible plane count or length",
     "команда DELTA с невозможным числом плоскостей или длиной"},
    {"two mode instructions inside one DELTA block", "две команды смены режима в одном блоке DELTA"},
    {"a DELTA block runs past the end of the member", "блок DELTA выходит за конец элемента"},
    {"a picture stretch is damaged", "повреждён участок изображения"},
    {"the packed data ends inside a picture stretch", "упакованные данные обрываются посреди участка изображения"},
    {"a picture row width of 0", "ширина строки изображения равна 0"},
    {"a picture of no planes", "изображение без плоскостей"},
    {"a picture row width beyond any picture", "невозможная ширина строки изображения"},
    {"a picture plane count beyond any picture", "невозможное число плоскостей изображения"},
    {"a picture plane of kind 3", "плоскость изображения вида 3"},
    {"a mode instruction in a picture stretch names no mode",
     "команда смены режима в участке изображения не называет режима"},
    {"a sound stretch is damaged", "повреждён звуковой участок"},
    {"the packed data ends inside a sound stretch", "упакованные данные обрываются посреди звукового участка"},
    {"a sound code table is damaged", "повреждена таблица кодов звука"},
    {"a sound block of no symbols", "звуковой блок без символов"},
    {"a sound code word that is not in its code", "кодовое слово звука, которого нет в его коде"},
    {"sound symbol 289", "звуковой символ 289"},
    {"a mode instruction in a sound stretch names no mode",
     "команда смены режима в звуковом участке не называет режима"},
    {"sound data without the mode instruction the member's last bytes need",
     "звуковым данным не хватает команды смены режима, нужной последним байтам элемента"},

    // The words of other programs and libraries, kept as they are after a lead-in that says whose
    // they are.
    {"unar: *", "Сообщение программы unar: *"},
    {"lsar: *", "Сообщение программы lsar: *"},
    {"lsar: * [#]", "Сообщение программы lsar: * [*]"},
    {"7zz: *", "Сообщение программы 7zz: *"},
    {"libarchive: *", "Сообщение библиотеки libarchive: *"},
};

// Both texts of a line have as many runs.
constexpr bool SameRuns(const char* engine, const char* shown) {
    // The balance of the two texts: marks in the engine's text count up, stars in the shown text
    // count down. "ACE: * is damaged: #" brings it to 2 and "ACE: файл * повреждён: *" takes it
    // back to 0. Walking byte by byte is right for the Russian text too, because in UTF-8 the
    // bytes of a non-ASCII letter are all 128 or above and cannot be mistaken for a star.
    int runs = 0;
    // The comparison yields 0 or 1, which is what gets added. Both marks count alike, since each
    // of them becomes one capture group.
    for (; *engine; ++engine) runs += *engine == '*' || *engine == '#';
    // A number sign is not counted here, as DetailInRussian fills in stars and nothing else.
    for (; *shown; ++shown) runs -= *shown == '*';
    // Above 0 the shown text would drop a name or a number that the engine gave; below 0 it would
    // ask for a run that was not captured.
    return runs == 0;
}

// Runs in the compiler, as both the table and SameRuns are constexpr. It compares the number of
// runs and nothing more: whether the runs mean the same thing in the same order is up to whoever
// writes the line.
constexpr bool EveryLineHasItsRuns() {
    for (const Sentence& s : kSentences)
        if (!SameRuns(s.engine, s.shown)) return false;
    return true;
}
// DetailInRussian relies on this without a check of its own: it uses the number of the star as an
// index into CompiledSentence::translated, so one star too many would read past the end of that
// vector. A line with unequal counts therefore stops the build.
static_assert(EveryLineHasItsRuns(), "a line of kSentences has not as many runs in its shown text as in the engine's");

// A line of kSentences made ready for matching. Sentences() fills these in once and hands them out
// as const, so the members keep agreeing with each other: group n of the pattern, star n of the
// shown text and entry n - 1 of the vector belong to the same run.
struct CompiledSentence {
    // Anchored at both ends, with one capture group per run and no other groups, so the group
    // numbers follow the runs from 1 upwards.
    QRegularExpression pattern;
    // Still with its stars. They are replaced anew for every text that matches.
    QString shown;
    // Counted from 0 while the capture groups count from 1: the entry for group 2 is
    // translated[1].
    std::vector<bool> translated;   // per run: one of the engine's texts ("#")
    // The measure of how specific a line is. "cannot open the archive" has 23 and "cannot open *"
    // has 12, so a text that fits both gets the words of the first. It is counted in the engine's
    // text; the length of the Russian words plays no part.
    qsizetype fixed;                // characters outside the runs
};

// The compiled lines, those with the most fixed characters first, so that a caller may stop at the
// first one that matches. The work is done at the first call and kept in a static, because
// compiling some hundreds of patterns for every message would be wasteful. The language guarantees
// that this happens once even when two threads arrive together, and the reference stays good until
// the program ends.
const std::vector<CompiledSentence>& Sentences() {
    static const std::vector<CompiledSentence> compiled = [] {
        // Inside the square brackets the star is an ordinary character; without them it would be a
        // repeat sign with nothing to repeat.
        static const QRegularExpression run(QStringLiteral("[*#]"));
        std::vector<CompiledSentence> out;
        for (const Sentence& s : kSentences) {
            const QString engine = QString::fromUtf8(s.engine);
            QString pattern;
            std::vector<bool> translated;
            // Where the text not yet taken into the pattern begins. For "volume * not given" the
            // run is found at 7 and ends at 8: the loop adds "volume " and a group and sets this
            // to 8, and the rest, " not given", is added after the loop.
            qsizetype from = 0;
            // The matches come from left to right, which is what keeps the groups of the pattern
            // and the entries of the vector in the same order.
            for (auto it = run.globalMatch(engine); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                // The escaping is needed for more than looks. A text such as "overlaps the data of
                // * (possible ZIP bomb)" would otherwise bring a group of its own and shift the
                // numbers of the groups after it. A run may be empty: "ACE: * fails its CRC
                // check#" also fits a text that ends right after "check". Where a line has several
                // runs, the earlier one takes as much as it can: for "offset *: *" and the text
                // "offset 5: a: b" the runs are "5: a" and "b".
                pattern += QRegularExpression::escape(engine.mid(from, m.capturedStart() - from)) + QStringLiteral("(.*)");
                // Both marks give the same group in the pattern, so this is the one place where
                // the difference between them is kept.
                translated.push_back(m.captured() == QLatin1String("#"));
                from = m.capturedEnd();
            }
            // The piece after the last run. For a line without runs the loop adds nothing and this
            // is the whole text.
            pattern += QRegularExpression::escape(engine.mid(from));
            // Each mark is one character of the engine's text, so taking away the number of runs
            // leaves the fixed ones: "ACE: * is damaged: #" has 20 characters and 2 runs, which
            // gives 18. It has to be worked out before the vector is moved into the new element
            // below.
            const qsizetype fixed = engine.size() - qsizetype(translated.size());
            // The anchors make the line cover the whole text; without them "empty file" would be
            // found inside a longer sentence and the rest of it lost. \z is used because $ would
            // also accept a line break left over at the end. The option lets a run reach across
            // line breaks, which the output of 7zz needs: SevenZipFailure joins several lines into
            // one detail, and without the option "7zz: *" would not match it.
            out.push_back({QRegularExpression(QStringLiteral("\\A") + pattern + QStringLiteral("\\z"),
                                              QRegularExpression::DotMatchesEverythingOption),
                           QString::fromUtf8(s.shown), std::move(translated), fixed});
        }
        // Puts the specific lines before the general ones. "lsar: * [#]" has 9 fixed characters
        // and "lsar: *" has 6, so a reason in square brackets is recognised before the general
        // line can swallow it. The sort is stable, so that lines with equal counts stay in the
        // order of the table and the result does not depend on the library's sorting.
        std::stable_sort(out.begin(), out.end(),
                         [](const CompiledSentence& a, const CompiledSentence& b) { return a.fixed > b.fixed; });
        return out;
    }();
    return compiled;
}

// The engine's text as the interface decodes names: UTF-8, else the Windows Cyrillic code page.
QString EngineText(const std::string& text) {
    // The choice is made for the text as a whole. The engine's English words are plain ASCII and
    // therefore valid UTF-8, so it is the names carried inside the text that decide. It has to
    // come before the matching, since the patterns work on Unicode text and the runs they capture
    // go straight into the message.
    if (platform::IsValidUtf8(text)) return QString::fromStdString(text);
    return QString::fromStdString(platform::CodePageToUtf8(text, platform::CodePage::Cp1251));
}

// Puts one text of the engine into Russian: the first line that fits gives the wording, then the
// texts of the error codes are tried, and a text that neither knows comes back unchanged. "ACE:
// a.txt is damaged: a symbol code is damaged" fits "ACE: * is damaged: #", its second run is
// looked up in the same way, and the result is "ACE: файл a.txt повреждён: повреждён код символа".
// The recursion comes to an end because every line with a "#" also has fixed characters, so the
// run handed on is shorter than the text it came from.
QString DetailInRussian(const QString& text) {
    // The first match is the best one thanks to the order Sentences() gives. For "lsar: x
    // [encrypted headers]" the line with the brackets is reached before "lsar: *", and the message
    // reads "Сообщение программы lsar: x [зашифрованные заголовки]".
    for (const CompiledSentence& s : Sentences()) {
        const QRegularExpressionMatch m = s.pattern.match(text);
        if (!m.hasMatch()) continue;
        QString shown;
        int run = 0;
        // The result is built in a string of its own and the runs put into it are not looked at
        // again. A file called "a*b" thus keeps its star, where replacing the stars in place could
        // take it for the next run.
        for (const QChar c : s.shown) {
            if (c != QLatin1Char('*')) {
                shown += c;
                continue;
            }
            // Group 0 is the whole match, so the counter goes up before it is used and the first
            // star gets group 1.
            const QString captured = m.captured(++run);
            // A "*" run is copied without a lookup on purpose: it may be a file's name, and a file
            // that happens to be called "empty file" must not turn into "пустой файл". A "#" run
            // is one of the engine's reasons and is translated; when the tables do not know it, it
            // is copied as well.
            shown += s.translated[size_t(run - 1)] ? DetailInRussian(captured) : captured;
        }
        return shown;
    }
    // An error code's text handed on as a detail ("User canceled") is said as the code is.
    for (const CodeText& c : kCodeTexts)
        if (text == QLatin1String(archive::ErrorText(c.code))) return QString::fromUtf8(c.text);
    // Better the engine's own words than none: a sentence added to the engine without a line in
    // kSentences still reaches the user, in English. A reason that is already in Russian passes
    // through here unchanged too.
    return text;
}

}  // namespace

// The Russian words for an engine code, or a null string when the table has no row for it.
// ArchiveErrorReport tells the two cases apart by that empty result, so no row may have an empty
// text.
QString ArchiveCodeText(int code) {
    // Finds the first row whose code is not below the one asked for, which is not yet a hit: for
    // 25105, which has no row, it stops at 25106. The comparison takes the row first and the
    // number second, as lower_bound calls it.
    const auto it = std::lower_bound(std::begin(kCodeTexts), std::end(kCodeTexts), code,
                                     [](const CodeText& t, int c) { return t.code < c; });
    // The test for the end has to come first. For a number above 26899, the last in the table,
    // there is no row to look at.
    return it != std::end(kCodeTexts) && it->code == code ? QString::fromUtf8(it->text) : QString();
}

// The detail as the interface shows it. Decoding is done for both languages, since a name in an
// English message has to be readable as well. The language is asked for at each call and nothing
// is remembered between calls.
QString ArchiveDetailText(const std::string& detail) {
    const QString text = EngineText(detail);
    // The English interface says the engine's own words.
    return platform::MessagesEnglish() ? text : DetailInRussian(text);
}

// Makes one detail text out of what 7zz wrote to its error output. Lines are trimmed, which also
// removes the carriage return of a Windows line end, and blank ones are dropped: "\r\nERROR:
// x\r\n\r\n" becomes "7zz: ERROR: x". The bytes are passed on undecoded, because EngineText later
// decides on the encoding for the whole detail.
std::string SevenZipFailure(const QByteArray& standardError) {
    QByteArrayList lines;
    for (const QByteArray& line : standardError.split('\n'))
        if (!line.trimmed().isEmpty()) lines << line.trimmed();
    // A program that failed without a word still yields a text. An empty detail would count as no
    // detail in ArchiveErrorReport, and the report would not say which program had failed.
    if (lines.isEmpty()) return QStringLiteral("программа 7zz завершилась с ошибкой").toStdString();
    // The lead-in has to stay letter for letter the one in the line "7zz: *" of kSentences. That
    // line puts it into Russian and leaves the program's own words, line breaks included, as they
    // are.
    return "7zz: " + lines.join('\n').toStdString();
}

// Builds the whole message: the item, what the code means, the number, and on a new line the
// detail when it adds something. In Russian, "a.zip" with the detail "empty file" and code 25151
// gives "Ошибка архива a.zip (Файл не прошёл проверку контрольной суммы CRC). Код ошибки: 25151"
// and below it "пустой файл". A detail equal to the engine's own text for the code is left out,
// since the brackets say the same already.
QString ArchiveErrorReport(const QString& item, const std::string& detail, int code) {
    // Reports without a detail of their own (the disk checks give "0") are said by their code.
    bool saysMore = !detail.empty() && detail != "0" && detail != archive::ErrorText(code);
    // Looked up before the message is put together, because an unknown code moves the detail from
    // the second line into the brackets.
    QString what = ArchiveCodeText(code);
    if (what.isEmpty()) {
        // A number the engine has no error text for: the detail is all there is to say.
        what = saysMore ? ArchiveDetailText(detail) : QString::number(code);
        // The detail has been used up in the brackets; without this it would appear a second time
        // below.
        saysMore = false;
    }
    // The three values go in with a single call, which replaces the places in one pass. With one
    // call after another, an item named "50%2.zip" would have its "%2" taken for the place of the
    // next value. The number is made a string first because this form of arg takes strings.
    QString text = QStringLiteral("Ошибка архива %1 (%2). Код ошибки: %3").arg(item, what, QString::number(code));
    // The detail comes last because it may bring line breaks of its own, as the output of 7zz
    // does, and the sentence with the code stays whole above it.
    if (saysMore) text += QLatin1Char('\n') + ArchiveDetailText(detail);
    return text;
}

}  // namespace vexlo::locations
