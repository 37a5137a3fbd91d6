# SPDX-License-Identifier: MIT
"""The decoding library as installed: the example program, built outside the source tree from
the public header and the installed library found with pkg-config, decodes every stream to the
samples quobel -s gives (a stream whose channel count changes as well: both write what the
decoder gives), and links nothing but the C and C++ runtimes and libm."""

import os
import shutil
import struct
import subprocess

from common import (CONFORMANCE_DIR, QUOBEL, SOURCE_DIR, Results, SkipTest, decode_raw, made_by,
                    run, work_dir)

W = work_dir()
R = Results()
BUILD_DIR = os.environ.get("QUOBEL_BUILD_DIR") or os.path.dirname(os.path.abspath(QUOBEL))
CXX = os.environ.get("QUOBEL_CXX") or shutil.which("c++")
EXTRA_FLAGS = os.environ.get("QUOBEL_EXTRA_FLAGS", "").split()
EMULATOR = [a for a in os.environ.get("QUOBEL_EMULATOR", "").split("|") if a]
# What a program linked with the library may need at run time (and the sanitizers' runtimes in
# a sanitizer build).
ALLOWED_NEEDED = ("libstdc++.so", "libm.so", "libc.so", "libgcc_s.so", "ld-linux")
SANITIZER_NEEDED = ("libasan.so", "libubsan.so")
example = {}


def pkg_config(pc_dir, *args):
    env = dict(os.environ, PKG_CONFIG_PATH=pc_dir, PKG_CONFIG_LIBDIR=pc_dir)
    out = subprocess.run(["pkg-config"] + list(args) + ["quobel-decoder"], env=env, check=True,
                         stdout=subprocess.PIPE, timeout=60).stdout
    return out.decode().split()


def builds_against_the_installed_library():
    if not os.path.exists(os.path.join(BUILD_DIR, "CMakeCache.txt")) or not shutil.which("cmake"):
        raise SkipTest("not run from a CMake build folder")
    for needed in ("pkg-config", CXX or "c++"):
        if not shutil.which(needed):
            raise SkipTest("%s is not installed" % needed)
    prefix = os.path.join(W, "prefix")
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    pcs = [os.path.join(d, "quobel-decoder.pc") for d, _, names in os.walk(prefix)
           if "quobel-decoder.pc" in names]
    if len(pcs) != 1:
        raise AssertionError("installed pkg-config files: %r" % pcs)
    pc_dir = os.path.dirname(pcs[0])
    libs = pkg_config(pc_dir, "--libs")
    cflags = pkg_config(pc_dir, "--cflags")
    if [a for a in libs if a.startswith("-l")] != ["-lquobel-decoder", "-lstdc++", "-lm"]:
        raise AssertionError("pkg-config --libs: %r" % libs)
    # Outside the source tree: only the installed header can be found.
    outside = os.path.join(W, "outside")
    os.makedirs(outside)
    source = os.path.join(outside, "decode_to_wav.cpp")
    shutil.copy(os.path.join(SOURCE_DIR, "examples", "decode_to_wav.cpp"), source)
    program = os.path.join(outside, "decode_to_wav")
    status, _, err = run([CXX, "-std=c++17", "-o", program, source] + cflags + libs + EXTRA_FLAGS)
    if status != 0:
        raise AssertionError("building the example failed: %s" % err.decode(errors="replace"))
    example["program"] = program
    if EMULATOR or not shutil.which("readelf"):
        return "built (its dependencies not listed here)"
    out = subprocess.run(["readelf", "-d", program], stdout=subprocess.PIPE, check=True).stdout
    needed = [line.split("[")[1].rstrip("]") for line in out.decode().splitlines()
              if "(NEEDED)" in line]
    allowed = ALLOWED_NEEDED + (SANITIZER_NEEDED if EXTRA_FLAGS else ())
    others = [n for n in needed if not n.startswith(allowed)]
    if others:
        raise AssertionError("the example needs %r" % others)
    return "needs " + " ".join(needed)


def streams():
    # One input whose channel count changes: a one-channel stream, then a two-channel one.
    mono = made_by("gen_mp3", W, "part-mono.mp3", "--mode", "mono", "--seconds", "1")
    stereo = made_by("gen_mp3", W, "part-stereo.mp3", "--mode", "stereo", "--seconds", "1")
    changing = os.path.join(W, "changing.mp3")
    with open(changing, "wb") as out:
        for part in (mono, stereo):
            with open(part, "rb") as f:
                out.write(f.read())
    found = [
        made_by("gen_mp3", W, "joint-128.mp3", "--bitrate", "128", "--mode", "joint",
                "--signal", "mix", "--seconds", "2"),
        made_by("gen_mp3", W, "vbr-tagged.mp3", "--vbr", "4", "--info-frame", "--seconds", "2"),
        made_by("gen_mp3", W, "lsf-crc.mp3", "--rate", "16000", "--bitrate", "64", "--crc",
                "--seconds", "2"),
        made_by("gen_mp3", W, "mono-22k.mp3", "--mode", "mono", "--rate", "22050",
                "--bitrate", "32", "--seconds", "2"),
        made_by("write_l12", W, "layer1.mp2", "--layer", "1", "--mode", "joint", "--mode-ext",
                "cycle", "--frames", "80"),
        made_by("write_l12", W, "layer2.mp2", "--layer", "2", "--mode", "mono", "--rate", "48000",
                "--bitrate", "96", "--frames", "60"),
        changing,
    ]
    if os.path.isdir(CONFORMANCE_DIR):
        found += sorted(os.path.join(CONFORMANCE_DIR, n) for n in os.listdir(CONFORMANCE_DIR)
                        if n.endswith(".bit"))
    return found


def wav_data(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:16] != b"WAVEfmt " or data[36:40] != b"data":
        raise AssertionError("not a WAV file: %r" % data[:44])
    size = struct.unpack("<I", data[40:44])[0]
    if size != len(data) - 44:
        raise AssertionError("data chunk of %d bytes in a file of %d" % (size, len(data)))
    return data[44:]


def decodes_like_the_player():
    if "program" not in example:
        raise SkipTest("the example was not built")
    checked = []
    for stream in streams():
        wav = os.path.join(W, os.path.basename(stream) + ".wav")
        status, _, err = run(EMULATOR + [example["program"], stream, wav])
        if status != 0:
            raise AssertionError("%s: the example failed: %s" % (stream, err.decode(errors="replace")))
        # The WAV holds little-endian samples, quobel -s those of the host.
        got = wav_data(wav)
        want = decode_raw(stream)
        if got != want:
            raise AssertionError("%s: %d bytes from the library, %d from quobel -s"
                                 % (os.path.basename(stream), len(got), len(want)))
        checked.append(os.path.basename(stream))
    return "%d streams: %s" % (len(checked), " ".join(checked))


R.check("the example builds against the installed library with pkg-config",
        builds_against_the_installed_library)
R.check("the example's WAV data equal quobel -s", decodes_like_the_player)
R.finish()
