// Localisation tests: a card image (or an empty slot), the storage service,
// the localisation service as start-up runs it, and the files they keep.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "l10n_i.h"
#include "storage_test_support.h"

namespace l10n_test {

// Where "/data/config.json" of the service (app id "l10n") lies.
constexpr const char kConfigFile[] = "/ext/apps_data/l10n/config.json";

class L10nFixture : public ::testing::Test {
protected:
    void TearDown() override;

    // A fresh card in the slot, or none.
    void insert_card(bool present = true);
    // Runs `body` on a scenario thread with the storage service started
    // (inserts a card first unless insert_card was called).
    void run(const std::function<void(Storage*)>& body);

    storage_test::ScratchDir dir;
    bool card_prepared = false;
};

// Writes `text` as the service's configuration file.
bool write_config(Storage* storage, const std::string& text);
// The integer under "locale" in the configuration file, or -1.
int config_number(Storage* storage, const char* key = "locale");

// Starts the service thread ("L10nSrv", app id "l10n") and opens its record.
L10nSrv* start_l10n_service();

// Log lines of the given level and tag.
size_t count_log_lines(char level, const std::string& tag);

}  // namespace l10n_test
