// String tables: built into the image, or read from a file of
// NUL-terminated strings (no header, count or checksum; the number of NUL
// bytes is the number of entries).
#include "l10n_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/string.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char kTag[] = "L10nSrv";
constexpr size_t kCountBlockSize = 512;

const L10nTable* not_valid() {
    VORN_LOG_E(kTag, "Table file is not valid");
    return nullptr;
}

}  // namespace

const L10nLocaleInfo* l10n_locale_info(L10nLocale id) {
    vorn_check(id < L10nLocaleCOUNT);
    return &L10N_LOCALE_INFO[id];
}

const char* l10n_table_get(const L10nTable* table, L10nKey index) {
    vorn_check(table != nullptr);
    return index < table->entry_cnt ? table->entries[index] : nullptr;
}

void l10n_table_free(const L10nTable* table) {
    if (table != nullptr && table->is_owned) free(const_cast<L10nTable*>(table));
}

const L10nTable* l10n_table_alloc_builtin(const char* app_id, L10nLocale locale) {
    vorn_check(app_id != nullptr);
    for (const L10nAppListEntry& entry : L10N_APP_LIST) {
        if (strcmp(entry.app_id, app_id) == 0 && entry.locale == locale) return entry.table;
    }
    return nullptr;
}

size_t l10n_table_get_entry_cnt_from_file(File* file) {
    vorn_check(file != nullptr);
    size_t count = 0;
    if (!storage_file_seek(file, 0, true)) return 0;
    char* block = static_cast<char*>(malloc(kCountBlockSize));
    size_t got;
    while ((got = storage_file_read(file, block, kCountBlockSize)) > 0) {
        for (size_t i = 0; i < got; i++) {
            if (block[i] == '\0') count++;
        }
    }
    free(block);
    return count;
}

const L10nTable* l10n_table_alloc_from_storage(File* file) {
    vorn_check(file != nullptr);
    const size_t count = l10n_table_get_entry_cnt_from_file(file);
    const uint64_t size = storage_file_size(file);
    // An empty file or one without a single NUL cannot end in NUL.
    if (size == 0 || count == 0) return not_valid();

    // The header, the pointer array and the text in one block. The file is
    // outside input: one too big for the heap is refused rather than
    // exhausting it (exhaustion is fatal).
    const uint64_t needed = sizeof(L10nTable) + static_cast<uint64_t>(count) * sizeof(char*) + size;
    size_t heap_total = 0;
    size_t heap_free = 0;
    size_t heap_minimum = 0;
    // the figures without a lock (and with the heap set up when nothing has
    // allocated yet): enough to refuse what cannot fit
    memmgr_get_crash_figures(&heap_total, &heap_free, &heap_minimum);
    if (needed > heap_free) {
        VORN_LOG_E(kTag, "Table of %llu bytes does not fit in the heap", static_cast<unsigned long long>(size));
        return nullptr;
    }
    uint8_t* block = static_cast<uint8_t*>(malloc(static_cast<size_t>(needed)));
    L10nTable* table = reinterpret_cast<L10nTable*>(block);
    const char** entries = reinterpret_cast<const char**>(block + sizeof(L10nTable));
    char* text = reinterpret_cast<char*>(entries + count);

    bool valid = storage_file_seek(file, 0, true) && storage_file_read(file, text, static_cast<size_t>(size)) == size &&
                 text[size - 1] == '\0';
    size_t found = 0;
    for (size_t offset = 0; valid && offset < size; found++) {
        if (found == count) {
            valid = false;
            break;
        }
        entries[found] = text + offset;
        offset += strlen(text + offset) + 1;
    }
    if (!valid || found != count) {
        free(block);
        return not_valid();
    }
    table->entries = entries;
    table->entry_cnt = count;
    table->is_owned = true;
    return table;
}

const L10nTable* l10n_table_try_get_from_storage_by_id(Storage* storage, const char* asset_path,
                                                       const char* locale_name) {
    vorn_check(storage != nullptr && asset_path != nullptr && locale_name != nullptr);
    VornString* path = vorn_string_alloc_printf("%s/%s", asset_path, locale_name);
    File* file = storage_file_alloc(storage);
    const L10nTable* table = nullptr;
    if (storage_file_open(file, vorn_string_get_cstr(path), FSAM_READ, FSOM_OPEN_EXISTING)) {
        table = l10n_table_alloc_from_storage(file);
        storage_file_close(file);
    }
    storage_file_free(file);
    vorn_string_free(path);
    return table;
}

const L10nTable* l10n_table_try_get(Storage* storage, L10nSource source, const char* app_id_or_path,
                                    L10nLocale locale) {
    switch (source) {
        case L10nSourceFlash: return l10n_table_alloc_builtin(app_id_or_path, locale);
        case L10nSourceStorage:
            return l10n_table_try_get_from_storage_by_id(storage, app_id_or_path, l10n_locale_info(locale)->iso_name);
    }
    vorn_crash(VORN_CRASH_MESSAGE_CHECK);
}
