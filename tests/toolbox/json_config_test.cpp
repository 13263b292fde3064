// The JSON settings file, one integer key at a time, on a card image.
#include <gtest/gtest.h>

#include <toolbox/json_config.h>

#include <cJSON.h>

#include <string>

#include "toolbox_test_support.h"

using namespace storage_test;
using toolbox_test::StorageFixture;

namespace {

// All set-up, including the run helper, comes from StorageFixture.
class JsonConfigTest : public StorageFixture {};

// The number under `key` in the file, or -1.
int number_in_file(Storage* storage, const char* path, const char* key) {
    const std::string text = read_file(storage, path);
    // cJSON_Parse returns NULL for text that is not JSON, and GetObjectItem, IsNumber and Delete
    // all accept NULL, so an unparsable file also yields -1. cJSON_GetObjectItem matches keys
    // regardless of case, and valueint truncates a non-integer number.
    cJSON* root = cJSON_Parse(text.c_str());
    const cJSON* item = cJSON_GetObjectItem(root, key);
    const int value = cJSON_IsNumber(item) ? item->valueint : -1;
    cJSON_Delete(root);
    return value;
}

}  // namespace

TEST_F(JsonConfigTest, SingleReadsAndWrites) {
    run([](Storage* storage) {
        int value = 0;
        const int fallback = 42;
        // a missing file with a default is created holding the default
        EXPECT_EQ(json_config_read_single_int("/ext/config.json", "brightness", &value, &fallback),
                  JsonConfigStatusMissing);
        // The Missing status still fills value with the default, and the file is created holding
        // it.
        EXPECT_EQ(value, 42);
        EXPECT_EQ(number_in_file(storage, "/ext/config.json", "brightness"), 42);

        EXPECT_EQ(json_config_write_single_int("/ext/config.json", "locale", 2), JsonConfigStatusOk);
        // Reading "Locale" finds the key written as "locale", so the lookup ignores case.
        EXPECT_EQ(json_config_read_single_int("/ext/config.json", "Locale", &value, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(value, 2);
        // brightness survived the write of locale, so a single write keeps the file's other keys.
        EXPECT_EQ(json_config_read_single_int("/ext/config.json", "brightness", &value, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(json_config_write_single_int("/ext/config.json", "brightness", 7), JsonConfigStatusOk);
        EXPECT_EQ(number_in_file(storage, "/ext/config.json", "brightness"), 7);
        EXPECT_EQ(number_in_file(storage, "/ext/config.json", "locale"), 2);

        // a key of another type counts as missing
        ASSERT_TRUE(write_file(storage, "/ext/config.json", "{\"brightness\": \"high\", \"x\": 1}"));
        value = 0;
        // Without a default, Missing leaves value untouched, so it stays 0.
        EXPECT_EQ(json_config_read_single_int("/ext/config.json", "brightness", &value, nullptr),
                  JsonConfigStatusMissing);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(json_config_read_single_int("/ext/config.json", "brightness", &value, &fallback),
                  JsonConfigStatusMissing);
        // With a default, the string value is replaced by the number, while the unrelated key x is
        // kept.
        EXPECT_EQ(number_in_file(storage, "/ext/config.json", "brightness"), 42);
        EXPECT_EQ(number_in_file(storage, "/ext/config.json", "x"), 1);

        // a file that is no JSON object starts anew
        for (const char* text : {"not json", "[1, 2]", "5", "[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]"}) {
            ASSERT_TRUE(write_file(storage, "/ext/config.json", text));
            EXPECT_EQ(json_config_read_single_int("/ext/config.json", "locale", &value, &fallback),
                      JsonConfigStatusMissing)
                << text;
            EXPECT_EQ(number_in_file(storage, "/ext/config.json", "locale"), 42) << text;
        }

        // a path that cannot be opened
        value = 0;
        EXPECT_EQ(json_config_read_single_int("/nowhere/config.json", "locale", &value, &fallback),
                  JsonConfigStatusError);
        // A path that cannot be opened returns Error, yet value still receives the default.
        EXPECT_EQ(value, 42);
        EXPECT_EQ(json_config_write_single_int("/nowhere/config.json", "locale", 1), JsonConfigStatusError);
    });
}

TEST_F(JsonConfigTest, SeveralKeysInOneOpening) {
    run([](Storage* storage) {
        // An empty file opens as Missing, and the handle can still be used for reads and writes.
        ASSERT_TRUE(write_file(storage, "/ext/c.json", ""));
        JsonConfig* config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/c.json"), JsonConfigStatusMissing);
        int value = 0;
        EXPECT_EQ(json_config_read_int(config, "a", &value, nullptr), JsonConfigStatusMissing);
        EXPECT_EQ(json_config_write_int(config, "a", -3), JsonConfigStatusOk);
        // Writing the same key twice keeps the last value.
        EXPECT_EQ(json_config_write_int(config, "a", 4), JsonConfigStatusOk);
        EXPECT_EQ(json_config_read_int(config, "A", &value, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(value, 4);
        // free returns Ok and the file then holds 4, so the write reaches the card by the time the
        // handle is freed.
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        EXPECT_EQ(number_in_file(storage, "/ext/c.json", "a"), 4);

        // nothing changed: the file is not rewritten
        ASSERT_TRUE(write_file(storage, "/ext/c.json", "{\"a\":1}"));
        config = json_config_alloc();
        EXPECT_EQ(json_config_open(config, "/ext/c.json"), JsonConfigStatusOk);
        EXPECT_EQ(json_config_read_int(config, "a", &value, nullptr), JsonConfigStatusOk);
        EXPECT_EQ(json_config_free(config), JsonConfigStatusOk);
        // The exact bytes, spacing included, remain after the read-only session, so the file was
        // not rewritten.
        EXPECT_EQ(read_file(storage, "/ext/c.json"), "{\"a\":1}");
    });
}
