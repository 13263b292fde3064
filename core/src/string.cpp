// VornString.
//
// Inline form (ptr null): the union's first 7 bytes hold up to 6 characters
// and their NUL, its eighth byte the size. Heap form: the union holds size
// and capacity and ptr addresses the buffer. Growth to a needed capacity n
// reallocates to n + n / 2 bytes; only reserve and reset shrink.
#include <core/string.h>

#include <core/check.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
constexpr size_t kInlineCapacity = 7;
// Formatted texts shorter than this are made on the caller's stack.
constexpr size_t kPrintfStackBytes = 64;
}  // namespace

struct VornString {
    union {
        struct {
            char data[kInlineCapacity];
            uint8_t size;
        } small;
        struct {
            uint32_t size;
            uint32_t alloc;
        } large;
    } u;
    char* ptr;
};
static_assert(sizeof(((VornString*)nullptr)->u) == 8);

namespace {

bool is_inline(const VornString* s) {
    return s->ptr == nullptr;
}

char* data_of(VornString* s) {
    return is_inline(s) ? s->u.small.data : s->ptr;
}

const char* data_of(const VornString* s) {
    return is_inline(s) ? s->u.small.data : s->ptr;
}

size_t size_of(const VornString* s) {
    return is_inline(s) ? s->u.small.size : s->u.large.size;
}

size_t capacity_of(const VornString* s) {
    return is_inline(s) ? kInlineCapacity : s->u.large.alloc;
}

void check_invariants(const VornString* s) {
    vorn_check(s != nullptr);
    vorn_check(size_of(s) < capacity_of(s));
    vorn_check(data_of(s)[size_of(s)] == '\0');
}

void set_size(VornString* s, size_t size) {
    if (is_inline(s)) {
        s->u.small.size = static_cast<uint8_t>(size);
    } else {
        s->u.large.size = static_cast<uint32_t>(size);
    }
    data_of(s)[size] = '\0';
}

// Moves the text to a buffer of exactly `alloc` bytes (heap form).
void move_to_heap(VornString* s, size_t alloc) {
    size_t size = size_of(s);
    vorn_check(alloc > size && alloc <= UINT32_MAX);
    if (is_inline(s)) {
        char* buffer = static_cast<char*>(malloc(alloc));
        memcpy(buffer, s->u.small.data, size + 1);
        s->ptr = buffer;
    } else {
        s->ptr = static_cast<char*>(realloc(s->ptr, alloc));
    }
    s->u.large.size = static_cast<uint32_t>(size);
    s->u.large.alloc = static_cast<uint32_t>(alloc);
}

// Makes room for a capacity of at least `needed` bytes.
void ensure_capacity(VornString* s, size_t needed) {
    if (needed <= capacity_of(s)) return;
    move_to_heap(s, needed + needed / 2);
}

// True when `text` points into the string's own storage, which growing
// the string would release.
bool aliases(const VornString* s, const char* text) {
    uintptr_t data = reinterpret_cast<uintptr_t>(data_of(s));
    uintptr_t address = reinterpret_cast<uintptr_t>(text);
    return address >= data && address < data + capacity_of(s);
}

void replace_content(VornString* s, const char* text, size_t length) {
    // A text taken from the string itself is never longer than it, so the
    // storage stays where it is.
    ensure_capacity(s, length + 1);
    memmove(data_of(s), text, length);
    set_size(s, length);
}

void append(VornString* s, const char* text, size_t length) {
    size_t size = size_of(s);
    if (aliases(s, text)) {
        // Appending (part of) the string to itself: keep the source's
        // position, the storage may move.
        size_t offset = static_cast<size_t>(text - data_of(s));
        ensure_capacity(s, size + length + 1);
        text = data_of(s) + offset;
    } else {
        ensure_capacity(s, size + length + 1);
    }
    memmove(data_of(s) + size, text, length);
    set_size(s, size + length);
}

}  // namespace

extern "C" {

VornString* vorn_string_alloc(void) {
    auto* s = static_cast<VornString*>(malloc(sizeof(VornString)));
    memset(s, 0, sizeof(VornString));
    return s;
}

VornString* vorn_string_alloc_set_str(const char* cstr) {
    VornString* s = vorn_string_alloc();
    vorn_string_set_str(s, cstr);
    return s;
}

VornString* vorn_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VornString* s = vorn_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

VornString* vorn_string_alloc_vprintf(const char* format, va_list args) {
    VornString* s = vorn_string_alloc();
    vorn_string_vprintf(s, format, args);
    return s;
}

void vorn_string_free(VornString* s) {
    check_invariants(s);
    free(s->ptr);
    free(s);
}

void vorn_string_reset(VornString* s) {
    check_invariants(s);
    free(s->ptr);
    memset(s, 0, sizeof(VornString));
}

void vorn_string_reserve(VornString* s, size_t alloc) {
    check_invariants(s);
    size_t size = size_of(s);
    if (alloc < size + 1) alloc = size + 1;

    if (alloc <= kInlineCapacity) {
        if (!is_inline(s)) {
            char* buffer = s->ptr;
            s->ptr = nullptr;
            memcpy(s->u.small.data, buffer, size + 1);
            s->u.small.size = static_cast<uint8_t>(size);
            free(buffer);
        }
        return;
    }
    move_to_heap(s, alloc);
}

const char* vorn_string_get_cstr(const VornString* s) {
    check_invariants(s);
    return data_of(s);
}

size_t vorn_string_size(const VornString* s) {
    check_invariants(s);
    return size_of(s);
}

bool vorn_string_empty(const VornString* s) {
    return vorn_string_size(s) == 0;
}

size_t vorn_string_capacity(const VornString* s) {
    check_invariants(s);
    return capacity_of(s);
}

char vorn_string_get_char(const VornString* s, size_t index) {
    check_invariants(s);
    vorn_check(index < size_of(s));
    return data_of(s)[index];
}

void vorn_string_set(VornString* s, const VornString* source) {
    check_invariants(s);
    check_invariants(source);
    if (s == source) return;
    replace_content(s, data_of(source), size_of(source));
}

void vorn_string_set_str(VornString* s, const char* cstr) {
    check_invariants(s);
    vorn_check(cstr != nullptr);
    replace_content(s, cstr, strlen(cstr));
}

void vorn_string_cat(VornString* s, const VornString* other) {
    check_invariants(s);
    check_invariants(other);
    append(s, data_of(other), size_of(other));
}

void vorn_string_cat_str(VornString* s, const char* cstr) {
    check_invariants(s);
    vorn_check(cstr != nullptr);
    append(s, cstr, strlen(cstr));
}

void vorn_string_push_back(VornString* s, char byte) {
    check_invariants(s);
    append(s, &byte, 1);
}

int vorn_string_printf(VornString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vorn_string_vprintf(s, format, args);
    va_end(args);
    return length;
}

int vorn_string_vprintf(VornString* s, const char* format, va_list args) {
    check_invariants(s);
    vorn_check(format != nullptr);

    // The arguments may point into the string's own text (a path formatted
    // from itself), so nothing is written over it until the text is made:
    // a short text is made on the stack, a longer one in a new buffer that
    // replaces the old one.
    char small[kPrintfStackBytes];
    va_list retry;
    va_copy(retry, args);
    int length = vsnprintf(small, sizeof(small), format, args);
    if (length < 0) {
        set_size(s, 0);
    } else if (static_cast<size_t>(length) < sizeof(small)) {
        ensure_capacity(s, static_cast<size_t>(length) + 1);
        memcpy(data_of(s), small, static_cast<size_t>(length) + 1);
        set_size(s, static_cast<size_t>(length));
    } else {
        // Same capacity as growing in place: kept when the text fits, else
        // the needed size plus half.
        const size_t needed = static_cast<size_t>(length) + 1;
        const size_t alloc = needed <= capacity_of(s) ? capacity_of(s) : needed + needed / 2;
        vorn_check(alloc <= UINT32_MAX);
        char* buffer = static_cast<char*>(malloc(alloc));
        vsnprintf(buffer, alloc, format, retry);
        if (!is_inline(s)) free(s->ptr);
        s->ptr = buffer;
        s->u.large.alloc = static_cast<uint32_t>(alloc);
        set_size(s, static_cast<size_t>(length));
    }
    va_end(retry);
    return length;
}

int vorn_string_cat_printf(VornString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vorn_string_cat_vprintf(s, format, args);
    va_end(args);
    return length;
}

int vorn_string_cat_vprintf(VornString* s, const char* format, va_list args) {
    check_invariants(s);
    VornString* text = vorn_string_alloc();
    int length = vorn_string_vprintf(text, format, args);
    vorn_string_cat(s, text);
    vorn_string_free(text);
    return length;
}

int vorn_string_cmp(const VornString* a, const VornString* b) {
    check_invariants(a);
    check_invariants(b);
    return strcmp(data_of(a), data_of(b));
}

int vorn_string_cmp_str(const VornString* a, const char* cstr) {
    check_invariants(a);
    vorn_check(cstr != nullptr);
    return strcmp(data_of(a), cstr);
}

bool vorn_string_start_with_str(const VornString* s, const char* cstr) {
    check_invariants(s);
    vorn_check(cstr != nullptr);
    size_t length = strlen(cstr);
    return length <= size_of(s) && memcmp(data_of(s), cstr, length) == 0;
}

bool vorn_string_end_with_str(const VornString* s, const char* cstr) {
    check_invariants(s);
    vorn_check(cstr != nullptr);
    size_t length = strlen(cstr);
    size_t size = size_of(s);
    return length <= size && memcmp(data_of(s) + size - length, cstr, length) == 0;
}

size_t vorn_string_search_str(const VornString* s, const char* needle, size_t start) {
    check_invariants(s);
    vorn_check(needle != nullptr);
    vorn_check(start <= size_of(s));
    const char* found = strstr(data_of(s) + start, needle);
    return found ? static_cast<size_t>(found - data_of(s)) : VORN_STRING_FAILURE;
}

size_t vorn_string_search_char(const VornString* s, char byte, size_t start) {
    check_invariants(s);
    vorn_check(start <= size_of(s));
    const char* found = static_cast<const char*>(memchr(data_of(s) + start, byte, size_of(s) - start + 1));
    return found ? static_cast<size_t>(found - data_of(s)) : VORN_STRING_FAILURE;
}

size_t vorn_string_search_rchar(const VornString* s, char byte, size_t start) {
    check_invariants(s);
    vorn_check(start <= size_of(s));
    const char* data = data_of(s);
    for (size_t position = size_of(s) + 1; position > start; position--) {
        if (data[position - 1] == byte) return position - 1;
    }
    return VORN_STRING_FAILURE;
}

void vorn_string_left(VornString* s, size_t index) {
    check_invariants(s);
    if (index < size_of(s)) set_size(s, index);
}

void vorn_string_right(VornString* s, size_t index) {
    check_invariants(s);
    size_t size = size_of(s);
    if (index >= size) {
        set_size(s, 0);
        return;
    }
    memmove(data_of(s), data_of(s) + index, size - index);
    set_size(s, size - index);
}

void vorn_string_trim(VornString* s, const char* chars) {
    check_invariants(s);
    vorn_check(chars != nullptr);
    char* data = data_of(s);
    size_t size = size_of(s);
    auto in_set = [chars](char byte) { return byte != '\0' && strchr(chars, byte) != nullptr; };
    while (size > 0 && in_set(data[size - 1])) size--;
    set_size(s, size);
    size_t first = 0;
    while (first < size && in_set(data[first])) first++;
    if (first > 0) vorn_string_right(s, first);
}

void vorn_string_replace_at(VornString* s, size_t pos, size_t len, const char* cstr) {
    check_invariants(s);
    vorn_check(cstr != nullptr);
    size_t size = size_of(s);
    vorn_check(pos <= size && len <= size - pos);

    size_t insert = strlen(cstr);
    if (aliases(s, cstr)) {
        // The replacement comes from the string itself: take a copy first,
        // the edit moves and may release those bytes.
        VornString* copy = vorn_string_alloc_set_str(cstr);
        vorn_string_replace_at(s, pos, len, vorn_string_get_cstr(copy));
        vorn_string_free(copy);
        return;
    }
    size_t new_size = size - len + insert;
    ensure_capacity(s, new_size + 1);
    char* data = data_of(s);
    memmove(data + pos + insert, data + pos + len, size - pos - len);
    memcpy(data + pos, cstr, insert);
    set_size(s, new_size);
}

}  // extern "C"
