// SPDX-License-Identifier: GPL-3.0-or-later
// The words of wpa_supplicant's control interface that the Wi-Fi Direct backend uses.
#pragma once

// How the backend meets the daemon: a P2P-capable radio R has a P2P device of its own,
// "p2p-dev-R", with a control socket (no network interface) in the daemon's control
// directory; the P2P commands and the group's network block go there. The group is a
// persistent group (a network block with mode 3 and disabled 2) started with
// "P2P_GROUP_ADD persistent=<id>", so its SSID and passphrase are ours; ordinary clients
// join it with them as with any WPA2-PSK access point. The daemon makes a group interface
// for it ("p2p-R-<n>", its name in P2P-GROUP-STARTED) and tells the P2P device's monitors
// when stations come and go on it (AP-STA-CONNECTED, AP-STA-DISCONNECTED) and when the
// group ends (P2P-GROUP-REMOVED with a reason). Commands and replies follow the daemon's
// rules: one datagram each, sent from a socket bound to a path of our own; event
// messages start with "<level>".
namespace P2pProtocol {

// Where the daemon's sockets are when nothing else is configured (Debian's service).
inline constexpr char kDefaultControlDirectory[] = "/run/wpa_supplicant";
inline constexpr char kDevicePrefix[] = "p2p-dev-";
// A group interface of radio R is "p2p-R-<n>"; its control socket has the same name.
inline constexpr char kGroupPrefix[] = "p2p-";

// Commands.
inline constexpr char kPing[] = "PING";
inline constexpr char kAttach[] = "ATTACH";
inline constexpr char kStatus[] = "STATUS";
inline constexpr char kListNetworks[] = "LIST_NETWORKS";
inline constexpr char kAddNetwork[] = "ADD_NETWORK";
inline constexpr char kSetNetwork[] = "SET_NETWORK";
inline constexpr char kGetNetwork[] = "GET_NETWORK";
inline constexpr char kRemoveNetwork[] = "REMOVE_NETWORK";
inline constexpr char kGroupAdd[] = "P2P_GROUP_ADD";
inline constexpr char kGroupRemove[] = "P2P_GROUP_REMOVE";
inline constexpr char kPersistentArgument[] = "persistent=";

// Replies.
inline constexpr char kOk[] = "OK";
inline constexpr char kPong[] = "PONG";

// The network block of the group: a persistent group owner's block.
inline constexpr char kModeGroupOwner[] = "3";
inline constexpr char kDisabledPersistent[] = "2";
// id_str of the blocks this library adds, so that one left behind by a run that ended
// without its stop can be found and removed.
inline constexpr char kIdStr[] = "\"wyndlink\"";

// Events (the first word after the level).
inline constexpr char kEventGroupStarted[] = "P2P-GROUP-STARTED";
inline constexpr char kEventGroupRemoved[] = "P2P-GROUP-REMOVED";
inline constexpr char kEventFormationFailure[] = "P2P-GROUP-FORMATION-FAILURE";
inline constexpr char kEventStationConnected[] = "AP-STA-CONNECTED";
inline constexpr char kEventStationDisconnected[] = "AP-STA-DISCONNECTED";
inline constexpr char kEventTerminating[] = "CTRL-EVENT-TERMINATING";
inline constexpr char kRoleGroupOwner[] = "GO";
inline constexpr char kReasonKey[] = "reason=";

// Reasons of P2P-GROUP-REMOVED.
inline constexpr char kReasonRequested[] = "REQUESTED";
inline constexpr char kReasonUnavailable[] = "UNAVAILABLE";
inline constexpr char kReasonFrequencyConflict[] = "FREQ_CONFLICT";

// STATUS: the state of an interface whose radio is switched off.
inline constexpr char kStateKey[] = "wpa_state";
inline constexpr char kStateDisabled[] = "INTERFACE_DISABLED";

// The identifier prefix of a connecting device: "WiFiDirect#" and its MAC address.
inline constexpr char kDeviceIdPrefix[] = "WiFiDirect#";

// Limits: an SSID has 1 to 32 bytes, a WPA passphrase 8 to 63.
constexpr int kMaxSsidLength = 32;
constexpr int kMinPassphraseLength = 8;
constexpr int kMaxPassphraseLength = 63;
constexpr int kMaxMessage = 4096;

// Times (milliseconds): a reply, a group's start, the look at the device while it is used.
constexpr int kReplyTimeoutMs = 2000;
constexpr int kStartTimeoutMs = 15000;
constexpr int kLivenessPeriodMs = 1000;
constexpr int kPingTimeoutMs = 500;

} // namespace P2pProtocol
