// Host board: the backup SRAM at its chip address, any access width. It is
// behind its bus clock (RCC AHB1ENR BKPSRAMEN): without it the memory reads
// 0 and ignores writes (the clock gate, rcc_model.h). It is
// write-protected with the rest of the backup domain: writes are ignored
// until the power controller's DBP bit lifts the protection. Its contents
// are kept in the board's backup file (models/backup_sram.h): the file is
// read whenever one is chosen (host_nvm_set_file, as at power-up) and
// written after every change, holding the memory up to the last byte ever
// written or read from it.
#include <host_nvm.h>

#include <stm32u5/memory.h>

#include <models/backup_sram.h>

#include <string.h>

#include "bus.h"
#include "models.h"
#include "pwr_model.h"

namespace {

constexpr uint32_t kSize = stm32u5::memory::kBackupSramSize;

uint8_t memory[kSize];
size_t extent;  // bytes that hold something: the file's part

uint32_t read(uint32_t offset, uint32_t width, void* context) {
    (void)context;
    uint32_t value = 0;
    memcpy(&value, memory + offset, width);
    return value;
}

void write(uint32_t offset, uint32_t value, uint32_t width, void* context) {
    (void)context;
    if (!pwr_model_backup_writable()) return;
    if (memcmp(memory + offset, &value, width) == 0 && offset + width <= extent) return;
    memcpy(memory + offset, &value, width);
    if (offset + width > extent) extent = offset + width;
    host_backup_sram_store(memory, extent);
}

}  // namespace

void backup_sram_model_power_on(void) {
    chip_bus_map("BKPSRAM", stm32u5::memory::kBackupSramBase, kSize, read, write, nullptr);
}

void host_nvm_set_file(const char* path) {
    host_backup_sram_set_file(path);
    memset(memory, 0, sizeof(memory));
    extent = host_backup_sram_load(memory, sizeof(memory));
}
