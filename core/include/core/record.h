// The record registry: services register their main object under a name;
// any thread opens it by name, waiting until it exists.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void vorn_record_init(void);

// Registers `data` under `name`; fatal if the name already has data.
void vorn_record_create(const char* name, void* data);

// The object registered under `name`; blocks until it is created.
void* vorn_record_open(const char* name);

// Gives up one holding of `name`.
void vorn_record_close(const char* name);

// Opens minus closes of `name` (0 for a name never opened or created).
size_t vorn_record_get_holders_count(const char* name);

#ifdef __cplusplus
}
#endif
