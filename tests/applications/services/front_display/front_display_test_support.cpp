/*
 * Supplies the power service's battery-ready client call, answered from a flag that tests set and
 * counting each call, plus a fixture that builds a card image and then, on a scenario thread,
 * starts the storage service, registers the power record and starts the front display service.
 * Tests call insert_card_with_config before run, because run writes the configuration file only
 * once storage is up. The helpers build frames in blue-green-red order, check the panel's
 * red-green-blue image against a frame with gamma-aware tolerance, and read integers back from the
 * configuration file.
 */
#include "front_display_test_support.h"

#include <hal/gpio.h>

#include <cJSON.h>

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <power/power_service/power.h>

#include "front_display_driver.h"
#include "host_front_panel.h"
#include "models/sd_card.h"

namespace {

// Starts true, so a test that never calls set_battery_ready sees a ready battery; like questions,
// it is file-scope state that nothing here resets between tests.
bool battery_ready = true;
uint32_t questions = 0;
// The record's data: the service only hands it back to the client call.
int power_stand_in;

}  // namespace

// The power service's client call, answered here.
bool power_is_battery_ready(Power* power) {
    // The service must hand back the very address registered as RECORD_POWER in run; any other
    // pointer fails the test.
    EXPECT_EQ(static_cast<void*>(power), static_cast<void*>(&power_stand_in));
    // Counts across every test in the process, since nothing here sets it back to zero.
    questions++;
    return battery_ready;
}

namespace front_display_test {

using namespace storage_test;

void set_battery_ready(bool ready) {
    battery_ready = ready;
}

uint32_t battery_questions() {
    return questions;
}

void FrontDisplayFixture::TearDown() {
    host_sd_card_detach();
}

// Only records what run must write; the file itself cannot be written yet because the storage
// service starts inside run.
void FrontDisplayFixture::insert_card_with_config(const char* config) {
    card = true;
    has_config = config != nullptr;
    if (has_config) config_text = config;
    // A 300 MiB image is made in the scratch directory, then attached as the host's SD card;
    // TearDown detaches it.
    ASSERT_TRUE(make_image_with_backend(dir.path("card.img"), 300 * MiB));
    ASSERT_TRUE(host_sd_card_attach_image(dir.path("card.img").c_str()));
}

void FrontDisplayFixture::run(const std::function<void(FrontDisplaySrv*, Storage*)>& body) {
    run_scenario([&] {
        vorn_hal_resources_init_early();
        Storage* storage = start_storage_service();
        // No file is written without both a card and non-null text, so the service then starts
        // with no configuration.
        if (card && has_config) {
            storage_simply_mkdir(storage, "/ext/apps_data");
            storage_simply_mkdir(storage, "/ext/apps_data/front_display");
            ASSERT_TRUE(write_file(storage, kConfigFile, config_text));
        }
        // Registered before the service thread starts, so the record already exists whenever the
        // service asks for it.
        vorn_record_create(RECORD_POWER, &power_stand_in);
        VornThread* thread = vorn_thread_alloc_service("FrontDisplaySrv", 4096, front_display_srv, nullptr);
        vorn_thread_set_appid(thread, "front_display");
        vorn_thread_start(thread);
        FrontDisplaySrv* service = static_cast<FrontDisplaySrv*>(vorn_record_open(RECORD_FRONT_DISPLAY));
        body(service, storage);
    });
}

std::vector<uint8_t> make_frame(const PixelFn& pixel) {
    std::vector<uint8_t> frame(FRONT_DISPLAY_FRAME_SIZE);
    for (uint32_t y = 0; y < FRONT_DISPLAY_HEIGHT; y++) {
        // Three bytes per pixel, row by row: pixel (2, 1) starts at byte (FRONT_DISPLAY_WIDTH + 2)
        // * 3.
        for (uint32_t x = 0; x < FRONT_DISPLAY_WIDTH; x++) pixel(x, y, &frame[(y * FRONT_DISPLAY_WIDTH + x) * 3]);
    }
    return frame;
}

std::vector<uint8_t> gradient_frame(uint32_t seed) {
    return make_frame([seed](uint32_t x, uint32_t y, uint8_t* bgr) {
        // Each channel keeps only the low byte of its value: i = 0 gives (0, 3, 255), i = 1 gives
        // (1, 10, 254). Because 7 is odd, 7i + 3 runs through all 256 values over any 256
        // consecutive i, and the seed shifts where each level lands.
        const uint32_t i = y * FRONT_DISPLAY_WIDTH + x + seed;
        bgr[0] = static_cast<uint8_t>(i);
        bgr[1] = static_cast<uint8_t>(i * 7 + 3);
        bgr[2] = static_cast<uint8_t>(255 - i);
    });
}

std::vector<uint8_t> panel_image() {
    std::vector<uint8_t> image(HOST_FRONT_PANEL_IMAGE_SIZE);
    host_front_panel_snapshot(image.data());
    return image;
}

::testing::AssertionResult panel_shows(const std::vector<uint8_t>& frame) {
    uint16_t lut[256];
    // The table for brightness 100, matching the full brightness the comparison assumes.
    front_display_gamma_lut_generate(lut, FRONT_DISPLAY_GAMMA, 100);
    const std::vector<uint8_t> image = panel_image();
    for (uint32_t pixel = 0; pixel < FRONT_DISPLAY_PIXELS; pixel++) {
        for (uint32_t c = 0; c < 3; c++) {
            const int value = frame[pixel * 3 + c];
            // the levels the gamma table maps to the same PWM value
            int low = value;
            // The range widens over neighbouring levels that share the PWM value: if lut[10],
            // lut[11] and lut[12] are equal and the frame holds 11, low = 10 and high = 12, and
            // 9..13 are accepted.
            int high = value;
            while (low > 0 && lut[low - 1] == lut[value]) low--;
            while (high < 255 && lut[high + 1] == lut[value]) high++;
            // The image is red-green-blue while the frame is blue-green-red, so channel c of the
            // frame is byte 2 - c of the image.
            const int shown = image[pixel * 3 + (2 - c)];
            if (shown < low - 1 || shown > high + 1) {
                return ::testing::AssertionFailure()
                       << "pixel (" << pixel % FRONT_DISPLAY_WIDTH << ", " << pixel / FRONT_DISPLAY_WIDTH << ") colour "
                       << "bgr"[c] << ": drawn " << value << ", shown " << shown;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

void settle(uint32_t ms) {
    vorn_delay_ms(ms);
}

int config_number(Storage* storage, const char* key) {
    // A missing or unparsable file gives a null root; cJSON_GetObjectItem then returns null and
    // cJSON_IsNumber rejects it, so the result is -1.
    cJSON* root = cJSON_Parse(read_file(storage, kConfigFile).c_str());
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // A stored -1 cannot be told apart from a missing key, and a fractional number is cut to its
    // integer part by valueint.
    const int value = cJSON_IsNumber(item) ? item->valueint : -1;
    cJSON_Delete(root);
    return value;
}

}  // namespace front_display_test
