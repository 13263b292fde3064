// Host board: the STM32U5 flash controller and its flash array.
#include "flash_model.h"

#include <host_flash.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <core/check.h>
#include <host_port.h>
#include <stm32u5/regs/flash.h>

#include "bus.h"
#include "peripheral_model.h"

namespace {

namespace regs = stm32u5::flash;

constexpr uintptr_t kBase = 0x08000000u;
constexpr size_t kKiB = 1024;
constexpr size_t kDefaultSize = 4096 * kKiB;
constexpr size_t kPageSize = 8192;
constexpr size_t kQuadWordSize = 16;
constexpr size_t kBurstSize = 128;
constexpr uint32_t kWord = 4;

// Typical timings of the chip (see flash_model.h).
constexpr uint64_t kPageEraseNs = 1'500'000;
constexpr uint64_t kQuadWordNs = 118'000;
constexpr uint64_t kBurstNs = 640'000;
constexpr uint64_t kOptionProgramNs = kPageEraseNs + kQuadWordNs;

// The option bytes of the host board's chip: as they read once the start-up
// fix cleared the PA15 pull-up option.
constexpr uint32_t kDefaultOptionBytes = 0x0FEFF0AAu;

constexpr uint32_t kNssr = regs::kPeripheral.offset("NSSR");
constexpr uint32_t kNscr = regs::kPeripheral.offset("NSCR");
constexpr uint32_t kOptr = regs::kPeripheral.offset("OPTR");
constexpr uint32_t kNsbootadd0r = regs::kPeripheral.offset("NSBOOTADD0R");
constexpr uint32_t kNsbootadd1r = regs::kPeripheral.offset("NSBOOTADD1R");

using regs::cr;
using regs::sr;

constexpr uint32_t kSrEop = sr("EOP");
constexpr uint32_t kSrProgerr = sr("PROGERR");
constexpr uint32_t kSrPgaerr = sr("PGAERR");
constexpr uint32_t kSrSizerr = sr("SIZERR");
constexpr uint32_t kSrPgserr = sr("PGSERR");
// Errors left from programming that keep the next operation from starting.
constexpr uint32_t kSrProgrammingErrors = kSrProgerr | sr("WRPERR") | kSrPgaerr | kSrSizerr | kSrPgserr;

constexpr uint32_t kCrPg = cr("PG");
constexpr uint32_t kCrPer = cr("PER");
constexpr uint32_t kCrMer1 = cr("MER1");
constexpr uint32_t kCrMer2 = cr("MER2");
constexpr stm32u5::RegField kCrPnb = regs::kPeripheral.field("NSCR", "PNB");
constexpr uint32_t kCrBker = cr("BKER");
constexpr uint32_t kCrBwr = cr("BWR");
constexpr uint32_t kCrStrt = cr("STRT");
constexpr uint32_t kCrOptstrt = cr("OPTSTRT");
constexpr uint32_t kCrEopie = cr("EOPIE");
constexpr uint32_t kCrOblLaunch = cr("OBL_LAUNCH");
constexpr uint32_t kCrOptlock = cr("OPTLOCK");
constexpr uint32_t kCrLock = cr("LOCK");
// Bits software sets and only the controller clears.
constexpr uint32_t kCrSetOnly = kCrLock | kCrOptlock | kCrStrt | kCrOptstrt | kCrOblLaunch;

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
    size_t bus_size{};      // the array's range on the chip bus (0: not mapped)

    uint32_t option_bytes = kDefaultOptionBytes;
    int key_step{};
    bool keys_locked_out{};  // a wrong key locks NSCR until reset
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

constinit Flash flash;

bool busy() {
    return flash.busy_stuck || flash.operation != Operation::kNone;
}

bool data_waits() {
    return flash.data_fill > 0 || flash.data_wait_stuck;
}

void on_key(uint32_t value, void* context);
void on_option_key(uint32_t value, void* context);
void on_programming_mode(uint32_t value, void* context);
void on_start(uint32_t value, void* context);
void on_option_start(uint32_t value, void* context);
void on_option_reload(uint32_t value, void* context);

using Access = ChipFieldAccess;

// What the map does not say: the keys' sequences, the flags cleared by
// writing 1, BSY and WDW following the operation in progress, and what the
// control bits start.
constexpr ChipFieldOverride kOverrides[] = {
    {"NSKEYR", "NSKEY", Access::kWriteOnly, nullptr, on_key},
    {"OPTKEYR", "OPTKEY", Access::kWriteOnly, nullptr, on_option_key},
    {"NSSR", "EOP", Access::kWriteOneToClear},
    {"NSSR", "OPERR", Access::kWriteOneToClear},
    {"NSSR", "PROGERR", Access::kWriteOneToClear},
    {"NSSR", "WRPERR", Access::kWriteOneToClear},
    {"NSSR", "PGAERR", Access::kWriteOneToClear},
    {"NSSR", "SIZERR", Access::kWriteOneToClear},
    {"NSSR", "PGSERR", Access::kWriteOneToClear},
    {"NSSR", "OPTWERR", Access::kWriteOneToClear},
    {"NSSR", "BSY", Access::kReadOnly, [](void*) -> uint32_t { return busy(); }},
    {"NSSR", "WDW", Access::kReadOnly, [](void*) -> uint32_t { return data_waits(); }},
    {"NSCR", "PG", Access::kReadWrite, nullptr, on_programming_mode},
    {"NSCR", "BWR", Access::kReadWrite, nullptr, on_programming_mode},
    {"NSCR", "STRT", Access::kReadWrite, nullptr, on_start},
    {"NSCR", "OPTSTRT", Access::kReadWrite, nullptr, on_option_start},
    {"NSCR", "OBL_LAUNCH", Access::kReadWrite, nullptr, on_option_reload},
};

// Built on first use: the chip powers on before this file's globals are
// known to be constructed.
ChipRegisterFile& registers() {
    static ChipPeripheralFile file{regs::kPeripheral, kOverrides, nullptr};
    return file.file();
}

uint32_t sr_flags() {
    return registers().stored(kNssr);
}

void raise(uint32_t flags) {
    registers().hw_set(kNssr, flags);
}

uint32_t control() {
    return registers().stored(kNscr);
}

// The bits of an access `width` bytes wide.
uint32_t lanes(uint32_t width) {
    return width >= kWord ? 0xFFFFFFFFu : (1u << (width * 8)) - 1u;
}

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

// ---- Operations ----

// Ends the operation in progress once its time has come: its effect shows
// in the array, its errors in the status register, and the start bit it
// was started by falls.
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
                flash.option_bytes = registers().stored(kOptr);
                flash.counters.option_programs++;
                break;
            case Operation::kNone: break;
        }
        if (control() & kCrEopie) raise(kSrEop);
    }
    raise(flash.operation_errors);
    registers().hw_clear(kNscr, flash.operation == Operation::kOptions ? kCrOptstrt : kCrStrt);
    flash.counters.busy_ns += flash.operation_end_ns - flash.operation_start_ns;
    flash.operation = Operation::kNone;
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
    // The operation ends at its time, as a model event: what waits for it
    // (an interrupt, a polling loop's pause) is woken then. A read before
    // that settles nothing; one after settles it too (settling is done
    // once).
    if (!flash.operation_hangs)
        host_event_schedule(
            flash.operation_end_ns, [](void*) { settle(); }, nullptr);
}

// STRT set: a page erase of the selected bank and page.
void on_start(uint32_t value, void*) {
    if (value == 0) return;
    const uint32_t cr_now = control();
    // the driver erases pages only; a bank erase is not modelled
    vorn_check(!(cr_now & (kCrMer1 | kCrMer2)));
    const size_t bank_size = flash.size / 2;
    const size_t index = kCrPnb.get(cr_now);
    const bool refused = busy() || (sr_flags() & kSrProgrammingErrors) || (cr_now & kCrPg) || !(cr_now & kCrPer) ||
                         (index + 1) * kPageSize > bank_size;  // a page the bank does not have
    if (refused) {
        raise(kSrPgserr);
        registers().hw_clear(kNscr, kCrStrt);
        return;
    }
    const bool bank2 = (cr_now & kCrBker) != 0;
    const uintptr_t address = kBase + (bank2 ? bank_size : 0) + index * kPageSize;
    flash.erased = true;
    flash.last_erase_bank = bank2 ? 2 : 1;
    flash.last_erase_index = static_cast<uint8_t>(index);
    start(Operation::kErase, kPageEraseNs, address, kPageSize, 0);
}

// OPTSTRT set: the option registers are programmed into the option bytes.
void on_option_start(uint32_t value, void*) {
    if (value == 0) return;
    if ((control() & kCrOptlock) || busy()) {
        raise(kSrPgserr);
        registers().hw_clear(kNscr, kCrOptstrt);
        return;
    }
    start(Operation::kOptions, kOptionProgramNs, kBase, 0, 0);
}

// OBL_LAUNCH set: the option bytes are reloaded into the option registers().
// On the chip this also resets it; the host board goes on, with the bit
// fallen as after that reset.
void on_option_reload(uint32_t value, void*) {
    if (value == 0) return;
    if (!(control() & kCrOptlock)) registers().hw_write(kOptr, 0xFFFFFFFFu, flash.option_bytes);
    registers().hw_clear(kNscr, kCrOblLaunch);
}

// PG or BWR changed: changing the programming mode with data pending is a
// sequence error, and the data is dropped.
void on_programming_mode(uint32_t, void*) {
    if (flash.data_fill == 0) return;
    flash.data_fill = 0;
    raise(kSrPgserr);
}

// One step of a two-key sequence: true when `value` completes it; `wrong`
// when it breaks it.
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

void on_key(uint32_t value, void*) {
    if (!(control() & kCrLock) || flash.keys_locked_out) return;
    bool wrong = false;
    if (key_sequence(flash.key_step, value, regs::kKey1, regs::kKey2, &wrong)) {
        registers().hw_clear(kNscr, kCrLock);
        if (fault_strikes(HostFlashFaultBusyAtUnlock)) flash.busy_stuck = true;
        if (fault_strikes(HostFlashFaultDataWaitAtUnlock)) flash.data_wait_stuck = true;
    }
    if (wrong) flash.keys_locked_out = true;
}

void on_option_key(uint32_t value, void*) {
    if ((control() & kCrLock) || !(control() & kCrOptlock)) return;
    bool wrong = false;
    if (key_sequence(flash.option_key_step, value, regs::kOptionKey1, regs::kOptionKey2, &wrong)) {
        registers().hw_clear(kNscr, kCrOptlock);
    }
}

// ---- The array ----

void reset_controller() {
    registers().reset();
    registers().hw_write(kOptr, 0xFFFFFFFFu, flash.option_bytes);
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

bool in_array(uintptr_t address, size_t size) {
    return address >= kBase && address - kBase <= flash.size && size <= flash.size - (address - kBase);
}

void ensure_open();

uint32_t array_read(uint32_t offset, uint32_t width, void*) {
    ensure_open();
    settle();
    uint32_t value = 0;
    memcpy(&value, flash.array + offset, width);
    return value;
}

// A store on the flash bus: the next word of the quad-word or burst being
// programmed.
void array_write(uint32_t offset, uint32_t value, uint32_t width, void*) {
    ensure_open();
    settle();
    const uintptr_t address = kBase + offset;
    const uint32_t cr_now = control();
    if ((cr_now & kCrLock) || !(cr_now & kCrPg) || busy()) {
        raise(kSrPgserr);
        return;
    }
    if (width != kWord) {
        flash.data_fill = 0;
        raise(kSrSizerr);
        return;
    }
    if (flash.data_wait_stuck) return;  // the data is not taken
    const size_t unit = (cr_now & kCrBwr) ? kBurstSize : kQuadWordSize;
    const bool in_place = flash.data_fill == 0 ? address % unit == 0 : address == flash.data_address + flash.data_fill;
    if (!in_place || !in_array(address, kWord)) {
        flash.data_fill = 0;
        raise(kSrPgaerr);
        return;
    }
    if (flash.data_fill == 0) flash.data_address = address;
    memcpy(flash.data + flash.data_fill, &value, kWord);
    flash.data_fill += kWord;
    if (flash.data_fill < unit) return;

    flash.data_fill = 0;
    const Operation operation = unit == kBurstSize ? Operation::kBurst : Operation::kQuadWord;
    if (sr_flags() & kSrProgrammingErrors) {  // a previous error not cleared
        raise(kSrPgserr);
        return;
    }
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

// The array's range on the chip bus follows its size.
void map_array_on_bus() {
    const size_t size = size_of(flash.size_register);
    if (flash.bus_size == size) return;
    if (flash.bus_size != 0) chip_bus_unmap(kBase);
    chip_bus_map("FLASH array", kBase, static_cast<uint32_t>(size), array_read, array_write, nullptr);
    flash.bus_size = size;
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

// ---- The controller on the bus ----

uint32_t controller_read(uint32_t offset, uint32_t width, void*) {
    ensure_open();
    settle();
    return registers().read(offset, width);
}

void controller_write(uint32_t offset, uint32_t value, uint32_t width, void*) {
    ensure_open();
    settle();
    const uint32_t cr_now = control();
    switch (offset & ~3u) {
        case kNscr: {
            if (cr_now & kCrLock) return;  // locked: writes are ignored
            // the set-only bits stay set whatever is written; LOCK also
            // closes the options
            const uint32_t shift = (offset & 3u) * 8;
            value = (value << shift) | (cr_now & kCrSetOnly);
            if (value & kCrLock) value |= kCrOptlock;
            value = (value >> shift) & lanes(width);
            break;
        }
        case kOptr:
        case kNsbootadd0r:
        case kNsbootadd1r:
            if (cr_now & (kCrLock | kCrOptlock)) return;  // option registers locked
            break;
        default: break;
    }
    registers().write(offset, value, width);
}

// The flash-size register, in the system memory's device data: read-only.
uint32_t size_register_read(uint32_t offset, uint32_t width, void*) {
    return (uint32_t{flash.size_register} >> (offset * 8)) & lanes(width);
}

void size_register_write(uint32_t, uint32_t, uint32_t, void*) {}

}  // namespace

void flash_model_power_on(void) {
    chip_bus_map("FLASH", regs::kBase, 0x400, controller_read, controller_write, nullptr);
    chip_bus_map("FLASH size", regs::kFlashSizeAddress, 4, size_register_read, size_register_write, nullptr);
    map_array_on_bus();
}

// ---- The board's controls ----

void host_flash_set_size_register(uint16_t size_kib) {
    flash.size_register = size_kib;
    if (flash.bus_size != 0) map_array_on_bus();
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
    return registers().stored(kOptr);
}

void host_flash_set_option_bytes(uint32_t value) {
    ensure_open();
    flash.option_bytes = value;
    registers().hw_write(kOptr, 0xFFFFFFFFu, value);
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
