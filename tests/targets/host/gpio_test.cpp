// The host board's pins, EXTI lines, interrupt dispatch table and DMA
// channel allocator.
#include <gtest/gtest.h>

#include <hal/dma.h>
#include <hal/gpio.h>
#include <hal/interrupt.h>
#include <host_gpio.h>

#include <core/kernel.h>

#include <functional>
#include <string>
#include <vector>

#include "host_port.h"
#include "scenario.h"

using core_test::crash_in_scenario;
using core_test::run_scenario;

namespace {

void count_call(void* context) {
    ++*static_cast<int*>(context);
}

TEST(HostGpio, ConfigurationReachesThePinAndOutputsAreWatched) {
    std::vector<bool> seen;
    run_scenario([&] {
        vorn_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedHigh, GpioAltFn4I2C1);
        EXPECT_EQ(host_gpio_get_mode(&gpio_i2c_scl), GpioModeAltFunctionOpenDrain);
        EXPECT_EQ(host_gpio_get_alt_fn(&gpio_i2c_scl), GpioAltFn4);

        host_gpio_watch_output(
            &gpio_front_display_power_en,
            [](bool level, void* context) { static_cast<std::vector<bool>*>(context)->push_back(level); }, &seen);
        vorn_hal_gpio_init(&gpio_front_display_power_en, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
        EXPECT_EQ(host_gpio_get_pull(&gpio_front_display_power_en), GpioPullUp);
        vorn_hal_gpio_write(&gpio_front_display_power_en, true);
        vorn_hal_gpio_write(&gpio_front_display_power_en, true);  // no change, no call
        EXPECT_TRUE(vorn_hal_gpio_read(&gpio_front_display_power_en));
        vorn_hal_gpio_write(&gpio_front_display_power_en, false);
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
        for (const Case& c : cases) {
            int calls = 0;
            vorn_hal_gpio_init_simple(c.pin, c.mode);
            if (c.mode < GpioModeEventRise) vorn_hal_gpio_add_int_callback(c.pin, count_call, &calls);
            host_gpio_set_input(c.pin, true);
            vorn_delay_tick(1);
            const int after_rise = calls;
            host_gpio_set_input(c.pin, false);
            vorn_delay_tick(1);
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
        vorn_hal_gpio_init_simple(&gpio_back_display_fr, GpioModeInterruptRiseFall);  // line 5
        vorn_hal_gpio_add_int_callback(&gpio_back_display_fr, count_call, &both);
        vorn_hal_gpio_init_simple(&gpio_back_display_dc, GpioModeInterruptFall);  // line 4
        vorn_hal_gpio_add_int_callback(&gpio_back_display_dc, count_call, &fall);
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
        vorn_hal_gpio_init_simple(&gpio_front_display_power_en, GpioModeInterruptRise);  // PB12
        vorn_hal_gpio_add_int_callback(&gpio_front_display_power_en, count_call, &calls);
        // PA12 has the same number on another port: the line stays routed
        // to port B and armed.
        vorn_hal_gpio_init_simple(&gpio_usb_dp, GpioModeOutputPushPull);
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
    EXPECT_EQ(calls, 1);
}

TEST(HostGpioDeathTest, MisuseStopsTheSystem) {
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
        for (int i = 0; i < 12; i++) {
            uint32_t channel = 99;
            EXPECT_TRUE(vorn_hal_dma_allocate_gpdma_channel(&channel));
            taken.push_back(channel);
        }
        uint32_t channel = 99;
        thirteenth = vorn_hal_dma_allocate_gpdma_channel(&channel);
        EXPECT_EQ(vorn_hal_dma_get_gpdma_interrupt_id(7), static_cast<uint32_t>(VornHalInterruptIdGPDMA1Channel7));
        vorn_hal_dma_free_gpdma_channel(7);
        vorn_hal_dma_free_gpdma_channel(3);
        EXPECT_TRUE(vorn_hal_dma_allocate_gpdma_channel(&again));
    });
    EXPECT_EQ(taken, (std::vector<uint32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_FALSE(thirteenth);
    EXPECT_EQ(again, 7u);
}

TEST(HostDmaDeathTest, ChannelMisuse) {
    EXPECT_EXIT(crash_in_scenario([] {
                    uint32_t channel = 0;
                    vorn_hal_dma_allocate_gpdma_channel(&channel);
                    vorn_hal_dma_free_gpdma_channel(channel);
                    vorn_hal_dma_get_gpdma_interrupt_id(channel);
                }),
                ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Test] GPDMA channel is not allocated\r\n"));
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
        host_irq_set_pending(line);
        vorn_delay_tick(1);
        // Freeing the channel removes the handler and disables the line.
        vorn_hal_dma_free_gpdma_channel(channel);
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
             vorn_hal_interrupt_set_isr(VornHalInterruptIdUCPD1, count_call, nullptr);
             vorn_hal_interrupt_set_isr(VornHalInterruptIdUCPD1, count_call, nullptr);
         }},
        {"id out of range", [] { vorn_hal_interrupt_set_isr(VornHalInterruptIdMax, count_call, nullptr); }},
        {"source without a line", [] { vorn_hal_interrupt_set_isr(VornHalInterruptIdGPU2D, count_call, nullptr); }},
        {"unknown priority",
         [] {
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
