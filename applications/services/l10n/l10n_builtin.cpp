// The tables built into the image: the locales and the GUI and supervisor
// texts in English and Russian (UTF-8).
#include "l10n_i.h"

// Rows are indexed by L10nLocale, so their order must follow the enum: row 0 is English (US) and
// row 1 Russian. A storage table is looked up in the file named after the row's iso_name, and a
// locale menu can show self_name.
const L10nLocaleInfo L10N_LOCALE_INFO[L10nLocaleCOUNT] = {
    {"English (US)", "en-US"},
    {"Русский", "ru-RU"},
};

namespace {

// Entries are found by index (L10nKey), so each position must hold the same text in every locale
// of an application. Entries 0 and 1 are printf templates taking one int, entry 2 takes two ints,
// and the on/off texts take no arguments.
constexpr const char* kGuiEnUs[] = {
    "%d m", "%d h", "%d:%02d", "On", "Off",
};

constexpr const char* kGuiRuRu[] = {
    "%d м", "%d ч", "%d:%02d", "Вкл", "Выкл",
};

// The same index rule applies. Some entries are printf templates: the ones with %zu expect a
// size_t and the one with %s a string, so the Russian entry at the same index must use the same
// conversions in the same order.
constexpr const char* kSupervisorEnUs[] = {
    "No partitions\nPress OK to format",
    "Incorrect partitions\nPress OK to format\nDevice will reboot",
    "Backup corrupted\nPress OK to format",
    "Backup partition corrupted\nPress OK to format\nDevice will reboot",
    "Partition corrupted\nPress OK to format",
    "Main partition corrupted\nPress OK to format\nDevice will reboot",
    "Battery not present\nConnect battery",
    "Battery not present\nPlease connect battery\n>_<",
    "Connect charger\nPower off in %zu sec.",
    "Battery critical\nPlease connect charger\nPower off in %zu sec.",
    "Battery low",
    "Battery low",
    "Intercom error\nUpdate firmware",
    "Intercom error\nPlease update firmware\n'%s'",
    "Externally requested sync failed",
    "Corrupted frame received",
    "Other side has died",
    "Creating filesystem...\nPlease wait",
    "Creating filesystem...\nPlease wait",
    "Formatting backup...\nPlease wait",
    "Formatting backup partition...\nPlease wait",
    "Formatting external...\nPlease wait",
    "Formatting external partition...\nPlease wait",
};

constexpr const char* kSupervisorRuRu[] = {
    "Нет разделов\nНажмите ОК для форматирования",
    "Неправильные разделы\nНажмите ОК для форматирования\nУстройство перезагрузится",
    "Бэкап повреждён\nНажмите ОК для форматирования",
    "Бэкап-раздел повреждён\nНажмите ОК для форматирования\nУстройство перезагрузится",
    "Раздел повреждён\nНажмите ОК для форматир.",
    "Основной раздел повреждён\nНажмите ОК для форматирования\nУстройство перезагрузится",
    "Нет аккумулятора\nПодключите аккумулятор",
    "Нет аккумулятора\nПожалуйста, подключите аккумулятор\n&_&",
    "Подключите зарядку\nОтключение через %zu сек.",
    "Критичный уровень заряда\nПожалуйста, подключите зарядку\nОтключение через %zu сек.",
    "Низкий уровень заряда",
    "Низкий уровень заряда",
    "Ошибка коммуникации\nОбновите прошивку",
    "Ошибка коммуникации\nПожалуйста, обновите прошивку\n'%s'",
    "Запрошенная извне синхронизация не удалась",
    "Получен повреждённый пакет",
    "Другая сторона умерла",
    "Создание файловой системы...\nПожалуйста, подождите",
    "Создание файловой системы...\nПожалуйста, подождите",
    "Форматирование бэкапа...\nПожалуйста, подождите",
    "Форматирование бэкап-раздела...\nПожалуйста, подождите",
    "Форматирование внешнего...\nПожалуйста, подождите",
    "Форматирование внешнего раздела...\nПожалуйста, подождите",
};

// Only the entry counts are compared. A missing entry in one language fails the build, but swapped
// entries or different format conversions still compile.
static_assert(sizeof(kGuiEnUs) == sizeof(kGuiRuRu));
static_assert(sizeof(kSupervisorEnUs) == sizeof(kSupervisorRuRu));

// N is deduced from the array type, so entry_cnt always equals the array length. is_owned false
// makes l10n_table_free and l10n_context_close leave these tables in place.
template <size_t N>
constexpr L10nTable builtin_table(const char* const (&entries)[N]) {
    return L10nTable{entries, N, false};
}

constexpr L10nTable kGuiEnUsTable = builtin_table(kGuiEnUs);
constexpr L10nTable kGuiRuRuTable = builtin_table(kGuiRuRu);
constexpr L10nTable kSupervisorEnUsTable = builtin_table(kSupervisorEnUs);
constexpr L10nTable kSupervisorRuRuTable = builtin_table(kSupervisorRuRu);

}  // namespace

// l10n_table_alloc_builtin scans these rows in order, matching app id and locale; the array length
// must equal L10N_APP_LIST_COUNT (4). An application without a row for a locale gets a null slot,
// and a context for it opens only if its English or chosen-locale row exists.
const L10nAppListEntry L10N_APP_LIST[L10N_APP_LIST_COUNT] = {
    {"supervisor", L10nLocaleEnUs, &kSupervisorEnUsTable},
    {"supervisor", L10nLocaleRuRu, &kSupervisorRuRuTable},
    {"gui", L10nLocaleEnUs, &kGuiEnUsTable},
    {"gui", L10nLocaleRuRu, &kGuiRuRuTable},
};
