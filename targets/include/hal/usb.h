// Hardware layer: the USB high-speed controller's set-up (clocks, PHY,
// pins, supply). No USB stack runs on it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void vorn_hal_usb_init(void);

#ifdef __cplusplus
}
#endif
