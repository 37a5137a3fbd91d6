# SPDX-License-Identifier: MIT
"""Tags end to end: a table of files whose tags TagLib's writer (tests/tools/write_tags) or the
generator below wrote (ID3v2.2, 2.3 Latin-1 and UTF-16, 2.4 UTF-8, 2.4 unsynchronised with an
extended header, a 300 KB picture, a trailing ID3v2 tag with footer, APE before ID3v1, ID3v1
alone, all three, compressed and encrypted frames). Each shows its lines on standard error and
its remote-control I line, from a file, a pipe and HTTP alike, and decodes to the PCM of the
untagged stream."""

import os
import re
import select
import shutil
import subprocess
import threading
import time
import zlib

from common import (QUOBEL, Results, SkipTest, ape_tag, decode_raw, generated_stream, quobel, samples, start_byte_server,
                    tool, work_dir)

W = work_dir()
R = Results()
# The streams are served here: no proxy is taken from the environment.
UTF8_ENV = {k: v for k, v in os.environ.items() if k not in ("MP3_HTTP_PROXY", "http_proxy", "HTTP_PROXY")}
UTF8_ENV["LC_ALL"] = "C.UTF-8"
TAGS_READ = os.environ.get("QUOBEL_HAS_TAGLIB", "1") == "1"


# ---- ID3v2 writer for what TagLib's writer cannot write (ID3v2.2, unsynchronisation, extended
# header, footer, compressed and encrypted frames), after the ID3v2.2.0, 2.3.0 and 2.4.0
# structure documents ----

def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def unsynchronise(data):
    """0xFF followed by 0x00 or a byte of 0xE0 or above gets a 0x00 in between (also at the end)."""
    out = bytearray()
    for i, b in enumerate(data):
        out.append(b)
        if b == 0xFF and (i + 1 == len(data) or data[i + 1] == 0 or data[i + 1] >= 0xE0):
            out.append(0)
    return bytes(out)


def text_payload(text, encoding=0):
    coded = {0: text.encode("latin-1"), 1: b"\xff\xfe" + text.encode("utf-16-le"),
             2: text.encode("utf-16-be"), 3: text.encode("utf-8")}[encoding]
    return bytes([encoding]) + coded


def comment_payload(text, encoding=0):
    return bytes([encoding]) + b"eng" + text_payload("", encoding)[1:] + \
        (b"\0\0" if encoding in (1, 2) else b"\0") + text_payload(text, encoding)[1:]


def frame(version, frame_id, payload, flags=b"\0\0"):
    if version == 2:
        return frame_id + len(payload).to_bytes(3, "big") + payload
    size = synchsafe(len(payload)) if version == 4 else len(payload).to_bytes(4, "big")
    return frame_id + size + flags + payload


def id3v2(version, frames, flags=0, extended=b"", footer=False):
    body = extended + b"".join(frames)
    if flags & 0x80 and version < 4:
        body = unsynchronise(body)
    head = b"ID3" + bytes([version, 0, flags | (0x10 if footer else 0)]) + synchsafe(len(body))
    tail = b"3DI" + head[3:] if footer else b""
    return head + body + tail


def id3v1(title=b"", artist=b"", album=b"", year=b"", comment=b"", genre=255):
    def field(text, size):
        return text[:size].ljust(size, b"\0")
    return b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + \
        field(comment, 30) + bytes([genre])


# ---- The table ----

PLAIN = generated_stream(W, "plain.mp3", "--seconds", "2", "--signal", "tone")
with open(PLAIN, "rb") as f:
    AUDIO = f.read()
CLEAN = decode_raw(PLAIN)


def written(name, *args):
    """A copy of the plain stream with the tags write_tags writes (one call per argument list)."""
    path = os.path.join(W, name + ".mp3")
    shutil.copy(PLAIN, path)
    for call in args:
        status = subprocess.run([tool("write_tags"), path] + list(call)).returncode
        assert status == 0, "write_tags %s" % (call,)
    return path


def made(name, data):
    path = os.path.join(W, name + ".mp3")
    with open(path, "wb") as f:
        f.write(data)
    return path


def fields(title="", artist="", album="", year="", comment="", genre=""):
    return (title, artist, album, year, comment, genre)


def unsync_tag():
    # Latin-1 "y with diaeresis" is 0xFF: with the next byte 0x00 or >= 0xE0 it needs the
    # unsynchronisation scheme. ID3v2.4 unsynchronises each frame and flags it (format flag 0x02).
    frames = []
    for frame_id, text in ((b"TIT2", "\xff\xff\xe9t\xe9"), (b"TPE1", "Band\xff"), (b"TALB", "\xffAlbum")):
        payload = unsynchronise(text_payload(text))
        frames.append(frame(4, frame_id, payload, flags=b"\x00\x02"))
    extended = synchsafe(6) + b"\x01\x00"  # size, one flag byte, no flags
    return id3v2(4, frames, flags=0x80 | 0x40, extended=extended)


def compressed_tag():
    # 64 MB of zeros compressed to a few KB: a reader that inflates it would allocate them all.
    bomb = zlib.compress(bytes(64 << 20), 9)
    frames = [frame(3, b"TIT2", (64 << 20).to_bytes(4, "big") + bomb, flags=b"\x00\x80"),
              frame(3, b"TPE1", b"\x01" + bytes(8), flags=b"\x00\x40"),  # encrypted, method 1
              frame(3, b"TALB", text_payload("Plain album"))]
    return id3v2(3, frames)


def cases():
    v22 = id3v2(2, [frame(2, b"TT2", text_payload("Old title")), frame(2, b"TP1", text_payload("Old artist")),
                    frame(2, b"TAL", text_payload("Old album")), frame(2, b"TYE", text_payload("1998")),
                    frame(2, b"TCO", text_payload("(17)")), frame(2, b"COM", comment_payload("Two point two"))])
    footer = id3v2(4, [frame(4, b"TIT2", text_payload("At the end", 3)),
                       frame(4, b"TCON", text_payload("(4)Eurodisco", 3))], footer=True)
    common = ["--year", "2001", "--track", "7", "--comment", "Nice", "--genre", "Jazz"]
    return [
        ("ID3v2.2", made("v22", v22 + AUDIO), True,
         fields("Old title", "Old artist", "Old album", "1998", "Two point two", "Rock")),
        ("ID3v2.3 Latin-1", written("v23latin1", ["--id3v2", "3", "--encoding", "latin1", "--title", "Caf\u00e9 au lait",
                                                  "--artist", "S\u00f8ren", "--album", "\u00c0 la carte"] + common),
         True, fields("Caf\u00e9 au lait", "S\u00f8ren", "\u00c0 la carte", "2001", "Nice", "Jazz")),
        ("ID3v2.3 UTF-16 with BOM", written("v23utf16", ["--id3v2", "3", "--encoding", "utf16", "--title", "\u03a9\u03bc\u03ad\u03b3\u03b1",
                                                         "--artist", "\u041c\u0443\u0437\u044b\u043a\u0430", "--album", "\u65e5\u672c"] + common),
         True, fields("\u03a9\u03bc\u03ad\u03b3\u03b1", "\u041c\u0443\u0437\u044b\u043a\u0430", "\u65e5\u672c", "2001", "Nice", "Jazz")),
        ("ID3v2.4 UTF-8", written("v24utf8", ["--id3v2", "4", "--encoding", "utf8", "--title", "Gr\u00fc\u00dfe \u20ac \U0001F3B5",
                                              "--artist", "\u00e4" * 20, "--album", "Album"] + common),
         True, fields("Gr\u00fc\u00dfe \u20ac \U0001F3B5", "\u00e4" * 20, "Album", "2001", "Nice", "Jazz")),
        ("ID3v2.4 unsynchronised, extended header", made("unsync", unsync_tag() + AUDIO), True,
         fields("\u00ff\u00ff\u00e9t\u00e9", "Band\u00ff", "\u00ffAlbum")),
        ("300 KB picture", written("picture", ["--id3v2", "4", "--encoding", "utf8", "--title", "With a cover",
                                               "--picture", "300000"] + common),
         True, fields("With a cover", "", "", "2001", "Nice", "Jazz")),
        ("compressed and encrypted frames", made("compressed", compressed_tag() + AUDIO), True,
         fields(album="Plain album")),
        ("trailing ID3v2 with footer", made("footer", AUDIO + footer), False,
         fields("At the end", genre="Eurodisco")),
        ("ID3v2.4 UTF-16BE", written("v24utf16be", ["--id3v2", "4", "--encoding", "utf16be", "--title", "Big \u00e9ndian",
                                                 "--artist", "\u0416"]),
         True, fields("Big \u00e9ndian", "\u0416")),
        ("APE v1 (footer only) at the end", made("apev1", AUDIO + ape_tag([(b"Title", b"Version one"), (b"Artist", b"Old APE")],
                                                                          header=False, version=1000)),
         False, fields("Version one", "Old APE")),
        ("APE v2 before ID3v1", written("ape", ["--ape", "--title", "APE title", "--artist", "APE artist",
                                                "--year", "2005", "--ape-item", "Genre=(13)"],
                                        ["--id3v1", "--title", "v1 title", "--album", "v1 album", "--comment", "v1 comment"]),
         False, fields("APE title", "APE artist", "v1 album", "2005", "v1 comment", "Pop")),
        ("ID3v1 alone", written("v1", ["--id3v1", "--title", "Only v1", "--artist", "Someone", "--album", "Some album",
                                       "--year", "1987", "--comment", "c" * 28, "--genre", "Rock", "--track", "3"]),
         False, fields("Only v1", "Someone", "Some album", "1987", "c" * 28, "Rock")),
        ("all three", written("all", ["--id3v1", "--title", "v1 title", "--artist", "v1 artist", "--album", "v1 album",
                                      "--year", "1999", "--comment", "v1 comment", "--genre", "Blues"],
                              ["--ape", "--artist", "APE artist", "--album", "APE album"],
                              ["--id3v2", "4", "--encoding", "utf8", "--title", "v2 title"]),
         True, fields("v2 title", "APE artist", "APE album", "1999", "v1 comment", "Blues")),
    ]


def leading_fields(name, f):
    """What a pipe or an HTTP stream shows: the leading ID3v2 tag alone."""
    return fields("v2 title") if name == "all three" else f


def stderr_lines(f):
    title, artist, album, year, comment, genre = f
    return ["Title  : %-30s  Artist: %s" % (title, artist),
            "Album  : %-30s  Year  : %4s" % (album, year),
            "Comment: %-30s  Genre : %s" % (comment, genre)]


def column(text, width):
    """UTF-8, cut between characters to at most width bytes, padded with blanks."""
    data = text.encode()
    while len(data) > width:
        text = text[:-1]
        data = text.encode()
    return data + b" " * (width - len(data))


def i_line(f):
    title, artist, album, year, comment, genre = f
    return b"@I ID3:" + column(title, 30) + column(artist, 30) + column(album, 30) + column(year, 4) + \
        column(comment, 30) + genre.encode()


def tag_lines_of(err):
    lines = err.decode("utf-8").split("\n")
    return [l for l in lines if l.startswith(("Title  :", "Album  :", "Comment:"))]


def check_output(name, status, out, err, f):
    assert status == 0, "%s: status %d, %s" % (name, status, err)
    assert tag_lines_of(err) == stderr_lines(f), "%s: %r" % (name, tag_lines_of(err))
    bad = [l for l in err.decode().splitlines() if "Illegal" in l or "Skipped" in l or "Junk" in l]
    assert not bad, "%s: %s" % (name, bad)
    assert out == CLEAN, "%s: not the PCM of the untagged stream" % name


def remote_replies(target, until=b"@S "):
    """quobel -R: LOAD target, the replies up to the first line starting with until, QUIT."""
    proc = subprocess.Popen([QUOBEL, "-R", "-t", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=UTF8_ENV)
    proc.stdin.write(b"LOAD " + target.encode() + b"\n")
    proc.stdin.flush()
    replies, pending, deadline = [], b"", time.monotonic() + 60
    try:
        while not any(r.startswith(until) for r in replies):
            left = deadline - time.monotonic()
            assert left > 0, "no %r within 60 s: %r" % (until, replies)
            ready, _, _ = select.select([proc.stdout], [], [], left)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 65536)
                assert chunk, "standard output ended: %r" % replies
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    replies.append(line)
    finally:
        proc.stdin.write(b"QUIT\n")
        proc.stdin.close()
        proc.wait(timeout=60)
    return replies


def t_files():
    if not TAGS_READ:
        raise SkipTest("built without TagLib (no TagLib for this target)")
    for name, path, _, f in cases():
        status, out, err = quobel(["-s", path], env=UTF8_ENV)
        check_output(name, status, out, err, f)
        status, _, err = quobel(["-q", "-t", path], env=UTF8_ENV)
        assert status == 0 and err == b"", "%s: -q shows %r" % (name, err)
        replies = remote_replies(path)
        assert replies[1] == i_line(f), "%s: %r, not %r" % (name, replies[1], i_line(f))
        assert replies[2].startswith(b"@S "), (name, replies)
    return "%d files" % len(cases())


def t_pipes():
    if not TAGS_READ:
        raise SkipTest("built without TagLib (no TagLib for this target)")
    count = 0
    for name, path, leading, f in cases():
        with open(path, "rb") as src:
            data = src.read()
        status, out, err = quobel(["-s", "-"], input_bytes=data, env=UTF8_ENV)
        if not leading:
            # Only a tag at the start of a pipe can be read before the audio; the ones at the
            # end are passed over silently.
            f = fields()
            assert tag_lines_of(err) == [], "%s: %r" % (name, tag_lines_of(err))
            if b"3DI" in data[-10:] or name.startswith("APE v1"):
                # A trailing ID3v2 tag and a tag with a footer alone need a file end to be
                # found: on a pipe their bytes are junk (resynchronised over).
                continue
            bad = [l for l in err.decode().splitlines() if "Illegal" in l or "Skipped" in l or "Junk" in l]
            assert status == 0 and not bad and out == CLEAN, "%s (pipe): %s" % (name, bad)
            continue
        check_output(name + " (pipe)", status, out, err, leading_fields(name, f))
        count += 1
    # The remote control reads a named pipe too: the I line waits for the tag.
    fifo = os.path.join(W, "fifo")
    os.mkfifo(fifo)
    name, path, _, f = cases()[3]
    def feed():
        with open(path, "rb") as src, open(fifo, "wb") as dst:
            dst.write(src.read())
    feeder = threading.Thread(target=feed)
    feeder.start()
    replies = remote_replies(fifo)
    feeder.join(timeout=60)
    assert replies[1] == i_line(f) and replies[2].startswith(b"@S "), replies[:3]
    return "%d pipes" % count


def t_http():
    if not TAGS_READ:
        raise SkipTest("built without TagLib (no TagLib for this target)")
    served = {}
    server = start_byte_server(served.get)
    try:
        count = 0
        for name, path, leading, f in cases():
            if not leading:
                continue
            with open(path, "rb") as src:
                served["/" + os.path.basename(path)] = src.read()
            url = "http://127.0.0.1:%d/%s" % (server.server_address[1], os.path.basename(path))
            status, out, err = quobel(["-s", url], env=UTF8_ENV)
            check_output(name + " (HTTP)", status, out, err, leading_fields(name, f))
            replies = remote_replies(url)
            assert replies[1] == i_line(leading_fields(name, f)), "%s (HTTP): %r" % (name, replies[1])
            count += 1
    finally:
        server.shutdown()
        server.server_close()
    return "%d streams" % count


def t_terminal_character_set():
    if not TAGS_READ:
        raise SkipTest("built without TagLib (no TagLib for this target)")
    _, path, _, _ = cases()[3]  # ID3v2.4 UTF-8: "Grüße € 🎵"
    # The C locale's set is ASCII: what it cannot show is "?", the column still 30 characters.
    status, _, err = quobel(["-t", path], env=dict(UTF8_ENV, LC_ALL="C"))
    assert status == 0
    lines = [l for l in err.split(b"\n") if l.startswith(b"Title  :")]
    assert lines == [b"Title  : Gr??e ? ?" + b" " * 21 + b"  Artist: " + b"?" * 20], lines
    return "ASCII"


def t_control_characters():
    # A title with escape sequences and line ends, in an ID3v1 tag and in an ID3v2 tag: the
    # control characters are blanks on standard error and in the I line.
    hostile = b"\x1b[2J\x1b]0;x\x07A\nB\rC\tD"
    rows = [("ID3v1", AUDIO + id3v1(title=hostile, genre=17))]
    if TAGS_READ:
        rows.append(("ID3v2", id3v2(3, [frame(3, b"TIT2", b"\0" + hostile), frame(3, b"TCON", b"\0(17)")]) + AUDIO))
    for name, data in rows:
        path = made("hostile-" + name, data)
        status, _, err = quobel(["-t", path], env=UTF8_ENV)
        assert status == 0 and b"\x1b" not in err and b"\x07" not in err, (name, err)
        want = " [2J ]0;x A B C D"
        assert tag_lines_of(err)[0] == "Title  : %-30s  Artist: " % want, (name, tag_lines_of(err))
        replies = remote_replies(path)
        assert replies[1] == b"@I ID3:" + column(want, 30) + b" " * 94 + b"Rock", (name, replies[1])
    return "%d tags" % len(rows)


def max_difference(a, b):
    x, y = samples(a), samples(b)
    assert len(x) == len(y), "%d samples against %d" % (len(x), len(y))
    return max(abs(p - q) for p, q in zip(x, y))


def t_replay_gain():
    if not TAGS_READ:
        raise SkipTest("built without TagLib (no TagLib for this target)")
    peak = max(abs(v) for v in samples(CLEAN)) / 32768.0
    # A peak a little above the decoded one: the gain it allows keeps every sample inside.
    limit_peak = "%.6f" % (peak * 1.001)
    half = decode_raw(PLAIN, ["-f", "16384"])
    rows = [  # (name, write_tags calls, options, the -f scale the result must match within 1 LSB)
        ("TXXX track gain -6.02 dB", [["--id3v2", "4", "--title", "t", "--txxx", "REPLAYGAIN_TRACK_GAIN=-6.02 dB"]],
         ["--replay-gain"], half),
        ("APE track gain -6.02 dB", [["--ape", "--title", "t", "--ape-item", "REPLAYGAIN_TRACK_GAIN=-6.02 dB"]],
         ["--replay-gain=track"], half),
        ("album mode takes the album gain", [["--id3v2", "3", "--txxx", "REPLAYGAIN_TRACK_GAIN=+3 dB",
                                              "--txxx", "REPLAYGAIN_ALBUM_GAIN=-6.02 dB"]],
         ["--replay-gain=album"], half),
        ("album mode falls back to the track gain", [["--id3v2", "4", "--txxx", "REPLAYGAIN_TRACK_GAIN=-6.02 dB"]],
         ["--replay-gain=album"], half),
        ("off", [["--id3v2", "4", "--txxx", "REPLAYGAIN_TRACK_GAIN=-6.02 dB"]], ["--replay-gain=off"], CLEAN),
        ("no option", [["--id3v2", "4", "--txxx", "REPLAYGAIN_TRACK_GAIN=-6.02 dB"]], [], CLEAN),
        ("no gain recorded", [["--id3v2", "4", "--title", "t"]], ["--replay-gain"], CLEAN),
        ("+20 dB limited by the peak", [["--id3v2", "4", "--txxx", "REPLAYGAIN_TRACK_GAIN=+20 dB",
                                         "--txxx", "REPLAYGAIN_TRACK_PEAK=" + limit_peak]],
         ["--replay-gain"], decode_raw(PLAIN, ["-f", str(round(32768 / float(limit_peak)))])),
    ]
    for i, (name, calls, options, want) in enumerate(rows):
        path = written("gain%d" % i, *calls)
        status, out, err = quobel(["-q", "-s", "-c"] + options + [path])
        assert status == 0 and b"clipped" not in err, (name, err)
        assert max_difference(out, want) <= 1, "%s: %d LSB off" % (name, max_difference(out, want))
    assert max(abs(v) for v in samples(out)) <= 32767
    status, _, err = quobel(["-v", "-t", "--replay-gain", written("gainv", rows[0][1][0])])
    assert status == 0 and b"\nReplayGain: -6.02 dB\n" in err, err
    # The LAME tag's radio gain (the encoder's own analysis) when no tag records one.
    lame = generated_stream(W, "lame-gain.mp3", "--seconds", "2", "--signal", "tone", "--replay-gain")
    with open(lame, "rb") as f:
        data = f.read()
    info = data.find(b"Info")
    field = int.from_bytes(data[info + 8 + 112 + 15:info + 8 + 112 + 17], "big")
    assert field >> 13 == 1, "no radio gain in the LAME tag: %04x" % field
    gain = (-1 if field & 0x200 else 1) * (field & 0x1FF) / 10.0
    scaled = decode_raw(lame, ["-f", str(round(32768 * 10 ** (gain / 20)))])
    assert max_difference(decode_raw(lame, ["--replay-gain"]), scaled) <= 1
    status, _, err = quobel(["-v", "-t", "--replay-gain", lame])
    assert ("\nReplayGain: %+.2f dB\n" % gain).encode() in err, err
    assert re.search(rb"\nTrack  : {32} Encoder: LAME[0-9.]+\n", err), err
    return "%d files, LAME radio gain %+.1f dB" % (len(rows) + 1, gain)


def t_verbose_track():
    if not TAGS_READ:
        raise SkipTest("built without TagLib (no TagLib for this target)")
    path = written("track", ["--id3v2", "4", "--title", "Numbered", "--track", "7"])
    status, _, err = quobel(["-v", "-t", path])
    assert status == 0 and b"\nTrack  : 7" + b" " * 29 + b"  Encoder: \n" in err, err
    status, _, err = quobel(["-t", path])
    assert b"Track  :" not in err
    return "track 7"


R.check("files: stderr lines, -q, I line and PCM", t_files)
R.check("pipes show the leading tag the same way", t_pipes)
R.check("HTTP streams show the leading tag the same way", t_http)
R.check("the terminal's character set", t_terminal_character_set)
R.check("control characters and escape sequences", t_control_characters)
R.check("ReplayGain", t_replay_gain)
R.check("-v shows the track number", t_verbose_track)
R.finish()
