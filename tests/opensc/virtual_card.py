#!/usr/bin/python3
"""A card in one of vpcd's virtual readers, for as long as this process runs.

Run by Debian's own python3 (/usr/bin/python3), which has the packages it needs.

    virtual_card.py --reader 0|1 --serial HEX [--label TEXT]
    virtual_card.py --check      (builds a card and ends: this machine has what it needs)

The card is an ISO 7816 card with the smallest PKCS#15 file system OpenSC's generic driver
reads as a token: its TokenInfo holds the serial's bytes, which OpenSC shows as lower-case
hex. It connects to the reader's port (the card goes in) and serves commands until vpcd closes
the connection or the process is ended (the card comes out).
"""
import argparse
import signal
import socket
import struct
import sys

# Debian puts the library one folder deeper than its python3 searches.
sys.path.insert(0, "/usr/lib/python3/site-packages/virtualsmartcard")

try:
    import Cryptodome
    import Cryptodome.Cipher
    import Cryptodome.Hash
    import Cryptodome.PublicKey
    import Cryptodome.Util
    # The library imports Crypto; Debian ships the same package as Cryptodome.
    for name in ("", ".Cipher", ".Hash", ".PublicKey", ".Util"):
        sys.modules["Crypto" + name] = sys.modules["Cryptodome" + name]
except ImportError:
    pass

from virtualsmartcard import TLVutils
from virtualsmartcard.utils import inttostring


def tlv_pack(tlv_data, recalculate_length=False):
    """TLVutils.pack as it is meant to be: the packaged one fails on any non-empty input."""
    result = b""
    for data in tlv_data:
        tag, length, value = data[:3]
        if tag in (0xFF, 0x00):
            result += inttostring(tag)
            continue
        if not isinstance(value, bytes):
            value = tlv_pack(value, recalculate_length)
        if recalculate_length:
            length = len(value)
        encoded_tag = b""
        while tag > 0:
            encoded_tag = inttostring(tag & 0xFF) + encoded_tag
            tag >>= 8
        if length < 0x7F:
            encoded_length = inttostring(length)
        else:
            encoded_length = b""
            while length > 0:
                encoded_length = inttostring(length & 0xFF) + encoded_length
                length >>= 8
            encoded_length = inttostring(0x80 | len(encoded_length)) + encoded_length
        result += encoded_tag + encoded_length + value
    return result


TLVutils.pack = tlv_pack

from virtualsmartcard import SEutils  # noqa: E402  (after the fix above)
SEutils.pack = tlv_pack
from virtualsmartcard.SmartcardFilesystem import DF, MF, TransparentStructureEF  # noqa: E402
from virtualsmartcard.SmartcardSAM import SAM  # noqa: E402
from virtualsmartcard.VirtualSmartcard import Iso7816OS  # noqa: E402

PORTS = {0: 35963, 1: 35964}
PKCS15_AID = bytes.fromhex("A000000063504B43532D3135")

# vpcd's control messages, one byte each.
POWER_OFF, POWER_ON, RESET, ATR = 0, 1, 2, 4


def der(tag, value):
    assert len(value) < 0x80
    return bytes([tag, len(value)]) + value


def card_os(serial, label):
    mf = MF()
    sam = SAM(b"1234", b"1234567890")
    sam.set_MF(mf)
    # EF.DIR: one application, PKCS#15, at 3F00 5015.
    application = der(0x61, der(0x4F, PKCS15_AID) + der(0x51, bytes.fromhex("3F005015")))
    mf.append(TransparentStructureEF(parent=mf, fid=0x2F00, data=application))
    pkcs15 = DF(parent=mf, fid=0x5015, dfname=PKCS15_AID)
    mf.append(pkcs15)
    # EF.ODF: one reference, to an empty list of certificates.
    odf = der(0xA4, der(0x30, der(0x04, bytes.fromhex("4404"))))
    pkcs15.append(TransparentStructureEF(parent=pkcs15, fid=0x5031, data=odf))
    pkcs15.append(TransparentStructureEF(parent=pkcs15, fid=0x4404, data=b""))
    token_info = der(0x30, der(0x02, b"\x00") + der(0x04, serial) +
                     der(0x0C, b"serial_capture tests") + der(0x80, label.encode()) +
                     der(0x03, b"\x00"))
    pkcs15.append(TransparentStructureEF(parent=pkcs15, fid=0x5032, data=token_info))
    return Iso7816OS(mf, sam)


def receive(sock, size):
    data = b""
    while len(data) < size:
        # Linux clears quick ACKs after each use: without them every command waits for a
        # delayed ACK (some 50 ms), and OpenSC's reading of the card takes seconds.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        chunk = sock.recv(size - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(sock, os_):
    while True:
        header = receive(sock, 2)
        if header is None:
            return
        (size,) = struct.unpack("!H", header)
        message = receive(sock, size) if size else b""
        if message is None:
            return
        if size == 1:
            if message[0] == ATR:
                answer = os_.getATR()
                sock.sendall(struct.pack("!H", len(answer)) + answer)
            elif message[0] == POWER_ON:
                os_.powerUp()
            elif message[0] == POWER_OFF:
                os_.powerDown()
            elif message[0] == RESET:
                os_.reset()
            continue
        answer = os_.execute(message)
        sock.sendall(struct.pack("!H", len(answer)) + answer)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--reader", type=int, choices=sorted(PORTS), default=0)
    parser.add_argument("--serial", default="00", help="the serial's bytes, in hex")
    parser.add_argument("--label", default="virtual card")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    serial = bytes.fromhex(args.serial)
    os_ = card_os(serial, args.label)
    if args.check:
        return
    # Ended by a signal, the card leaves as a pulled card does: the connection closes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sock = socket.create_connection(("127.0.0.1", PORTS[args.reader]))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    # The moment the card is in, for whoever times what follows.
    print("card in reader %d" % args.reader, flush=True)
    try:
        serve(sock, os_)
    finally:
        sock.close()


if __name__ == "__main__":
    main()
