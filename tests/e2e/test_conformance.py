# SPDX-License-Identifier: MIT
"""The two Layer III compliance streams of ISO/IEC 11172-4 / 13818-4 (every Huffman table; LSF
intensity stereo) decoded with quobel -q -s against their reference decoder outputs, over the
references' length (the l3-si_huff reference stops before the stream's last complete frame)."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import Results, check_accuracy, compliance_stream, decode_raw  # noqa: E402

# Stream, and the most samples the reference may lack against the decoded stream (one frame of
# 1152 samples for l3-si_huff, none for l3-test45).
STREAMS = [
    ("l3-si_huff", 1152),
    ("l3-test45", 0),
]


def check_stream(name, allowed_missing):
    bitstream, reference = compliance_stream(name)
    decoded = decode_raw(bitstream)
    missing = (len(decoded) - len(reference)) // 2
    if not 0 <= missing <= allowed_missing:
        raise AssertionError("decoded %d samples, reference %d" % (len(decoded) // 2, len(reference) // 2))
    return check_accuracy(name, decoded[: len(reference)], reference)


results = Results()
for stream, allowed in STREAMS:
    results.check("compliance " + stream, check_stream, stream, allowed)
results.finish()
