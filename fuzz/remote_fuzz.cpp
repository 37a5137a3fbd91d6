// Fuzz target: the remote-control loop with LOAD and JUMP among the commands. The input is a
// stream and what the front end writes: bytes 0-1 the stream's length n (big-endian), then n
// stream bytes (written to the file "s" in the target's folder, which the commands name), then
// the commands, read from standard input to its end (the loop runs in that folder). Replies go
// to /dev/null; the frames are decoded to a discarding output (test mode).
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/control.h"
#include "driver/driver_internal.h"
#include "frame/frame.h"
#include "fuzz_support.h"
#include "input/input.h"
#include "layers/layers.h"
#include "output/output.h"
#include "synth/synth.h"

namespace {

constexpr size_t LENGTH_BYTES = 2;
const volatile sig_atomic_t never_stop = 0;

void step(int first_frame, frame* f) {
    interrupt_pending = 0;
    play_one_frame(first_frame, f);
    interrupt_pending = 0;
}

std::string folder;  // the target's own, under TMPDIR; the stream file "s" lives there

// Once: the tables, the test output and the folder (removed at exit).
bool set_up_once() {
    static bool done = false;
    static bool ok = false;
    if (done) return ok;
    done = true;
    param.output_mode = OUTPUT_TEST;
    param.remote = 1;
    param.quiet = 1;
    init_layer2_tables();
    build_layer3_tables();
    init_audio_info(&audio_out);
    probe_audio_capabilities(&audio_out);
    folder = fuzz_support::make_target_folder("quobel-remote-fuzz-");
    ok = !folder.empty();
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < LENGTH_BYTES || !set_up_once()) return 0;
    size_t stream_bytes = size_t(data[0]) << 8 | data[1];
    if (stream_bytes > size - LENGTH_BYTES) stream_bytes = size - LENGTH_BYTES;
    const uint8_t* stream = data + LENGTH_BYTES;
    const uint8_t* commands = stream + stream_bytes;
    const size_t command_bytes = size - LENGTH_BYTES - stream_bytes;

    const int file = open((folder + "/s").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0) return 0;
    const bool written = write(file, stream, stream_bytes) == ssize_t(stream_bytes);
    close(file);
    // The commands fill a pipe (its 64 KiB hold every input the target is run with) that ends.
    int ends[2];
    if (!written || command_bytes > 65536 || pipe(ends) != 0) return 0;
    if (write(ends[1], commands, command_bytes) != ssize_t(command_bytes)) {
        close(ends[0]);
        close(ends[1]);
        return 0;
    }
    close(ends[1]);
    static const int saved_input = dup(STDIN_FILENO);
    static const int saved_output = dup(STDOUT_FILENO);
    static const int null_output = open("/dev/null", O_WRONLY);
    std::fflush(stdout);
    dup2(ends[0], STDIN_FILENO);
    dup2(null_output, STDOUT_FILENO);
    close(ends[0]);
    // The commands name the stream "s": the loop runs in the folder.
    const int caller_folder = open(".", O_RDONLY | O_DIRECTORY);
    if (caller_folder >= 0 && chdir(folder.c_str()) == 0)
        fuzz_support::run_until_program_end([] { remote_control_loop(&fr, step, &never_stop); });
    if (caller_folder >= 0) {
        if (fchdir(caller_folder) != 0) std::abort();
        close(caller_folder);
    }
    std::fflush(stdout);
    reset_remote_control();
    dup2(saved_input, STDIN_FILENO);
    dup2(saved_output, STDOUT_FILENO);
    return 0;
}
