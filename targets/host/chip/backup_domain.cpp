#include "backup_domain.h"

#include <stdlib.h>

#include <array>
#include <type_traits>

#include <core/check.h>
#include <models/backup_sram.h>

namespace {

// The domain's section of the settings file.
struct Image {
    uint32_t magic;
    uint32_t version;
    uint32_t size;
    ChipBackupDomain domain;
};
constexpr uint32_t kImageMagic = 0x4D4F4442u;  // "BDOM"
constexpr uint32_t kImageVersion = 1;
static_assert(std::is_trivially_copyable_v<ChipBackupDomain>);

struct Attached {
    ChipBackupDomainSave save;
    ChipBackupDomainLoad load;
    void* context;
};

ChipBackupDomain g_domain;
std::array<Attached, 4> g_attached;
size_t g_attached_count;
bool g_loading;
// The domain holds something worth keeping: it came from the file or
// changed since.
bool g_in_use;
bool g_saves_at_exit;

void save() {
    for (size_t i = 0; i < g_attached_count; i++) g_attached[i].save(g_attached[i].context);
    Image image{kImageMagic, kImageVersion, sizeof(ChipBackupDomain), g_domain};
    host_backup_domain_store(&image, sizeof(image));
}

// The models take the domain over: the one in `image` when it holds one.
void load(const Image* image) {
    const bool kept = image != nullptr && image->magic == kImageMagic && image->version == kImageVersion &&
                      image->size == sizeof(ChipBackupDomain);
    g_domain = kept ? image->domain : ChipBackupDomain{};
    g_in_use = kept;
    g_loading = true;
    for (size_t i = 0; i < g_attached_count; i++) g_attached[i].load(kept, g_attached[i].context);
    g_loading = false;
}

// The board was given its settings file (or none): the domain is the
// file's.
void file_changed(void*) {
    Image image;
    load(host_backup_domain_load(&image, sizeof(image)) ? &image : nullptr);
    if (!g_saves_at_exit) {
        g_saves_at_exit = true;
        // the calendar ran on since the last change
        atexit([] {
            if (g_in_use) save();
        });
    }
}

struct FileHook {
    FileHook() { host_backup_domain_set_file_callback(file_changed, nullptr); }
};

FileHook g_file_hook;

}  // namespace

ChipBackupDomain& chip_backup_domain() {
    return g_domain;
}

void chip_backup_domain_changed() {
    if (g_loading) return;
    g_in_use = true;
    save();
}

void chip_backup_domain_attach(ChipBackupDomainSave save_state, ChipBackupDomainLoad load_state, void* context) {
    vorn_check(g_attached_count < g_attached.size());
    g_attached[g_attached_count++] = {save_state, load_state, context};
}

void chip_backup_domain_system_reset() {
    save();
    Image image;
    if (host_backup_domain_load(&image, sizeof(image))) {
        load(&image);
    } else {
        // no file: the battery keeps the domain in place
        image = {kImageMagic, kImageVersion, sizeof(ChipBackupDomain), g_domain};
        load(&image);
    }
}
