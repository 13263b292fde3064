// Host board: where the backup-SRAM settings block is kept.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Keeps the settings block in `path` (read at early start-up, written on
// every change). Without a file the block lives for one run only.
void host_nvm_set_file(const char* path);

#ifdef __cplusplus
}
#endif
