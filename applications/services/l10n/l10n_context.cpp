// Contexts: the table of the service's locale in front of the English one,
// and the lookups clients make in them.
#include "l10n_i.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <stdlib.h>
#include <string.h>

namespace {

constexpr const char kTag[] = "L10nSrv";

// The entry in the first slot that holds the key, or null.
const char* find_entry(const L10nContext* context, L10nKey key) {
    vorn_check(context != nullptr);
    for (const L10nTable* table : context->tables) {
        if (table != nullptr && key < table->entry_cnt) return table->entries[key];
    }
    return nullptr;
}

// Length of the longest start of `text` that fits in `size` bytes and does
// not end inside a UTF-8 sequence.
size_t utf8_cut(const char* text, size_t size) {
    size_t length = strlen(text);
    if (length <= size) return length;
    length = size;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0u) == 0x80u) length--;
    return length;
}

}  // namespace

L10nContext* l10n_context_open(L10nSrv* service, const char* app_id_or_path, L10nSource source) {
    vorn_check(service != nullptr && app_id_or_path != nullptr);
    L10nContext* context = static_cast<L10nContext*>(calloc(1, sizeof(L10nContext)));
    context->service = service;
    context->tables[0] = l10n_table_try_get(service->storage, source, app_id_or_path, service->locale);
    // an English service shares its one table between both slots
    context->tables[1] = service->locale == L10nLocaleEnUs
                             ? context->tables[0]
                             : l10n_table_try_get(service->storage, source, app_id_or_path, L10nLocaleEnUs);
    vorn_check(context->tables[0] != nullptr || context->tables[1] != nullptr);
    return context;
}

void l10n_context_close(L10nContext* context) {
    vorn_check(context != nullptr);
    if (context->tables[1] != context->tables[0]) l10n_table_free(context->tables[1]);
    l10n_table_free(context->tables[0]);
    free(context);
}

const char* l10n_get(const L10nContext* context, L10nKey key) {
    const char* entry = find_entry(context, key);
    if (entry != nullptr) return entry;
    VORN_LOG_W(kTag, "No text for key %zu", key);
    return "";
}

const char* l10n_get_template(const L10nContext* context, L10nKey key) {
    return l10n_get(context, key);
}

bool l10n_get_into(const L10nContext* context, char* buf, size_t buf_size, L10nKey key) {
    vorn_check(buf != nullptr && buf_size > 0);
    const char* entry = l10n_get(context, key);
    const size_t length = utf8_cut(entry, buf_size - 1);
    memcpy(buf, entry, length);
    buf[length] = '\0';
    return entry[length] == '\0';
}

void l10n_get_vorn_str(const L10nContext* context, VornString* string, L10nKey key) {
    vorn_check(string != nullptr);
    vorn_string_set_str(string, l10n_get(context, key));
}

const char* l10n_get_resource(const L10nContext* context, const char* template_text) {
    vorn_check(context != nullptr && template_text != nullptr);
    const L10nTable* english = context->tables[1];
    if (english == nullptr) return template_text;
    for (L10nKey key = 0; key < english->entry_cnt; key++) {
        if (strcmp(english->entries[key], template_text) == 0) return l10n_get(context, key);
    }
    return template_text;
}
