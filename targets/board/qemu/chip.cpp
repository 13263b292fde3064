// The emulator's chip layer (QEMU mps2-an505, Cortex-M33 at 25 MHz): the
// nearest equivalents of the STM32U5 parts it lacks (README.md).
#include <core/check.h>
#include <hal/cortex.h>

#include "board_chip.h"
#include "qemu_board.h"

namespace {

constexpr uint32_t kCoreClockHz = 25000000;

// CMSDK UART0: the log port.
constexpr uintptr_t kUartData = 0x40200000u;
constexpr uintptr_t kUartState = 0x40200004u;
constexpr uintptr_t kUartCtrl = 0x40200008u;
constexpr uintptr_t kUartBaudDiv = 0x40200010u;
constexpr uint32_t kUartTxFull = 1u << 0;
constexpr uint32_t kUartTxEnable = 1u << 0;
constexpr uint32_t kUartMinBaudDiv = 16;

// CMSDK timer 0 counting down from 0xFFFFFFFF at the core clock: the cycle
// counter (the emulator's DWT has none).
constexpr uintptr_t kTimerCtrl = 0x40000000u;
constexpr uintptr_t kTimerValue = 0x40000004u;
constexpr uintptr_t kTimerReload = 0x40000008u;
constexpr uint32_t kTimerEnable = 1u << 0;

// Semihosting.
constexpr uint32_t kSysExit = 0x18u;
constexpr uint32_t kSysGetCmdline = 0x15u;
constexpr uint32_t kApplicationExit = 0x20026u;
constexpr uint32_t kRunTimeErrorUnknown = 0x20023u;

bool uart_open;

uint32_t semihosting_call(uint32_t operation, const void* argument) {
    register uint32_t r0 __asm("r0") = operation;
    register const void* r1 __asm("r1") = argument;
    __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

}  // namespace

extern "C" {

extern uint32_t __backup_memory[];

void board_chip_system_init(void) {}

uint32_t board_chip_core_clock_hz(void) {
    return kCoreClockHz;
}

void board_chip_caches_init(void) {}

void board_chip_cycle_counter_start(void) {
    board_reg(kTimerCtrl) = 0;
    board_reg(kTimerReload) = 0xFFFFFFFFu;
    board_reg(kTimerValue) = 0xFFFFFFFFu;
    board_reg(kTimerCtrl) = kTimerEnable;
}

uint32_t board_chip_cycle_counter(void) {
    return ~board_reg(kTimerValue);
}

// No debug MCU: the debug connection in low-power modes has nothing to
// set up.
void vorn_hal_debug_enable(void) {}

void vorn_hal_debug_disable(void) {}

void board_chip_jump_prepare(void) {}

bool board_chip_log_port_open(VornHalSerialId serial_id, uint32_t baud_rate) {
    if (serial_id != VornHalSerialIdUsart6 || baud_rate == 0) return false;
    const uint32_t divider = kCoreClockHz / baud_rate;
    board_reg(kUartBaudDiv) = divider < kUartMinBaudDiv ? kUartMinBaudDiv : divider;
    board_reg(kUartCtrl) = kUartTxEnable;
    uart_open = true;
    return true;
}

void board_chip_log_port_write(const uint8_t* data, size_t size) {
    if (!uart_open) return;
    for (size_t i = 0; i < size; i++) {
        while (board_reg(kUartState) & kUartTxFull) {}
        board_reg(kUartData) = data[i];
    }
}

// The emulator has no backup domain: the end of its RAM, which no image
// loads and a system reset keeps, stands in for it (mps2_an505.ld).
uint32_t* board_chip_backup_memory(void) {
    return __backup_memory;
}

// The crash routine's last step on the emulator: the run ends with a
// failure status.
void vorn_hal_cortex_halt(bool debugger_attached) {
    (void)debugger_attached;
    qemu_board_exit(false);
}

void qemu_board_exit(bool success) {
    const uint32_t reason = success ? kApplicationExit : kRunTimeErrorUnknown;
    register uint32_t r0 __asm("r0") = kSysExit;
    register uint32_t r1 __asm("r1") = reason;
    __asm volatile("bkpt 0xab" : : "r"(r0), "r"(r1) : "memory");
    for (;;) {}
}

size_t qemu_board_command_line(char* buffer, size_t size) {
    struct {
        char* buffer;
        uint32_t size;
    } block = {buffer, static_cast<uint32_t>(size)};
    if (size == 0) return 0;
    buffer[0] = '\0';
    if (semihosting_call(kSysGetCmdline, &block) != 0) return 0;
    return block.size;
}

}  // extern "C"
