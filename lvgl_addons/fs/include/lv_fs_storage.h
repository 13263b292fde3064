// The toolkit's file-system driver over the storage service: drive letter
// 'C', paths as the storage client API takes them ("C:/ext/pic.bin" reads
// /ext/pic.bin).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Opens the record "storage" and registers the driver (once, at start-up).
void lv_storage_driver_init(void);

#ifdef __cplusplus
}
#endif
