// Hardware layer: the image's version record and the board's hardware
// target.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The version record (defined by the runtime's version module).
typedef struct Version Version;

const Version* vorn_hal_version_get_firmware_version(void);
uint8_t vorn_hal_version_get_hw_target(void);
// The image was built for this board's hardware target.
bool vorn_hal_version_do_i_belong_here(void);

#ifdef __cplusplus
}
#endif
