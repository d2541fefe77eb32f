// SPDX-License-Identifier: GPL-3.0-or-later
// The words of wpa_supplicant's control interface: commands, replies, events and limits.
#pragma once

#include <QtGlobal>

// How the control interface works: every daemon (and every interface it manages) listens
// on a Unix datagram socket. A client binds a socket of its own to a filesystem path (an
// unbound client gets no reply, an abstract name none across namespaces), sends one text
// command per datagram and gets one text reply per command. After ATTACH the daemon also
// sends unsolicited event messages to that client: "<level>TEXT" on an interface's socket,
// "IFNAME=<name> <level>TEXT" on the global socket. A command sent to the global socket
// with the prefix "IFNAME=<name> " is handled by that interface. Some replies end in a
// line end and some do not; parsers accept both. SSIDs in lists, STATUS and events are
// written with C-style escapes (\\, \", \e, \n, \r, \t, \xNN).
namespace CtrlProtocol {

// Commands of an interface's socket.
inline constexpr char kPing[] = "PING";
inline constexpr char kAttach[] = "ATTACH";
inline constexpr char kDetach[] = "DETACH";
inline constexpr char kStatus[] = "STATUS";
inline constexpr char kListNetworks[] = "LIST_NETWORKS";
inline constexpr char kAddNetwork[] = "ADD_NETWORK";
inline constexpr char kSetNetwork[] = "SET_NETWORK";
inline constexpr char kGetNetwork[] = "GET_NETWORK";
inline constexpr char kRemoveNetwork[] = "REMOVE_NETWORK";
inline constexpr char kSelectNetwork[] = "SELECT_NETWORK";
inline constexpr char kEnableNetwork[] = "ENABLE_NETWORK";
inline constexpr char kDisableNetwork[] = "DISABLE_NETWORK";
inline constexpr char kDisconnect[] = "DISCONNECT";
inline constexpr char kReconnect[] = "RECONNECT";
inline constexpr char kScan[] = "SCAN";
inline constexpr char kScanResults[] = "SCAN_RESULTS";
inline constexpr char kDriverFlags[] = "DRIVER_FLAGS";
// Wi-Fi Direct commands (README-P2P of the daemon's documentation): taken by a P2P device.
inline constexpr char kP2pGroupAdd[] = "P2P_GROUP_ADD";       // [persistent[=<id>]] [freq=<MHz>] ...
inline constexpr char kP2pGroupRemove[] = "P2P_GROUP_REMOVE"; // <group interface>
inline constexpr char kP2pCommandPrefix[] = "P2P_";
// Commands of the global socket.
inline constexpr char kInterfaces[] = "INTERFACES";
inline constexpr char kInterfaceAdd[] = "INTERFACE_ADD";
inline constexpr char kInterfaceRemove[] = "INTERFACE_REMOVE";
inline constexpr char kTerminate[] = "TERMINATE";
// Routes a global command to one interface: "IFNAME=wlan0 STATUS".
inline constexpr char kInterfacePrefix[] = "IFNAME=";

// INTERFACE_ADD takes tab-separated fields: name, configuration file, driver, control
// directory, driver parameters, bridge, "create" to make a new virtual interface, and its
// type ("sta" or "ap").
inline constexpr char kCreateField[] = "create";
inline constexpr char kTypeAccessPoint[] = "ap";
inline constexpr char kTypeStation[] = "sta";

// Replies.
inline constexpr char kOk[] = "OK";
inline constexpr char kFail[] = "FAIL";
inline constexpr char kPong[] = "PONG";
inline constexpr char kUnknownCommand[] = "UNKNOWN COMMAND";
inline constexpr char kFailBusy[] = "FAIL-BUSY";
inline constexpr char kFailNoInterface[] = "FAIL-NO-IFNAME-MATCH";
inline constexpr char kNetworkListHeader[] = "network id / ssid / bssid / flags";
inline constexpr char kScanResultsHeader[] = "bssid / frequency / signal level / flags / ssid";

// Events (the first word after the level).
inline constexpr char kEventConnected[] = "CTRL-EVENT-CONNECTED";
inline constexpr char kEventDisconnected[] = "CTRL-EVENT-DISCONNECTED";
inline constexpr char kEventScanStarted[] = "CTRL-EVENT-SCAN-STARTED";
inline constexpr char kEventScanResults[] = "CTRL-EVENT-SCAN-RESULTS";
inline constexpr char kEventNetworkAdded[] = "CTRL-EVENT-NETWORK-ADDED";
inline constexpr char kEventNetworkRemoved[] = "CTRL-EVENT-NETWORK-REMOVED";
inline constexpr char kEventNetworkNotFound[] = "CTRL-EVENT-NETWORK-NOT-FOUND";
inline constexpr char kEventSsidTempDisabled[] = "CTRL-EVENT-SSID-TEMP-DISABLED";
inline constexpr char kEventTerminating[] = "CTRL-EVENT-TERMINATING";
inline constexpr char kEventApEnabled[] = "AP-ENABLED";
inline constexpr char kEventApDisabled[] = "AP-DISABLED";
inline constexpr char kEventStationConnected[] = "AP-STA-CONNECTED";
inline constexpr char kEventStationDisconnected[] = "AP-STA-DISCONNECTED";
inline constexpr char kEventPskMismatch[] = "AP-STA-POSSIBLE-PSK-MISMATCH";
// "P2P-GROUP-STARTED <ifname> GO ssid="<escaped>" freq=<MHz> passphrase="<text>"
// go_dev_addr=<mac> [PERSISTENT]" and "P2P-GROUP-REMOVED <ifname> GO reason=<WORD>", on the
// P2P device; the stations of a group are told to the P2P device too.
inline constexpr char kEventP2pGroupStarted[] = "P2P-GROUP-STARTED";
inline constexpr char kEventP2pGroupRemoved[] = "P2P-GROUP-REMOVED";
inline constexpr char kP2pRoleGroupOwner[] = "GO";
inline constexpr char kP2pReasonRequested[] = "REQUESTED";
inline constexpr char kP2pReasonUnavailable[] = "UNAVAILABLE";

// The level of ordinary event messages ("<3>").
constexpr int kLevelInfo = 3;

// STATUS keys and values.
inline constexpr char kStateKey[] = "wpa_state";
inline constexpr char kStateCompleted[] = "COMPLETED";
inline constexpr char kStateDisconnected[] = "DISCONNECTED";
inline constexpr char kStateInterfaceDisabled[] = "INTERFACE_DISABLED"; // its radio is switched off
inline constexpr char kModeKey[] = "mode";

// Network modes of SET_NETWORK <id> mode.
constexpr int kModeStation = 0;
constexpr int kModeAdHoc = 1;
constexpr int kModeAccessPoint = 2;
constexpr int kModeP2pGroupOwner = 3;
// disabled=2 marks a persistent P2P group's block (LIST_NETWORKS flag [P2P-PERSISTENT]).
inline constexpr char kDisabledPersistent[] = "2";

// Driver capability names in the DRIVER_FLAGS reply.
inline constexpr char kDriverAccessPoint[] = "AP";
inline constexpr char kDriverAdHoc[] = "IBSS";
inline constexpr char kDriverWired[] = "WIRED";

// The 802.11 reason code "4-way handshake timeout", which a wrong key ends in.
constexpr int kReasonHandshakeTimeout = 15;

// The largest datagram either side sends.
constexpr int kMaxMessage = 65536;
// An SSID holds at most this many bytes.
constexpr int kMaxSsidLength = 32;

} // namespace CtrlProtocol
