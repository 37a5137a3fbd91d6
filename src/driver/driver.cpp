// The program's entry: start-up, the per-input loop with its frame loop (skip, doublespeed,
// frame limit), the interrupt rule, the signal helpers and shutdown.
// SPDX-License-Identifier: MIT
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/time.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "control/control.h"
#include "driver/driver_internal.h"
#include "frame/frame.h"
#include "input/input.h"
#include "layers/layers.h"
#include "output/output.h"
#include "synth/synth.h"

const char* program_name = "quobel";
int invocation_mode = 0;
volatile sig_atomic_t interrupt_pending = 0;
volatile sig_atomic_t end_signal = 0;

namespace {

constexpr int INVOCATION_NORMAL = 0;
constexpr int INVOCATION_HARROWTUNE = 1;
constexpr int INVOCATION_QUOBELM = 2;
constexpr int AGGRESSIVE_PRIORITY = -20;
constexpr long DRAIN_POLL_US = 170000;

char* last_directory = nullptr;
bool interrupted_input = false;  // an interrupt ended the input play_input played last

void on_interrupt(int) { interrupt_pending = 1; }

void on_end_signal(int signum) {
    end_signal = signum;
    interrupt_pending = 1;
}

// The signals that end the run as a last interrupt does; the program then ends by the same
// signal, so that its caller sees how it ended.
constexpr int END_SIGNALS[] = {SIGTERM, SIGHUP, SIGQUIT};

[[noreturn]] void end_by_signal(int signum) {
    std::fflush(nullptr);
    restore_terminal();  // the exit handlers do not run
    raise_with_default_action(signum);
    std::_Exit(EXIT_FATAL);  // not reached: the default action ends the process
}

void set_program_name(const char* argv0) {
    const char* slash = argv0 ? std::strrchr(argv0, '/') : nullptr;
    program_name = slash ? slash + 1 : (argv0 ? argv0 : "quobel");
    if (std::strcmp(program_name, "harrowtune") == 0)
        invocation_mode = INVOCATION_HARROWTUNE;
    else if (std::strcmp(program_name, "quobelm") == 0)
        invocation_mode = INVOCATION_QUOBELM;
    else
        invocation_mode = INVOCATION_NORMAL;
}

// Parses the options wherever they stand, as GNU programs do: an input name does not end them,
// "--" does. The arguments are then put in order, options first (program name at 0), input
// names behind them in the order given, and option_index is the first input name.
void parse_command_line(int argc, char** argv) {
    reset_option_parser();
    std::vector<char*> names;
    int option_words_end = argc;  // the arguments from here on are names after "--"
    for (;;) {
        int result = parse_options(argc, argv, option_table);
        if (result == -1)
            fatal("%s: Unknown option \"%s\".\nTry '%s --help' for more information.\n",
                  program_name, option_text, program_name);
        if (result == -2) fatal("%s: Missing argument for option \"%s\".\n", program_name, option_text);
        if (result != 0) continue;
        if (option_index >= argc) break;
        if (options_ended) {
            option_words_end = option_index;
            names.insert(names.end(), argv + option_index, argv + argc);
            break;
        }
        names.push_back(argv[option_index]);
        argv[option_index] = nullptr;  // marks the place of a name among the options
        ++option_index;
    }
    int to = 1;
    for (int from = 1; from < option_words_end; ++from)
        if (argv[from]) argv[to++] = argv[from];
    option_index = to;
    for (char* name : names) argv[to++] = name;
}

void print_progress_now(int frame_number) {
    print_progress(&fr, frame_number, fifo_used_bytes(buffer_fifo), &audio_out);
    // The soft gain of the control keys, once changed, ends the status line.
    if (key_gain_db != 0) std::fprintf(stderr, "Gain: %+d dB ", int(key_gain_db));
}

// Frames decoded, their samples dropped, in front of the frame where --start lies: they bring
// the Layer III overlap and the synthesis history (512 samples, more than one Layer I frame)
// back to what a decode from the beginning has there, so that the first sample kept is exact.
constexpr int WINDOW_WARMUP_FRAMES = 3;

// Whether the frame just read lies so far in front of the --start position that it can be
// stepped over without decoding; its samples then count as dropped by the window. Only after
// the first played frame (the output rate is known then) and where the frame's output sample
// count is exact without decoding (not in N:M conversion, not with -d or -h).
bool steps_over_to_start(int first_frame) {
    if (first_frame || start_time_ns <= 0 || param.doublespeed > 0 || param.halfspeed > 0 ||
        fr.rate_mode == RATE_MODE_CONVERT)
        return false;
    const int64_t skip_left = pcm_window_skip_left();
    const int64_t frame_samples = samples_per_frame(&fr) >> fr.rate_mode;
    if (skip_left < (WINDOW_WARMUP_FRAMES + 1) * frame_samples) return false;
    long drop = 0;
    long keep = -1;
    gapless_frame_trim(&fr, audio_out.rate, &drop, &keep);
    int64_t produced = frame_samples - drop;
    if (produced < 0) produced = 0;
    if (keep >= 0 && produced > keep) produced = keep;
    set_pcm_window(skip_left - produced, window_keep_samples(audio_out.rate));
    return true;
}

// Whether the frame just read is one a seek steps over; the warm-up frames behind those are
// decoded with their samples dropped.
bool steps_over_for_seek(int first_frame) {
    if (pending_seek.step_over_frames > 0) {
        --pending_seek.step_over_frames;
        return true;
    }
    if (pending_seek.warm_up_frames > 0 && !first_frame) {
        --pending_seek.warm_up_frames;
        // The frame's output samples: the converter's (a fresh signal since the seek) give
        // the stream's times the ratio.
        const int64_t frame_samples = samples_per_frame(&fr);
        const int64_t stream_rate = sampling_rate_table[fr.sampling_frequency];
        pcm_window_drop(fr.rate_mode == RATE_MODE_CONVERT
                            ? (frame_samples * audio_out.rate + stream_rate / 2) / stream_rate
                            : frame_samples >> fr.rate_mode);
    }
    return false;
}

// Plays the frames of the open input; returns the number of frames read and processed, and in
// *key_action what a control key asked for at the end (KEYS_PLAY_ON when none did).
int run_frame_loop(int* key_action) {
    *key_action = KEYS_PLAY_ON;
    pending_seek = {0, 0};
    int32_t frames_left = frame_limit;
    int first_frame = 1;
    int i = 0;
    forget_frame_positions();
    int64_t offset_before = player_sync.stream_offset_bytes;
    while (read_next_frame(&fr) == 1 && frames_left != 0 && !interrupt_pending) {
        if (control_keys_active()) note_frame_read(offset_before);
        bool skipped = i < skip_frames || (param.doublespeed > 0 && i % param.doublespeed != 0);
        if (skipped || steps_over_for_seek(first_frame) || steps_over_to_start(first_frame)) {
            pass_over_frame(&fr);
            if (!skipped && frames_left > 0) --frames_left;
        } else {
            if (frames_left > 0) --frames_left;
            play_one_frame(first_frame, &fr);
            first_frame = 0;
            if (param.verbose >= 1 && (param.verbose > 1 || i % 8 == 0)) print_progress_now(i);
            if (param.verbose > 2 && buffer_fifo)
                std::fprintf(stderr, "[%08x %08x]", unsigned(buffer_fifo->read_index.load()),
                             unsigned(buffer_fifo->write_index.load()));
        }
        ++i;
        if (pcm_window_done()) break;
        if (control_keys_active()) {
            const int action = serve_control_keys(i);
            if (action == KEYS_RESTART) {
                frames_left = frame_limit;
                first_frame = 1;
                i = 0;
                forget_frame_positions();
            } else if (action != KEYS_PLAY_ON) {
                *key_action = action;
                break;
            }
        }
        offset_before = player_sync.stream_offset_bytes;
    }
    return i;
}

long milliseconds_since(const timeval& start) {
    timeval now;
    gettimeofday(&now, nullptr);
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_usec - start.tv_usec) / 1000L;
}

// What play_input asks the per-input loop for.
constexpr int INPUT_NEXT = 0;      // the next input
constexpr int INPUT_STOP = 1;      // no more inputs (the interrupt rule, or q)
constexpr int INPUT_PREVIOUS = 2;  // the input before this one (b twice)

// Plays one input; returns INPUT_NEXT, INPUT_STOP or INPUT_PREVIOUS.
int play_input(const char* name) {
    bool standard_input = name[0] == '\0' || std::strcmp(name, "-") == 0;
    // The list's title of the name, taken before a playlist URL's entries replace it.
    const std::string list_title = playlist_entry_title();
    // An input that cannot be opened has printed its message; the run goes on. A URL that
    // turned out to be a playlist gives its entries as the next inputs.
    if (open_input(standard_input ? nullptr : name, -1) != INPUT_OPENED) return INPUT_NEXT;

    // Credentials of a URL are never shown.
    const std::string shown = standard_input ? "standard input" : displayed_name(name);
    const char* file_part = shown.c_str();
    // A URL that names a directory of its server ("http://host/live/") has no file part: it
    // is announced by its host and path.
    const bool url_of_directory =
        !standard_input && is_http_url(shown.c_str()) && shown.back() == '/';
    if (url_of_directory) file_part = shown.c_str() + url_prefix_chars(shown.c_str());
    if (!param.quiet) {
        const char* directory;
        if (!url_of_directory && split_directory(shown.c_str(), &directory, &file_part))
            std::fprintf(stderr, "\nDirectory: %s", directory);
        std::fprintf(stderr, "\nPlaying MPEG stream from %s ...\n", file_part);
        // The playlist's title names the entry when no tag of the stream does.
        if (!list_title.empty() && remote_tag_text().empty())
            std::fprintf(stderr, "Title: %s\n",
                         displayable_text(list_title.c_str(), list_title.size()).c_str());
    }

    timeval start;
    gettimeofday(&start, nullptr);
    reset_frame_sync(&fr);
    set_pcm_window(0, -1);  // until the first played frame sets this input's window
    int key_action;
    int frames = run_frame_loop(&key_action);
    // The end of the input is the end of its signal: the rate converter gives up what it holds.
    finish_conversion();

    // Lets the buffer process play what it holds; it is woken, as the ring may hold less than
    // its preload threshold. An interrupt ends the wait as it ends a flush to a stalled sink;
    // what a sound output has not played is then dropped, as without -b.
    if (buffer_fifo && interrupt_pending && output_plays_sound(output_sink_mode()))
        buffer_discard();
    while (buffer_fifo && fifo_used_bytes(buffer_fifo) > 0 && !interrupt_pending) {
        check_buffer_process();
        buffer_wake();
        if (param.verbose) print_progress_now(frames);
        timeval wait = {0, DRAIN_POLL_US};
        select(0, nullptr, nullptr, nullptr, &wait);
    }
    check_buffer_process();
    if (param.verbose) print_progress_now(frames);
    if (!param.quiet) {
        int seconds = stream_seconds(&fr, frames);
        std::fprintf(stderr, "\n[%d:%02d] Decoding of %s finished.\n", seconds / 60, seconds % 60,
                     file_part);
    }
    if (reader* rd = player_sync.current_reader) rd->ops.close(rd);

    if (interrupt_pending) {
        if (end_signal != 0 || interrupt_ends_program(milliseconds_since(start))) return INPUT_STOP;
        interrupted_input = true;
    }
    if (key_action == KEYS_QUIT) return INPUT_STOP;
    return key_action == KEYS_PREVIOUS_INPUT ? INPUT_PREVIOUS : INPUT_NEXT;
}

// The per-frame step of the remote control. An interrupt has no command meaning there: it lets
// a write that a stalled sink holds give way, and is then forgotten, so that the session plays
// on instead of dropping every later frame as interrupted.
void remote_frame_step(int first_frame, frame* f) {
    interrupt_pending = 0;
    play_one_frame(first_frame, f);
    interrupt_pending = 0;
}

}  // namespace

int interrupt_ends_program(long played_ms) {
    // Compared unsigned: a clock set back during the input (a negative time) goes on.
    return static_cast<unsigned long>(played_ms) <= INTERRUPT_WINDOW_MS ? 1 : 0;
}

int split_directory(const char* name, const char** directory, const char** file) {
    const char* slash = std::strrchr(name, '/');
    if (!slash) {
        std::free(last_directory);
        last_directory = nullptr;
        *directory = nullptr;
        *file = name;
        return 0;
    }
    *file = slash + 1;
    char* copy = strndup(name, size_t(slash - name) + 1);
    if (!copy) fatal_system_error("memory");
    if (last_directory && std::strcmp(copy, last_directory) == 0) {
        std::free(copy);
        *directory = last_directory;
        return 0;
    }
    std::free(last_directory);
    last_directory = copy;
    *directory = last_directory;
    return 1;
}

signal_handler_function install_signal(int signum, signal_handler_function handler) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns at once with EINTR
    if (sigaction(signum, &action, &previous) < 0) return SIG_ERR;
    return previous.sa_handler;
}

void raise_with_default_action(int signum) {
    std::signal(signum, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signum);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signum);
}

int quobel_main(int argc, char** argv) {
    set_program_name(argc > 0 ? argv[0] : nullptr);
    // Texts from servers and lists are shown in the terminal's character set.
    std::setlocale(LC_CTYPE, "");
    init_audio_info(&audio_out);
    parse_command_line(argc, argv);

    if (option_index >= argc && !list_file && invocation_mode == INVOCATION_NORMAL) print_usage();
    if (param.remote) {
        param.verbose = 0;
        param.quiet = 1;
    }
    if (!param.quiet) print_banner();
    player_sync.reason_report = print_frame_reason;
    player_sync.settings = {param.resync, param.halfspeed};
    if (param.channel_choice != CHANNEL_CHOICE_BOTH) fr.channel_select = param.channel_choice;
    if (param.down_sample_choice && param.forced_rate)
        fatal("Down sampling and fixed rate options not allowed together!\n");

    probe_audio_capabilities(&audio_out);
    if (equalizer_file && load_equalizer(&player_synth) < 0) report_system_error(equalizer_file);
    if (param.aggressive) setpriority(PRIO_PROCESS, 0, AGGRESSIVE_PRIORITY);  // refusal ignored
    select_synthesis(&fr);
    prepare_play_order(argc, argv, option_index);
    build_synthesis_window(&player_synth, output_scale);
    init_layer2_tables();
    // A sink that stops taking samples gives way to an interrupt instead of holding the input.
    output_interrupt_flag = &interrupt_pending;
    input_interrupt_flag = &interrupt_pending;
    player_sync.interrupt_flag = &interrupt_pending;
    install_signal(SIGINT, on_interrupt);
    for (int signum : END_SIGNALS) install_signal(signum, on_end_signal);
    // A reader that has gone away and a file-size limit are write errors: reported once, with
    // status 1 and the file's header patched, instead of ending the program on the spot.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    if (invocation_mode != INVOCATION_NORMAL || param.remote) {
        output_interrupt_only_unblocks = true;
        int status = EXIT_OK;
        if (invocation_mode == INVOCATION_NORMAL)
            status = remote_control_loop(&fr, remote_frame_step, &end_signal);
        if (end_signal != 0) end_by_signal(end_signal);
        return status;
    }

    // Without a terminal on standard input there are no keys to read.
    if (control_keys && !start_control_keys() && param.verbose)
        std::fputs("Control keys need a terminal on standard input: -C does nothing.\n", stderr);

    // The names played, so that b pressed twice can go back to the one before.
    std::vector<std::string> played;
    size_t position = 0;
    for (;;) {
        if (position == played.size()) {
            const char* name = choose_next_input(argc, argv);
            if (!name) break;
            played.emplace_back(name);
        }
        // An interrupt that ended the last input stays set: the shutdown then gives up on a
        // sink that takes nothing. Before another input it is forgotten.
        if (interrupted_input) interrupt_pending = 0;
        interrupted_input = false;
        const int next = play_input(played[position++].c_str());
        if (next == INPUT_STOP) break;
        if (next == INPUT_PREVIOUS) position = position >= 2 ? position - 2 : 0;
    }
    const int closed = shut_down_output(OUTPUT_CLOSE_NORMAL);
    if (end_signal != 0) end_by_signal(end_signal);
    if (closed < 0) return EXIT_FATAL;
    // Every input was tried; one that could not be opened or read makes the run's status 1.
    return failed_inputs > 0 ? EXIT_INPUT_FAILED : EXIT_OK;
}
