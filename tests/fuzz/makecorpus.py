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


MAKERS = [routerforwarder, bridgeforwarder, reassembler, instancegreeting, dhcpresponder, dhcpoptions]

if __name__ == '__main__':
    wanted = sys.argv[1:]
    for maker in MAKERS:
        if wanted and maker.__name__ not in wanted:
            continue
        shutil.rmtree(os.path.join(OUT, maker.__name__), ignore_errors=True)
        maker()
