// The localisation service: the locale chosen at start-up from the
// configuration file, the backup-SRAM settings block or the default, kept
// in both places; and the SetLocale request.
#include <gtest/gtest.h>

#include <hal/nvm.h>

#include "l10n_test_support.h"

using namespace l10n_test;
using namespace storage_test;

namespace {

constexpr const char kFromStorage[] = "Failed to read locale from storage, using backup RAM";
constexpr const char kFromBackup[] = "Failed to read locale backup RAM, using default";

struct LocaleCase {
    const char* name;
    bool card;
    const char* config;  // the file's text; null: no file
    uint32_t stored;     // the settings block's locale
    L10nLocale expected;
    size_t warnings;  // 0, 1 (file unusable) or 2 (block unusable too)
};

const LocaleCase kLocaleCases[] = {
    {"FileSaysRussian", true, "{\"locale\": 1}", 0, L10nLocaleRuRu, 0},
    {"FileSaysEnglishBlockRussian", true, "{\"locale\": 0}", 1, L10nLocaleEnUs, 0},
    {"FileWithoutKey", true, "{\"brightness\": 5}", 1, L10nLocaleRuRu, 1},
    {"NoFileAtAll", true, nullptr, 1, L10nLocaleRuRu, 1},
    {"NeitherPlaceValid", true, "{\"locale\": 7, \"brightness\": 5}", 9, L10nLocaleEnUs, 2},
    {"NegativeKeyIsRejected", true, "{\"locale\": -1}", 1, L10nLocaleRuRu, 1},
    {"KeyNotANumber", true, "{\"locale\": \"1\"}", 0, L10nLocaleEnUs, 1},
    {"BrokenFile", true, "{\"locale\": 1,", 1, L10nLocaleRuRu, 1},
    {"NoCard", false, nullptr, 1, L10nLocaleRuRu, 1},
    {"NoCardNoValidBlock", false, nullptr, 2, L10nLocaleEnUs, 2},
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
    *os << c.name;
}

class LocaleChoice : public L10nFixture, public ::testing::WithParamInterface<LocaleCase> {};

}  // namespace

TEST_P(LocaleChoice, ChosenAndWrittenBackToBothPlaces) {
    const LocaleCase& c = GetParam();
    insert_card(c.card);
    const bool had_brightness = c.config != nullptr && std::string(c.config).find("brightness") != std::string::npos;
    run([&](Storage* storage) {
        if (c.config != nullptr) {
            ASSERT_TRUE(write_config(storage, c.config));
        }
        vorn_hal_nvm_set_locale(c.stored);

        L10nSrv* service = start_l10n_service();
        EXPECT_EQ(l10n_get_global_locale(service), c.expected);
        EXPECT_EQ(count_log_lines('W', "L10nSrv"), c.warnings) << log_text();
        EXPECT_EQ(log_has_line('W', "L10nSrv", kFromStorage), c.warnings >= 1);
        EXPECT_EQ(log_has_line('W', "L10nSrv", kFromBackup), c.warnings == 2);

        EXPECT_EQ(vorn_hal_nvm_get_locale(), static_cast<uint32_t>(c.expected));
        if (c.card) {
            EXPECT_EQ(config_number(storage), c.expected);
            // other settings in the file are kept
            if (had_brightness) {
                EXPECT_EQ(config_number(storage, "brightness"), 5);
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(L10nService, LocaleChoice, ::testing::ValuesIn(kLocaleCases),
                         [](const ::testing::TestParamInfo<LocaleCase>& info) { return info.param.name; });

class L10nService : public L10nFixture {};

// The request stores the new locale in both places; the running service
// keeps the one it chose, so contexts opened now still get it.
TEST_F(L10nService, SetLocaleWritesBothPlacesButNotTheRunningLocale) {
    run([](Storage* storage) {
        ASSERT_TRUE(write_config(storage, "{\"locale\": 0, \"brightness\": 5}"));
        vorn_hal_nvm_set_locale(0);
        L10nSrv* service = start_l10n_service();
        ASSERT_EQ(l10n_get_global_locale(service), L10nLocaleEnUs);

        l10n_set_global_locale(service, L10nLocaleRuRu);
        EXPECT_EQ(config_number(storage), 1);
        EXPECT_EQ(config_number(storage, "brightness"), 5);
        EXPECT_EQ(vorn_hal_nvm_get_locale(), 1u);
        EXPECT_EQ(l10n_get_global_locale(service), L10nLocaleEnUs);
        L10nContext* context = l10n_context_open(service, "gui", L10nSourceFlash);
        EXPECT_STREQ(l10n_get(context, 3), "On");
        l10n_context_close(context);

        l10n_set_global_locale(service, L10nLocaleEnUs);
        EXPECT_EQ(config_number(storage), 0);
        EXPECT_EQ(vorn_hal_nvm_get_locale(), 0u);
        EXPECT_EQ(count_log_lines('W', "L10nSrv"), 0u);
    });
}

// Without a card the file cannot be written: the block still takes the
// locale and the caller is released.
TEST_F(L10nService, SetLocaleWithoutCardStillReachesTheBlock) {
    insert_card(false);
    run([](Storage*) {
        vorn_hal_nvm_set_locale(0);
        L10nSrv* service = start_l10n_service();
        l10n_set_global_locale(service, L10nLocaleRuRu);
        EXPECT_EQ(vorn_hal_nvm_get_locale(), 1u);
        EXPECT_EQ(l10n_get_global_locale(service), L10nLocaleEnUs);
    });
}
