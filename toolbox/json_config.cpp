/*
 * Keeps a JSON object from a storage file in memory as a cJSON tree. json_config_open loads it, or
 * starts an empty object when the file is empty, not parseable or not an object. The read and
 * write functions look up and replace integer keys, and json_config_free writes the tree back only
 * if something changed, then releases everything. A config must be opened once, and successfully,
 * before reads or writes. The single-int functions run that whole open, access and free sequence
 * for one key.
 */
#include "json_config.h"

#include "json_nesting.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>
#include <storage/storage.h>

#include <cJSON.h>

#include <stdlib.h>
#include <string.h>

constexpr const char kTag[] = "JsonConfig";

// write_pending is set by every change and by starting empty, so json_config_free knows whether to
// rewrite the file.
struct JsonConfig {
    char* file_path;
    cJSON* root;
    bool write_pending;
};

// Counts [ and { outside strings, skipping escaped characters, and stops at size or a NUL. With
// max_depth 1, {"a":"[["} passes because the brackets are inside a string, while [[1]] fails at
// the second [. A stray closing bracket at depth 0 is ignored.
bool json_nesting_within(const char* text, size_t size, size_t max_depth) {
    size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (size_t i = 0; i < size && text[i] != '\0'; i++) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth--;
        }
    }
    return true;
}

namespace {

void start_empty(JsonConfig* config) {
    config->root = cJSON_CreateObject();
    // Marked pending so that an empty or replaced file is rewritten as {} when the config is
    // freed.
    config->write_pending = true;
}

}  // namespace

JsonConfig* json_config_alloc(void) {
    return static_cast<JsonConfig*>(calloc(1, sizeof(JsonConfig)));
}

JsonConfigStatus json_config_open(JsonConfig* config, const char* file_path) {
    vorn_check(config != nullptr);
    vorn_check(file_path != nullptr);
    vorn_check(config->file_path == nullptr && config->root == nullptr);
    config->file_path = strdup(file_path);

    Storage* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusOk;
    // FSOM_OPEN_ALWAYS creates a missing file, which then has size 0 and is reported as Missing
    // below.
    if (!storage_file_open(file, file_path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        VORN_LOG_E(kTag, "Failed to open %s: %s", file_path, storage_error_get_desc(storage_file_get_error(file)));
        status = JsonConfigStatusError;
    } else {
        const uint64_t size = storage_file_size(file);
        if (size == 0) {
            start_empty(config);
            status = JsonConfigStatusMissing;
        } else {
            char* text = static_cast<char*>(malloc(size + 1));
            // A short read returns Error with root left null, so json_config_free writes nothing
            // over the file.
            if (storage_file_read(file, text, size) != size) {
                status = JsonConfigStatusError;
            } else {
                text[size] = '\0';
                // Text nested deeper than JSON_NESTING_MAX is never parsed; root stays null and
                // the file is treated like invalid JSON.
                if (json_nesting_within(text, size, JSON_NESTING_MAX)) config->root = cJSON_Parse(text);
                // a document that is not an object has no keys to keep
                if (config->root != nullptr && !cJSON_IsObject(config->root)) {
                    cJSON_Delete(config->root);
                    config->root = nullptr;
                }
                if (config->root == nullptr) {
                    VORN_LOG_W(kTag, "%s is no JSON object, starting anew", file_path);
                    start_empty(config);
                    status = JsonConfigStatusMissing;
                }
            }
            free(text);
        }
    }
    storage_file_free(file);
    vorn_record_close(RECORD_STORAGE);
    return status;
}

JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int* val, const int* val_default) {
    vorn_check(config != nullptr && config->root != nullptr);
    vorn_check(key != nullptr);
    vorn_check(val != nullptr);
    const cJSON* item = cJSON_GetObjectItem(config->root, key);
    if (cJSON_IsNumber(item)) {
        *val = item->valueint;
        return JsonConfigStatusOk;
    }
    if (val_default != nullptr) {
        // Deleting first replaces a key that holds a non-number and avoids a second item with the
        // same key. Without a default, val is left untouched.
        cJSON_DeleteItemFromObject(config->root, key);
        cJSON_AddNumberToObject(config->root, key, *val_default);
        config->write_pending = true;
        *val = *val_default;
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int val) {
    vorn_check(config != nullptr && config->root != nullptr);
    vorn_check(key != nullptr);
    // cJSON_AddNumberToObject appends, so the old item is removed first to keep the key unique.
    cJSON_DeleteItemFromObject(config->root, key);
    cJSON_AddNumberToObject(config->root, key, val);
    config->write_pending = true;
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_free(JsonConfig* config) {
    vorn_check(config != nullptr);
    JsonConfigStatus status = JsonConfigStatusOk;
    // Nothing is written when nothing changed or when opening failed and left root null.
    if (config->write_pending && config->root != nullptr) {
        char* text = cJSON_Print(config->root);
        Storage* storage = static_cast<Storage*>(vorn_record_open(RECORD_STORAGE));
        File* file = storage_file_alloc(storage);
        // FSOM_CREATE_ALWAYS replaces the whole previous contents with the printed tree.
        if (text == nullptr || !storage_file_open(file, config->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
            VORN_LOG_E(kTag, "Failed to write %s", config->file_path);
            status = JsonConfigStatusError;
        } else {
            const size_t length = strlen(text);
            if (storage_file_write(file, text, length) != length) {
                VORN_LOG_E(kTag, "Failed to write %s", config->file_path);
                status = JsonConfigStatusError;
            }
        }
        storage_file_free(file);
        vorn_record_close(RECORD_STORAGE);
        if (text != nullptr) cJSON_free(text);
    }
    if (config->root != nullptr) cJSON_Delete(config->root);
    free(config->file_path);
    free(config);
    return status;
}

JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val, const int* val_default) {
    vorn_check(val != nullptr);
    JsonConfig* config = json_config_alloc();
    // After an Error, root is null and json_config_read_int would fail its check, so the default
    // is returned directly.
    if (json_config_open(config, file_path) == JsonConfigStatusError) {
        if (val_default != nullptr) *val = *val_default;
        json_config_free(config);
        return JsonConfigStatusError;
    }
    const JsonConfigStatus status = json_config_read_int(config, key, val, val_default);
    json_config_free(config);
    return status;
}

JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val) {
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, file_path) == JsonConfigStatusError) {
        json_config_free(config);
        return JsonConfigStatusError;
    }
    json_config_write_int(config, key, val);
    // The status of json_config_free carries any failure to write the file back.
    return json_config_free(config);
}
