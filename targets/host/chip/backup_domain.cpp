#include "backup_domain.h"

namespace {

ChipBackupDomain g_domain;

}  // namespace

ChipBackupDomain& chip_backup_domain() {
    return g_domain;
}

void chip_backup_domain_changed() {}
