# The fuzz targets: fuzz/<name>_fuzz.cpp, seeds in fuzz/corpus/<name>/, findings kept in
# fuzz/regressions/<name>/. Read by fuzz/CMakeLists.txt (libFuzzer builds) and by the test build,
# which replays every seed and finding through the same entry function.
# SPDX-License-Identifier: MIT
set(QUOBEL_FUZZ_TARGETS decode decode_settings options equalizer playlist http commands input remote esd_replies
    tags)
