// Driver of the wireless co-processor's UART boot loader: walks its text
// menu (speed change, image type and slot), sends the image with Kermit and
// waits for the install verdict. One run is one attempt at one speed.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderStateEnum;
typedef uint8_t Si917BootloaderState;

typedef enum {
    Si917BootloaderModeDefault = 0,
} Si917BootloaderMode;

typedef enum {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percent, void* context);

// A row of the boot loader's speed menu.
typedef struct {
    char choice;
    uint32_t baudrate;
} SlUpdaterBaudeRate;

#define SL_UPDATER_BAUDRATE_COUNT 6u
// Fastest first; the worker's attempt index picks the row.
extern const SlUpdaterBaudeRate sl_updater_baudrate[SL_UPDATER_BAUDRATE_COUNT];

typedef struct SlUpdater SlUpdater;

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);
// One attempt: true when the boot loader reported a successful install.
// `baud_throttle` is the speed row (limited to the last one).
bool sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image, uint8_t install_timeout_seconds,
                    uint8_t baud_throttle);

#ifdef __cplusplus
}
#endif
