// Host board: the wireless co-processor's boot loader, as a model at the far
// end of USART2's line and behind the co-processor's reset and boot-select
// lines.
//
// Wiring. USART2 connects to the model by default (host_uart_set_tx_sink on
// USART2 replaces it; host_coprocessor_attach puts it back). The reset and
// boot-select lines reach it through host_coprocessor_lines, which has the
// signature of HostCoprocessorLinesSink (host_power.h): register it with
// host_power_set_coprocessor_lines_sink(host_coprocessor_lines, NULL), or
// call it directly to pulse the lines.
//
// Behaviour. Reset low holds the co-processor in reset (silent; anything
// it was sending is cut off). When reset rises with boot-select low, the
// boot loader starts (one attempt) and, 50 ms later, at 115200 baud, prints
// its banner ending in "Enter 'U'". It auto-bauds on the first 'U' (0x55)
// and then runs its menu; when reset rises with boot-select high the
// application runs instead, silent, and ignores input. The dialogue:
//
//   'U'        -> the menu, with the line "Change UART Baud Rate\r\n",
//                 then "Enter Next Command"
//   'b'        -> the speed menu: "0 9600", "1 38400", "2 230400",
//                 "3 460800", "4 921600", "5 115200" (each "\r\n"-ended,
//                 "5 115200\r\n" last)
//   '0'..'5'   -> the choice is recorded for the attempt and the loader
//                 switches to that rate; it then auto-bauds on the next 'U'
//                 at the new rate, answers with one 'U' (0x55, for the
//                 other side's auto-baud detection) and
//                 "Baud Rate was updated successfully!", and 2 ms later
//                 "Enter Next Command"
//   'B' / '4'  -> "Enter Wireless Image No(0-f)" / "Enter M4 Image No(1-f)"
//   slot digit -> "Send NWP firmware(*.rps) " / "Send MCU firmware(*.rps)",
//                 then a Kermit receive (see models/coprocessor_kermit.h for
//                 its Send-Init answer and checks)
//   after the transfer and the install time: "Upgradation Successful" or
//   "Upgradation Failed", then "Enter Next Command" again.
//
// Bytes it does not expect (the stray 'U's and the NUL a driver sends while
// waiting, garbage from a wrong rate) are ignored. Answers leave 100 us
// after the byte that asked for them, at real byte timing. Each received
// file is kept in memory per image type and slot, and written as
// "nwp-<slot>.rps" or "m4-<slot>.rps" (slot as a lower-case hexadecimal
// digit) into the output folder when one is set.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    HostCoprocessorImageNwp = 0,  // network-processor ("wireless") image
    HostCoprocessorImageM4 = 1,   // application ("M4", "MCU") image
} HostCoprocessorImage;

// Faults for one attempt (one start of the boot loader).
typedef enum {
    HostCoprocessorFaultNone = 0,
    // The boot loader says nothing at all and ignores input.
    HostCoprocessorFaultSilence = 1,
    // Packet `fault_packet` of the Kermit transfer (0: Send-Init) is
    // answered with line noise instead of an acknowledgement.
    HostCoprocessorFaultGarbage = 2,
    // Packet `fault_packet` is answered with a NAK.
    HostCoprocessorFaultNak = 3,
    // Packet `fault_packet` is acknowledged with the wrong sequence number.
    HostCoprocessorFaultWrongSequence = 4,
    // The transfer completes but the install fails ("Upgradation Failed").
    HostCoprocessorFaultInstallFail = 5,
    // The boot loader hangs in its banner: it prints it again every 500 ms
    // for the whole attempt and ignores input. The line never falls silent.
    HostCoprocessorFaultChatty = 6,
    // The transfer stalls at packet `fault_packet`: no answer to it, and
    // from then on the send prompt again every 500 ms, input ignored.
    HostCoprocessorFaultChattyTransfer = 7,
    // The transfer completes but no verdict comes: a progress line every
    // 500 ms for the rest of the attempt.
    HostCoprocessorFaultChattyInstall = 8,
} HostCoprocessorFault;

// The period of a chatty loader's repeated text.
#define HOST_COPROCESSOR_CHATTER_MS 500u

#define HOST_COPROCESSOR_DEFAULT_INSTALL_MS 1000u

typedef struct {
    HostCoprocessorFault fault;
    uint32_t fault_packet;
    // Time from the end of the transfer to the verdict (a slow install: a
    // long one); 0 means HOST_COPROCESSOR_DEFAULT_INSTALL_MS.
    uint32_t install_ms;
} HostCoprocessorAttempt;

typedef enum {
    HostCoprocessorOutcomeNone = 0,       // no verdict given in the attempt
    HostCoprocessorOutcomeInstalled = 1,  // "Upgradation Successful"
    HostCoprocessorOutcomeFailed = 2,     // "Upgradation Failed"
} HostCoprocessorOutcome;

// Forgets everything: received images, attempts, script and output folder;
// the co-processor is left running its application.
void host_coprocessor_reset(void);

// Scripts the next attempts: attempt i (counting from this call) behaves as
// `attempts[i]`; attempts beyond `count` have no fault and the default
// install time. The array is copied.
void host_coprocessor_script(const HostCoprocessorAttempt* attempts, size_t count);

// Folder for the received images (NULL: memory only). Copied.
void host_coprocessor_set_output_dir(const char* dir);

// The levels of the reset (active low) and boot-select lines
// (HostCoprocessorLinesSink).
void host_coprocessor_lines(bool reset_high, bool boot_high, void* context);

// Connects USART2's line to the model (the default).
void host_coprocessor_attach(void);

// Attempts since the last host_coprocessor_reset or host_coprocessor_script.
uint32_t host_coprocessor_attempt_count(void);
// The speed menu choice ('0'..'5') of an attempt, 0 when none was made.
char host_coprocessor_speed_choice(uint32_t attempt);
HostCoprocessorOutcome host_coprocessor_outcome(uint32_t attempt);

// The last complete file received for an image type and slot (0..15), or
// NULL; `size` receives its size.
const uint8_t* host_coprocessor_image(HostCoprocessorImage image, uint8_t slot, size_t* size);

// The boot loader's current line rate (0 when it is not running).
uint32_t host_coprocessor_baud_rate(void);

// Virtual time the co-processor has spent installing received images since
// the program started (its own work between the end of a transfer and the
// verdict, or the reset that cut an install off).
uint64_t host_coprocessor_install_ns(void);

#ifdef __cplusplus
}
#endif
