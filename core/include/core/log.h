// The log: timestamped, levelled, tagged lines and raw text, handed to a
// list of transmit handlers.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VornLogLevelDefault = 0,
    VornLogLevelNone = 1,
    VornLogLevelError = 2,
    VornLogLevelWarn = 3,
    VornLogLevelInfo = 4,
    VornLogLevelDebug = 5,
    VornLogLevelTrace = 6,
} VornLogLevel;

typedef void (*VornLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

// Two handlers are the same handler when both fields are equal.
typedef struct {
    VornLogHandlerCallback callback;
    void* context;
} VornLogHandler;

void vorn_log_init(void);

// Fatal for a level above Trace; Default is stored as Info.
void vorn_log_set_level(VornLogLevel level);
VornLogLevel vorn_log_get_level(void);

// False when the same handler is already listed; new handlers go first.
bool vorn_log_add_handler(VornLogHandler handler);
bool vorn_log_remove_handler(VornLogHandler handler);

// One log line: "<tick> <colour>[<letter>][<tag>] <reset>", the message,
// "\r\n".
void vorn_log_print_format(VornLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vorn_log_print_vformat(VornLogLevel level, const char* tag, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Raw output.
void vorn_log_tx(const uint8_t* data, size_t size);
void vorn_log_puts(const char* text);
void vorn_log_putu32(uint32_t value);
void vorn_log_puthex32(uint32_t value);

#define VORN_LOG_E(tag, format, ...) vorn_log_print_format(VornLogLevelError, tag, format, ##__VA_ARGS__)
#define VORN_LOG_W(tag, format, ...) vorn_log_print_format(VornLogLevelWarn, tag, format, ##__VA_ARGS__)
#define VORN_LOG_I(tag, format, ...) vorn_log_print_format(VornLogLevelInfo, tag, format, ##__VA_ARGS__)
#define VORN_LOG_D(tag, format, ...) vorn_log_print_format(VornLogLevelDebug, tag, format, ##__VA_ARGS__)
#define VORN_LOG_T(tag, format, ...) vorn_log_print_format(VornLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
