#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/) from the golden
# files under tests/data and the message forms the unit tests use. Run once; its output is
# kept in the repository, and the fuzzers add what they find to corpora of their own in the
# build tree. Record-based targets take a selector byte, a big-endian 16-bit length and the
# bytes (tests/fuzz/fuzzing.h).
import os
import shutil
import struct
import sys

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
DATA = os.path.join(TOP, 'tests', 'data')
OUT = os.path.join(TOP, 'tests', 'fuzz', 'corpus')


def hexfile(path):
    """The bytes of a golden hex file ('#' lines are notes)."""
    with open(path) as f:
        return bytes.fromhex(''.join(l for l in f if not l.lstrip().startswith('#')))


def raw(path):
    with open(path, 'rb') as f:
        return f.read()


def record(selector, data):
    return struct.pack('>BH', selector, len(data)) + data


def write(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


# Router: 0 a client on the hotspot wire, 1 the Internet wire, 2 the host's stack.
PRIV, PUB, HOST = 0, 1, 2
ROUTER_SEQUENCES = {
    'tcp-connect': [(PRIV, 'tcp-syn-client'), (PUB, 'tcp-synack-internet'),
                    (PRIV, 'tcp-ack-established-client'), (PUB, 'tcp-fragneeded-internet'),
                    (PUB, 'tcp-exceeded-internet'), (PRIV, 'tcp-fragneeded-from-client'),
                    (PRIV, 'tcp-exceeded-from-client')],
    'dns-both': [(PRIV, 'dns-query-gateway'), (PRIV, 'dns-query-direct'),
                 (PUB, 'dns-answer-internet-next'), (PUB, 'dns-answer-internet')],
    'dns-tcp': [(PRIV, 'dns-tcp-syn-client'), (PUB, 'dns-tcp-synack-internet'),
                (PRIV, 'dns-tcp-syn-direct')],
    'udp-exchange': [(PRIV, 'udp-client'), (PUB, 'udp-reply-internet'),
                     (PUB, 'udp-unreachable-internet'), (PRIV, 'udp-unreachable-from-client')],
    'udp-quotes': [(PRIV, 'udp-client'), (PUB, 'icmp-quote-truncated'), (PUB, 'icmp-quote-bad-checksum')],
    'pings': [(PRIV, 'ping-client'), (PRIV, 'ping-second-client'), (PUB, 'pong-internet'),
              (PUB, 'ping-exceeded-internet')],
    'hairpin': [(PRIV, 'ping-client'), (PRIV, 'ping-second-client'), (PRIV, 'hairpin-syn-client'),
                (PRIV, 'hairpin-synack-second'), (PRIV, 'hairpin-udp-client')],
    'fragments': [(PRIV, 'udp-frag-client-1'), (PRIV, 'udp-frag-client-0'), (PRIV, 'udp-1500-client')],
    'host': [(HOST, 'host-hosted-source'), (HOST, 'host-gateway-source'), (PRIV, 'ttl1-client'),
             (PRIV, 'ttl1-ping-client'), (PRIV, 'gre-client')],
}


def router_side(name):
    if name.startswith('host-'):
        return HOST
    if name.endswith('-internet') or name.endswith('-public') or '-internet-' in name:
        return PUB
    return PRIV


def routerforwarder():
    folder = os.path.join(DATA, 'router')
    for file in sorted(os.listdir(folder)):
        if file.endswith('.hex'):
            name = file[:-4]
            write('routerforwarder', name, record(router_side(name), hexfile(os.path.join(folder, file))))
    for name, steps in ROUTER_SEQUENCES.items():
        seed = b''.join(record(side, hexfile(os.path.join(folder, frame + '.hex'))) for side, frame in steps)
        write('routerforwarder', 'sequence-' + name, seed)
    # The clock runs between a fragment and its rest: bit 2, (selector >> 3) + 1 seconds.
    first, rest = (hexfile(os.path.join(folder, 'udp-frag-client-%d.hex' % i)) for i in (0, 1))
    write('routerforwarder', 'sequence-fragment-late', record(PRIV, first) + record(4 | (15 << 3), rest))


def bridgeforwarder():
    folder = os.path.join(DATA, 'bridge')
    for file in sorted(os.listdir(folder)):
        if not file.endswith('.hex'):
            continue
        name = file[:-4]
        internet = 'internet' in name or name.startswith(('dhcp-offer', 'dhcp-ack', 'dhcp-inform', 'arp-reply-gateway'))
        selector = (1 if internet else 0) | (2 if name.startswith('host-') else 0)
        frame = hexfile(os.path.join(folder, file))
        # Every pair of adapter kinds: wired or wireless on either side.
        for pair in (0, 1, 2, 3):
            write('bridgeforwarder', '%s-%d' % (name, pair), bytes([pair]) + record(selector, frame))
    steps = [(0, 'arp-request-client'), (1, 'arp-reply-gateway-client'), (0, 'ping-client'),
             (1, 'pong-internet'), (0, 'dhcp-request'), (1, 'dhcp-ack'), (3, 'host-to-client')]
    seed = b''.join(record(s, hexfile(os.path.join(folder, f + '.hex'))) for s, f in steps)
    for pair in (0, 1, 2, 3):
        write('bridgeforwarder', 'sequence-%d' % pair, bytes([pair]) + seed)


def ip_packet(frame):
    return frame[14:]


def reassembler():
    folder = os.path.join(DATA, 'router')
    pieces = [ip_packet(hexfile(os.path.join(folder, 'udp-frag-client-%d.hex' % i))) for i in (0, 1)]
    write('reassembler', 'in-order', record(0, pieces[0]) + record(0, pieces[1]))
    write('reassembler', 'reversed', record(0, pieces[1]) + record(0, pieces[0]))
    write('reassembler', 'duplicate', record(0, pieces[0]) + record(0, pieces[0]) + record(0, pieces[1]))
    write('reassembler', 'expired', record(0, pieces[0]) + record(1 | (16 << 1), pieces[1]))
    write('reassembler', 'whole', record(0, ip_packet(hexfile(os.path.join(folder, 'udp-client.hex')))))


def instancegreeting():
    key = b'Lx2mN0d8kq7Vb3YwR9tZc1Hf5Pj6Ue4Ao2Ig8Ks0Ml3='
    for kind in b'NSR':
        head = key + bytes([kind]) + struct.pack('<I', 0x01020304)
        crc = 0xFFFF
        for byte in head:
            crc ^= byte
            for _ in range(8):
                crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
        crc ^= 0xFFFF
        digits = ([crc >> 8] if crc >= 256 else []) + [crc & 0xFF]
        text = bytes((d + 48) if d < 10 else (d + 87) & 0xFF for d in digits)
        write('instancegreeting', 'greeting-' + chr(kind), head + text + b'message')
    write('instancegreeting', 'key-only', key)


def dhcpresponder():
    folder = os.path.join(DATA, 'dhcp')
    for client in ('udhcpc', 'dhclient'):
        messages = [hexfile(os.path.join(folder, '%s-%s.hex' % (client, kind)))
                    for kind in ('discover', 'request', 'release')]
        for name, message in zip(('discover', 'request', 'release'), messages):
            write('dhcpresponder', '%s-%s' % (client, name), record(0, message))
        write('dhcpresponder', client + '-lease', b''.join(record(1, m) for m in messages))
        # A lease that runs out (120 s) before the client asks again.
        write('dhcpresponder', client + '-late', record(0, messages[0]) + record(1, messages[1])
              + record(200, messages[0]) + record(1, messages[1]))


def dhcpoptions():
    folder = os.path.join(DATA, 'dhcp')
    for file in sorted(os.listdir(folder)):
        message = hexfile(os.path.join(folder, file))
        write('dhcpoptions', file[:-4], message[240:])


SOAP = os.path.join(DATA, 'upnp', 'soap')
RESOURCES = os.path.join(TOP, 'resources', 'upnp')
PHONE, LAPTOP, STRANGER, USER = 0, 1, 2, 3

MSEARCH = (b'M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: "ssdp:discover"\r\nMX: 2\r\n'
           b'ST: %s\r\n\r\n')
SSDP_ANSWER = (b'HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n'
               b'ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n'
               b'LOCATION: http://203.0.113.1:5000/rootDesc.xml\r\nSERVER: OpenWRT/18.06 UPnP/1.1 MiniUPnPd/2.1\r\n'
               b'USN: uuid:6f27a1b0::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n\r\n')


def soap(kind):
    """The golden SOAP messages of one kind ('request' or 'response'), by name."""
    return {f[:-len(kind) - 1]: raw(os.path.join(SOAP, f)) for f in sorted(os.listdir(SOAP)) if f.endswith('.' + kind)}


def body(message):
    return message.split(b'\r\n\r\n', 1)[1]


def subscribe(path, callback):
    return (b'SUBSCRIBE %s HTTP/1.1\r\nHOST: 192.168.51.1:49152\r\nCALLBACK: <%s>\r\nNT: upnp:event\r\n'
            b'TIMEOUT: Second-1800\r\n\r\n' % (path, callback))


def notify(properties):
    text = b'<?xml version="1.0"?>\r\n<e:propertyset xmlns:e="urn:schemas-upnp-org:event-1-0">'
    for name, value in properties:
        text += b'<e:property><%s>%s</%s></e:property>' % (name, value, name)
    text += b'</e:propertyset>\r\n'
    return (b'NOTIFY /upnp/eventing/tarnwick HTTP/1.1\r\nHOST: 203.0.113.2:40000\r\n'
            b'CONTENT-TYPE: text/xml; charset="utf-8"\r\nNT: upnp:event\r\nNTS: upnp:propchange\r\n'
            b'SID: uuid:scripted-1\r\nSEQ: 0\r\nCONTENT-LENGTH: %d\r\n\r\n' % len(text)) + text


def httprequest():
    for name, message in soap('request').items():
        write('httprequest', name, message)
    write('httprequest', 'm-search', MSEARCH % b'ssdp:all')
    write('httprequest', 'subscribe', subscribe(b'/event/wan_ip_conn', b'http://192.168.51.10:5000/cb'))
    write('httprequest', 'notify', notify([(b'ExternalIPAddress', b'203.0.113.2')]))


def httpresponse():
    for name, message in soap('response').items():
        write('httpresponse', name, message)
    write('httpresponse', 'ssdp-answer', SSDP_ANSWER)


def gatewayserver():
    requests = soap('request')
    for name, message in requests.items():
        write('gatewayserver', name, record(PHONE, message))
    subscriptions = [subscribe(b'/event/wan_ip_conn', b'http://192.168.51.10:5000/cb'),
                     subscribe(b'/event/layer_3_forwarding', b'http://192.168.51.20:5000/cb'),
                     b'UNSUBSCRIBE /event/wan_ip_conn HTTP/1.1\r\nSID: uuid:0\r\n\r\n']
    for i, message in enumerate(subscriptions):
        write('gatewayserver', 'subscription-%d' % i, record(i % 2, message))
    steps = [(PHONE, 'add-own'), (LAPTOP, 'add-conflict'), (STRANGER, 'add-empty-client'),
             (LAPTOP, 'delete-other-client'), (PHONE | (40 << 2), 'generic-entry-0'), (PHONE, 'delete-own'),
             (USER, 'add-own'), (USER, 'mapping-entry-udp')]
    write('gatewayserver', 'sequence-mappings', b''.join(record(s, requests[n]) for s, n in steps))


def monitornotify():
    write('monitornotify', 'address', notify([(b'ExternalIPAddress', b'203.0.113.2')]))
    write('monitornotify', 'count', notify([(b'PortMappingNumberOfEntries', b'3')]))
    write('monitornotify', 'both', notify([(b'ExternalIPAddress', b'203.0.113.2'),
                                           (b'PortMappingNumberOfEntries', b'12'), (b'ConnectionStatus', b'Up')]))
    message = raw(os.path.join(RESOURCES, 'event', 'wan_ip_conn'))
    write('monitornotify', 'template', b'NOTIFY / HTTP/1.1\r\n\r\n' + message)


def ssdpresponder():
    for target in (b'ssdp:all', b'upnp:rootdevice', b'urn:schemas-upnp-org:device:InternetGatewayDevice:1',
                   b'urn:schemas-upnp-org:service:WANIPConnection:1', b'uuid:other'):
        write('ssdpresponder', target.decode().replace(':', '-'), MSEARCH % target)


def upstreamanswers():
    for name, message in soap('response').items():
        write('upstreamanswers', name, body(message))
    for name in ('root', 'wan_ip_conn'):
        write('upstreamanswers', 'desc-' + name, raw(os.path.join(RESOURCES, 'desc', name)))
    write('upstreamanswers', 'ssdp-answer', SSDP_ANSWER)
    write('upstreamanswers', 'timeout', b'Second-3600')
    write('upstreamanswers', 'router-description', (
        b'<?xml version="1.0"?>\n<root xmlns="urn:schemas-upnp-org:device-1-0"><device>'
        b'<friendlyName>Router</friendlyName><deviceList><device><deviceList><device><serviceList><service>'
        b'<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>'
        b'<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL></service></serviceList>'
        b'</device></deviceList></device></deviceList></device></root>\n'))


def signedanswer():
    import base64
    import json
    import subprocess
    query = 'r=%7B0f8fad5b-d9cb-469f-a165-70867728950e%7D&v=2.0.1'
    offer = {'code': 0, 'version': '2.0.2', 'url': 'https://downloads.orrinsby.example/tarnwick-2.0.2',
             'hash': '0123456789abcdef0123456789abcdef'}
    text = json.dumps({'request': query, 'response': offer}, separators=(',', ':'), sort_keys=True)
    key = os.path.join(DATA, 'server', 'development-private-key.pem')
    signature = subprocess.run(['openssl', 'dgst', '-md5', '-sign', key], input=text.encode(),
                               capture_output=True, check=True).stdout
    signed = dict(offer, signature=base64.b64encode(signature).decode())
    write('signedanswer', 'offer', json.dumps(signed).encode())
    write('signedanswer', 'up-to-date', json.dumps({'code': 3}).encode())
    write('signedanswer', 'unsigned', json.dumps(offer).encode())
    write('signedanswer', 'not-json', b'<html>gateway</html>')


# Replies and events in the forms the real wpa_supplicant sends (checked against the daemon
# by tests/integration/wireless/tst_wpacontract).
CTRL_REPLIES = {
    'ok': b'OK\n', 'fail-busy': b'FAIL-BUSY\n', 'pong': b'PONG\n', 'network-id': b'3\n',
    'status': b'bssid=02:00:00:00:01:00\nfreq=2412\nssid=Home\\x20Net\nid=0\nmode=station\n'
              b'pairwise_cipher=CCMP\nkey_mgmt=WPA2-PSK\nwpa_state=COMPLETED\naddress=02:00:00:00:00:01\n',
    'networks': b'network id / ssid / bssid / flags\n0\tHome\tany\t[CURRENT]\n'
                b'1\ta\\tb\\xff\tany\t[DISABLED][TEMP-DISABLED]\n2\tOpen Net\t02:00:00:00:01:00\t\n',
    'scan': b'bssid / frequency / signal level / flags / ssid\n'
            b'02:00:00:00:01:00\t2412\t-30\t[WPA2-EAP-CCMP][ESS]\tExample Network\n'
            b'02:00:00:00:02:00\t2437\t-71\t[WEP][ESS]\t\\xc3\\xa9t\\xc3\\xa9\n',
    'driver-flags': b'0000000008000040:\nAP\nIBSS\n', 'interfaces': b'wlan0\nwlan1\n',
    'config-hex': b'c3a90a', 'config-escaped': b'P"a\\tb"',
}
CTRL_EVENTS = {
    'connected': b'<3>CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:01:00 completed [id=0 id_str=]',
    'connected-global': b'IFNAME=wlan0 <3>CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:01:00 completed '
                        b'(auth) [id=3 id_str=home]',
    'disconnected': b'<3>CTRL-EVENT-DISCONNECTED bssid=02:00:00:00:01:00 reason=3 locally_generated=1',
    'temp-disabled': b'<3>CTRL-EVENT-SSID-TEMP-DISABLED id=2 ssid="a \\"b\\" c" auth_failures=1 duration=10 '
                     b'reason=WRONG_KEY',
    'station': b'<3>AP-STA-CONNECTED 02:aa:bb:cc:dd:ee p2p_dev_addr=00:00:00:00:00:00',
    'psk-mismatch': b'<3>AP-STA-POSSIBLE-PSK-MISMATCH 02:aa:bb:cc:dd:ee',
    'scan-results': b'<3>CTRL-EVENT-SCAN-RESULTS ', 'terminating': b'IFNAME=wlan0 <2>CTRL-EVENT-TERMINATING',
}


def ctrlreplies():
    for name, reply in CTRL_REPLIES.items():
        write('ctrlreplies', name, reply)


def ctrlevents():
    for name, event in CTRL_EVENTS.items():
        write('ctrlevents', name, event)


def utf16(text):
    return text.encode('utf-16-le')


def wyndlinkidentifiers():
    # The library's form, a repeated device, upper case, and identifiers cut short or
    # without the colons.
    good = ['WiFiDirect#02:11:22:33:44:55', 'WiFiDirect#a4:5e:60:c1:d2:e3#extra',
            'WiFiDirect#A4:5E:60:C1:D2:E3']
    bad = ['WiFiDirect#02:11:22:33:44', 'WiFiDirect#021122334455', 'short']
    write('wyndlinkidentifiers', 'devices', b''.join(record(0, utf16(t)) for t in good))
    write('wyndlinkidentifiers', 'refused', b''.join(record(0, utf16(t)) for t in bad))


MAKERS = [routerforwarder, bridgeforwarder, reassembler, instancegreeting, dhcpresponder, dhcpoptions,
          httprequest, httpresponse, gatewayserver, monitornotify, ssdpresponder, upstreamanswers,
          signedanswer, ctrlreplies, ctrlevents, wyndlinkidentifiers]

if __name__ == '__main__':
    wanted = sys.argv[1:]
    for maker in MAKERS:
        if wanted and maker.__name__ not in wanted:
            continue
        shutil.rmtree(os.path.join(OUT, maker.__name__), ignore_errors=True)
        maker()
