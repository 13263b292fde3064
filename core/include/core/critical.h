// Critical sections: short stretches protected against interrupts and other
// threads, usable from threads, interrupt handlers and start-up code.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t isrm;        // interrupt mask to restore
    bool from_isr;        // entered in an exception or with interrupts masked
    bool kernel_running;  // entered on a thread with the scheduler running
} __VornCriticalInfo;

__VornCriticalInfo __vorn_critical_enter(void);
// Pass back the very info `__vorn_critical_enter` returned; nest strictly.
void __vorn_critical_exit(__VornCriticalInfo info);

#ifdef __cplusplus
}

// Scope guard for C++ code inside the runtime.
class VornCriticalSection {
public:
    VornCriticalSection() : info_(__vorn_critical_enter()) {}
    ~VornCriticalSection() { __vorn_critical_exit(info_); }
    VornCriticalSection(const VornCriticalSection&) = delete;
    VornCriticalSection& operator=(const VornCriticalSection&) = delete;

private:
    __VornCriticalInfo info_;
};
#endif
