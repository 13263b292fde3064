// Tables (built in and read from files), contexts and the lookups in them.
#include <gtest/gtest.h>

#include <core/memmgr.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "l10n_test_support.h"
#include "models/sd_card.h"

using namespace l10n_test;
using namespace storage_test;

namespace {

using Entries = std::vector<std::string>;

// Each entry is copied into a std::string, so the result can be compared after the table is freed.
Entries entries_of(const L10nTable* table) {
    Entries entries;
    for (size_t i = 0; i < table->entry_cnt; i++) entries.emplace_back(table->entries[i]);
    return entries;
}

// Writes `bytes` as "<folder>/en-US" (nothing for nullopt) and reads it as
// a table; the entries, or nullopt when it is no table.
std::optional<Entries> table_from_file(Storage* storage, const std::string& folder,
                                       const std::optional<std::string>& bytes) {
    // Each case gets its own folder, so a table left over from one case is never read for another.
    storage_simply_mkdir(storage, folder.c_str());
    if (bytes) {
        // EXPECT rather than ASSERT, because this helper returns a value.
        EXPECT_TRUE(write_file(storage, (folder + "/en-US").c_str(), *bytes));
    }
    // With nullopt, no file was written, so this exercises a missing file.
    const L10nTable* table = l10n_table_try_get_from_storage_by_id(storage, folder.c_str(), "en-US");
    if (table == nullptr) return std::nullopt;
    // Tables read from files are owned, so l10n_table_free releases them; built-in ones are not.
    EXPECT_TRUE(table->is_owned);
    Entries entries = entries_of(table);
    l10n_table_free(table);
    return entries;
}

// Appends "entry 0" to "entry <count-1>" to `entries` and returns them joined, each followed by a
// NUL. For a count of 2, that is "entry 0\0entry 1\0", 16 bytes.
std::string many_entries(size_t count, Entries* entries) {
    std::string bytes;
    for (size_t i = 0; i < count; i++) {
        entries->push_back("entry " + std::to_string(i));
        // Adding the char '\0' keeps the NUL inside the std::string.
        bytes += entries->back() + '\0';
    }
    return bytes;
}

class L10nTables : public L10nFixture {};

}  // namespace

TEST_F(L10nTables, FilesAreCountedAndValidated) {
    Entries many;
    // Entries of 8, 9 and 10 bytes: 10*8 + 90*9 + 200*10 = 2890 bytes, which spans six 512-byte
    // blocks.
    const std::string many_bytes = many_entries(300, &many);  // several 512-byte blocks
    struct Case {
        const char* name;
        std::optional<std::string> bytes;
        std::optional<Entries> expected;
    };
    // The (pointer, length) constructor keeps embedded NULs. Every entry must end in a NUL:
    // "a\0b\0\0" gives a, b and an empty entry, while an empty file, a file with no NUL or bytes
    // after the last NUL give no table.
    const Case cases[] = {
        {"three", std::string("a\0b\0\0", 5), Entries{"a", "b", ""}},
        {"one-empty", std::string("\0", 1), Entries{""}},
        {"utf8", std::string("Вкл\0Выкл\0", 16), Entries{"Вкл", "Выкл"}},
        {"blocks", many_bytes, many},
        {"empty", std::string(), std::nullopt},
        {"no-nul", std::string("abc"), std::nullopt},
        {"unterminated", std::string("a\0b", 3), std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    run([&](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/tables");
        for (const Case& c : cases) {
            EXPECT_EQ(table_from_file(storage, std::string("/ext/tables/") + c.name, c.bytes), c.expected) << c.name;
        }
        // only the files that exist but are no table are reported
        EXPECT_EQ(count_log_lines('E', "L10nSrv"), 3u) << log_text();
        EXPECT_EQ(count_log_lines('W', "L10nSrv"), 0u);
    });
}

// A read of the text that fails leaves no table (and no crash).
TEST_F(L10nTables, FileReadShortIsNoTable) {
    run([](Storage* storage) {
        Entries expected;
        const std::string bytes = many_entries(1000, &expected);
        storage_simply_mkdir(storage, "/ext/tables");
        ASSERT_TRUE(write_file(storage, "/ext/tables/en-US", bytes));
        File* file = storage_file_alloc(storage);
        // One handle stays open for all three readings below.
        ASSERT_TRUE(storage_file_open(file, "/ext/tables/en-US", FSAM_READ, FSOM_OPEN_EXISTING));
        // the card reads of one whole reading (after a first one, so that
        // both start from the same cached state); the last of them belongs
        // to reading the text after counting
        const L10nTable* table = l10n_table_alloc_from_storage(file);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(entries_of(table), expected);
        l10n_table_free(table);
        // Only the second reading is counted, so the failing reading starts from the same cached
        // state.
        const uint32_t before = host_sd_card_get_read_count();
        l10n_table_free(l10n_table_alloc_from_storage(file));
        const uint32_t reads = host_sd_card_get_read_count() - before;
        ASSERT_GT(reads, 1u);

        // The failure is set on the last of the counted reads, which the comment above ties to
        // reading the text after counting.
        host_sd_card_fail_read(reads);
        EXPECT_EQ(l10n_table_alloc_from_storage(file), nullptr);
        // The failing reading made as many card reads as a good one.
        EXPECT_EQ(host_sd_card_get_read_count() - before, 2 * reads);
        EXPECT_TRUE(log_has_line('E', "L10nSrv", "Table file is not valid"));

        storage_file_free(file);
    });
}

// A file larger than the heap is refused before it is allocated.
TEST_F(L10nTables, FileTooBigForTheHeapIsNoTable) {
    run([](Storage* storage) {
        size_t total = 0;
        size_t free_before = 0;
        size_t minimum = 0;
        // `total` is the whole heap, so a file 1024 bytes larger cannot fit.
        memmgr_get_crash_figures(&total, &free_before, &minimum);
        const uint32_t size = static_cast<uint32_t>(total) + 1024;
        storage_simply_mkdir(storage, "/ext/big");
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/big/en-US", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // Seeking to size - 1 with expansion and writing one byte makes the file exactly `size`
        // bytes long without writing them all.
        ASSERT_TRUE(storage_file_seek(file, size - 1, true));
        ASSERT_EQ(storage_file_write(file, "", 1), 1u);
        storage_file_free(file);

        EXPECT_EQ(l10n_table_try_get_from_storage_by_id(storage, "/ext/big", "en-US"), nullptr);
        EXPECT_TRUE(
            log_has_line('E', "L10nSrv", "Table of " + std::to_string(size) + " bytes does not fit in the heap"));
        size_t free_after = 0;
        memmgr_get_crash_figures(&total, &free_after, &minimum);
        // Unchanged free heap shows the refused table left no allocation behind.
        EXPECT_EQ(free_after, free_before);
    });
}

TEST_F(L10nTables, BuiltInTablesAndLocales) {
    insert_card(false);
    run([](Storage*) {
        // The expected order of the built-in list: each of the two apps with each of the two
        // locales. The loop runs to L10N_APP_LIST_COUNT, so that count must not exceed these four.
        const char* const apps[] = {"supervisor", "supervisor", "gui", "gui"};
        const L10nLocale locales[] = {L10nLocaleEnUs, L10nLocaleRuRu, L10nLocaleEnUs, L10nLocaleRuRu};
        for (size_t i = 0; i < L10N_APP_LIST_COUNT; i++) {
            EXPECT_STREQ(L10N_APP_LIST[i].app_id, apps[i]);
            EXPECT_EQ(L10N_APP_LIST[i].locale, locales[i]);
            // The built-in lookup returns the list's own table pointer.
            EXPECT_EQ(l10n_table_alloc_builtin(apps[i], locales[i]), L10N_APP_LIST[i].table);
            EXPECT_FALSE(L10N_APP_LIST[i].table->is_owned);
            for (size_t key = 0; key < L10N_APP_LIST[i].table->entry_cnt; key++) {
                EXPECT_NE(L10N_APP_LIST[i].table->entries[key], nullptr);
            }
        }
        struct Sample {
            const char* app;
            L10nLocale locale;
            size_t entry_cnt;
            L10nKey key;
            const char* text;
        };
        const Sample samples[] = {
            {"gui", L10nLocaleEnUs, 5, 0, "%d m"},
            {"gui", L10nLocaleRuRu, 5, 4, "Выкл"},
            {"gui", L10nLocaleRuRu, 5, 2, "%d:%02d"},
            {"supervisor", L10nLocaleEnUs, 23, 7, "Battery not present\nPlease connect battery\n>_<"},
            {"supervisor", L10nLocaleRuRu, 23, 4, "Раздел повреждён\nНажмите ОК для форматир."},
            {"supervisor", L10nLocaleRuRu, 23, 7, "Нет аккумулятора\nПожалуйста, подключите аккумулятор\n&_&"},
            {"supervisor", L10nLocaleEnUs, 23, 22, "Formatting external partition...\nPlease wait"},
            {"supervisor", L10nLocaleRuRu, 23, 22, "Форматирование внешнего раздела...\nПожалуйста, подождите"},
        };
        for (const Sample& s : samples) {
            // The flash source is read without storage, so a null storage is passed.
            const L10nTable* table = l10n_table_try_get(nullptr, L10nSourceFlash, s.app, s.locale);
            ASSERT_NE(table, nullptr) << s.app;
            EXPECT_EQ(table->entry_cnt, s.entry_cnt) << s.app;
            EXPECT_STREQ(l10n_table_get(table, s.key), s.text);
            // A key equal to entry_cnt is one past the last entry and gives null.
            EXPECT_EQ(l10n_table_get(table, s.entry_cnt), nullptr);
            l10n_table_free(table);  // built in: left alone
        }
        // the application id is compared byte for byte
        EXPECT_EQ(l10n_table_alloc_builtin("Gui", L10nLocaleEnUs), nullptr);
        EXPECT_EQ(l10n_table_alloc_builtin("updater", L10nLocaleEnUs), nullptr);

        EXPECT_STREQ(l10n_locale_info(L10nLocaleEnUs)->self_name, "English (US)");
        EXPECT_STREQ(l10n_locale_info(L10nLocaleEnUs)->iso_name, "en-US");
        EXPECT_STREQ(l10n_locale_info(L10nLocaleRuRu)->self_name, "Русский");
        EXPECT_STREQ(l10n_locale_info(L10nLocaleRuRu)->iso_name, "ru-RU");
    });
}

// Lookups go to the preferred slot, then to English; a key beyond both
// gives the empty text and a warning.
TEST_F(L10nTables, LookupsPastTheEndOfEitherTable) {
    insert_card(false);
    run([](Storage*) {
        const char* const preferred_entries[] = {"p0", "p1"};
        const char* const english_entries[] = {"e0", "e1", "e2", "e3"};
        // These stack tables are not owned, so nothing tries to free them.
        const L10nTable preferred = {preferred_entries, 2, false};
        const L10nTable english = {english_entries, 4, false};
        const L10nTable english_short = {english_entries, 1, false};
        struct Case {
            const L10nTable* slot0;
            const L10nTable* slot1;
            L10nKey key;
            const char* expected;
            bool warns;
        };
        // Each case pairs a preferred slot with an English slot and a key: a key in the preferred
        // table, a key past it but in English, a key past both, a null slot that is skipped, and
        // an English table shorter than the preferred one.
        const Case cases[] = {
            {&preferred, &english, 1, "p1", false},       {&preferred, &english, 3, "e3", false},
            {&preferred, &english, 4, "", true},          {nullptr, &english, 0, "e0", false},
            {&preferred, nullptr, 1, "p1", false},        {&preferred, nullptr, 2, "", true},
            {&preferred, &english_short, 1, "p1", false}, {&preferred, &english_short, 2, "", true},
        };
        for (const Case& c : cases) {
            // A zeroed context with only its two slots set; these lookups need no service.
            L10nContext context = {};
            context.tables[0] = c.slot0;
            context.tables[1] = c.slot1;
            const size_t warnings = count_log_lines('W', "L10nSrv");
            EXPECT_STREQ(l10n_get(&context, c.key), c.expected) << c.key;
            EXPECT_STREQ(l10n_get_template(&context, c.key), c.expected) << c.key;
            // Two warnings per missing key, because both l10n_get and l10n_get_template are
            // called.
            EXPECT_EQ(count_log_lines('W', "L10nSrv"), warnings + (c.warns ? 2 : 0)) << c.key;
        }
        EXPECT_TRUE(log_has_line('W', "L10nSrv", "No text for key 4"));
    });
}

TEST_F(L10nTables, CopiesAndTranslationsOfEntries) {
    insert_card(false);
    run([](Storage*) {
        // Only the locale is set; the flash source needs no storage.
        L10nSrv service = {};
        service.locale = L10nLocaleRuRu;
        L10nContext* context = l10n_context_open(&service, "gui", L10nSourceFlash);
        // Slot 0 holds the service's locale and slot 1 holds English.
        ASSERT_EQ(context->tables[0], l10n_table_alloc_builtin("gui", L10nLocaleRuRu));
        ASSERT_EQ(context->tables[1], l10n_table_alloc_builtin("gui", L10nLocaleEnUs));
        EXPECT_EQ(context->tables[0]->entry_cnt, 5u);

        // "Выкл" is 8 bytes: a copy is cut between characters, never inside one
        char buf[L10N_CONTEXT_BUFFER_SIZE];
        // The 8 bytes plus a NUL need 9. With 8, 7 bytes fit and the cut falls after three
        // two-byte letters ("Вык"); with 4, one letter fits; with 1, only the NUL fits. False
        // means the text was cut.
        EXPECT_TRUE(l10n_get_into(context, buf, 9, 4));
        EXPECT_STREQ(buf, "Выкл");
        EXPECT_FALSE(l10n_get_into(context, buf, 8, 4));
        EXPECT_STREQ(buf, "Вык");
        EXPECT_FALSE(l10n_get_into(context, buf, 4, 4));
        EXPECT_STREQ(buf, "В");
        EXPECT_FALSE(l10n_get_into(context, buf, 1, 4));
        EXPECT_STREQ(buf, "");
        // Key 9 is past both tables: its empty text fits, so the call gives true, here writing
        // into the context's own buffer.
        EXPECT_TRUE(l10n_get_into(context, context->buffer, sizeof(context->buffer), 9));
        EXPECT_STREQ(context->buffer, "");

        VornString* string = vorn_string_alloc();
        // Key 3 in the Russian table is "Вкл".
        l10n_get_vorn_str(context, string, 3);
        EXPECT_STREQ(vorn_string_get_cstr(string), "Вкл");
        vorn_string_free(string);

        // an English text resolves to the same key in the preferred table
        EXPECT_STREQ(l10n_get_resource(context, "Off"), "Выкл");
        EXPECT_STREQ(l10n_get_resource(context, "%d h"), "%d ч");
        const char* unknown = "Not a known text";
        // An unknown text comes back as the same pointer.
        EXPECT_EQ(l10n_get_resource(context, unknown), unknown);
        l10n_context_close(context);
    });
}

// Contexts over table files: a missing file leaves its slot empty, an
// English service shares one table between both slots.
TEST_F(L10nTables, ContextsOverTableFiles) {
    run([](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/app");
        // The Russian file has two entries and the English file three, so key 2 falls back to
        // English "three".
        ASSERT_TRUE(write_file(storage, "/ext/app/ru-RU", std::string("один\0два\0", 16)));
        ASSERT_TRUE(write_file(storage, "/ext/app/en-US", std::string("one\0two\0three\0", 14)));
        storage_simply_mkdir(storage, "/ext/english");
        ASSERT_TRUE(write_file(storage, "/ext/english/en-US", std::string("only\0", 5)));

        L10nSrv service = {};
        service.storage = storage;
        service.locale = L10nLocaleRuRu;
        L10nContext* russian = l10n_context_open(&service, "/ext/app", L10nSourceStorage);
        EXPECT_EQ(russian->service, &service);
        EXPECT_STREQ(l10n_get(russian, 1), "два");
        EXPECT_STREQ(l10n_get(russian, 2), "three");
        EXPECT_EQ(entries_of(russian->tables[1]), (Entries{"one", "two", "three"}));
        l10n_context_close(russian);

        L10nContext* fallback = l10n_context_open(&service, "/ext/english", L10nSourceStorage);
        // /ext/english has no ru-RU file, so slot 0 stays empty and lookups use English.
        EXPECT_EQ(fallback->tables[0], nullptr);
        EXPECT_STREQ(l10n_get(fallback, 0), "only");
        l10n_context_close(fallback);

        service.locale = L10nLocaleEnUs;
        L10nContext* english = l10n_context_open(&service, "/ext/app", L10nSourceStorage);
        // With an English service, both slots hold the same table.
        EXPECT_EQ(english->tables[0], english->tables[1]);
        EXPECT_STREQ(l10n_get(english, 0), "one");
        l10n_context_close(english);
    });
}

// Misuse is a fatal check: a locale or source out of range, a context for
// which neither table exists.
TEST(L10nChecks, MisuseIsFatal) {
    // Static, so the capture-less lambdas below can use them.
    static L10nSrv russian = {};
    russian.locale = L10nLocaleRuRu;
    static L10nContext empty = {};
    char buf[4];
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"locale info", [] { l10n_locale_info(L10nLocaleCOUNT); }},
        {"source", [] { l10n_table_try_get(nullptr, static_cast<L10nSource>(7), "gui", L10nLocaleEnUs); }},
        {"no table", [] { l10n_context_open(&russian, "updater", L10nSourceFlash); }},
        {"set locale", [] { l10n_set_global_locale(&russian, L10nLocaleCOUNT); }},
        {"no room", [&] { l10n_get_into(&empty, buf, 0, 0); }},
    };
    for (const auto& [name, call] : cases) {
        // Each call runs in a child process and must exit with code 2; the empty pattern accepts
        // any output.
        EXPECT_EXIT(call(), ::testing::ExitedWithCode(2), "") << name;
    }
}
