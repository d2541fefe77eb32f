#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the DHCP requests the program sends for devices of its Wi-Fi Direct access point,
# built here byte by byte from RFC 2131 (section 2, the BOOTP layout) and RFC 2132 (options
# 53 and 50), so that the expected bytes never come from the code under test. Run once; the
# output is kept in the repository.
import ipaddress
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def request(mac, address):
    message = bytearray(328)
    message[0:4] = bytes([1, 1, 6, 0])                 # op BOOTREQUEST, htype Ethernet, hlen 6, hops 0
    message[4:8] = bytes([0x01, 0x03, 0x03, 0x07])     # xid
    message[28:34] = bytes.fromhex(mac.replace(':', ''))  # chaddr
    message[236:240] = bytes([0x63, 0x82, 0x53, 0x63])  # magic cookie
    message[240:243] = bytes([53, 1, 3])                # DHCP message type: DHCPREQUEST
    message[243:245] = bytes([50, 4])                   # requested IP address
    message[245:249] = ipaddress.IPv4Address(address).packed
    message[249] = 255                                  # end
    return bytes(message)


def write(name, note, data):
    with open(os.path.join(HERE, name), 'w') as out:
        out.write('# ' + note + '\n')
        out.write('# UDP payload to 192.168.137.1 port 67, 328 bytes\n')
        for i in range(0, len(data), 16):
            out.write(' '.join('%02x' % b for b in data[i:i + 16]) + '\n')


write('dhcp-request-first-device.hex', 'DHCPREQUEST for 192.168.137.2, client 02:11:22:33:44:55',
      request('02:11:22:33:44:55', '192.168.137.2'))
write('dhcp-request-last-device.hex', 'DHCPREQUEST for 192.168.137.253, client ac:de:48:00:11:ff',
      request('ac:de:48:00:11:ff', '192.168.137.253'))
