// Storage: the SD card's disk driver for the FAT library's registry.
#pragma once

#include <diskio.h>
#include <ff_gen_drv.h>

#ifdef __cplusplus
extern "C" {
#endif

const Diskio_drvTypeDef* storage_ext_sd_driver(void);

#ifdef __cplusplus
}
#endif
