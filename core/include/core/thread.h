// Threads: a kernel task plus the attributes the rest of the system relies
// on (name, application id, priority, stack, return code, state with a
// change callback, signal callback, standard output, heap accounting).
//
// A thread is configured while stopped, started, runs its callback once and
// then hands itself to the reaper (vorn_thread_scrub, on the "Init" thread),
// which deletes the kernel task and marks the thread stopped again. Service
// threads come from the never-freed pool and must never return.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VornThread VornThread;

typedef enum {
    VornThreadStateStopped = 0,
    VornThreadStateStopping = 1,
    VornThreadStateStarting = 2,
    VornThreadStateRunning = 3,
} VornThreadState;

typedef enum {
    VornThreadPriorityIdle = 0,
    VornThreadPriorityInit = 4,
    VornThreadPriorityLowest = 14,
    VornThreadPriorityLow = 15,
    VornThreadPriorityNormal = 16,
    VornThreadPriorityHigh = 17,
    VornThreadPriorityHighest = 18,
    VornThreadPriorityIsr = 31,
} VornThreadPriority;

typedef int32_t (*VornThreadCallback)(void* context);
typedef void (*VornThreadStateCallback)(VornThread* thread, VornThreadState state, void* context);
typedef bool (*VornThreadSignalCallback)(uint32_t signal, void* arg, void* context);
typedef void (*VornThreadStdoutWriteCallback)(const char* data, size_t size, void* context);
typedef size_t (*VornThreadStdinReadCallback)(char* buffer, size_t size, VornWait timeout, void* context);

// Creation and configuration. Setters require a stopped thread.
VornThread* vorn_thread_alloc(void);
VornThread* vorn_thread_alloc_ex(const char* name, uint32_t stack_size, VornThreadCallback callback, void* context);
VornThread* vorn_thread_alloc_service(const char* name, uint32_t stack_size, VornThreadCallback callback,
                                      void* context);
void vorn_thread_free(VornThread* thread);

void vorn_thread_set_name(VornThread* thread, const char* name);
void vorn_thread_set_appid(VornThread* thread, const char* appid);
void vorn_thread_set_stack_size(VornThread* thread, size_t stack_size);
void vorn_thread_set_callback(VornThread* thread, VornThreadCallback callback);
void vorn_thread_set_context(VornThread* thread, void* context);
void vorn_thread_set_priority(VornThread* thread, VornThreadPriority priority);
void vorn_thread_set_current_priority(VornThreadPriority priority);
void vorn_thread_set_state_callback(VornThread* thread, VornThreadStateCallback callback);
void vorn_thread_set_state_context(VornThread* thread, void* context);
void vorn_thread_set_signal_callback(VornThread* thread, VornThreadSignalCallback callback, void* context);
VornThreadSignalCallback vorn_thread_get_signal_callback(const VornThread* thread);

// Running.
void vorn_thread_start(VornThread* thread);
bool vorn_thread_join(VornThread* thread);
VornThreadState vorn_thread_get_state(VornThread* thread);
int32_t vorn_thread_get_return_code(VornThread* thread);
const char* vorn_thread_get_appid(VornThreadId thread_id);
VornThreadId vorn_thread_get_current_id(void);
VornThread* vorn_thread_get_current(void);
void vorn_thread_yield(void);

// Appends to the calling thread's standard-output buffer; the buffer is
// written out (through the output callback or the log) when the thread
// ends. Returns the number of bytes taken.
size_t vorn_thread_stdout_write(const char* data, size_t size);
void vorn_thread_set_stdout_callback(VornThreadStdoutWriteCallback callback, void* context);

// Thread flags: notification slot 1 of the target task, 31 usable bits.
uint32_t vorn_thread_flags_set(VornThreadId thread_id, uint32_t flags);
uint32_t vorn_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout);

// Reaper: vorn_thread_init creates its queue; vorn_thread_scrub runs it and
// never returns.
void vorn_thread_init(void);
void vorn_thread_scrub(void);

#ifdef __cplusplus
}
#endif
