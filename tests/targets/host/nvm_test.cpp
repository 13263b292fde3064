// The settings block in the backup SRAM: the header check at start-up, the
// fields, and the block kept from one run to the next in the board's
// settings file.
#include <gtest/gtest.h>

#include <hal/bus.h>
#include <hal/nvm.h>
#include <host_nvm.h>

#include <stm32u5/memory.h>
#include <stm32u5/reg.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A settings file, removed at the end of the test.
class SettingsFile {
public:
    SettingsFile() {
        char name[] = "/tmp/corvane-nvm-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        unlink(name);  // the file starts missing
        path_ = name;
    }
    ~SettingsFile() { unlink(path_.c_str()); }

    const char* path() const { return path_.c_str(); }
    void write(const NvmData& data) const {
        FILE* file = fopen(path(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(&data, sizeof(data), 1, file);
        fclose(file);
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> data;
        FILE* file = fopen(path(), "rb");
        if (file == nullptr) return data;
        for (int c = fgetc(file); c != EOF; c = fgetc(file)) data.push_back(static_cast<uint8_t>(c));
        fclose(file);
        return data;
    }

private:
    std::string path_;
};

struct Read {
    bool debug;
    bool flag_40;
    VornHalNvmBootMode boot_mode;
    uint32_t locale;
    uint32_t fault_data;  // the first word after the fields read above
};

Read read_back() {
    return {vorn_hal_nvm_is_flag_set(VornHalNvmFlagDebug), vorn_hal_nvm_is_flag_set(40), vorn_hal_nvm_get_boot_mode(),
            vorn_hal_nvm_get_locale(), chip_reg_read(stm32u5::memory::kBackupSramBase + offsetof(NvmData, fault_data))};
}

// Start-up code: the block is checked before the scheduler runs.
TEST(HostNvm, StartUpKeepsAValidBlockAndResetsAnyOther) {
    struct Case {
        const char* name;
        NvmData stored;
        Read expected;
    };
    constexpr uint32_t kMagic = VORN_HAL_NVM_MAGIC;
    const Case cases[] = {
        // Flag numbers of 32 and more are never set; the boot mode is the
        // word's low byte.
        {"valid", {kMagic, 1, 0xFFFFFFFFu, 0x0101, 5, 6, 44}, {true, false, VornHalNvmBootModeUpdate, 44, 5}},
        {"other magic", {0xB00B0004u, 1, 1, 1, 5, 6, 44}, {false, false, VornHalNvmBootModeNormal, 0, 0}},
        {"other version", {kMagic, 2, 1, 1, 5, 6, 44}, {false, false, VornHalNvmBootModeNormal, 0, 0}},
        {"erased", {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1, 5, 6, 44}, {false, false, VornHalNvmBootModeNormal, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile file;
        file.write(c.stored);
        host_nvm_set_file(file.path());
        vorn_hal_nvm_init_early();
        const Read read = read_back();
        EXPECT_EQ(read.debug, c.expected.debug);
        EXPECT_EQ(read.flag_40, c.expected.flag_40);
        EXPECT_EQ(read.boot_mode, c.expected.boot_mode);
        EXPECT_EQ(read.locale, c.expected.locale);
        EXPECT_EQ(read.fault_data, c.expected.fault_data);
    }
    host_nvm_set_file(nullptr);
}

TEST(HostNvm, TheBlockIsWritableOnlyOnceTheBackupDomainIsUnlocked) {
    SettingsFile file;
    file.write({VORN_HAL_NVM_MAGIC, VORN_HAL_NVM_VERSION, 0, 0, 0, 0, 44});
    host_nvm_set_file(file.path());
    // Out of reset the backup domain is write-protected: even with the
    // memory's bus clock on, the write is lost.
    vorn_hal_bus_enable(VornHalBusBKPSRAM);
    vorn_hal_nvm_set_locale(7);
    EXPECT_EQ(vorn_hal_nvm_get_locale(), 44u);
    vorn_hal_nvm_init_early();
    vorn_hal_nvm_set_locale(7);
    EXPECT_EQ(vorn_hal_nvm_get_locale(), 7u);
    host_nvm_set_file(nullptr);
}

// Without its bus clock the backup SRAM reads 0 and ignores writes, the
// domain's protection lifted or not; the driver's start-up turns the clock
// on before it checks the block.
TEST(HostNvm, TheMemoryNeedsItsBusClock) {
    SettingsFile file;
    file.write({VORN_HAL_NVM_MAGIC, VORN_HAL_NVM_VERSION, 0, 0, 0, 0, 44});
    host_nvm_set_file(file.path());
    vorn_hal_bus_disable(VornHalBusBKPSRAM);  // as out of reset
    EXPECT_EQ(vorn_hal_nvm_get_locale(), 0u);
    // Read without the clock the block would look invalid and be reset.
    vorn_hal_nvm_init_early();
    EXPECT_EQ(vorn_hal_nvm_get_locale(), 44u);
    vorn_hal_bus_disable(VornHalBusBKPSRAM);
    vorn_hal_nvm_set_locale(7);
    EXPECT_EQ(vorn_hal_nvm_get_locale(), 0u);
    vorn_hal_bus_enable(VornHalBusBKPSRAM);
    EXPECT_EQ(vorn_hal_nvm_get_locale(), 44u);
    host_nvm_set_file(nullptr);
}

TEST(HostNvm, TheBlockOutlivesAResetInTheSettingsFile) {
    SettingsFile file;
    host_nvm_set_file(file.path());  // no file yet: a fresh block
    vorn_hal_nvm_init_early();
    EXPECT_EQ(vorn_hal_nvm_get_locale(), 0u);
    vorn_hal_nvm_set_locale(3);
    // The next power-up reads the file again.
    host_nvm_set_file(file.path());
    vorn_hal_nvm_init_early();
    EXPECT_EQ(vorn_hal_nvm_get_locale(), 3u);
    // The file holds the block and nothing else.
    const std::vector<uint8_t> bytes = file.bytes();
    ASSERT_EQ(bytes.size(), sizeof(NvmData));
    NvmData stored;
    memcpy(&stored, bytes.data(), sizeof(stored));
    EXPECT_EQ(stored.magic, VORN_HAL_NVM_MAGIC);
    EXPECT_EQ(stored.version, VORN_HAL_NVM_VERSION);
    EXPECT_EQ(stored.locale, 3u);
    host_nvm_set_file(nullptr);
}

}  // namespace
