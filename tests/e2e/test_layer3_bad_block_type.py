# SPDX-License-Identifier: MIT
"""Layer III granules that set window switching with block type 0 (reserved for granules without
it): the frame is damaged data. quobel prints "Blocktype == 0 and window-switching == 1 not
allowed." once per such frame, gives no samples for it (as madplay drops it), decodes the frames
around it as madplay does, plays the next input of the run and ends with status 0.

The damaged streams are made here from gen_mp3 streams: in the chosen granule the
window_switching_flag is set and the two block_type bits behind it are cleared (the CRC word of
a protected frame is made anew). Both branches of the side information are 22 bits long, so
every later field keeps its place."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import Results, check_accuracy, madplay_raw, quobel, run, tool, work_dir  # noqa: E402

WORK = work_dir()
MESSAGE = b"Blocktype == 0 and window-switching == 1 not allowed.\n"

# Bit rates in kbit/s by [lsf][bitrate_index] (Layer III) and sampling rates by [lsf][index].
BITRATES = [[0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
            [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]]
RATES = [[44100, 48000, 32000], [22050, 24000, 16000]]


def frame_offsets(data):
    """(offset, header) of every frame of an MPEG-1 or MPEG-2 Layer III stream."""
    out = []
    pos = 0
    while pos + 4 <= len(data):
        header = int.from_bytes(data[pos:pos + 4], "big")
        if header >> 21 != 0x7FF:
            raise AssertionError("no frame header at byte %d" % pos)
        lsf = 0 if header & (1 << 19) else 1
        rate = RATES[lsf][(header >> 10) & 3]
        length = 144000 * BITRATES[lsf][(header >> 12) & 15] // (rate << lsf) + ((header >> 9) & 1)
        out.append((pos, header))
        pos += length
    return out


def damage(data, frame, granule, channel):
    """data with window switching and block type 0 in one granule channel of one frame."""
    out = bytearray(data)
    offset, header = frame_offsets(data)[frame]
    lsf = 0 if header & (1 << 19) else 1
    channels = 1 if (header >> 6) & 3 == 3 else 2
    start = 8 * (offset + 4 + (0 if header & (1 << 16) else 2))
    if lsf:  # main_data_begin 8, private bits; 63 bits per granule channel
        bit = 8 + channels + 63 * channel
    else:  # main_data_begin 9, private bits, scfsi; 59 bits per granule channel
        bit = 9 + (5 if channels == 1 else 3) + 4 * channels + 59 * (granule * channels + channel)
    bit += 12 + 9 + 8 + (9 if lsf else 4)  # part2_3_length .. scalefac_compress
    for i, value in ((0, 1), (1, 0), (2, 0)):  # window_switching_flag, block_type
        pos = start + bit + i
        mask = 0x80 >> (pos & 7)
        out[pos >> 3] = (out[pos >> 3] | mask) if value else (out[pos >> 3] & ~mask)
    if not header & (1 << 16):
        # A protected frame gets the CRC word of its new side information, so that decoders
        # that check it see the block type, not a CRC failure.
        side_bytes = (9 if channels == 1 else 17) if lsf else (17 if channels == 1 else 32)
        covered = out[offset + 2:offset + 4] + out[offset + 6:offset + 6 + side_bytes]
        out[offset + 4:offset + 6] = crc16(covered).to_bytes(2, "big")
    return bytes(out)


def crc16(data):
    """CRC-16 of ISO/IEC 11172-3 2.4.3.1: generator x^16 + x^15 + x^2 + 1, initial word 0xFFFF."""
    crc = 0xFFFF
    for byte in data:
        for i in range(7, -1, -1):
            top = ((crc >> 15) ^ (byte >> i)) & 1
            crc = ((crc << 1) & 0xFFFF) ^ (0x8005 if top else 0)
    return crc


def made(name, *args):
    path = os.path.join(WORK, name)
    status, _, err = run([tool("gen_mp3"), "-o", path, "--seconds", "1", "--signal", "mix"] + list(args))
    if status != 0:
        raise AssertionError("gen_mp3 failed: %s" % err.decode(errors="replace"))
    with open(path, "rb") as f:
        return f.read()


def written(name, data):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


# name, gen_mp3 arguments, damaged (frame, granule, channel) places, channels.
ROWS = [
    ("MPEG-1 joint stereo, granule 0 of channel 0", ["--mode", "joint", "--bitrate", "128"], [(10, 0, 0)], 2),
    ("MPEG-1 stereo, two frames, granule 1 of channel 1", ["--mode", "stereo", "--bitrate", "160"],
     [(5, 1, 1), (20, 0, 1)], 2),
    ("MPEG-1 mono, CRC", ["--mode", "mono", "--bitrate", "64", "--crc"], [(7, 1, 0)], 1),
    ("MPEG-2 22.05 kHz joint stereo", ["--mode", "joint", "--rate", "22050", "--bitrate", "64"], [(9, 0, 1)], 2),
]


def check_row(name, args, places, channels):
    data = made(name.split(",")[0].replace(" ", "_") + "_%d.mp3" % len(places), *args)
    frames = len(frame_offsets(data))
    for place in places:
        data = damage(data, *place)
    path = written("damaged.mp3", data)
    status, out, err = quobel(["-q", "-s", path])
    if (status, err) != (0, MESSAGE * len(places)):
        raise AssertionError("status %d, stderr %r" % (status, err[-300:]))
    samples_per_frame = 1152 if frame_offsets(data)[0][1] & (1 << 19) else 576
    expected = (frames - len(places)) * samples_per_frame * channels
    if len(out) // 2 != expected:
        raise AssertionError("decoded %d samples, expected %d (every frame but the damaged ones)"
                             % (len(out) // 2, expected))
    return check_accuracy(name, out, madplay_raw(path, WORK))


def check_run_goes_on():
    first = written("first.mp3", damage(made("run_first.mp3", "--mode", "joint"), 3, 0, 0))
    second = os.path.join(WORK, "run_second.mp3")
    with open(second, "wb") as f:
        f.write(made("run_second.mp3", "--mode", "mono", "--bitrate", "64"))
    _, alone, _ = quobel(["-q", "-s", second])
    status, out, err = quobel(["-q", "-s", first, second])
    if (status, err) != (0, MESSAGE) or not out.endswith(alone) or len(alone) == 0:
        raise AssertionError("status %d, stderr %r, %d bytes" % (status, err[-300:], len(out)))
    # Without -q the message comes inside the first input's announcements.
    status, _, err = quobel(["-s", first, second])
    if status != 0 or err.count(MESSAGE) != 1 or err.index(MESSAGE) > err.index(b"run_second.mp3"):
        raise AssertionError("status %d, stderr %r" % (status, err[-600:]))
    return "the second input plays whole"


results = Results()
for row in ROWS:
    results.check(row[0], check_row, *row)
results.check("the run goes on with the next input", check_run_goes_on)
results.finish()
