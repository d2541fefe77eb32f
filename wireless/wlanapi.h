// SPDX-License-Identifier: GPL-3.0-or-later
// The C interface of the program's WLAN library: hosted network, client connections, scans.
#pragma once

// How it works: the library (file name below) is the program's WLAN service. The program
// loads it at run time and resolves every function by name, so that a missing library or
// function only makes the wireless features unavailable. Behind it, the only way to the
// radios is wpa_supplicant's control interface: the per-interface sockets of a control
// directory (each socket names a wireless interface) and, for the hosted network, a global
// socket on which a virtual access point interface is made.
//
// Rules for callers: every function returns WLAN_SUCCESS or one of the error codes below.
// Memory that a function hands out (lists, query data, status) belongs to the caller and is
// released with WlanFreeMemory. Notifications are delivered on a thread of the library, one
// at a time; their data is valid only during the callback. A handle is used by one thread at
// a time (plus that notification thread); WlanCloseHandle waits until no callback runs and
// none will run again.
//
// Interfaces are identified by their Linux interface name (at most 15 bytes), which is also
// the adapter name the rest of the program stores; the identifier's text form is that name.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TARNWICK_WLAN_LIBRARY "libtarnwick-wlan.so"
#define WLAN_CLIENT_VERSION 2

typedef uint32_t WlanResult;

enum {
    WLAN_SUCCESS = 0,
    WLAN_ERROR_INVALID_PARAMETER = 1,
    WLAN_ERROR_INVALID_HANDLE = 2,
    WLAN_ERROR_SERVICE_NOT_ACTIVE = 3, // no control directory: no daemon runs
    WLAN_ERROR_NOT_FOUND = 4,          // no such interface, profile or network
    WLAN_ERROR_NOT_SUPPORTED = 5,
    WLAN_ERROR_REFUSED = 6,            // the daemon answered FAIL
    WLAN_ERROR_NO_REPLY = 7,           // the daemon did not answer in time
    WLAN_ERROR_BAD_PROFILE = 8,
    WLAN_ERROR_INVALID_STATE = 9,
    WLAN_ERROR_STORE = 10,             // the settings could not be written
};

typedef struct WlanSession *WlanHandle;

// The interface name, zero-padded.
typedef struct {
    char name[16];
} WlanInterfaceId;

#define WLAN_MAX_SSID_LENGTH 32
typedef struct {
    uint32_t length;
    uint8_t bytes[WLAN_MAX_SSID_LENGTH];
} WlanSsid;

#define WLAN_MAX_NAME_LENGTH 256

// Interface states.
enum {
    WLAN_INTERFACE_NOT_READY = 0,
    WLAN_INTERFACE_CONNECTED = 1,
    WLAN_INTERFACE_AD_HOC_FORMED = 2,
    WLAN_INTERFACE_DISCONNECTED = 4,
    WLAN_INTERFACE_ASSOCIATING = 5,
    WLAN_INTERFACE_DISCOVERING = 6,
};

typedef struct {
    WlanInterfaceId id;
    char description[WLAN_MAX_NAME_LENGTH];
    uint32_t state;
} WlanInterfaceInfo;

typedef struct {
    uint32_t count;
    WlanInterfaceInfo *items; // `count` records, in the same allocation
} WlanInterfaceList;

// BSS types.
enum { WLAN_BSS_INFRASTRUCTURE = 1, WLAN_BSS_INDEPENDENT = 2, WLAN_BSS_ANY = 3 };

// Authentication algorithms.
enum {
    WLAN_AUTH_OPEN = 1,
    WLAN_AUTH_SHARED_KEY = 2,
    WLAN_AUTH_WPA = 3,
    WLAN_AUTH_WPA_PSK = 4,
    WLAN_AUTH_WPA_NONE = 5,
    WLAN_AUTH_RSNA = 6,
    WLAN_AUTH_RSNA_PSK = 7,
    WLAN_AUTH_WPA3 = 8,
    WLAN_AUTH_WPA3_SAE = 9,
    WLAN_AUTH_OWE = 10,
};

// Cipher algorithms.
enum {
    WLAN_CIPHER_NONE = 0x00,
    WLAN_CIPHER_WEP40 = 0x01,
    WLAN_CIPHER_TKIP = 0x02,
    WLAN_CIPHER_CCMP = 0x04,
    WLAN_CIPHER_WEP104 = 0x05,
    WLAN_CIPHER_GCMP = 0x08,
    WLAN_CIPHER_WEP = 0x101,
};

// Flags of an available network.
enum { WLAN_NETWORK_CONNECTED = 0x1, WLAN_NETWORK_HAS_PROFILE = 0x2 };

typedef struct {
    char profileName[WLAN_MAX_NAME_LENGTH]; // empty when no stored profile goes with this entry
    WlanSsid ssid;
    uint32_t bssType;
    uint32_t connectable;
    uint32_t signalQuality;  // 0 (-100 dBm or less) to 100 (-50 dBm or more)
    uint32_t securityEnabled;
    uint32_t defaultAuthAlgorithm;
    uint32_t defaultCipherAlgorithm;
    uint32_t flags;
} WlanAvailableNetwork;

typedef struct {
    uint32_t count;
    WlanAvailableNetwork *items;
} WlanAvailableNetworkList;

// Connection modes.
enum {
    WLAN_CONNECTION_MODE_PROFILE = 0,           // a stored profile, by name
    WLAN_CONNECTION_MODE_TEMPORARY_PROFILE = 1, // a profile document, kept only for this connection
};

typedef struct {
    uint32_t connectionMode;
    const char *profile; // the stored profile's name, or the UTF-8 profile document
    uint32_t bssType;
    uint32_t flags;
} WlanConnectionParameters;

// Interface opcodes of WlanQueryInterface and WlanSetInterface.
enum {
    WLAN_INTF_AUTOCONF_ENABLED = 1,               // 4-byte boolean
    WLAN_INTF_SUPPORTED_ADHOC_AUTH_CIPHER_PAIRS = 10, // WlanAuthCipherPairList
};

typedef struct {
    uint32_t authAlgorithm;
    uint32_t cipherAlgorithm;
} WlanAuthCipherPair;

typedef struct {
    uint32_t count;
    WlanAuthCipherPair *items;
} WlanAuthCipherPairList;

// Notification sources and codes.
enum { WLAN_SOURCE_ACM = 0x08, WLAN_SOURCE_HOSTED_NETWORK = 0x80 };
enum {
    WLAN_ACM_SCAN_COMPLETE = 7,
    WLAN_ACM_SCAN_FAIL = 8,
    WLAN_ACM_CONNECTION_START = 9,
    WLAN_ACM_CONNECTION_COMPLETE = 10, // data: WlanConnectionNotification
    WLAN_ACM_INTERFACE_ARRIVAL = 13,
    WLAN_ACM_INTERFACE_REMOVAL = 14,
    WLAN_ACM_DISCONNECTED = 21,        // data: WlanConnectionNotification
};
enum {
    WLAN_HOSTED_NETWORK_STATE_CHANGE = 0x1000, // data: WlanHostedNetworkStateChange
    WLAN_HOSTED_NETWORK_PEER_STATE_CHANGE = 0x1001,
};

typedef struct {
    uint32_t source;
    uint32_t code;
    WlanInterfaceId interfaceId; // zero for the hosted network
    uint32_t dataSize;
    const void *data;
} WlanNotification;

typedef void (*WlanNotificationCallback)(const WlanNotification *notification, void *context);

// Reason codes: 0 success; below 0x10000 the 802.11 reason the daemon reported; above, ours.
enum {
    WLAN_REASON_SUCCESS = 0,
    WLAN_REASON_NETWORK_NOT_AVAILABLE = 0x10001,
    WLAN_REASON_INTERFACE_REMOVED = 0x10002,
};

typedef struct {
    uint32_t connectionMode;
    char profileName[WLAN_MAX_NAME_LENGTH];
    WlanSsid ssid;
    uint32_t bssType;
    uint32_t securityEnabled;
    uint32_t reasonCode;
} WlanConnectionNotification;

// Hosted network.
enum {
    WLAN_HOSTED_NETWORK_OPCODE_CONNECTION_SETTINGS = 0, // WlanHostedNetworkConnectionSettings
    WLAN_HOSTED_NETWORK_OPCODE_ENABLE = 3,              // 4-byte boolean
};
enum { WLAN_HOSTED_NETWORK_UNAVAILABLE = 0, WLAN_HOSTED_NETWORK_IDLE = 1, WLAN_HOSTED_NETWORK_ACTIVE = 2 };
enum { WLAN_VALUE_QUERY_ONLY = 0, WLAN_VALUE_SET_BY_POLICY = 1, WLAN_VALUE_SET_BY_USER = 2 };
enum {
    WLAN_HOSTED_REASON_SUCCESS = 0,
    WLAN_HOSTED_REASON_UNSPECIFIED = 1,
    WLAN_HOSTED_REASON_BAD_PARAMETERS = 2,
    WLAN_HOSTED_REASON_PERSISTENCE_FAILED = 7,
    WLAN_HOSTED_REASON_INTERFACE_UNAVAILABLE = 12,
    WLAN_HOSTED_REASON_NOT_ENABLED = 13,
    WLAN_HOSTED_REASON_DAEMON = 14, // the daemon refused or could not be reached
};

// 40 bytes: the SSID, then the peer limit.
typedef struct {
    WlanSsid ssid;
    uint32_t maxNumberOfPeers;
} WlanHostedNetworkConnectionSettings;

typedef struct {
    uint32_t state;
    WlanInterfaceId deviceId; // the virtual adapter while the hosted network runs, else empty
    uint8_t bssid[6];
    uint32_t channelFrequency;
    uint32_t numberOfPeers;
} WlanHostedNetworkStatus;

typedef struct {
    uint32_t oldState;
    uint32_t newState;
    uint32_t reason;
} WlanHostedNetworkStateChange;

// The functions, each resolved by this name.
typedef WlanResult (*WlanOpenHandleFunction)(uint32_t clientVersion, uint32_t *negotiatedVersion, WlanHandle *handle);
typedef WlanResult (*WlanCloseHandleFunction)(WlanHandle handle);
typedef WlanResult (*WlanRegisterNotificationFunction)(WlanHandle handle, uint32_t sources, int ignoreDuplicate,
                                                       WlanNotificationCallback callback, void *context);
typedef WlanResult (*WlanEnumInterfacesFunction)(WlanHandle handle, WlanInterfaceList **list);
typedef WlanResult (*WlanQueryInterfaceFunction)(WlanHandle handle, const WlanInterfaceId *id, uint32_t opcode,
                                                 uint32_t *dataSize, void **data);
typedef WlanResult (*WlanSetInterfaceFunction)(WlanHandle handle, const WlanInterfaceId *id, uint32_t opcode,
                                               uint32_t dataSize, const void *data);
typedef WlanResult (*WlanSetProfileFunction)(WlanHandle handle, const WlanInterfaceId *id, const char *profileXml,
                                             int overwrite, uint32_t *reasonCode);
typedef WlanResult (*WlanDeleteProfileFunction)(WlanHandle handle, const WlanInterfaceId *id, const char *profileName);
typedef WlanResult (*WlanConnectFunction)(WlanHandle handle, const WlanInterfaceId *id,
                                          const WlanConnectionParameters *parameters);
typedef WlanResult (*WlanDisconnectFunction)(WlanHandle handle, const WlanInterfaceId *id);
typedef WlanResult (*WlanGetAvailableNetworkListFunction)(WlanHandle handle, const WlanInterfaceId *id, uint32_t flags,
                                                          WlanAvailableNetworkList **list);
typedef WlanResult (*WlanScanFunction)(WlanHandle handle, const WlanInterfaceId *id, const WlanSsid *ssid,
                                       const uint8_t *informationElement, uint32_t informationElementSize);
typedef void (*WlanFreeMemoryFunction)(void *memory);
typedef WlanResult (*WlanHostedNetworkInitSettingsFunction)(WlanHandle handle, uint32_t *failReason);
typedef WlanResult (*WlanHostedNetworkQueryPropertyFunction)(WlanHandle handle, uint32_t opcode, uint32_t *dataSize,
                                                             void **data, uint32_t *valueType);
typedef WlanResult (*WlanHostedNetworkSetPropertyFunction)(WlanHandle handle, uint32_t opcode, uint32_t dataSize,
                                                           const void *data, uint32_t *failReason);
typedef WlanResult (*WlanHostedNetworkQueryStatusFunction)(WlanHandle handle, WlanHostedNetworkStatus **status);
typedef WlanResult (*WlanHostedNetworkQuerySecondaryKeyFunction)(WlanHandle handle, uint32_t *keyLength,
                                                                 uint8_t **keyData, int *isPassPhrase,
                                                                 int *persistent, uint32_t *failReason);
typedef WlanResult (*WlanHostedNetworkSetSecondaryKeyFunction)(WlanHandle handle, uint32_t keyLength,
                                                               const uint8_t *keyData, int isPassPhrase,
                                                               int persistent, uint32_t *failReason);
typedef WlanResult (*WlanHostedNetworkRunFunction)(WlanHandle handle, uint32_t *failReason);

#ifdef __cplusplus
}
#endif
