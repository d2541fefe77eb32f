/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Wyndlink: the C interface of the Wi-Fi Direct access point library. */
#pragma once

/*
 * How it is used: a caller loads the library at run time and resolves the six functions by
 * name. The two callback setters may be called at any time, also before WyndlinkInit; then
 * WyndlinkInit once, any number of WyndlinkStart / WyndlinkStop, and WyndlinkClose once,
 * on the thread that called WyndlinkInit. The library keeps one state for the whole
 * process.
 *
 * Results: every function that returns a code returns 0 on success. A failure is
 * (result x 256 + step) modulo 2^32: the step (low byte, WYNDLINK_STEP) names what failed;
 * the result is the failing call's own result, on Linux a negative errno value (0 when
 * there is none). "Not initialised" is exactly 25.
 *
 * Callbacks: both are called on a thread of the library, never on the caller's thread, one
 * at a time, while the library holds its process-wide lock. A callback must therefore not
 * call any function of the library (it would wait for itself); it records the event and
 * returns. An unset (null) callback means the event is dropped. The device identifier
 * handed to the connection callback is valid only during the call; its characters 11 to 27
 * (counting from 0) hold the device's hardware address as six colon-separated lower-case
 * hexadecimal pairs ("WiFiDirect#02:00:00:00:01:00").
 *
 * Texts are zero-terminated UTF-16.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t WyndlinkChar; /* one UTF-16 code unit */

typedef void (*WyndlinkStatusChangedCallback)(uint8_t status, int32_t detail, void *context);
typedef void (*WyndlinkConnectionRequestedCallback)(const WyndlinkChar *deviceId, void *context);

/* Status values of the status callback. */
enum {
    WYNDLINK_STATUS_CREATED = 0, /* the access point was asked for and is being made */
    WYNDLINK_STATUS_STARTED = 1, /* the access point runs */
    WYNDLINK_STATUS_STOPPED = 2, /* it stopped (on request, or it was taken away on request) */
    WYNDLINK_STATUS_ABORTED = 3, /* it could not start or went away; the detail says why */
    WYNDLINK_STATUS_FAILED = 4   /* reporting itself failed; the detail is a result code */
};

/* Details of WYNDLINK_STATUS_ABORTED. */
enum {
    WYNDLINK_ABORT_RADIO_NOT_AVAILABLE = 22, /* no Wi-Fi Direct radio, or it was switched off or removed */
    WYNDLINK_ABORT_RESOURCE_IN_USE = 23,     /* the radio is busy with something else */
    WYNDLINK_ABORT_OTHER = 24                /* any other reason */
};

/* Step codes, the low byte of a failure. */
enum {
    WYNDLINK_STEP_TEXT = 1,               /* a name or passphrase is not valid UTF-16 */
    WYNDLINK_STEP_RUNTIME = 2,            /* the library's event machinery could not be made */
    WYNDLINK_STEP_CREATE = 3,             /* no wpa_supplicant control directory, or no thread */
    WYNDLINK_STEP_DEVICE_FACTORY = 4,
    WYNDLINK_STEP_STATUS_READ = 5,
    WYNDLINK_STEP_ERROR_READ = 6,
    WYNDLINK_STEP_ADVERTISEMENT = 7,
    WYNDLINK_STEP_START = 8,              /* the P2P device did not answer, or refused the group */
    WYNDLINK_STEP_STOP = 9,               /* the P2P device did not answer the group's removal */
    WYNDLINK_STEP_STATUS_REGISTER = 10,
    WYNDLINK_STEP_AUTONOMOUS_OWNER = 11,
    WYNDLINK_STEP_LEGACY_SETTINGS = 12,
    WYNDLINK_STEP_LEGACY_ENABLE = 13,
    WYNDLINK_STEP_NETWORK_NAME = 14,      /* the name is no SSID (1 to 32 bytes), or the daemon refused it */
    WYNDLINK_STEP_CREDENTIAL = 15,
    WYNDLINK_STEP_CONNECTION_REGISTER = 16,
    WYNDLINK_STEP_CONNECTION_REQUEST = 17,
    WYNDLINK_STEP_DEVICE_INFORMATION = 18,
    WYNDLINK_STEP_DEVICE_ID = 19,
    WYNDLINK_STEP_DEVICE_CONNECT = 20,
    WYNDLINK_STEP_PASSPHRASE = 21,        /* the passphrase is not 8 to 63 printable bytes, or was refused */
    WYNDLINK_STEP_NOT_INITIALISED = 25
};

#define WYNDLINK_STEP(code) ((uint32_t)(code) & 0xffu)

uint32_t WyndlinkInit(void);
void WyndlinkSetStatusChangedCallback(WyndlinkStatusChangedCallback callback, void *context);
void WyndlinkSetConnectionRequestedCallback(WyndlinkConnectionRequestedCallback callback, void *context);
uint32_t WyndlinkStart(const WyndlinkChar *networkName, const WyndlinkChar *passphrase);
uint32_t WyndlinkStop(void);
uint32_t WyndlinkClose(void);

/* The functions' types, for callers that resolve them by name. */
typedef uint32_t (*WyndlinkInitFunction)(void);
typedef void (*WyndlinkSetStatusChangedCallbackFunction)(WyndlinkStatusChangedCallback, void *);
typedef void (*WyndlinkSetConnectionRequestedCallbackFunction)(WyndlinkConnectionRequestedCallback, void *);
typedef uint32_t (*WyndlinkStartFunction)(const WyndlinkChar *, const WyndlinkChar *);
typedef uint32_t (*WyndlinkStopFunction)(void);
typedef uint32_t (*WyndlinkCloseFunction)(void);

#ifdef __cplusplus
}
#endif
