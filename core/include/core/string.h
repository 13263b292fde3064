// VornString: a growable NUL-terminated byte string that owns its storage.
// Texts of up to 6 bytes are kept inline in the object.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Opaque type that callers reach only through the pointer the alloc functions return, and that
// they hand back to vorn_string_free. "abcdef" fills the seven inline bytes, terminator included;
// a seventh character needs separate storage.
typedef struct VornString VornString;

// Search result when nothing was found.
#define VORN_STRING_FAILURE ((size_t)-1)

VornString* vorn_string_alloc(void);
// These forms allocate and fill in one call, so the result is freed like a plain
// vorn_string_alloc.
VornString* vorn_string_alloc_set_str(const char* cstr);
VornString* vorn_string_alloc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
VornString* vorn_string_alloc_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void vorn_string_free(VornString* string);
void vorn_string_reset(VornString* string);
void vorn_string_reserve(VornString* string, size_t alloc);

// The pointer leads into the string's own storage, which is inline for short texts. A call that
// lengthens a text past seven bytes therefore moves it, so fetch the pointer again after each
// change.
const char* vorn_string_get_cstr(const VornString* string);
size_t vorn_string_size(const VornString* string);
bool vorn_string_empty(const VornString* string);
char vorn_string_get_char(const VornString* string, size_t index);
// Capacity in bytes, terminator included (7 for the inline form).
size_t vorn_string_capacity(const VornString* string);

void vorn_string_set(VornString* string, const VornString* source);
void vorn_string_set_str(VornString* string, const char* cstr);
void vorn_string_cat(VornString* string, const VornString* other);
void vorn_string_cat_str(VornString* string, const char* cstr);
void vorn_string_push_back(VornString* string, char byte);

// The v forms take a va_list the caller has already started, so a variadic wrapper can pass its
// own arguments through. The cat forms append, while the others replace.
int vorn_string_printf(VornString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vorn_string_vprintf(VornString* string, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
int vorn_string_cat_printf(VornString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
int vorn_string_cat_vprintf(VornString* string, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

int vorn_string_cmp(const VornString* a, const VornString* b);
int vorn_string_cmp_str(const VornString* a, const char* cstr);
bool vorn_string_start_with_str(const VornString* string, const char* cstr);
bool vorn_string_end_with_str(const VornString* string, const char* cstr);

// Each search returns a match index or VORN_STRING_FAILURE, which is the largest size_t and never
// a real index. start gives where the search begins.
size_t vorn_string_search_str(const VornString* string, const char* needle, size_t start);
size_t vorn_string_search_char(const VornString* string, char byte, size_t start);
size_t vorn_string_search_rchar(const VornString* string, char byte, size_t start);

void vorn_string_left(VornString* string, size_t index);
void vorn_string_right(VornString* string, size_t index);
void vorn_string_trim(VornString* string, const char* chars);
void vorn_string_replace_at(VornString* string, size_t pos, size_t len, const char* cstr);

#ifdef __cplusplus
}
#endif
