/*
 * Routes every chip-bus access to the peripheral model whose mapped address range holds it,
 * passing the offset from the range's base. Maps are kept in a fixed table sorted by base with no
 * overlaps, so a lookup is a binary search and a new map need only be checked against its two
 * neighbours. Each access first passes route, which stops the program with a formatted fatal
 * message on a bad width, a misaligned address or an unmapped address. It then asks the installed
 * clock gate: an unclocked region reads 0 and ignores writes. Only reads are charged as a
 * time-source read.
 */
#include "bus.h"

#include <stdio.h>

#include <algorithm>
#include <array>

#include <core/check.h>
#include <host_port.h>

namespace {

struct Region {
    uint32_t base;
    uint32_t last;  // the last address: a range may end at 0xFFFFFFFF
    const char* name;
    ChipBusReadCallback read;
    ChipBusWriteCallback write;
    void* context;
};

// Sorted by base; the chip has a few dozen peripherals.
constexpr size_t kMaxRegions = 96;
std::array<Region, kMaxRegions> g_regions;
size_t g_count = 0;

// The fatal check's text: the crash report keeps the pointer.
char g_message[160];

// The text goes into a static buffer rather than a local one because the crash report keeps the
// pointer; a 2-byte access at 0x40000001 reads as "16-bit access at 0x40000001".
[[noreturn]] void bus_fault(const char* what, uint32_t address, uint32_t width) {
    snprintf(g_message, sizeof(g_message), "chip bus: %s, %u-bit access at 0x%08X", what, (unsigned)(width * 8),
             (unsigned)address);
    vorn_crash(g_message);
}

// The region holding `address`, or nullptr.
const Region* find(uint32_t address) {
    const Region* begin = g_regions.data();
    const Region* end = begin + g_count;
    // The first region whose base is above the address; the one before it
    // is the only candidate.
    const Region* above = std::upper_bound(begin, end, address, [](uint32_t a, const Region& r) { return a < r.base; });
    if (above == begin) return nullptr;
    const Region* candidate = above - 1;
    return address <= candidate->last ? candidate : nullptr;
}

const Region& route(uint32_t address, uint32_t width) {
    if (width != 1 && width != 2 && width != 4) bus_fault("bad access width", address, width);
    // The width is checked first, so the modulus here is only ever by 1, 2 or 4.
    if (address % width != 0) bus_fault("unaligned access", address, width);
    const Region* region = find(address);
    if (region == nullptr) bus_fault("no peripheral at this address", address, width);
    return *region;
}

ChipBusGateCallback g_gate;
void* g_gate_context;

// Whether the peripheral owning the region has its bus clock.
bool clocked(const Region& region) {
    // With no gate installed, every region counts as clocked.
    return g_gate == nullptr || g_gate(region.base, g_gate_context);
}

}  // namespace

extern "C" void chip_bus_map(const char* name, uint32_t base, uint32_t size, ChipBusReadCallback read,
                             ChipBusWriteCallback write, void* context) {
    vorn_check(size != 0 && read != nullptr && write != nullptr);
    // The end is computed in 64 bits, so base 0xFFFFFC00 with size 0x400 gives 0xFFFFFFFF without
    // wrapping, and any range past 4 GiB fails the check.
    const uint64_t last = uint64_t(base) + size - 1;
    vorn_check(last <= 0xFFFFFFFFu);
    if (g_count == kMaxRegions) bus_fault("no room for another map", base, 4);
    Region* end = g_regions.data() + g_count;
    // This is the insertion point that keeps the table sorted, and only its neighbours can overlap
    // because the existing maps never do.
    Region* at = std::lower_bound(g_regions.data(), end, base, [](const Region& r, uint32_t b) { return r.base < b; });
    const bool overlaps_next = at != end && at->base <= last;
    const bool overlaps_previous = at != g_regions.data() && (at - 1)->last >= base;
    if (overlaps_next || overlaps_previous) bus_fault("map overlaps a mapped peripheral", base, 4);
    // The full-table check above leaves room for end + 1 inside the array.
    std::copy_backward(at, end, end + 1);
    *at = Region{base, uint32_t(last), name, read, write, context};
    g_count++;
}

extern "C" void chip_bus_unmap(uint32_t base) {
    Region* end = g_regions.data() + g_count;
    // This matches the exact base only: an address inside a region that is not its base is a fatal
    // check.
    Region* at = std::find_if(g_regions.data(), end, [base](const Region& r) { return r.base == base; });
    if (at == end) bus_fault("unmap of a base nothing is mapped at", base, 4);
    std::copy(at + 1, end, at);
    g_count--;
}

extern "C" bool chip_bus_is_mapped(uint32_t address) {
    return find(address) != nullptr;
}

extern "C" void chip_bus_set_gate(ChipBusGateCallback gate, void* context) {
    g_gate = gate;
    g_gate_context = context;
}

extern "C" uint32_t chip_bus_read(uint32_t address, uint32_t width) {
    const Region& region = route(address, width);
    (void)host_time_read_ns();
    if (!clocked(region)) return 0;
    return region.read(address - region.base, width, region.context);
}

extern "C" void chip_bus_write(uint32_t address, uint32_t value, uint32_t width) {
    const Region& region = route(address, width);
    if (!clocked(region)) return;
    region.write(address - region.base, value, width, region.context);
}
