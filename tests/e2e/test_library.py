# SPDX-License-Identifier: MIT
"""The decoding library as installed: the example program, built outside the source tree from
the public header and the installed library found with pkg-config, the static one and the
shared one, decodes every stream to the samples quobel -s gives (a stream whose channel count
changes as well: both write what the decoder gives), and links nothing but the C and C++
runtimes and libm. The shared library has a versioned soname and exports the functions of the
public header and nothing else."""

import os
import re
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
# Whether the build makes the shared library (CMake option QUOBEL_SHARED).
SHARED = os.environ.get("QUOBEL_SHARED", "1") not in ("0", "OFF", "")
example = {}     # the example programs built, by library kind: "static", "shared"
installed = {}   # libs, cflags: pkg-config's flags; libdir: where the libraries are
player_output = {}


def pkg_config(pc_dir, *args):
    env = dict(os.environ, PKG_CONFIG_PATH=pc_dir, PKG_CONFIG_LIBDIR=pc_dir)
    out = subprocess.run(["pkg-config"] + list(args) + ["quobel-decoder"], env=env, check=True,
                         stdout=subprocess.PIPE, timeout=60).stdout
    return out.decode().split()


def needed_libraries(program):
    out = subprocess.run(["readelf", "-d", program], stdout=subprocess.PIPE, check=True).stdout
    return [line.split("[")[1].rstrip("]") for line in out.decode().splitlines()
            if "(NEEDED)" in line]


def check_needed(program, library):
    """Asserts that program needs nothing but the runtimes, and the shared library when library
    is its file name; returns the list."""
    needed = needed_libraries(program)
    allowed = ALLOWED_NEEDED + (SANITIZER_NEEDED if EXTRA_FLAGS else ())
    others = [n for n in needed if not n.startswith(allowed) and n != library]
    if others:
        raise AssertionError("%s needs %r" % (os.path.basename(program), others))
    if library and library not in needed:
        raise AssertionError("%s does not need %s: %r" % (os.path.basename(program), library, needed))
    return needed


def build_example(name, flags):
    """The example, copied outside the source tree (only the installed header can be found
    there), built as name with flags."""
    outside = os.path.join(W, "outside")
    source = os.path.join(outside, "decode_to_wav.cpp")
    if not os.path.exists(source):
        os.makedirs(outside)
        shutil.copy(os.path.join(SOURCE_DIR, "examples", "decode_to_wav.cpp"), source)
    program = os.path.join(outside, name)
    status, _, err = run([CXX, "-std=c++17", "-o", program, source] + flags + EXTRA_FLAGS)
    if status != 0:
        raise AssertionError("building %s failed: %s" % (name, err.decode(errors="replace")))
    return program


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
    if pkg_config(pc_dir, "--static", "--libs") != libs:
        raise AssertionError("pkg-config --static --libs: %r" % pkg_config(pc_dir, "--static", "--libs"))
    installed.update(libs=libs, cflags=cflags, libdir=os.path.dirname(pc_dir))
    # Where the shared library is installed too, the linker is told to take the static one.
    static = []
    for a in libs:
        static += ["-Wl,-Bstatic", a, "-Wl,-Bdynamic"] if a == "-lquobel-decoder" else [a]
    example["static"] = build_example("decode_to_wav", cflags + static)
    if EMULATOR or not shutil.which("readelf"):
        return "built (its dependencies not listed here)"
    return "needs " + " ".join(check_needed(example["static"], None))


def soname_of(so):
    dynamic = subprocess.run(["readelf", "-d", so], stdout=subprocess.PIPE, check=True).stdout.decode()
    found = re.search(r"\(SONAME\).*\[(.*)\]", dynamic)
    return found.group(1) if found else None


def shared_library():
    """The installed shared library's file (the link the linker finds)."""
    if "libdir" not in installed:
        raise SkipTest("the library was not installed")
    if not SHARED:
        raise SkipTest("this build makes no shared library (QUOBEL_SHARED=OFF)")
    path = os.path.join(installed["libdir"], "libquobel-decoder.so")
    if not os.path.exists(path):
        raise AssertionError("no %s installed" % path)
    return path


def public_functions():
    """The functions include/quobel/decoder.h declares, each marked for export."""
    functions, unmarked = set(), []
    with open(os.path.join(SOURCE_DIR, "include", "quobel", "decoder.h")) as f:
        for line in f:
            m = re.match(r"(QUOBEL_API )?[A-Za-z_][\w *]*?\b(quobel_\w+)\(", line)
            if m and not line.startswith("typedef"):
                functions.add(m.group(2))
                if not m.group(1):
                    unmarked.append(m.group(2))
    if unmarked:
        raise AssertionError("declared without QUOBEL_API: %r" % unmarked)
    return functions


def shared_library_shows_its_face_only():
    so = shared_library()
    if not shutil.which("readelf"):
        raise SkipTest("readelf is not installed")
    real = os.path.realpath(so)
    version = os.path.basename(real)[len("libquobel-decoder.so."):]
    soname = soname_of(real)
    want = "libquobel-decoder.so." + version.split(".")[0]
    if soname != want or not os.path.exists(os.path.join(installed["libdir"], want)):
        raise AssertionError("soname %r of %s, wanted %s installed" % (soname, real, want))
    check_needed(real, None)
    # The defined global symbols of the dynamic table: the public functions, nothing more.
    table = subprocess.run(["readelf", "--dyn-syms", "-W", real], stdout=subprocess.PIPE,
                           check=True).stdout.decode()
    exported = set()
    for line in table.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[4] in ("GLOBAL", "WEAK") and fields[6] != "UND":
            exported.add(fields[7].split("@")[0])
    functions = public_functions()
    if len(functions) < 10 or exported != functions:
        raise AssertionError("exported beyond the header: %r; not exported: %r"
                             % (sorted(exported - functions), sorted(functions - exported)))
    return "%s (soname %s): %d functions, needs %s" % (
        os.path.basename(real), want, len(exported), " ".join(needed_libraries(real)))


def builds_against_the_shared_library():
    so = shared_library()
    # The library is found where it was installed (a run path), not in the system's folders.
    flags = installed["cflags"] + installed["libs"] + ["-Wl,-rpath," + os.path.dirname(so)]
    example["shared"] = build_example("decode_to_wav_shared", flags)
    if EMULATOR or not shutil.which("readelf"):
        return "built (its dependencies not listed here)"
    return "needs " + " ".join(check_needed(example["shared"], soname_of(so)))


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


def decodes_like_the_player(kind):
    if kind not in example:
        raise SkipTest("the example was not built against the %s library" % kind)
    checked = []
    for stream in streams():
        wav = os.path.join(W, "%s-%s.wav" % (os.path.basename(stream), kind))
        status, _, err = run(EMULATOR + [example[kind], stream, wav])
        if status != 0:
            raise AssertionError("%s: the example failed: %s" % (stream, err.decode(errors="replace")))
        # The WAV holds little-endian samples, quobel -s those of the host.
        got = wav_data(wav)
        if stream not in player_output:
            player_output[stream] = decode_raw(stream)
        want = player_output[stream]
        if got != want:
            raise AssertionError("%s: %d bytes from the %s library, %d from quobel -s"
                                 % (os.path.basename(stream), len(got), kind, len(want)))
        checked.append(os.path.basename(stream))
    return "%d streams: %s" % (len(checked), " ".join(checked))


R.check("the example builds against the installed static library with pkg-config",
        builds_against_the_installed_library)
R.check("the example's WAV data equal quobel -s (static library)", decodes_like_the_player,
        "static")
R.check("the shared library: versioned soname, the public functions its only exports, the "
        "runtimes its only needs", shared_library_shows_its_face_only)
R.check("the example builds against the installed shared library with pkg-config",
        builds_against_the_shared_library)
R.check("the example's WAV data equal quobel -s (shared library)", decodes_like_the_player,
        "shared")
R.finish()
