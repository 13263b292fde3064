// Host board: the STM32U5 flash controller and its flash array.
#include "flash_controller.h"

#include <host_flash.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host_port.h"

namespace {

using namespace flash_bits;

constexpr uintptr_t kBase = 0x08000000u;
constexpr size_t kKiB = 1024;
constexpr size_t kDefaultSize = 4096 * kKiB;
constexpr size_t kPageSize = 8192;
constexpr size_t kQuadWordSize = 16;
constexpr size_t kBurstSize = 128;
constexpr size_t kStoreSize = 8;

// Typical timings of the chip (see flash_controller.h).
constexpr uint64_t kPageEraseNs = 1'500'000;
constexpr uint64_t kQuadWordNs = 118'000;
constexpr uint64_t kBurstNs = 640'000;
constexpr uint64_t kOptionProgramNs = kPageEraseNs + kQuadWordNs;

// The option bytes of the host board's chip: as they read once the start-up
// fix cleared the PA15 pull-up option.
constexpr uint32_t kDefaultOptionBytes = 0x0FEFF8AAu;

// Flags cleared by writing 1 to them.
constexpr uint32_t kSrClearable =
    kSrEop | kSrOperr | kSrProgerr | kSrWrperr | kSrPgaerr | kSrSizerr | kSrPgserr | kSrOptwerr;
// Errors left from programming that stop the next operation from starting.
constexpr uint32_t kSrProgrammingErrors = kSrProgerr | kSrWrperr | kSrPgaerr | kSrSizerr | kSrPgserr;
// Control bits software writes and reads back.
constexpr uint32_t kCrStored = kCrPg | kCrPer | kCrPnbMask | kCrBker | kCrBwr | kCrEopie;

enum class Operation { kNone, kErase, kQuadWord, kBurst, kOptions };

struct Flash {
    bool open{};
    uint16_t size_register = HOST_FLASH_DEFAULT_SIZE_KIB;
    char file[512]{};
    int fd = -1;
    size_t size{};
    uint8_t* array{};       // read-write view, the controller's
    const uint8_t* view{};  // read-only view, the firmware's
    bool view_is_mapped{};  // `view` is a mapping of its own

    uint32_t sr{};
    uint32_t cr{};
    uint32_t optr{};
    uint32_t option_bytes = kDefaultOptionBytes;
    int key_step{};
    bool keys_locked_out{};  // a wrong key sequence locks until the flash is reopened
    int option_key_step{};

    // Programming data stored on the bus, not yet taken.
    uintptr_t data_address{};
    uint8_t data[kBurstSize]{};
    size_t data_fill{};

    // The operation in progress.
    Operation operation{};
    uint64_t operation_start_ns{};
    uint64_t operation_end_ns{};
    bool operation_hangs{};
    uint32_t operation_errors{};
    uintptr_t operation_address{};
    size_t operation_size{};

    bool busy_stuck{};
    bool data_wait_stuck{};
    HostFlashFault fault{};
    uint32_t fault_events{};  // matching events seen since the fault was armed

    HostFlashCounters counters{};
    bool erased{};
    uint8_t last_erase_bank{};
    uint8_t last_erase_index{};
};

Flash flash;

uint64_t now_ns() {
    return host_time_now_ns();
}

size_t size_of(uint16_t size_register) {
    if (size_register == 0 || size_register == 0xFFFF) return kDefaultSize;
    return size_register * kKiB;
}

bool operation_matches(HostFlashOperation wanted, Operation operation) {
    switch (wanted) {
        case HostFlashOperationErase: return operation == Operation::kErase;
        case HostFlashOperationBurst: return operation == Operation::kBurst;
        case HostFlashOperationQuadWord: return operation == Operation::kQuadWord;
        case HostFlashOperationOptions: return operation == Operation::kOptions;
    }
    return false;
}

// The armed fault of `kind` strikes at this event (an unlock, or the start
// of `operation`): once `skip` matching events have passed. A fault
// strikes once.
bool fault_strikes(HostFlashFaultKind kind, Operation operation = Operation::kNone) {
    if (flash.fault.kind != kind) return false;
    if (operation != Operation::kNone && !operation_matches(flash.fault.operation, operation)) return false;
    if (flash.fault_events < flash.fault.skip) {
        flash.fault_events++;
        return false;
    }
    flash.fault.kind = HostFlashFaultNone;
    return true;
}

// ---- The array ----

void close_array() {
    if (flash.view_is_mapped) munmap(const_cast<uint8_t*>(flash.view), flash.size);
    if (flash.array != nullptr) munmap(flash.array, flash.size);
    if (flash.fd >= 0) close(flash.fd);
    flash.fd = -1;
    flash.array = nullptr;
    flash.view = nullptr;
    flash.view_is_mapped = false;
    flash.open = false;
}

void reset_controller() {
    flash.sr = 0;
    flash.cr = kCrLock | kCrOptlock;
    flash.optr = flash.option_bytes;
    flash.key_step = 0;
    flash.keys_locked_out = false;
    flash.option_key_step = 0;
    flash.data_fill = 0;
    flash.operation = Operation::kNone;
    flash.busy_stuck = false;
    flash.data_wait_stuck = false;
    flash.fault = HostFlashFault{};
    flash.fault_events = 0;
    flash.counters = HostFlashCounters{};
    flash.erased = false;
}

// Opens the array: the named file (created, grown with erased bytes) or an
// anonymous memory file, mapped twice (the controller's view and the
// firmware's read-only view at the device address).
bool open_array() {
    close_array();
    flash.size = size_of(flash.size_register);
    off_t existing = 0;
    if (flash.file[0] != '\0') {
        flash.fd = open(flash.file, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        struct stat st;
        if (flash.fd < 0 || fstat(flash.fd, &st) != 0) {
            close_array();
            return false;
        }
        existing = st.st_size;
    } else {
        flash.fd = memfd_create("corvane-flash", MFD_CLOEXEC);
        if (flash.fd < 0) return false;
    }
    if (existing < static_cast<off_t>(flash.size) && ftruncate(flash.fd, static_cast<off_t>(flash.size)) != 0) {
        close_array();
        return false;
    }
    void* array = mmap(nullptr, flash.size, PROT_READ | PROT_WRITE, MAP_SHARED, flash.fd, 0);
    if (array == MAP_FAILED) {
        close_array();
        return false;
    }
    flash.array = static_cast<uint8_t*>(array);
    if (existing < static_cast<off_t>(flash.size)) {
        memset(flash.array + existing, 0xFF, flash.size - static_cast<size_t>(existing));
    }
    void* view =
        mmap(reinterpret_cast<void*>(kBase), flash.size, PROT_READ, MAP_SHARED | MAP_FIXED_NOREPLACE, flash.fd, 0);
    if (view == reinterpret_cast<void*>(kBase)) {
        flash.view = static_cast<const uint8_t*>(view);
        flash.view_is_mapped = true;
    } else {
        if (view != MAP_FAILED) munmap(view, flash.size);
        fprintf(stderr, "host flash: the flash cannot be mapped at 0x%08lx; it is read through the board only\n",
                static_cast<unsigned long>(kBase));
        flash.view = flash.array;
    }
    flash.open = true;
    reset_controller();
    return true;
}

void ensure_open() {
    if (flash.open) return;
    if (open_array()) return;
    // the named file is unusable: the flash lives in memory
    fprintf(stderr, "host flash: cannot open \"%s\"; the flash lives in memory\n", flash.file);
    flash.file[0] = '\0';
    open_array();
}

bool in_array(uintptr_t address, size_t size) {
    return address >= kBase && address - kBase <= flash.size && size <= flash.size - (address - kBase);
}

// ---- Operations ----

// Ends the operation in progress once its time has come: its effect shows
// in the array, its errors in the status register.
void settle() {
    if (flash.operation == Operation::kNone || flash.operation_hangs) return;
    if (now_ns() < flash.operation_end_ns) return;
    uint8_t* target = flash.array + (flash.operation_address - kBase);
    if (flash.operation_errors == 0) {
        switch (flash.operation) {
            case Operation::kErase:
                memset(target, 0xFF, flash.operation_size);
                flash.counters.pages_erased++;
                break;
            case Operation::kQuadWord:
            case Operation::kBurst:
                memcpy(target, flash.data, flash.operation_size);
                flash.counters.bytes_programmed += flash.operation_size;
                (flash.operation == Operation::kBurst ? flash.counters.bursts : flash.counters.quad_words)++;
                break;
            case Operation::kOptions:
                flash.option_bytes = flash.optr;
                flash.counters.option_programs++;
                break;
            case Operation::kNone: break;
        }
        if (flash.cr & kCrEopie) flash.sr |= kSrEop;
    }
    flash.sr |= flash.operation_errors;
    flash.counters.busy_ns += flash.operation_end_ns - flash.operation_start_ns;
    flash.operation = Operation::kNone;
}

bool busy() {
    return flash.busy_stuck || flash.operation != Operation::kNone;
}

void start(Operation operation, uint64_t duration_ns, uintptr_t address, size_t size, uint32_t errors) {
    flash.operation = operation;
    flash.operation_start_ns = now_ns();
    flash.operation_end_ns = flash.operation_start_ns + duration_ns;
    flash.operation_address = address;
    flash.operation_size = size;
    flash.operation_errors = errors;
    flash.operation_hangs = fault_strikes(HostFlashFaultHang, operation);
    const uint32_t fault_errors = flash.fault.error_flags;
    if (fault_strikes(HostFlashFaultError, operation)) flash.operation_errors |= fault_errors;
}

// STRT: a page erase of the selected bank and page.
void start_erase() {
    if (busy() || (flash.sr & kSrProgrammingErrors) || (flash.cr & kCrPg) || !(flash.cr & kCrPer)) {
        flash.sr |= kSrPgserr;
        return;
    }
    const size_t bank_size = flash.size / 2;
    const size_t index = (flash.cr & kCrPnbMask) >> kCrPnbShift;
    if ((index + 1) * kPageSize > bank_size) {  // a page the bank does not have
        flash.sr |= kSrPgserr;
        return;
    }
    const bool bank2 = (flash.cr & kCrBker) != 0;
    const uintptr_t address = kBase + (bank2 ? bank_size : 0) + index * kPageSize;
    flash.erased = true;
    flash.last_erase_bank = bank2 ? 2 : 1;
    flash.last_erase_index = static_cast<uint8_t>(index);
    start(Operation::kErase, kPageEraseNs, address, kPageSize, 0);
}

// OPTSTRT: the option register is programmed into the option bytes.
void start_option_program() {
    if ((flash.cr & kCrOptlock) || busy()) {
        flash.sr |= kSrPgserr;
        return;
    }
    start(Operation::kOptions, kOptionProgramNs, kBase, 0, 0);
}

void write_control(uint32_t value) {
    if (value & kCrLock) {
        flash.cr |= kCrLock | kCrOptlock;
        flash.key_step = 0;
        flash.option_key_step = 0;
        return;
    }
    if (flash.cr & kCrLock) return;  // the control register is locked
    const uint32_t before = flash.cr;
    flash.cr = (value & kCrStored) | (before & kCrLock) | ((before | value) & kCrOptlock);
    // changing the programming mode with data pending is a sequence error
    if (flash.data_fill > 0 && ((before ^ flash.cr) & (kCrPg | kCrBwr))) {
        flash.data_fill = 0;
        flash.sr |= kSrPgserr;
    }
    if (value & kCrStrt) start_erase();
    if (value & kCrOptstrt) start_option_program();
    // the option bytes are reloaded (on the chip this also resets it; the
    // host board goes on)
    if ((value & kCrOblLaunch) && !(flash.cr & kCrOptlock)) flash.optr = flash.option_bytes;
}

// One step of a two-key sequence: true when `value` completes it. A wrong
// key starts the sequence again and gives false.
bool key_sequence(int& step, uint32_t value, uint32_t first, uint32_t second, bool* wrong) {
    *wrong = false;
    if (step == 0 && value == first) {
        step = 1;
        return false;
    }
    const bool completed = step == 1 && value == second;
    step = 0;
    *wrong = !completed;
    return completed;
}

void write_key(uint32_t value) {
    if (!(flash.cr & kCrLock) || flash.keys_locked_out) return;
    bool wrong = false;
    if (key_sequence(flash.key_step, value, kKey1, kKey2, &wrong)) {
        flash.cr &= ~kCrLock;
        if (fault_strikes(HostFlashFaultBusyAtUnlock)) flash.busy_stuck = true;
        if (fault_strikes(HostFlashFaultDataWaitAtUnlock)) flash.data_wait_stuck = true;
    }
    if (wrong) flash.keys_locked_out = true;
}

void write_option_key(uint32_t value) {
    if ((flash.cr & kCrLock) || !(flash.cr & kCrOptlock)) return;
    bool wrong = false;
    if (key_sequence(flash.option_key_step, value, kOptionKey1, kOptionKey2, &wrong)) flash.cr &= ~kCrOptlock;
}

}  // namespace

uint32_t flash_controller_read(FlashRegister reg) {
    ensure_open();
    settle();
    switch (reg) {
        case FlashRegister::kKey:
        case FlashRegister::kOptionKey: return 0;
        case FlashRegister::kStatus:
            return flash.sr | (busy() ? kSrBsy : 0) | (flash.data_fill > 0 || flash.data_wait_stuck ? kSrWdw : 0);
        case FlashRegister::kControl: return flash.cr;
        case FlashRegister::kOption: return flash.optr;
    }
    return 0;
}

void flash_controller_write(FlashRegister reg, uint32_t value) {
    ensure_open();
    settle();
    switch (reg) {
        case FlashRegister::kKey: write_key(value); break;
        case FlashRegister::kOptionKey: write_option_key(value); break;
        case FlashRegister::kStatus: flash.sr &= ~(value & kSrClearable); break;
        case FlashRegister::kControl: write_control(value); break;
        case FlashRegister::kOption:
            if (!(flash.cr & (kCrLock | kCrOptlock))) flash.optr = value;
            break;
    }
}

void flash_controller_store64(uintptr_t address, uint64_t value) {
    ensure_open();
    settle();
    if ((flash.cr & kCrLock) || !(flash.cr & kCrPg) || busy()) {
        flash.sr |= kSrPgserr;
        return;
    }
    if (flash.data_wait_stuck) return;  // the data is not taken
    const size_t unit = (flash.cr & kCrBwr) ? kBurstSize : kQuadWordSize;
    const bool aligned = flash.data_fill == 0 ? address % unit == 0 : address == flash.data_address + flash.data_fill;
    if (!aligned || !in_array(address, kStoreSize)) {
        flash.data_fill = 0;
        flash.sr |= kSrPgaerr;
        return;
    }
    if (flash.data_fill == 0) flash.data_address = address;
    memcpy(flash.data + flash.data_fill, &value, kStoreSize);
    flash.data_fill += kStoreSize;
    if (flash.data_fill < unit) return;

    flash.data_fill = 0;
    const Operation operation = unit == kBurstSize ? Operation::kBurst : Operation::kQuadWord;
    if (fault_strikes(HostFlashFaultDataNotTaken, operation)) {
        flash.data_wait_stuck = true;
        return;
    }
    // programming bytes that are not erased fails
    const uint8_t* target = flash.array + (flash.data_address - kBase);
    uint32_t errors = 0;
    for (size_t i = 0; i < unit; i++) {
        if (target[i] != 0xFF) errors = kSrProgerr;
    }
    start(operation, unit == kBurstSize ? kBurstNs : kQuadWordNs, flash.data_address, unit, errors);
}

uint16_t flash_controller_size_register() {
    return flash.size_register;
}

uint64_t flash_controller_busy_until_ns() {
    ensure_open();
    settle();
    if (!busy()) return 0;
    if (flash.busy_stuck || flash.operation_hangs) return UINT64_MAX;
    return flash.operation_end_ns;
}

// ---- The board's controls ----

void host_flash_set_size_register(uint16_t size_kib) {
    flash.size_register = size_kib;
    if (!open_array()) ensure_open();
}

uint16_t host_flash_get_size_register(void) {
    return flash.size_register;
}

bool host_flash_set_file(const char* path) {
    snprintf(flash.file, sizeof(flash.file), "%s", path == nullptr ? "" : path);
    if (open_array()) return true;
    ensure_open();
    return false;
}

size_t host_flash_get_size(void) {
    ensure_open();
    return flash.size;
}

bool host_flash_read(uintptr_t address, void* data, size_t size) {
    ensure_open();
    settle();
    if (!in_array(address, size)) return false;
    memcpy(data, flash.array + (address - kBase), size);
    return true;
}

const uint8_t* host_flash_memory(void) {
    ensure_open();
    settle();
    return flash.view;
}

uint32_t host_flash_get_option_register(void) {
    ensure_open();
    settle();
    return flash.optr;
}

void host_flash_set_option_bytes(uint32_t value) {
    ensure_open();
    flash.option_bytes = value;
    flash.optr = value;
}

void host_flash_get_counters(HostFlashCounters* counters) {
    ensure_open();
    settle();
    *counters = flash.counters;
}

bool host_flash_get_last_erase(uint8_t* bank, uint8_t* index) {
    ensure_open();
    *bank = flash.last_erase_bank;
    *index = flash.last_erase_index;
    return flash.erased;
}

void host_flash_inject_fault(const HostFlashFault* fault) {
    ensure_open();
    flash.fault = *fault;
    flash.fault_events = 0;
    if (fault->kind == HostFlashFaultBusyStuck) {
        flash.busy_stuck = true;
        flash.fault.kind = HostFlashFaultNone;
    }
}
