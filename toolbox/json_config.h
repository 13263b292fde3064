// A JSON settings file read and written one integer key at a time.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JsonConfig JsonConfig;

typedef enum {
    JsonConfigStatusOk = 0,
    JsonConfigStatusMissing = 1,
    JsonConfigStatusError = 2,
} JsonConfigStatus;

JsonConfig* json_config_alloc(void);

// Opens (creating when missing) and parses the file. Missing: the file was
// empty or held no JSON object, and an empty object will be written back.
JsonConfigStatus json_config_open(JsonConfig* config, const char* file_path);

// Ok with `val` set when the key holds a number. Otherwise Missing; with a
// default, the default is stored under the key (written back on free) and
// given in `val`.
JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int* val, const int* val_default);

// Stores `val` under the key (written back on free).
JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int val);

// Writes the file back when something changed, then frees the config.
// Error when the file cannot be written.
JsonConfigStatus json_config_free(JsonConfig* config);

// One read: open, read the key, free (a filled-in default is written back).
// On an unreadable file `val` gets the default, if given, and the result is
// Error.
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int* val, const int* val_default);

// One write: open, write the key, free; the result of writing the file.
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int val);

#ifdef __cplusplus
}
#endif
