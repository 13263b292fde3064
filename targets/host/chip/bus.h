// Host board: the chip's bus. Register models of the chip's peripherals map
// their address range here; the register primitive (stm32u5/reg.h) of the
// host board sends every access through it to the model that owns the
// address, as the chip's interconnect would.
//
// An access no model owns, one that is not aligned to its width, or one of
// another width than 1, 2 or 4 bytes stops the system with a fatal check
// naming the address (on the chip: a bus fault).
//
// Time: a read is a read of the peripheral's state by running code, so it
// counts as a time-source read of the simulated CPU (host_time_read_ns:
// HOST_TIME_READ_COST_NS unless virtual time moved since the previous
// read). A loop polling a status flag thus advances virtual time and ends
// when the model's event sets the flag; a run of configuration reads costs
// about a microsecond each, a small price next to the waits they sit
// between. Writes cost nothing. Accesses from interrupt handlers and model
// events are free, as everywhere in the host port.
//
// Maps are set up while the board starts, before the scheduler runs, or on
// the simulated CPU; the bus takes no lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A model's side of the bus: `offset` from the base it mapped, `width` in
// bytes (1, 2 or 4; the access is aligned to it). A narrow write carries
// its value in the low bits.
typedef uint32_t (*ChipBusReadCallback)(uint32_t offset, uint32_t width, void* context);
typedef void (*ChipBusWriteCallback)(uint32_t offset, uint32_t value, uint32_t width, void* context);

// Maps [base, base + size) to a model named `name` (kept, for messages). A
// range that overlaps a mapped one, an empty range or a full table is a
// fatal check.
void chip_bus_map(const char* name, uint32_t base, uint32_t size, ChipBusReadCallback read, ChipBusWriteCallback write,
                  void* context);
// Removes the map at `base` (a fatal check when there is none).
void chip_bus_unmap(uint32_t base);
// Whether a model owns `address`.
bool chip_bus_is_mapped(uint32_t address);

// The clock gate: asked on every access with the base of the map that owns
// the address; a peripheral whose bus clock is off reads 0 and ignores
// writes, as on the chip. The reset and clock controller's model installs
// it; without one every peripheral is clocked.
typedef bool (*ChipBusGateCallback)(uint32_t base, void* context);
void chip_bus_set_gate(ChipBusGateCallback gate, void* context);

uint32_t chip_bus_read(uint32_t address, uint32_t width);
void chip_bus_write(uint32_t address, uint32_t value, uint32_t width);

#ifdef __cplusplus
}
#endif
