// The back display service: 4-bit packing, the contrast rules, start-up
// with the stored brightness, frames reaching the panel on its frame
// signal, brightness and sleep requests.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <corvane_kernel.h>
#include <hal/gpio.h>
#include <hal/spi.h>
#include <host_back_panel.h>
#include <host_gpio.h>
#include <models/sd_card.h>
#include <models/ssd1320_model.h>

#include <functional>
#include <vector>

#include "back_display_i.h"
#include "storage_test_support.h"

namespace {

using namespace storage_test;

// Frames are one byte per pixel: 160 × 80 = 12800 bytes. They pack two pixels per byte into
// SSD1320_FRAME_SIZE bytes.
constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 80;
constexpr size_t kPixels = kWidth * kHeight;
// Where "/data/config.json" of the service (app id "back_display") lies.
constexpr const char kConfigFile[] = "/ext/apps_data/back_display/config.json";

// ---- packing and contrast rules ----

TEST(BackDisplayPacking, TopNibblesPairedLowPixelFirst) {
    // Each packed byte i holds the top nibble of pixel 2i+1 in its high half and the top nibble of
    // pixel 2i in its low half. For example, pixels 0x12 and 0xF7 give 0xF0 | 0x01 = 0xF1.
    struct Case {
        const char* name;
        std::function<uint8_t(size_t)> pixel;
        std::function<uint8_t(size_t)> packed;
    };
    // In the ramp, pixel i is i × 7 truncated to 8 bits. Byte 1 pairs pixel 2 (14 = 0x0E) with
    // pixel 3 (21 = 0x15), giving 0x10 | 0x00 = 0x10.
    const Case cases[] = {
        {"0x12 then 0xF7 make 0xF1", [](size_t i) { return i == 0   ? 0x12
                                                           : i == 1 ? 0xF7
                                                                    : 0; },
         [](size_t i) { return i == 0 ? 0xF1 : 0; }},
        {"all white", [](size_t) { return 0xFF; }, [](size_t) { return 0xFF; }},
        {"all black", [](size_t) { return 0x00; }, [](size_t) { return 0x00; }},
        {"ramp", [](size_t i) { return static_cast<uint8_t>(i * 7); },
         [](size_t i) { return static_cast<uint8_t>((((2 * i + 1) * 7) & 0xF0) | (((2 * i) * 7 & 0xFF) >> 4)); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> frame(kPixels);
        for (size_t i = 0; i < kPixels; i++) frame[i] = c.pixel(i);
        // The output is prefilled with 0xAA so that a byte the packer skips keeps that pattern and
        // does not pass as zero.
        std::vector<uint8_t> packed(SSD1320_FRAME_SIZE, 0xAA);
        buffer_l8_to_l4(frame.data(), packed.data());
        for (size_t i = 0; i < SSD1320_FRAME_SIZE; i++) {
            ASSERT_EQ(packed[i], c.packed(i)) << c.name << " byte " << i;
        }
    }
}

TEST(BackDisplayContrast, BrightnessPercentMapsOntoOneTo118) {
    // The pairs match 1 + brightness × 117 / 100, truncated. For example, 50 gives 1 + 58 = 59.
    // Anything above 100 is held at 118.
    const std::pair<uint8_t, uint8_t> cases[] = {{0, 1},     {1, 2},     {50, 59},  {99, 116},
                                                 {100, 118}, {101, 118}, {255, 118}};
    for (const auto& [brightness, contrast] : cases) {
        EXPECT_EQ(back_display_brightness_to_contrast(brightness), contrast) << int(brightness);
    }
}

TEST(BackDisplayContrast, LightLevelsFollowTheCurveCappedAtTen) {
    // Eleven entries cover levels 0 to 10, each about 1.3 times the one before. The loop below
    // checks that levels past 10 give the level-10 value.
    const uint8_t expected[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
    for (uint8_t level = 0; level <= 10; level++) {
        EXPECT_EQ(back_display_sensor_level_to_contrast(level), expected[level]) << int(level);
    }
    for (uint8_t level : {11, 25, 255}) EXPECT_EQ(back_display_sensor_level_to_contrast(level), 118) << int(level);
}

TEST(BackDisplay, SizesAreThePanels) {
    EXPECT_EQ(back_display_get_width(), kWidth);
    EXPECT_EQ(back_display_get_height(), kHeight);
}

// ---- the service ----

class BackDisplayFixture : public ::testing::Test {
protected:
    // Detaching after each test leaves the emulated slot empty for the next one, whether or not
    // run attached a card.
    void TearDown() override { host_sd_card_detach(); }

    // A card in the slot (or none), then `body` on a scenario thread with
    // the board's SPI bus and panel wired and the storage service running.
    void run(bool card, const std::function<void(Storage*)>& body) {
        // The 300 MiB image is attached before the scenario starts, so the storage service finds
        // the card when it starts.
        if (card) {
            ASSERT_TRUE(make_image_with_backend(dir.path("card.img"), 300 * MiB));
            ASSERT_TRUE(host_sd_card_attach_image(dir.path("card.img").c_str()));
        }
        run_scenario([&] {
            // The early HAL resources and the SPI configuration are set up before the storage
            // service and the body start, because the panel in the body is reached over that bus.
            vorn_hal_resources_init_early();
            vorn_hal_spi_config_init_early();
            body(start_storage_service());
        });
    }

    ScratchDir dir;
};

// Both directory levels are created because the file's parent must exist. The mkdir results are
// ignored, so directories that already exist do no harm; only the write's result is returned.
bool write_config(Storage* storage, const std::string& text) {
    storage_simply_mkdir(storage, "/ext/apps_data");
    storage_simply_mkdir(storage, "/ext/apps_data/back_display");
    return write_file(storage, kConfigFile, text);
}

// The integer under "brightness" in the service's configuration, or -1.
int stored_brightness(Storage* storage) {
    // If the file is missing or is not valid JSON, cJSON_Parse returns null. The key lookup on
    // null gives null, cJSON_IsNumber is then false and the result is -1. cJSON_Delete accepts
    // null.
    cJSON* root = cJSON_Parse(read_file(storage, kConfigFile).c_str());
    const cJSON* item = cJSON_GetObjectItem(root, "brightness");
    const int value = cJSON_IsNumber(item) ? item->valueint : -1;
    cJSON_Delete(root);
    return value;
}

// Starts the service thread as start-up does and opens its record.
BackDisplaySrv* start_back_display(VornThread** started = nullptr) {
    // The app id is set before the thread starts, so the service's "/data" path resolves to the
    // card folder named by kConfigFile. The thread gets a 4096-byte stack.
    VornThread* thread = vorn_thread_alloc_service("BackDisplaySrv", 4096, back_display_srv, nullptr);
    vorn_thread_set_appid(thread, "back_display");
    vorn_thread_start(thread);
    if (started != nullptr) *started = thread;
    return static_cast<BackDisplaySrv*>(vorn_record_open(RECORD_BACK_DISPLAY));
}

// A frame whose pixel i has grey value (i × 37) mod 256.
std::vector<uint8_t> test_frame(uint8_t seed) {
    std::vector<uint8_t> frame(kPixels);
    // The seed is added to every pixel, so two frames whose seeds differ by less than 256 differ
    // at every pixel.
    for (size_t i = 0; i < kPixels; i++) frame[i] = static_cast<uint8_t>(i * 37 + seed);
    return frame;
}

// The panel shows `frame` at its 4-bit levels.
bool panel_shows(const std::vector<uint8_t>& frame) {
    HostBackPanelPicture picture;
    host_back_panel_snapshot(&picture);
    if (!picture.lit) return false;
    for (uint32_t y = 0; y < kHeight; y++) {
        for (uint32_t x = 0; x < kWidth; x++) {
            // The panel's grey is the top nibble times 17, which maps 0..15 onto 0..255. For
            // example, 0xF7 gives 15 × 17 = 255 and 0x12 gives 17. An unlit panel fails whatever
            // it holds.
            if (picture.grey[y][x] != (frame[y * kWidth + x] >> 4) * 17) return false;
        }
    }
    return true;
}

struct StartCase {
    const char* name;
    bool card;
    // Whether a warning from BackDisplaySrv appears in the log.
    const char* config;  // the file's text; null: no file
    uint8_t contrast;
    int stored;  // "brightness" in the file afterwards (-1: no card)
    bool warned;
};

// Automatic covers no file, 255, and any value outside 0..100. It gives contrast 7, the dark end
// of the sensor curve. A missing file is written back as 255, while an out-of-range value stays in
// the file unchanged but is warned about. Extra keys such as "locale" are accepted.
const StartCase kStartCases[] = {
    {"NoCard", false, nullptr, 7, -1, false},
    {"NoFileMeansAutomatic", true, nullptr, 7, 255, false},
    {"StoredFiftyPercent", true, "{\"brightness\": 50}", 59, 50, false},
    {"StoredZeroPercent", true, "{\"brightness\": 0, \"locale\": 1}", 1, 0, false},
    {"StoredAutomatic", true, "{\"brightness\": 255}", 7, 255, false},
    {"OutOfRangeIsAutomatic", true, "{\"brightness\": 300}", 7, 300, true},
    {"NegativeIsAutomatic", true, "{\"brightness\": -5}", 7, -5, true},
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class BackDisplayStart : public BackDisplayFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(BackDisplayStart, PanelUpWithTheStoredBrightnessAndTheFrameSignalArmed) {
    const StartCase& c = GetParam();
    uint8_t contrast = 0;
    bool lit = false;
    int stored = -1;
    GpioMode fr_mode = GpioModeAnalog;
    bool record = false;
    run(c.card, [&](Storage* storage) {
        if (c.config != nullptr) {
            ASSERT_TRUE(write_config(storage, c.config));
        }
        start_back_display();
        // start_back_display opens the record itself, so a positive holder count shows the service
        // created the record and the open succeeded.
        record = vorn_record_get_holders_count(RECORD_BACK_DISPLAY) > 0;
        contrast = ssd1320_model_contrast();
        lit = ssd1320_model_display_on() && ssd1320_model_vcc();
        fr_mode = host_gpio_get_mode(&gpio_back_display_fr);
        if (c.card) stored = stored_brightness(storage);
    });
    EXPECT_TRUE(record);
    EXPECT_EQ(contrast, c.contrast);
    EXPECT_TRUE(lit);
    // Rising-edge interrupt mode shows the frame-signal pin was armed by start-up.
    EXPECT_EQ(fr_mode, GpioModeInterruptRise);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(log_text().find("[W][BackDisplaySrv]") != std::string::npos, c.warned) << log_text();
}

// Each case's name becomes the test's name suffix, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(BackDisplay, BackDisplayStart, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

class BackDisplayService : public BackDisplayFixture {};

// The test drives the FR line itself: the panel's own pulses are cut off.
void fr_edge() {
    // A rising edge, then a return to low, with 1 ms after each, gives the service thread time to
    // react before the next reading.
    host_gpio_set_input(&gpio_back_display_fr, true);
    vorn_delay_ms(1);
    host_gpio_set_input(&gpio_back_display_fr, false);
    vorn_delay_ms(1);
}

uint64_t data_bytes() {
    return ssd1320_model_counters().data_bytes;
}

TEST_F(BackDisplayService, OnlyTheLatestFrameReachesThePanelOncePerRefresh) {
    const std::vector<uint8_t> first = test_frame(0);
    const std::vector<uint8_t> second = test_frame(100);
    std::vector<uint64_t> written;
    bool shows_second = false;
    bool shows_third = false;
    run(false, [&](Storage*) {
        BackDisplaySrv* service = start_back_display();
        // With the model's own frame pulses cut off, only fr_edge produces edges, so each
        // byte-count difference below belongs to exactly one step.
        ssd1320_model_set_fr_output(nullptr, nullptr);
        uint64_t before = data_bytes();
        // Two draws before any edge: only the second may be sent, so the count stays 0 until the
        // edge and then grows by exactly one frame.
        back_display_draw(service, first.data());
        back_display_draw(service, second.data());
        vorn_delay_ms(5);
        written.push_back(data_bytes() - before);  // nothing before the edge

        before = data_bytes();
        fr_edge();
        written.push_back(data_bytes() - before);  // one frame
        shows_second = panel_shows(second);

        before = data_bytes();
        // Without a new draw since the last edge, an edge sends nothing.
        fr_edge();
        written.push_back(data_bytes() - before);  // no new frame: nothing

        // a frame drawn, then the edge: the frame that was drawn last
        before = data_bytes();
        back_display_draw(service, first.data());
        fr_edge();
        written.push_back(data_bytes() - before);
        shows_third = panel_shows(first);
    });
    EXPECT_EQ(written, (std::vector<uint64_t>{0, SSD1320_FRAME_SIZE, 0, SSD1320_FRAME_SIZE}));
    EXPECT_TRUE(shows_second);
    EXPECT_TRUE(shows_third);
}

TEST_F(BackDisplayService, FrameComesOutOfThePanelAsItWentIn) {
    // every grey value of a frame, on the panel's own frame signal
    const std::vector<uint8_t> frame = test_frame(3);
    bool shown = false;
    uint64_t written = 0;
    run(false, [&](Storage*) {
        BackDisplaySrv* service = start_back_display();
        const uint64_t before = data_bytes();
        back_display_draw(service, frame.data());
        // Here the model's own frame pulses stay on. The 100 ms may cover several refreshes, yet
        // the frame must be written only once.
        vorn_delay_ms(100);
        shown = panel_shows(frame);
        written = data_bytes() - before;
    });
    EXPECT_TRUE(shown);
    // written once, at the first refresh after it arrived
    EXPECT_EQ(written, SSD1320_FRAME_SIZE);
}

TEST_F(BackDisplayService, ServiceRunsAtHighPriority) {
    UBaseType_t priority = 0;
    run(false, [&](Storage*) {
        VornThread* thread = nullptr;
        start_back_display(&thread);
        // a thread is its kernel task
        priority = uxTaskPriorityGet(reinterpret_cast<TaskHandle_t>(thread));
    });
    EXPECT_EQ(priority, static_cast<UBaseType_t>(VornThreadPriorityHigh));
}

TEST_F(BackDisplayService, BrightnessIsAppliedAndStoredAndSleepHasHolders) {
    std::vector<uint8_t> contrasts;
    std::vector<int> stored;
    std::vector<bool> on;
    uint8_t read_back = 0;
    run(true, [&](Storage* storage) {
        BackDisplaySrv* service = start_back_display();
        contrasts.push_back(ssd1320_model_contrast());
        // Each setting is followed by 1 ms for the service to apply it. 50 gives contrast 59 and
        // is stored; 255 returns to automatic, contrast 7 in the dark, and stores 255.
        back_display_set_brightness(service, 50);
        vorn_delay_ms(1);
        contrasts.push_back(ssd1320_model_contrast());
        stored.push_back(stored_brightness(storage));
        read_back = back_display_get_brightness(service);
        back_display_set_brightness(service, 255);
        vorn_delay_ms(1);
        contrasts.push_back(ssd1320_model_contrast());
        stored.push_back(stored_brightness(storage));

        // Sleep requests are counted: two requests need two wakes. After the first wake the
        // display stays off, and only the second turns it on.
        back_display_sleep_mode(service, true);
        back_display_sleep_mode(service, true);
        vorn_delay_ms(1);
        on.push_back(ssd1320_model_display_on());
        back_display_sleep_mode(service, false);
        vorn_delay_ms(1);
        on.push_back(ssd1320_model_display_on());  // one holder left
        back_display_sleep_mode(service, false);
        vorn_delay_ms(1);
        on.push_back(ssd1320_model_display_on());
    });
    EXPECT_EQ(contrasts, (std::vector<uint8_t>{7, 59, 7}));
    EXPECT_EQ(stored, (std::vector<int>{50, 255}));
    EXPECT_EQ(read_back, 50);
    EXPECT_EQ(on, (std::vector<bool>{false, false, true}));
}

TEST(BackDisplayDeathTest, NullArgumentsAreFatal) {
    static uint8_t frame[kPixels];
    EXPECT_EXIT(back_display_draw(nullptr, frame), ::testing::ExitedWithCode(2), "");
    // The frame array is passed as the service only to have a non-null pointer, so that this call
    // tests the null frame alone. Both calls must exit with code 2.
    EXPECT_EXIT(back_display_draw(reinterpret_cast<BackDisplaySrv*>(frame), nullptr), ::testing::ExitedWithCode(2), "");
}

}  // namespace
