# SPDX-License-Identifier: MIT
"""Damaged streams for the damage tests and tools/damage_corpus.py: a walker over the frames of a
generated stream, the thirteen kinds of damage, and the measure of a damaged decode (what the
program gives against the lesser of madplay's output and its own output without the damage)."""

import random
import struct

# Bit rates in kbit/s by bitrate_index (ISO/IEC 11172-3 2.4.2.3; ISO/IEC 13818-3 2.4.2.3 for
# the lower sampling frequencies), per layer.
MPEG1_BITRATES = {
    1: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    3: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
}
LSF_BITRATES = {
    1: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    3: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
# Sampling frequencies by version bits (3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5) and sampling index.
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}

# The reserved values of the header fields (ISO/IEC 11172-3 2.4.2.3): (name, mask, value).
RESERVED_FIELDS = [
    ("bit-rate index 15", 0x0000F000, 0x0000F000),
    ("layer 00", 0x00060000, 0),
    ("sampling index 3", 0x00000C00, 0x00000C00),
    ("emphasis 2", 0x00000003, 2),
]


def frame_length(header):
    """Bytes of the frame that header (a 32-bit word with sync) begins, or 0 if unknown."""
    version = (header >> 19) & 3
    layer = 4 - ((header >> 17) & 3)
    index = (header >> 12) & 15
    sampling = (header >> 10) & 3
    if version == 1 or layer == 4 or index in (0, 15) or sampling == 3:
        return 0
    lsf = version != 3
    kbps = (LSF_BITRATES if lsf else MPEG1_BITRATES)[layer][index]
    rate = RATES[version][sampling]
    padding = (header >> 9) & 1
    if layer == 1:
        return (12000 * kbps // rate + padding) * 4
    if layer == 3 and lsf:
        return 72000 * kbps // rate + padding
    return 144000 * kbps // rate + padding


def frames(data):
    """(offset, length) of each frame of a clean stream (from its first byte)."""
    out = []
    pos = 0
    while pos + 4 <= len(data):
        header = struct.unpack(">I", data[pos:pos + 4])[0]
        length = frame_length(header) if header >> 21 == 0x7FF else 0
        if length == 0 or pos + length > len(data):
            break
        out.append((pos, length))
        pos += length
    return out


def with_header_field(data, offset, mask, value):
    """data with the header at offset given value in the bits of mask."""
    header = struct.unpack(">I", data[offset:offset + 4])[0]
    header = (header & ~mask & 0xFFFFFFFF) | value
    return data[:offset] + struct.pack(">I", header) + data[offset + 4:]


def riff_wrapped(data, damaged=False):
    """data behind a RIFF WAVE header for MPEG audio (format 0x55), its "data" chunk id damaged
    when damaged is set."""
    fmt = struct.pack("<HHIIHH", 0x55, 2, 44100, 16000, 1, 0) + struct.pack("<H", 0)
    chunk_id = b"dat\x01" if damaged else b"data"
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + chunk_id + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def _middle(table):
    return table[len(table) // 2]


def _reserved(index):
    def damage(data, table, rng):
        _, mask, value = RESERVED_FIELDS[index]
        return with_header_field(data, _middle(table)[0], mask, value)
    return damage


def _broken_sync(data, table, rng):
    at = _middle(table)[0]
    return data[:at] + b"\xff\x00" + data[at + 2:]


def _zeros_after_first_frame(data, table, rng):
    at = table[0][1]
    return data[:at] + bytes(300) + data[at + 300:]


def _random_burst(data, table, rng):
    at = _middle(table)[0] + rng.randrange(1, 64)
    return data[:at] + bytes(rng.randrange(256) for _ in range(200)) + data[at + 200:]


def _truncated(data, table, rng):
    offset, length = table[-1]
    return data[:offset + length // 2]


def _hole(data, table, rng):
    at = _middle(table)[0] + rng.randrange(1, 100)
    return data[:at] + data[at + 1000:]


def _inserted_junk(data, table, rng):
    at = _middle(table)[0]
    return data[:at] + bytes(rng.randrange(256) for _ in range(123)) + data[at:]


def _bit_flips(data, table, rng):
    out = bytearray(data)
    for _ in range(20):
        offset, length = table[rng.randrange(len(table))]
        at = offset + 6 + rng.randrange(max(length - 6, 1))
        if at < len(out):
            out[at] ^= 1 << rng.randrange(8)
    return bytes(out)


def _damaged_riff(data, table, rng):
    return riff_wrapped(data, damaged=True)


def _leading_junk(data, table, rng):
    junk = bytearray(rng.randrange(256) for _ in range(500))
    junk[100:102] = b"\xff\xfb"  # a false sync word in it
    return bytes(junk) + data


def _broken_headers_in_a_row(data, table, rng):
    out = data
    for offset, _ in table[len(table) // 3:len(table) // 3 + 3]:
        out = with_header_field(out, offset, 0x0000F000, 0x0000F000)
    return out


# The thirteen kinds of damage: (name, function(data, frames, rng) -> damaged data).
DAMAGE_KINDS = [
    ("bit-rate index 15 in the middle", _reserved(0)),
    ("layer 00 in the middle", _reserved(1)),
    ("sampling index 3 in the middle", _reserved(2)),
    ("emphasis 2 in the middle", _reserved(3)),
    ("broken sync word", _broken_sync),
    ("300 zero bytes behind the first frame", _zeros_after_first_frame),
    ("200 random bytes", _random_burst),
    ("cut inside the last frame", _truncated),
    ("1000 bytes cut out", _hole),
    ("123 junk bytes inserted", _inserted_junk),
    ("20 bit flips in bodies", _bit_flips),
    ("RIFF header with a damaged data chunk", _damaged_riff),
    ("500 junk bytes in front", _leading_junk),
]
assert len(DAMAGE_KINDS) == 13


def damaged(data, kind, seed):
    """data with damage kind (an index of DAMAGE_KINDS), reproducibly from seed."""
    return DAMAGE_KINDS[kind][1](data, frames(data), random.Random(seed))


def short_of_peers(damaged_bytes, madplay_bytes, undamaged_bytes):
    """True when a damaged decode gives less than the lesser of madplay's output of the damaged
    stream and the program's own output of the undamaged one."""
    return damaged_bytes < min(madplay_bytes, undamaged_bytes)
