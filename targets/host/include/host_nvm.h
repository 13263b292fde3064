// Host board: where the backup-SRAM settings block is kept.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Keeps the backup SRAM, which holds the settings block, in `path`: the
// memory takes the file's contents now, as at power-up (zeros without a
// file), and every change is written back. Without a file (NULL) the block
// lives for one run only.
void host_nvm_set_file(const char* path);

#ifdef __cplusplus
}
#endif
