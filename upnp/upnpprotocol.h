// SPDX-License-Identifier: GPL-3.0-or-later
// Constants of the UPnP subsystem: names, paths, headers, limits and the protocol's times.
#pragma once

#include <QtGlobal>

// Device architecture 1.0 (UDA 1.0): SSDP discovery (section 1), description (section 2),
// SOAP control (section 3) and GENA eventing (section 4), with the Internet gateway device
// templates IGD:1 (InternetGatewayDevice:1, WANDevice:1, WANConnectionDevice:1,
// Layer3Forwarding:1, WANCommonInterfaceConfig:1, WANIPConnection:1).
namespace UPnP {

// The one UDN of the three devices of the gateway.
constexpr const char *kDeviceUdn = "uuid:1048731f-4fdd-4be2-a64d-a282e97151cc";
// The value of Server (responses) and User-Agent (requests) of every message we write.
constexpr const char *kProductToken = "Tarnwick UPnP";
constexpr const char *kXmlContentType = "text/xml; charset=\"utf-8\"";
// Layer3Forwarding's DefaultConnectionService: the WANIPConnection of our own device.
constexpr const char *kDefaultConnectionService =
    "uuid:1048731f-4fdd-4be2-a64d-a282e97151cc:WANConnectionDevice:1,urn:upnp-org:serviceId:WANIPConn1";

// SSDP (UDA 1.0 section 1.1.2): the multicast group and port of every search.
constexpr const char *kSsdpGroup = "239.255.255.250";
constexpr quint16 kSsdpPort = 1900;
constexpr const char *kSsdpAll = "ssdp:all";
constexpr const char *kSsdpMaxAge = "max-age=1800";

// URNs.
constexpr const char *kServiceUrnPrefix = "urn:schemas-upnp-org:service:";
constexpr const char *kWanIpConnectionUrn = "urn:schemas-upnp-org:service:WANIPConnection:1";
constexpr const char *kInternetGatewayUrn = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
constexpr const char *kControlNamespace = "urn:schemas-upnp-org:control-1-0";
constexpr const char *kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

// The server's paths: descriptions, control and event URLs.
constexpr const char *kRootDescriptionPath = "/desc/root";
constexpr const char *kLayer3DescriptionPath = "/desc/layer_3_forwarding";
constexpr const char *kCommonDescriptionPath = "/desc/wan_common_ifc";
constexpr const char *kIpConnectionDescriptionPath = "/desc/wan_ip_conn";
constexpr const char *kLayer3ControlPath = "/control/layer_3_forwarding";
constexpr const char *kCommonControlPath = "/control/wan_common_ifc";
constexpr const char *kIpConnectionControlPath = "/control/wan_ip_conn";
constexpr const char *kLayer3EventPath = "/event/layer_3_forwarding";
constexpr const char *kCommonEventPath = "/event/wan_common_ifc";
constexpr const char *kIpConnectionEventPath = "/event/wan_ip_conn";
// The path of the upstream client's event callback.
constexpr const char *kCallbackPath = "/upnp/eventing/tarnwick";

// The three services of the gateway, numbered as the subscription table stores them.
enum class Service : quint8 { Layer3Forwarding = 1, CommonInterface = 2, IpConnection = 3 };

// Port mapping protocols as the tables store them.
constexpr quint8 kProtocolTcp = 1;
constexpr quint8 kProtocolUdp = 2;

// Event subscriptions (GENA): every subscription is granted this many seconds.
constexpr quint32 kSubscriptionSeconds = 1800;
// An event message or an upstream request not answered within this many seconds fails.
constexpr quint32 kReplySeconds = 5;
// The lease sweep runs at least this often.
constexpr quint32 kLeaseSweepSeconds = 10;
// The upstream search: this many M-SEARCH datagrams, this many seconds apart.
constexpr int kSearchCount = 5;
constexpr int kSearchIntervalSeconds = 3;
constexpr const char *kSearchMx = "3";
// The upstream subscription is renewed this many seconds before it lapses, and after
// kSubscriptionSeconds - kRenewalMargin when the router grants less than kSubscriptionSeconds.
constexpr quint32 kRenewalMargin = 10;
// The number of mapping indices the client reads when it has no count from an event.
constexpr int kDefaultWalkCount = 50;

// What a peer may cost us. A request that has not arrived whole within kIdleSeconds, or
// whose buffer passes kMaxRequestBytes, ends its connection unanswered; at most
// kMaxConnections are open per server at once. Answers to our own requests (the upstream
// router's description and SOAP answers, a subscriber's answer to an event message) larger
// than kMaxReplyBodyBytes are abandoned.
constexpr int kMaxRequestBytes = 50000;
constexpr int kIdleSeconds = 30;
constexpr int kMaxConnections = 64;
constexpr qint64 kMaxReplyBodyBytes = 1024 * 1024;

// The address of the product's web site in the root description.
constexpr const char *kProductUrl = "https://tarnwick.org/";

} // namespace UPnP
