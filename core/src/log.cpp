// The log. Every byte goes to the transmit handlers; the recursive mutex
// keeps a line's three pieces (header, message, line end) together.
#include <core/log.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/mutex.h>
#include <core/string.h>

#include <stdlib.h>
#include <string.h>

#include "corvane_kernel.h"

namespace {

struct HandlerItem {
    VornLogHandler handler;
    HandlerItem* next;
};

struct VornLog {
    uint8_t log_level;  // a VornLogLevel
    VornMutex* mutex;
    HandlerItem* tx_handlers;  // newest first
};

// Constant initialisation makes the log usable before vorn_log_init. A null mutex means the log is
// not set up, and printing and transmitting then return at once.
constinit VornLog vorn_log = {VornLogLevelInfo, nullptr, nullptr};

struct LevelDecoration {
    const char* letter;
    const char* colour;
};

// Each level gets its letter and an ANSI colour sequence. Any other value gets a blank letter and
// the reset sequence.
LevelDecoration decoration_of(VornLogLevel level) {
    switch (level) {
        case VornLogLevelError: return {"E", "\033[0;31m"};
        case VornLogLevelWarn: return {"W", "\033[0;33m"};
        case VornLogLevelInfo: return {"I", "\033[0;32m"};
        case VornLogLevelDebug: return {"D", "\033[0;34m"};
        case VornLogLevelTrace: return {"T", "\033[0;35m"};
        default: return {" ", "\033[0m"};
    }
}

// A handler is identified by its callback and context together, so one callback with two contexts
// counts as two handlers.
bool same_handler(const VornLogHandler& a, const VornLogHandler& b) {
    return a.callback == b.callback && a.context == b.context;
}

// This runs either under the mutex or, from an interrupt, only while no thread owns the mutex.
void call_handlers(const uint8_t* data, size_t size) {
    for (HandlerItem* item = vorn_log.tx_handlers; item; item = item->next) {
        item->handler.callback(data, size, item->handler.context);
    }
}

void lock() {
    // A failed acquire or release is fatal here.
    vorn_check(vorn_mutex_acquire(vorn_log.mutex, VornWaitForever) == VornStatusOk);
}

void unlock() {
    vorn_check(vorn_mutex_release(vorn_log.mutex) == VornStatusOk);
}

// In an exception or with interrupts masked (the global disable bit), at
// any stage of start-up: the transmit path must not wait there.
bool in_interrupt_or_masked() {
    return xPortIsInsideInterrupt() == pdTRUE || xPortInterruptsDisabled() == pdTRUE;
}

}  // namespace

extern "C" {

// This runs once during vorn_init, before any thread can log.
void vorn_log_init(void) {
    vorn_log.log_level = VornLogLevelInfo;
    vorn_log.mutex = vorn_mutex_alloc(VornMutexTypeRecursive);
    vorn_log.tx_handlers = nullptr;
}

void vorn_log_set_level(VornLogLevel level) {
    vorn_check(level <= VornLogLevelTrace);
    // Default maps to Info.
    if (level == VornLogLevelDefault) level = VornLogLevelInfo;
    vorn_log.log_level = static_cast<uint8_t>(level);
}

VornLogLevel vorn_log_get_level(void) {
    return static_cast<VornLogLevel>(vorn_log.log_level);
}

// This returns true only when the handler was added, and a duplicate is left unlisted. New
// handlers go to the front and are called first.
bool vorn_log_add_handler(VornLogHandler handler) {
    vorn_check(handler.callback != nullptr);
    vorn_check(vorn_log.mutex != nullptr);

    lock();
    bool listed = false;
    for (HandlerItem* item = vorn_log.tx_handlers; item; item = item->next) {
        if (same_handler(item->handler, handler)) listed = true;
    }
    if (!listed) {
        auto* item = static_cast<HandlerItem*>(malloc(sizeof(HandlerItem)));
        item->handler = handler;
        item->next = vorn_log.tx_handlers;
        vorn_log.tx_handlers = item;
    }
    unlock();
    return !listed;
}

// The node is freed after the mutex is released. The result is false when no matching handler was
// listed.
bool vorn_log_remove_handler(VornLogHandler handler) {
    vorn_check(vorn_log.mutex != nullptr);

    lock();
    HandlerItem* removed = nullptr;
    for (HandlerItem** link = &vorn_log.tx_handlers; *link; link = &(*link)->next) {
        if (same_handler((*link)->handler, handler)) {
            removed = *link;
            *link = removed->next;
            break;
        }
    }
    unlock();

    free(removed);
    return removed != nullptr;
}

void vorn_log_print_format(VornLogLevel level, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vorn_log_print_vformat(level, tag, format, args);
    va_end(args);
}

void vorn_log_print_vformat(VornLogLevel level, const char* tag, const char* format, va_list args) {
    // Levels numerically above the current one are more verbose and are dropped.
    if (static_cast<uint32_t>(level) > vorn_log.log_level) return;
    if (vorn_log.mutex == nullptr) return;

    // Before the scheduler runs the mutex is only tried, with no waiting.
    uint32_t timeout = vorn_kernel_is_running() ? static_cast<uint32_t>(VornWaitForever) : 0;
    // The recursive mutex stays held across the three puts, and each vorn_log_tx call locks it
    // again. This keeps other threads' bytes out of the line.
    if (vorn_mutex_acquire(vorn_log.mutex, timeout) != VornStatusOk) return;

    LevelDecoration decoration = decoration_of(level);
    VornString* string = vorn_string_alloc();
    // The header is the tick, a colour, the level letter and the tag, followed by a colour reset.
    vorn_string_printf(string, "%lu %s[%s][%s] \033[0m", static_cast<unsigned long>(vorn_get_tick()), decoration.colour,
                       decoration.letter, tag);
    vorn_log_puts(vorn_string_get_cstr(string));

    vorn_string_reset(string);
    vorn_string_vprintf(string, format, args);
    vorn_log_puts(vorn_string_get_cstr(string));

    vorn_string_free(string);
    vorn_log_puts("\r\n");
    vorn_mutex_release(vorn_log.mutex);
}

void vorn_log_tx(const uint8_t* data, size_t size) {
    // Before the log exists nobody can have registered a handler.
    if (vorn_log.mutex == nullptr) return;
    // An empty piece (an empty message, tag or task name) says nothing, and
    // a handler may refuse it (the serial transmit's size check is fatal).
    if (size == 0) return;

    // From an interrupt or with interrupts masked, the bytes go out directly without locking.
    if (in_interrupt_or_masked()) {
        // No waiting here: if a thread is in the middle of a line, these
        // bytes are dropped.
        if (vorn_mutex_get_owner(vorn_log.mutex) != nullptr) return;
        call_handlers(data, size);
        return;
    }

    lock();
    call_handlers(data, size);
    unlock();
}

void vorn_log_puts(const char* text) {
    vorn_check(text != nullptr);
    vorn_log_tx(reinterpret_cast<const uint8_t*>(text), strlen(text));
}

// Eleven bytes hold the up to ten decimal digits of a uint32 plus the terminator. The do-while
// makes 0 print as "0", and 407 prints as "407".
void vorn_log_putu32(uint32_t value) {
    char digits[11];
    size_t position = sizeof(digits) - 1;
    digits[position] = '\0';
    do {
        digits[--position] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    vorn_log_puts(&digits[position]);
}

// Up to eight lowercase hex digits are printed, with no prefix or leading zeros, so 0x1f prints as
// "1f".
void vorn_log_puthex32(uint32_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[9];
    size_t position = sizeof(digits) - 1;
    digits[position] = '\0';
    do {
        digits[--position] = kHex[value & 0xFu];
        value >>= 4;
    } while (value != 0);
    vorn_log_puts(&digits[position]);
}

}  // extern "C"
