// The chain of nine LED driver chips behind the front panel: gamma table,
// transmit order, frame and command encoding on the dual-line serial port,
// the configuration sequence and the frame transfer in step with the scan.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FRONT_DISPLAY_WIDTH 72u
#define FRONT_DISPLAY_HEIGHT 16u
#define FRONT_DISPLAY_PIXELS (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT)
// One frame: blue, green, red bytes per pixel, row-major from the top left.
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_PIXELS * 3u)
// Transmit slots: 24 scan lines x 16 channels x 3 pixels.
#define FRONT_DISPLAY_SLOTS 1152u
// 384 groups x 3 pixels x 3 words x 4 bytes.
#define FRONT_DISPLAY_SPI_BUF_SIZE 13824u
// One Preactive word and nine register words.
#define FRONT_DISPLAY_REG_WRITE_SIZE 40u
#define FRONT_DISPLAY_GAMMA 0.35f

// The command a chip executes is chosen by the number of clocks the
// latch-enable line stays high at the end of a transfer.
typedef enum {
    LedDriverCmdNone = 0,
    LedDriverCmdDataLatch = 1,
    LedDriverCmdWriteCfg5Dbg = 2,
    LedDriverCmdVsync = 3,
    LedDriverCmdWriteCfg1 = 4,
    LedDriverCmdReadCfg1 = 5,
    LedDriverCmdWriteCfg2 = 6,
    LedDriverCmdReadCfg2 = 7,
    LedDriverCmdWriteCfg3 = 8,
    LedDriverCmdReadCfg3 = 9,
    LedDriverCmdWriteCfg4 = 10,
    LedDriverCmdReadCfg4 = 11,
    LedDriverCmdEnOp = 12,
    LedDriverCmdDisOp = 13,
    LedDriverCmdPreactive = 14,
    LedDriverCmdMbist = 15,
} LedDriverCommand;

// Configuration registers of a chip (16 bits, fields from bit 0 upward).
typedef struct {
    uint16_t test_0_2 : 3;
    uint16_t pwm_c : 1;
    uint16_t data_mapping_en : 2;
    uint16_t opt_lvl : 2;
    uint16_t scan_line : 5;
    uint16_t test_13 : 1;
    uint16_t open_det_en : 1;
    uint16_t reserved : 1;
} LedDriverCfg1;

typedef struct {
    uint16_t text_ghost_opt_dis : 1;
    uint16_t igain : 8;
    uint16_t i_div4n : 1;
    uint16_t blanking : 5;
    uint16_t reserved : 1;
} LedDriverCfg2;

typedef struct {
    uint16_t test_cfg : 2;
    uint16_t up_sel : 1;
    uint16_t test_3 : 1;
    uint16_t pwm_add : 4;
    uint16_t reg_en : 1;
    uint16_t reg_map_sel : 1;
    uint16_t test_10_11 : 2;
    uint16_t test_12_14 : 3;
    uint16_t reserved_15 : 1;
} LedDriverCfg3;

typedef struct {
    uint16_t mapping_en : 1;
    uint16_t trim_adj : 2;
    uint16_t trim_add_en : 1;
    uint16_t dn_sel : 2;
    uint16_t dn_en : 1;
    uint16_t open_scan : 1;
    uint16_t test_8_9 : 2;
    uint16_t test_10_11 : 2;
    uint16_t test_12 : 1;
    uint16_t test_13 : 1;
    uint16_t pwm_add_en : 1;
    uint16_t reserved : 1;
} LedDriverCfg4;

typedef void (*FrontDisplayCallback)(void* context);

typedef struct {
    uint8_t spi_buf[FRONT_DISPLAY_SPI_BUF_SIZE];
    uint16_t gamma_lut[256];
    uint16_t index_lut[FRONT_DISPLAY_SLOTS];
    uint32_t dma_channel;
    volatile uint32_t refresh_count;
    volatile uint32_t vsync_count;
    FrontDisplayCallback load_done_callback;
    void* callback_context;
} FrontDisplayDriver;

// 8-bit level -> 16-bit PWM value: (min(brightness, 100) * 65535 / 100) *
// (i / 255)^(1 / gamma), truncated.
void front_display_gamma_lut_generate(uint16_t* lut, float gamma, uint8_t brightness);
// Transmit slot -> pixel index (y * 72 + x).
void front_display_index_lut_generate(uint16_t* lut);

// Encodes `word` into 4 bytes (`out`), with the latch-enable line high
// during the last `clocks` clocks (at most 16).
void led_driver_encode_cmd_16(uint8_t* out, uint16_t word, uint32_t clocks);
// Raises the latch-enable line during the last `clocks` clocks of the
// `size` encoded bytes at `data`.
void led_driver_set_latch(uint8_t* data, size_t size, uint32_t clocks);
// Encodes a frame (FRONT_DISPLAY_FRAME_SIZE bytes) into the driver's
// spi_buf with its gamma table and transmit order.
void led_driver_encode_buffer(FrontDisplayDriver* driver, const uint8_t* frame);
void led_driver_encode_empty_buffer(FrontDisplayDriver* driver);
// Builds the 40-byte register write of `cmd` at the start of spi_buf:
// Preactive, then data[2], data[1], data[0] for each group of three chips.
void led_driver_encode_reg(FrontDisplayDriver* driver, LedDriverCommand cmd, const uint16_t data[3]);

// The single driver of the panel.
FrontDisplayDriver* front_display_driver_get(void);

void front_display_driver_init(uint8_t initial_brightness);
void front_display_driver_deinit(void);
void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context);
void front_display_driver_start(void);
void front_display_driver_send_frame(const uint8_t* frame_buf);
void front_display_driver_set_brightness(uint8_t brightness);
// From the scan timer's interrupt at the frame point.
void front_display_driver_vsync_trig(void);
void front_display_driver_send_buf_start(void);

#ifdef __cplusplus
}
#endif
