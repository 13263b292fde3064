// The host board's pins, EXTI lines, interrupt dispatch table and DMA
// channel allocator.
#include <gtest/gtest.h>

#include <hal/bus.h>
#include <hal/dma.h>
#include <hal/gpio.h>
#include <hal/interrupt.h>
#include <host_gpio.h>

#include <core/kernel.h>

#include <stm32u5/reg.h>
#include <stm32u5/regs.h>

#include <functional>
#include <string>
#include <vector>

#include "host_port.h"
#include "scenario.h"

using core_test::crash_in_scenario;
using core_test::run_scenario;

namespace {

namespace exti = stm32u5::exti;
namespace gpdma = stm32u5::gpdma;
namespace gpio = stm32u5::gpio;
namespace pwr = stm32u5::pwr;

// Increments the int behind context. Most tests install it as their callback, so a count equals
// the number of deliveries.
void count_call(void* context) {
    ++*static_cast<int*>(context);
}

// A register of the port of `pin`, by name.
uint32_t port_reg(const GpioPin& pin, uint32_t offset) {
    // The pin's port pointer holds the port's register base, so base plus an offset from
    // gpio::offset gives the register's address, narrowed to the 32 bits chip_reg_read takes.
    return chip_reg_read(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pin.port)) + offset);
}

TEST(HostGpio, ConfigurationReachesThePinAndOutputsAreWatched) {
    std::vector<bool> seen;
    run_scenario([&] {
        vorn_hal_resources_init_early();
        vorn_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedHigh, GpioAltFn4I2C1);
        EXPECT_EQ(host_gpio_get_mode(&gpio_i2c_scl), GpioModeAltFunctionOpenDrain);
        // Given GpioAltFn4I2C1, the pin reports the plain GpioAltFn4.
        EXPECT_EQ(host_gpio_get_alt_fn(&gpio_i2c_scl), GpioAltFn4);

        // The watcher is installed before the pin becomes an output and is called only on a level
        // change. The writes true, true, false therefore leave true, false in seen.
        host_gpio_watch_output(
            &gpio_front_display_power_en,
            [](bool level, void* context) { static_cast<std::vector<bool>*>(context)->push_back(level); }, &seen);
        vorn_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
        EXPECT_EQ(host_gpio_get_pull(&gpio_front_display_power_en), GpioPullUp);
        vorn_hal_gpio_write(&gpio_front_display_power_en, true);
        vorn_hal_gpio_write(&gpio_front_display_power_en, true);  // no change, no call
        EXPECT_TRUE(vorn_hal_gpio_read(&gpio_front_display_power_en));
        vorn_hal_gpio_write(&gpio_front_display_power_en, false);
        // The model's output level follows the last write, now false.
        EXPECT_FALSE(host_gpio_get_output(&gpio_front_display_power_en));

        // An input reads what the outside drives.
        vorn_hal_gpio_init_simple(&gpio_usart1_cts, GpioModeInput);
        host_gpio_set_input(&gpio_usart1_cts, true);
        EXPECT_TRUE(vorn_hal_gpio_read(&gpio_usart1_cts));
    });
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(HostGpio, EdgesCallTheLineCallbackPerArmedEdge) {
    // One callback per line: each mode on a pin of its own number.
    struct Case {
        const GpioPin* pin;
        GpioMode mode;
        int calls_on_rise;
        int calls_on_fall;
    };
    const Case cases[] = {
        {&gpio_bq25798_irq, GpioModeInterruptRise, 1, 0},
        {&gpio_front_display_scan_latch, GpioModeInterruptFall, 0, 1},
        {&gpio_front_display_gclk, GpioModeInterruptRiseFall, 1, 1},
        // Event modes arm the line but leave its interrupt to the callback
        // functions: no callback, no call.
        {&gpio_917_rst, GpioModeEventRiseFall, 0, 0},
    };
    std::vector<std::pair<int, int>> counts;
    run_scenario([&] {
        vorn_hal_resources_init_early();
        for (const Case& c : cases) {
            int calls = 0;
            vorn_hal_gpio_init_simple(c.pin, c.mode);
            // Event modes sort after the interrupt modes in GpioMode, so only the three interrupt
            // cases get a callback.
            if (c.mode < GpioModeEventRise) vorn_hal_gpio_add_int_callback(c.pin, count_call, &calls);
            host_gpio_set_input(c.pin, true);
            // One tick lets the pending EXTI interrupt be dispatched before the count is read.
            vorn_delay_tick(1);
            const int after_rise = calls;
            host_gpio_set_input(c.pin, false);
            vorn_delay_tick(1);
            // Stored as the pair of calls on the rise and calls on the fall, compared after the
            // scenario.
            counts.emplace_back(after_rise, calls - after_rise);
        }
    });
    ASSERT_EQ(counts.size(), std::size(cases));
    for (size_t i = 0; i < counts.size(); i++) {
        EXPECT_EQ(counts[i], std::make_pair(cases[i].calls_on_rise, cases[i].calls_on_fall)) << i;
    }
}

TEST(HostGpio, BothEdgesCallTwiceAndFallingOnlyOnce) {
    int both = 0;
    int fall = 0;
    run_scenario([&] {
        vorn_hal_resources_init_early();
        vorn_hal_gpio_init_simple(&gpio_back_display_fr, GpioModeInterruptRiseFall);  // line 5
        vorn_hal_gpio_add_int_callback(&gpio_back_display_fr, count_call, &both);
        vorn_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeInterruptFall);  // line 4
        vorn_hal_gpio_add_int_callback(&gpio_back_display_dc, count_call, &fall);
        // Three full pulses: the rise-and-fall pin counts 6, and the fall-only pin counts 3.
        for (int i = 0; i < 3; i++) {
            host_gpio_set_input(&gpio_back_display_fr, true);
            host_gpio_set_input(&gpio_back_display_dc, true);
            vorn_delay_tick(1);
            host_gpio_set_input(&gpio_back_display_fr, false);
            host_gpio_set_input(&gpio_back_display_dc, false);
            vorn_delay_tick(1);
        }
        // Disabled: the callback stays stored, and an edge meanwhile is
        // still flagged on the line, so enabling delivers it.
        vorn_hal_gpio_disable_int_callback(&gpio_back_display_fr);
        host_gpio_set_input(&gpio_back_display_fr, true);
        vorn_delay_tick(1);
        vorn_hal_gpio_enable_int_callback(&gpio_back_display_fr);
        vorn_delay_tick(1);
        // The rise made while disabled is delivered on enabling: 6 + 1 = 7. The final fall makes
        // 8.
        EXPECT_EQ(both, 7);
        host_gpio_set_input(&gpio_back_display_fr, false);
        vorn_delay_tick(1);
    });
    EXPECT_EQ(both, 8);
    EXPECT_EQ(fall, 3);
}

TEST(HostGpio, ReconfiguringAnInterruptPinStopsItsLineButNotAnotherPortsPin) {
    int calls = 0;
    run_scenario([&] {
        vorn_hal_resources_init_early();
        vorn_hal_gpio_init_simple(&gpio_front_display_power_en, GpioModeInterruptRise);  // PB12
        vorn_hal_gpio_add_int_callback(&gpio_front_display_power_en, count_call, &calls);
        // PA12 has the same number on another port: the line stays routed
        // to port B and armed.
        vorn_hal_gpio_init_simple(&gpio_usb_dp, GpioModeOutputPushPull);
        // The rise on PB12 still reaches its callback after PA12 was reconfigured, so calls
        // becomes 1.
        host_gpio_set_input(&gpio_front_display_power_en, true);
        vorn_delay_tick(1);
        EXPECT_EQ(calls, 1);
        host_gpio_set_input(&gpio_front_display_power_en, false);
        // As an output the pin no longer interrupts, even when armed again
        // by enabling.
        vorn_hal_gpio_init_simple(&gpio_front_display_power_en, GpioModeInput);
        vorn_hal_gpio_enable_int_callback(&gpio_front_display_power_en);
        host_gpio_set_input(&gpio_front_display_power_en, true);
        vorn_delay_tick(1);
    });
    // Still 1: once PB12 was reconfigured without an interrupt mode, the second rise gave no call,
    // despite the enable.
    EXPECT_EQ(calls, 1);
}

TEST(HostGpio, PortsComeOutOfResetWithTheMapsValues) {
    struct Case {
        const GpioPin* pin;  // any pin of the port
        uint32_t offset;
        uint32_t value;
    };
    // Ports A and B keep their debug pins configured.
    const Case cases[] = {
        {&gpio_usart2_tx, gpio::offset("MODER"), 0xABFFFFFFu},
        {&gpio_usart2_tx, gpio::offset("PUPDR"), 0x64000000u},
        {&gpio_usart2_tx, gpio::offset("OSPEEDR"), 0x0C000000u},
        {&gpio_i2c_scl, gpio::offset("MODER"), 0xFFFFFEBFu},
        {&gpio_i2c_scl, gpio::offset("PUPDR"), 0x00000100u},
        {&gpio_sd_card_cmd, gpio::offset("MODER"), 0xFFFFFFFFu},
        {&gpio_sd_card_cmd, gpio::offset("IDR"), 0},
        {&gpio_sd_card_cmd, gpio::offset("SECCFGR"), 0xFFFFu},
    };
    // Values are read inside the scenario and compared afterwards, so a mismatch reports its case
    // index.
    std::vector<uint32_t> values;
    run_scenario([&] {
        vorn_hal_resources_init_early();
        for (const Case& c : cases) values.push_back(port_reg(*c.pin, c.offset));
    });
    ASSERT_EQ(values.size(), std::size(cases));
    for (size_t i = 0; i < values.size(); i++) EXPECT_EQ(values[i], cases[i].value) << i;
}

TEST(HostGpio, APortWithItsClockOffReadsZeroAndIgnoresWrites) {
    std::vector<bool> reads;
    bool output_while_off = true;
    run_scenario([&] {
        vorn_hal_resources_init_early();
        vorn_hal_gpio_init_simple(&gpio_back_display_fr, GpioModeInput);
        host_gpio_set_input(&gpio_back_display_fr, true);
        vorn_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeOutputPushPull);
        reads.push_back(vorn_hal_gpio_read(&gpio_back_display_fr));
        // After resource deinit the input that is driven high reads false, and the write below
        // leaves the output low.
        vorn_hal_resources_deinit_early();
        reads.push_back(vorn_hal_gpio_read(&gpio_back_display_fr));
        vorn_hal_gpio_write(&gpio_back_display_dc, true);
        output_while_off = host_gpio_get_output(&gpio_back_display_dc);
        // The port keeps its state while its clock is off.
        vorn_hal_resources_init_early();
        reads.push_back(vorn_hal_gpio_read(&gpio_back_display_fr));
    });
    // The last read is true again: the input stayed driven and configured while reads gave 0.
    EXPECT_EQ(reads, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(output_while_off);
}

TEST(HostGpio, OnlyTheLockKeySequenceFreezesAPinsConfiguration) {
    // Each case on a port of its own: a lock holds until reset.
    constexpr uint32_t kKey = 1u << 16;
    constexpr uint32_t kPin = 3;
    constexpr uint32_t kPinBit = 1u << kPin;
    struct Case {
        const char* name;
        uint32_t port;
        std::vector<uint32_t> writes;
        bool locks;
    };
    // Only key 1, then 0, then 1 with unchanged pin bits locks the pin. A key held at 1, a pin-bit
    // change midway, or a single write leaves it unlocked.
    const Case cases[] = {
        {"key 1, 0, 1", 3, {kKey | kPinBit, kPinBit, kKey | kPinBit}, true},
        {"key held at 1", 4, {kKey | kPinBit, kKey | kPinBit, kKey | kPinBit}, false},
        {"other pins midway", 5, {kKey | kPinBit, kPinBit | 1u, kKey | kPinBit}, false},
        {"key written once", 6, {kKey | kPinBit}, false},
    };
    struct Seen {
        uint32_t lckr;
        uint32_t pin_mode;
        uint32_t other_mode;
    };
    std::vector<Seen> seen;
    run_scenario([&] {
        vorn_hal_resources_init_early();
        for (const Case& c : cases) {
            // Ports 3 to 6 each take one case, since a lock on one port outlasts the later write
            // of 0.
            const uint32_t base = gpio::port_base(c.port);
            for (uint32_t value : c.writes) chip_reg_write(base + gpio::offset("LCKR"), value);
            const uint32_t lckr = chip_reg_read(base + gpio::offset("LCKR"));
            // Both pins to output mode; then an attempt to unlock.
            chip_reg_modify(base + gpio::offset("MODER"), (3u << (2 * kPin)) | 3u, (1u << (2 * kPin)) | 1u);
            chip_reg_write(base + gpio::offset("LCKR"), 0);
            const uint32_t moder = chip_reg_read(base + gpio::offset("MODER"));
            seen.push_back({lckr, (moder >> (2 * kPin)) & 3u, moder & 3u});
        }
    });
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE(cases[i].name);
        // LCKR reads back the key bit only when the sequence locked.
        EXPECT_EQ(seen[i].lckr & kKey, cases[i].locks ? kKey : 0);
        EXPECT_EQ(seen[i].pin_mode, cases[i].locks ? 3u : 1u);  // analog out of reset
        EXPECT_EQ(seen[i].other_mode, 1u);
    }
}

TEST(HostGpio, PullsReachThePortAndTheStandbyMirror) {
    // One pin through the three pulls, then back to none; an input nothing
    // drives reads its pull.
    struct Case {
        GpioPull pull;
        uint32_t pupd;
        bool pull_up_bit;
        bool pull_down_bit;
        bool reads_high;
    };
    const Case cases[] = {
        {GpioPullUp, 1, true, false, true},
        {GpioPullDown, 2, false, true, false},
        {GpioPullUp, 1, true, false, true},
        {GpioPullNo, 0, false, false, false},
    };
    constexpr uint32_t kPin = 12;  // PB12
    struct Seen {
        uint32_t pupd;
        bool up;
        bool down;
        bool high;
        uint32_t other_pins;  // the mirror of the port's other pins
    };
    std::vector<Seen> seen;
    run_scenario([&] {
        vorn_hal_bus_enable(VornHalBusPWR);
        vorn_hal_resources_init_early();
        // A neighbour with a pull of its own stays as it is.
        vorn_hal_gpio_init(&gpio_ucpd_cc2, GpioModeInput, GpioPullDown, GpioSpeedLow);  // PB15
        for (const Case& c : cases) {
            vorn_hal_gpio_init(&gpio_front_display_power_en, GpioModeInput, c.pull, GpioSpeedLow);
            const uint32_t up = chip_reg_read(pwr::kPeripheral.address("PUCRB"));
            const uint32_t down = chip_reg_read(pwr::kPeripheral.address("PDCRB"));
            // PUPDR has two bits per pin; pin 12's field is bits 24 and 25, where 1 means up and 2
            // means down.
            seen.push_back({(port_reg(gpio_front_display_power_en, gpio::offset("PUPDR")) >> (2 * kPin)) & 3u,
                            ((up >> kPin) & 1u) != 0, ((down >> kPin) & 1u) != 0,
                            vorn_hal_gpio_read(&gpio_front_display_power_en), (up | down) & ~(1u << kPin)});
        }
    });
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].pupd, cases[i].pupd);
        EXPECT_EQ(seen[i].up, cases[i].pull_up_bit);
        EXPECT_EQ(seen[i].down, cases[i].pull_down_bit);
        // An input nothing drives follows its pull: high with pull-up, low with pull-down or none.
        EXPECT_EQ(seen[i].high, cases[i].reads_high);
        // With pin 12 masked out of both mirrors, only PB15's pull-down bit 15 must remain,
        // whatever pull pin 12 takes.
        EXPECT_EQ(seen[i].other_pins, 1u << 15);
    }
}

TEST(HostGpio, AMaskedEdgeStaysPendingUntilTheLineIsEnabled) {
    constexpr uint32_t kLine = 5;  // PC5
    // RPR1 is EXTI's rising-edge pending register. Bit 5 is set by the rise even while the line's
    // callback is disabled.
    const uint32_t rpr = exti::kPeripheral.address("RPR1");
    int calls = 0;
    std::vector<uint32_t> pending;
    run_scenario([&] {
        vorn_hal_resources_init_early();
        vorn_hal_gpio_init_simple(&gpio_back_display_fr, GpioModeInterruptRise);
        vorn_hal_gpio_add_int_callback(&gpio_back_display_fr, count_call, &calls);
        vorn_hal_gpio_disable_int_callback(&gpio_back_display_fr);
        host_gpio_set_input(&gpio_back_display_fr, true);
        vorn_delay_tick(1);
        EXPECT_EQ(calls, 0);
        pending.push_back(chip_reg_read(rpr) & (1u << kLine));
        // Writing 0 leaves the flag; only a 1 clears it.
        chip_reg_write(rpr, 0);
        pending.push_back(chip_reg_read(rpr) & (1u << kLine));
        // Enabling delivers the held edge once, and handling it clears bit 5, so the last read is
        // 0.
        vorn_hal_gpio_enable_int_callback(&gpio_back_display_fr);
        vorn_delay_tick(1);
        pending.push_back(chip_reg_read(rpr) & (1u << kLine));
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pending, (std::vector<uint32_t>{1u << kLine, 1u << kLine, 0}));
}

TEST(HostGpioDeathTest, MisuseStopsTheSystem) {
    // Mask 0x0003 names pins 0 and 1 at once, while a pin needs exactly one bit. The second pin's
    // mask of 0 has none.
    static GpioPin two_bits = {gpio_i2c_scl.port, 0x0003};
    static GpioPin no_bit = {gpio_i2c_scl.port, 0};
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"two bits in the mask", [] { vorn_hal_gpio_init_simple(&two_bits, GpioModeInput); }, "Invalid argument"},
        {"no bit in the mask", [] { vorn_hal_gpio_read(&no_bit); }, "Invalid argument"},
        {"alternate function without one",
         [] { vorn_hal_gpio_init(&gpio_i2c_sda, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow); },
         "vorn_check failed"},
        {"second callback on line 12",
         [] {
             vorn_hal_gpio_init_simple(&gpio_front_display_power_en, GpioModeInterruptRise);
             vorn_hal_gpio_add_int_callback(&gpio_front_display_power_en, count_call, nullptr);
             vorn_hal_gpio_add_int_callback(&gpio_usb_dp, count_call, nullptr);
         },
         "vorn_check failed"},
        {"null callback", [] { vorn_hal_gpio_add_int_callback(&gpio_usb_dp, nullptr, nullptr); }, "vorn_check failed"},
        {"unknown speed",
         [] { vorn_hal_gpio_init(&gpio_usb_dp, GpioModeInput, GpioPullNo, static_cast<GpioSpeed>(4)); },
         "vorn_check failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(crash_in_scenario(c.call), ::testing::ExitedWithCode(2),
                    ::testing::HasSubstr(std::string("[CRASH][Test] ") + c.message + "\r\n"))
            << c.name;
    }
}

TEST(HostDma, ChannelsAreHandedOutFromElevenDown) {
    std::vector<uint32_t> taken;
    bool thirteenth = true;
    uint32_t again = 0;
    run_scenario([&] {
        vorn_hal_dma_init_early();
        // Twelve channels come out from 11 down to 0, and a thirteenth request returns false.
        for (int i = 0; i < 12; i++) {
            uint32_t channel = 99;
            EXPECT_TRUE(vorn_hal_dma_allocate_gpdma_channel(&channel));
            taken.push_back(channel);
        }
        uint32_t channel = 99;
        thirteenth = vorn_hal_dma_allocate_gpdma_channel(&channel);
        // Checked while channel 7 is still allocated: its id is the GPDMA1 channel 7 interrupt.
        EXPECT_EQ(vorn_hal_dma_get_gpdma_interrupt_id(7), static_cast<uint32_t>(VornHalInterruptIdGPDMA1Channel7));
        // Channels 7 and 3 are freed, and the next allocation returns 7, the higher of the two,
        // not the last one freed.
        vorn_hal_dma_free_gpdma_channel(7);
        vorn_hal_dma_free_gpdma_channel(3);
        EXPECT_TRUE(vorn_hal_dma_allocate_gpdma_channel(&again));
    });
    EXPECT_EQ(taken, (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_FALSE(thirteenth);
    EXPECT_EQ(again, 7u);
}

// A register of a channel chosen at run time, by name.
#define CHANNEL_REG(name, channel) gpdma::channel_address(gpdma::channel0_address(name), channel)

TEST(HostDma, AChannelGivenBackIsInItsResetState) {
    const uint32_t kEn = gpdma::kPeripheral.field("C#CR", "EN").mask();
    const uint32_t kIdlef = gpdma::kPeripheral.field("C#SR", "IDLEF").mask();
    std::vector<uint32_t> running;
    std::vector<uint32_t> after;
    run_scenario([&] {
        vorn_hal_dma_init_early();
        uint32_t channel = 0;
        ASSERT_TRUE(vorn_hal_dma_allocate_gpdma_channel(&channel));
        // A driver's transfer, left running.
        chip_reg_write(CHANNEL_REG("C#TR1", channel), 0x00080008u);
        chip_reg_write(CHANNEL_REG("C#TR2", channel), 0x00000015u);
        chip_reg_write(CHANNEL_REG("C#BR1", channel), 512);
        chip_reg_write(CHANNEL_REG("C#SAR", channel), 0x20001000u);
        chip_reg_write(CHANNEL_REG("C#DAR", channel), 0x40013828u);
        chip_reg_write(CHANNEL_REG("C#CR", channel), 0x00C00300u);
        // EN is set after the configuration, which starts the channel.
        chip_reg_set(CHANNEL_REG("C#CR", channel), kEn);
        for (uint32_t reg :
             {CHANNEL_REG("C#CR", channel), CHANNEL_REG("C#SR", channel), CHANNEL_REG("C#BR1", channel)}) {
            running.push_back(chip_reg_read(reg));
        }
        // Freeing a running channel resets it: every register reads 0 afterwards except SR, which
        // holds IDLEF.
        vorn_hal_dma_free_gpdma_channel(channel);
        for (uint32_t reg :
             {CHANNEL_REG("C#CR", channel), CHANNEL_REG("C#SR", channel), CHANNEL_REG("C#TR1", channel),
              CHANNEL_REG("C#TR2", channel), CHANNEL_REG("C#BR1", channel), CHANNEL_REG("C#SAR", channel),
              CHANNEL_REG("C#DAR", channel), CHANNEL_REG("C#LLR", channel)}) {
            after.push_back(chip_reg_read(reg));
        }
    });
    // While running, CR holds the configuration plus EN, SR reads 0 (not idle), and BR1 keeps 512.
    EXPECT_EQ(running, (std::vector<uint32_t>{0x00C00300u | kEn, 0, 512}));
    // Disabled and idle, the suspension flag cleared, the transfer gone.
    EXPECT_EQ(after, (std::vector<uint32_t>{0, kIdlef, 0, 0, 0, 0, 0, 0}));
}

// A channel being given back is not handed out again before it is reset
// and its handler removed: an interrupt that takes a channel while a free
// is under way keeps what it programmed.
TEST(HostDma, AChannelIsHandedOutAgainOnlyOnceItIsGivenBackWhole) {
    // Shared with the interrupt handler through its context pointer; 99 marks a channel not yet
    // taken.
    struct Taker {
        uint32_t channel = 99;
        int calls = 0;
    } taker;
    constexpr uint32_t kIrq = 7;
    constexpr uint32_t kAddress = 0x20001234u;
    uint32_t freed = 99;
    uint32_t address = 0;
    bool handler_enabled = false;
    run_scenario([&] {
        vorn_hal_dma_init_early();
        // The first allocation takes 11, the channel that is freed later.
        ASSERT_TRUE(vorn_hal_dma_allocate_gpdma_channel(&freed));
        host_irq_set_handler(
            kIrq,
            [](void* context) {
                Taker& t = *static_cast<Taker*>(context);
                ASSERT_TRUE(vorn_hal_dma_allocate_gpdma_channel(&t.channel));
                chip_reg_write(CHANNEL_REG("C#SAR", t.channel), kAddress);
                vorn_hal_interrupt_set_isr(
                    static_cast<VornHalInterruptId>(vorn_hal_dma_get_gpdma_interrupt_id(t.channel)), count_call,
                    &t.calls);
            },
            &taker);
        host_irq_set_priority(kIrq, 10);
        host_irq_enable(kIrq);
        // Due at the free's first register access.
        host_irq_raise_at(kIrq, host_time_now_ns() + 1);
        vorn_hal_dma_free_gpdma_channel(freed);
        address = chip_reg_read(CHANNEL_REG("C#SAR", taker.channel));
        // Reads whether the IRQ line of the handler's channel is still enabled after the free
        // finished.
        handler_enabled = host_irq_is_enabled(static_cast<uint32_t>(vorn_hal_interrupt_get_irq_line(
            static_cast<VornHalInterruptId>(vorn_hal_dma_get_gpdma_interrupt_id(taker.channel)))));
    });
    EXPECT_EQ(freed, 11u);
    // The handler got 10, not the 11 being freed, and its SAR value and interrupt line survived
    // the free's reset.
    EXPECT_EQ(taker.channel, 10u);
    EXPECT_EQ(address, kAddress);
    EXPECT_TRUE(handler_enabled);
}

TEST(HostGpdmaModel, ARunningChannelStopsOnlyBySuspensionAndReset) {
    constexpr uint32_t kChannel = 3;
    const uint32_t cr = CHANNEL_REG("C#CR", kChannel);
    const uint32_t sr = CHANNEL_REG("C#SR", kChannel);
    const uint32_t fcr = CHANNEL_REG("C#FCR", kChannel);
    const uint32_t sar = CHANNEL_REG("C#SAR", kChannel);
    const uint32_t kEn = gpdma::kPeripheral.field("C#CR", "EN").mask();
    const uint32_t kReset = gpdma::kPeripheral.field("C#CR", "RESET").mask();
    const uint32_t kSusp = gpdma::kPeripheral.field("C#CR", "SUSP").mask();
    const uint32_t kIdlef = gpdma::kPeripheral.field("C#SR", "IDLEF").mask();
    const uint32_t kSuspf = gpdma::kPeripheral.field("C#SR", "SUSPF").mask();
    std::vector<std::pair<uint32_t, uint32_t>> steps;  // CR and SR after each step
    uint32_t address_kept = 0;
    run_scenario([&] {
        vorn_hal_dma_init_early();
        // Records CR and SR after each step, in order, for the list compared at the end.
        const auto step = [&] { steps.emplace_back(chip_reg_read(cr), chip_reg_read(sr)); };
        chip_reg_write(sar, 0x20000000u);
        chip_reg_write(cr, kEn);
        step();
        chip_reg_write(cr, 0);  // EN cannot be cleared by software
        step();
        chip_reg_write(cr, kEn | kReset);  // no reset while the channel runs
        chip_reg_write(sar, 0x20004000u);  // nor a new address
        address_kept = chip_reg_read(sar);
        step();
        chip_reg_write(cr, kEn | kSusp);
        // Suspension is not immediate, so SR is polled until SUSPF shows the channel suspended.
        while (!(chip_reg_read(sr) & kSuspf)) {}
        step();
        // RESET with suspension set clears CR, while SR keeps SUSPF and IDLEF.
        chip_reg_write(cr, kEn | kSusp | kReset);
        step();
        // Writing 0 to FCR clears nothing. Writing SUSPF's bit then clears that flag and leaves
        // IDLEF.
        chip_reg_write(fcr, 0);
        step();
        chip_reg_write(fcr, kSuspf);
        step();
    });
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {kEn, 0},    {kEn, 0}, {kEn, 0}, {kEn | kSusp, kSuspf | kIdlef}, {0, kSuspf | kIdlef}, {0, kSuspf | kIdlef},
        {0, kIdlef},
    };
    EXPECT_EQ(steps, expected);
    // The SAR write made while the channel ran was dropped, so the first address remains.
    EXPECT_EQ(address_kept, 0x20000000u);
}

TEST(HostDmaDeathTest, ChannelMisuse) {
    EXPECT_EXIT(crash_in_scenario([] {
                    uint32_t channel = 0;
                    vorn_hal_dma_allocate_gpdma_channel(&channel);
                    vorn_hal_dma_free_gpdma_channel(channel);
                    // Querying the interrupt id of the channel just freed must crash with the
                    // not-allocated message.
                    vorn_hal_dma_get_gpdma_interrupt_id(channel);
                }),
                ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Test] GPDMA channel is not allocated\r\n"));
    // Channel 16 is rejected as invalid, a separate check with its own message.
    EXPECT_EXIT(crash_in_scenario([] { vorn_hal_dma_get_gpdma_interrupt_id(16); }), ::testing::ExitedWithCode(2),
                ::testing::HasSubstr("[CRASH][Test] Invalid GPDMA channel\r\n"));
}

TEST(HostInterrupt, AnInstalledHandlerRunsWithItsContext) {
    int calls = 0;
    run_scenario([&] {
        uint32_t channel = 0;
        ASSERT_TRUE(vorn_hal_dma_allocate_gpdma_channel(&channel));
        const auto id = static_cast<VornHalInterruptId>(vorn_hal_dma_get_gpdma_interrupt_id(channel));
        vorn_hal_interrupt_set_isr_ex(id, VornHalInterruptPriorityHighest, count_call, &calls);
        const uint32_t line = static_cast<uint32_t>(vorn_hal_interrupt_get_irq_line(id));
        EXPECT_EQ(line, 83u);  // GPDMA1 channel 11
        // Setting the line pending and waiting one tick delivers exactly one call.
        host_irq_set_pending(line);
        vorn_delay_tick(1);
        // Freeing the channel removes the handler and disables the line.
        vorn_hal_dma_free_gpdma_channel(channel);
        // After the free, the same pending line reaches no handler, so calls stays 1.
        host_irq_set_pending(line);
        vorn_delay_tick(1);
    });
    EXPECT_EQ(calls, 1);
}

TEST(HostInterruptDeathTest, Misuse) {
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"installing over a handler",
         [] {
             // A second install on UCPD1 while its handler is present fails the check.
             vorn_hal_interrupt_set_isr(VornHalInterruptIdUCPD1, count_call, nullptr);
             vorn_hal_interrupt_set_isr(VornHalInterruptIdUCPD1, count_call, nullptr);
         }},
        {"id out of range", [] { vorn_hal_interrupt_set_isr(VornHalInterruptIdMax, count_call, nullptr); }},
        {"source without a line", [] { vorn_hal_interrupt_set_isr(VornHalInterruptIdGPU2D, count_call, nullptr); }},
        {"unknown priority",
         [] {
             // Priority 4 is cast in, a value the driver's check rejects.
             vorn_hal_interrupt_set_isr_ex(VornHalInterruptIdUCPD1, static_cast<VornHalInterruptPriority>(4),
                                           count_call, nullptr);
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(crash_in_scenario(c.call), ::testing::ExitedWithCode(2),
                    ::testing::HasSubstr("[CRASH][Test] vorn_check failed\r\n"))
            << c.name;
    }
}

}  // namespace
