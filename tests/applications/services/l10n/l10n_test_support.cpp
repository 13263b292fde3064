/*
 * Test support for the localisation service: the fixture prepares an SD card image, or leaves the
 * slot empty, and runs each scenario with the settings block initialised and the storage service
 * started, detaching the card in TearDown. Free helpers write and read the service's JSON
 * configuration, start the service thread and open its record, and count tagged log lines.
 */
#include "l10n_test_support.h"

#include <cJSON.h>

#include <core/record.h>
#include <hal/nvm.h>

#include "models/sd_card.h"

namespace l10n_test {

using namespace storage_test;

void L10nFixture::TearDown() {
    host_sd_card_detach();
}

void L10nFixture::insert_card(bool present) {
    // Marked before the early return, so insert_card(false) stops run() from inserting a card
    // later and the slot stays empty.
    card_prepared = true;
    if (!present) return;
    ASSERT_TRUE(make_image_with_backend(dir.path("card.img"), 300 * MiB));
    ASSERT_TRUE(host_sd_card_attach_image(dir.path("card.img").c_str()));
}

void L10nFixture::run(const std::function<void(Storage*)>& body) {
    if (!card_prepared) insert_card();
    run_scenario([&] {
        // The settings block as start-up leaves it: writable.
        vorn_hal_nvm_init_early();
        body(start_storage_service());
    });
}

bool write_config(Storage* storage, const std::string& text) {
    storage_simply_mkdir(storage, "/ext/apps_data");
    storage_simply_mkdir(storage, "/ext/apps_data/l10n");
    return write_file(storage, kConfigFile, text);
}

int config_number(Storage* storage, const char* key) {
    cJSON* root = cJSON_Parse(read_file(storage, kConfigFile).c_str());
    const cJSON* item = cJSON_GetObjectItem(root, key);
    // A parse failure, a missing key or a non-numeric value all give -1.
    const int value = cJSON_IsNumber(item) ? item->valueint : -1;
    cJSON_Delete(root);
    return value;
}

L10nSrv* start_l10n_service() {
    VornThread* thread = vorn_thread_alloc_service("L10nSrv", 2048, l10n_srv, nullptr);
    vorn_thread_set_appid(thread, "l10n");
    vorn_thread_start(thread);
    return static_cast<L10nSrv*>(vorn_record_open(RECORD_L10N));
}

size_t count_log_lines(char level, const std::string& tag) {
    const std::string text = log_text();
    const std::string needle = std::string("[") + level + "][" + tag + "]";
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) count++;
    return count;
}

}  // namespace l10n_test
