// Localisation client API.
//
// The service chooses the device locale once at start-up. A client opens a
// context for its application: the context holds the table of that locale
// (slot 0) and the English table (slot 1) behind it, and looks texts up by
// key, the preferred table first.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/string.h>
#include <storage/storage.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_L10N "l10n"

typedef enum : uint8_t {
    L10nLocaleEnUs = 0,
    L10nLocaleRuRu = 1,
    L10nLocaleCOUNT = 2,
} L10nLocale;

typedef struct {
    const char* self_name;  // the locale's name in its own language
    const char* iso_name;
} L10nLocaleInfo;

extern const L10nLocaleInfo L10N_LOCALE_INFO[L10nLocaleCOUNT];

typedef enum : uint8_t {
    L10nSourceStorage = 0,  // the table is a file
    L10nSourceFlash = 1,    // the table is built into the image
} L10nSource;

// Index of an entry in a table.
typedef size_t L10nKey;

// A table of NUL-terminated UTF-8 templates. A table read from a file owns
// one allocation holding this header, the pointer array and the text.
typedef struct {
    const char* const* entries;
    size_t entry_cnt;
    bool is_owned;
} L10nTable;

typedef struct L10nSrv L10nSrv;

#define L10N_CONTEXT_BUFFER_SIZE 128u

typedef struct {
    L10nSrv* service;
    // 0: the table of the service's locale; 1: the English table. Either
    // may be null, not both.
    const L10nTable* tables[2];
    // Scratch for formatted results; it belongs to the context's user.
    char buffer[L10N_CONTEXT_BUFFER_SIZE];
} L10nContext;

// Service thread entry: allocates the service, creates the record "l10n"
// and runs its event loop for ever.
int32_t l10n_srv(void* arg);

// The locale chosen at start-up.
L10nLocale l10n_get_global_locale(L10nSrv* service);
// Stores `id` in the configuration file and the backup-SRAM settings block
// through the service thread and waits until it is done. The running
// service keeps its locale: the new one applies from the next start. Must
// not be called from the service thread.
void l10n_set_global_locale(L10nSrv* service, L10nLocale id);

// `id` must be below L10nLocaleCOUNT.
const L10nLocaleInfo* l10n_locale_info(L10nLocale id);

// Contexts. Opening is fatal when neither the service's locale nor English
// has a table for the application.
L10nContext* l10n_context_open(L10nSrv* service, const char* app_id_or_path, L10nSource source);
void l10n_context_close(L10nContext* context);

// Lookups try slot 0 (the service's locale) and then slot 1 (English). A
// key beyond both tables logs a warning and gives the empty text.
const char* l10n_get(const L10nContext* context, L10nKey key);
// The same entry, for callers that format with it (the entries are printf
// templates such as "%d m").
const char* l10n_get_template(const L10nContext* context, L10nKey key);
// Copies the entry into `buf` (NUL-terminated; `buf_size` must be above 0),
// cut at a character boundary when it does not fit. False when it was cut.
bool l10n_get_into(const L10nContext* context, char* buf, size_t buf_size, L10nKey key);
void l10n_get_vorn_str(const L10nContext* context, VornString* string, L10nKey key);
// Translates an English text: the entry of the key whose English entry is
// exactly `template_text`, or `template_text` itself when no English entry
// matches.
const char* l10n_get_resource(const L10nContext* context, const char* template_text);

// Tables.
// The entry `index`, or null beyond the table.
const char* l10n_table_get(const L10nTable* table, L10nKey index);
// Frees an owned table; built-in tables are left alone.
void l10n_table_free(const L10nTable* table);
// Built-in (Flash) or file (Storage) table of an application and locale.
const L10nTable* l10n_table_try_get(Storage* storage, L10nSource source, const char* app_id_or_path, L10nLocale locale);
// The built-in table of the application and locale, or null.
const L10nTable* l10n_table_alloc_builtin(const char* app_id, L10nLocale locale);
// The table in the file "<asset_path>/<locale_name>", or null when the file
// is missing or is not a valid table.
const L10nTable* l10n_table_try_get_from_storage_by_id(Storage* storage, const char* asset_path,
                                                       const char* locale_name);
// Reads an open file as a table: null when it is not a valid table (empty,
// not read whole, not ending in NUL, too big for the heap).
const L10nTable* l10n_table_alloc_from_storage(File* file);
// The number of NUL bytes in the file, read from its start.
size_t l10n_table_get_entry_cnt_from_file(File* file);

#ifdef __cplusplus
}
#endif
