// Storage: descriptor table of the POSIX-style file layer.
//
// One instance, created by the service at start-up: the storage record and
// an ordered map from 16-bit descriptor numbers to open handles. The layer
// has no operations yet.
#include "storage_i.h"

#include <core/check.h>

#include <stdlib.h>

#include <map>
#include <new>

namespace {

struct StoragePosix {
    Storage* storage;
    std::map<uint16_t, File*> files;
};

StoragePosix* storage_posix = nullptr;

}  // namespace

extern "C" void storage_posix_init(Storage* storage) {
    vorn_check(storage_posix == nullptr);
    void* memory = malloc(sizeof(StoragePosix));
    storage_posix = new (memory) StoragePosix{storage, {}};
}
