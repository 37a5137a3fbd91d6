// The command line: the settings the options fill, the option table with its handlers, and the
// table-driven parser (short-option clusters, attached and separate arguments, "--" and "-").
// SPDX-License-Identifier: MIT
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "driver/driver_internal.h"
#include "frame/frame.h"
#include "input/input.h"
#include "output/output.h"
#include "synth/synth.h"

namespace {

// The settings before any option.
constexpr settings DEFAULT_SETTINGS = {
    0,   // aggressive
    0,   // shuffle
    0,   // remote
    1,   // output_mode (OUTPUT_AUDIO)
    0,   // quiet
    0,   // buffer_kbytes
    1,   // resync
    0,   // verbose
    CHANNEL_CHOICE_BOTH,  // channel_choice
    0,   // duplicate_mono
    0,   // want_8bit
    0,   // forced_rate
    0,   // down_sample_choice
    0,   // report_clipping
    0,   // doublespeed
    0,   // halfspeed
    0,   // reopen
    16,  // output_depth
};
constexpr int32_t DEFAULT_OUTPUT_SCALE = 32768;

}  // namespace

settings param = DEFAULT_SETTINGS;
const char* list_file = nullptr;
int32_t output_scale = DEFAULT_OUTPUT_SCALE;
int32_t frame_limit = -1;
int32_t skip_frames = 0;
int32_t control_keys = 0;
int64_t start_time_ns = -1;
int64_t duration_ns = -1;

int option_index = 1;
int option_char_pos = 0;
const char* option_text = nullptr;
bool options_ended = false;

namespace {

// The current short letter as a string.
char short_option_text[2];
// The name part of a long option written with its argument ("--skip=5" gives "skip").
std::string long_option_name;
// The option as written (long name or letter), kept after option_text moves on to the
// argument, for the messages of handlers.
const char* option_name = nullptr;
// Every argument copy is owned here for the whole run, also when a later option replaces it;
// a deque never moves its elements, so the stored pointers stay valid.
std::deque<std::string> argument_copies;

// Result of one parser step that applied an option and lets parsing go on.
constexpr int OPTION_CONTINUE = -3;
constexpr int OPTION_UNKNOWN = -1;
constexpr int OPTION_MISSING_ARGUMENT = -2;

void handle_stdout(const char*) {
    param.output_mode = OUTPUT_RAW;
    output_fd = 1;
}

void handle_play_and_stdout(const char*) {
    param.output_mode = OUTPUT_PLAY_AND_STDOUT;
    output_fd = 1;
}

// -O: an existing file, opened for writing only; it is neither created nor truncated.
void handle_outfile(const char* name) {
    param.output_mode = OUTPUT_RAW;
    output_fd = open(name, O_WRONLY);
    if (output_fd < 0) fatal("Can't open %s for writing (%s).\n", name, std::strerror(errno));
}

void handle_verbose(const char*) { ++param.verbose; }

constexpr int PORT_HEADPHONES = 1;
constexpr int PORT_SPEAKER = 2;
constexpr int PORT_LINEOUT = 4;

void add_output_port(int bit) {
    if (audio_out.output > 0)
        audio_out.output |= bit;
    else
        audio_out.output = bit;
}

void handle_headphones(const char*) { add_output_port(PORT_HEADPHONES); }
void handle_speaker(const char*) { add_output_port(PORT_SPEAKER); }
void handle_lineout(const char*) { add_output_port(PORT_LINEOUT); }

// -o: only the argument's first letter counts.
void handle_output_port(const char* argument) {
    switch (argument[0]) {
        case 'h': add_output_port(PORT_HEADPHONES); break;
        case 's': add_output_port(PORT_SPEAKER); break;
        case 'l': add_output_port(PORT_LINEOUT); break;
        default:
            fatal("%s: Unknown argument \"%s\" to option \"%s\".\n", program_name, argument,
                  option_name);
    }
}

void handle_realtime(const char*) {
    std::fputs("Option '-T / --realtime' not compiled into this binary\n", stderr);
}

// A name that does not fit is refused whole: a cut name could name another file.
void set_output_file(int mode, const char* path) {
    if (std::strlen(path) >= size_t(OUTPUT_PATH_BYTES))
        fatal("%s: Name too long for option \"%s\" (at most %d characters).\n", program_name,
              option_name, OUTPUT_PATH_BYTES - 1);
    param.output_mode = mode;
    std::strcpy(output_path, path);
}

// --bits takes the integer sample widths the outputs write.
void handle_bits(const char*) {
    const int32_t bits = param.output_depth;
    if (bits != 16 && bits != 24 && bits != 32)
        fatal("%s: Option \"%s\" takes 16, 24 or 32.\n", program_name, option_name);
}

void handle_wav(const char* path) { set_output_file(OUTPUT_WAV, path); }
void handle_cdr(const char* path) { set_output_file(OUTPUT_CDR, path); }
void handle_au(const char* path) { set_output_file(OUTPUT_AU, path); }

// --start, --duration: a refused time ends the program like a refused number.
void set_time_position(int64_t* ns, const char* text) {
    if (!parse_time_position(text, ns))
        fatal("%s: Bad time \"%s\" for option \"%s\".\n", program_name, text, option_name);
}

void handle_start(const char* text) {
    set_time_position(&start_time_ns, text);
}
void handle_duration(const char* text) {
    set_time_position(&duration_ns, text);
}

void handle_help(const char* text) {
    print_help(text);
}
void handle_longhelp(const char* text) { print_long_help(text); }

void handle_replay_gain(const char* mode) {
    if (std::strcmp(mode, "track") == 0)
        replay_gain_mode = REPLAY_GAIN_TRACK;
    else if (std::strcmp(mode, "album") == 0)
        replay_gain_mode = REPLAY_GAIN_ALBUM;
    else if (std::strcmp(mode, "off") == 0)
        replay_gain_mode = REPLAY_GAIN_OFF;
    else
        fatal("%s: Unknown argument \"%s\" to option \"%s\".\n", program_name, mode, option_name);
}

void handle_version(const char* text) {
    print_version(text);
}

constexpr int32_t ARG = OPTION_HAS_ARGUMENT;
constexpr int32_t STR = OPTION_HAS_ARGUMENT | OPTION_STRING;

// The range of each numeric option; an argument outside it, or one that is not a whole number
// (digits with an optional sign, nothing before or after them), is refused.
struct number_range {
    const char* long_name;
    int64_t lowest;
    int64_t highest;
};
constexpr number_range number_ranges[] = {
    {"skip", 0, INT32_MAX},        {"gain", 0, INT32_MAX},      {"rate", 0, INT32_MAX},
    {"scale", 1, INT32_MAX},       {"frames", 0, INT32_MAX},    {"buffer", 0, INT32_MAX},
    {"doublespeed", 0, INT32_MAX}, {"halfspeed", 0, INT32_MAX},
};

// The value of a numeric option's argument; the program ends on a refused one.
int32_t option_number(const option_entry& e, const char* argument) {
    int64_t lowest = INT32_MIN;
    int64_t highest = INT32_MAX;
    for (const number_range& r : number_ranges) {
        if (std::strcmp(r.long_name, e.long_name) == 0) {
            lowest = r.lowest;
            highest = r.highest;
        }
    }
    const char* p = argument;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t value = 0;
    bool whole = *p != '\0';
    // Digits past 2^40 are checked, no longer added: the value is then out of every range.
    for (; whole && *p; ++p) {
        if (*p < '0' || *p > '9')
            whole = false;
        else if (value <= INT64_C(1) << 40)
            value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    if (!whole || value < lowest || value > highest)
        fatal("%s: Bad number \"%s\" for option \"%s\".\n", program_name, argument, option_name);
    return static_cast<int32_t>(value);
}

// Applies row e (found for option_text) to the command line at the parser's position. attached
// is the argument written into the same word as a long option ("--skip=5"), else null.
int apply_option(int argc, char** argv, const option_entry& e, const char* attached = nullptr) {
    int result;
    option_name = option_text;
    if (e.flags & OPTION_HAS_ARGUMENT) {
        const char* argument = attached;
        if (!argument) {
            if (option_index >= argc) return OPTION_MISSING_ARGUMENT;
            argument = argv[option_index] + option_char_pos;
            ++option_index;
        }
        option_char_pos = 0;
        option_text = argument;
        if (e.variable) {
            if (e.flags & OPTION_STRING) {
                *static_cast<const char**>(e.variable) =
                    argument_copies.emplace_back(argument).c_str();
            } else if (e.flags & OPTION_LONG) {
                *static_cast<long*>(e.variable) = option_number(e, argument);
            } else {
                *static_cast<int32_t*>(e.variable) = option_number(e, argument);
            }
            result = OPTION_CONTINUE;
        } else {
            result = e.value ? e.value : e.short_letter ? e.short_letter : OPTION_CONTINUE;
        }
    } else if (e.variable) {
        if (e.flags & OPTION_STRING)
            *static_cast<char*>(e.variable) = static_cast<char>(e.value & 0xFF);
        else if (e.flags & OPTION_LONG)
            *static_cast<long*>(e.variable) = e.value;
        else
            *static_cast<int32_t*>(e.variable) = e.value;
        result = OPTION_CONTINUE;
    } else {
        result = e.value ? e.value : e.short_letter ? e.short_letter : OPTION_CONTINUE;
    }
    if (e.handler) e.handler(option_text);
    return result;
}

// One parser step: 0 when the options are over, -1 or -2 on errors, -3 after an applied option
// that lets parsing go on, else the applied row's result.
int parse_one_option(int argc, char** argv, const option_entry* table) {
    if (option_index >= argc) return 0;
    const char* a = argv[option_index];
    if (option_char_pos == 0) {
        if (a[0] != '-') return 0;
        if (a[1] == '\0') return 0;  // "-" is an input name: standard input
        if (a[1] == '-') {
            if (a[2] == '\0') {
                ++option_index;
                options_ended = true;
                return 0;
            }
            option_text = a + 2;
            ++option_index;
            for (const option_entry* e = table; e->long_name; ++e)
                if (std::strcmp(e->long_name, option_text) == 0) return apply_option(argc, argv, *e);
            // "--name=value" is "--name value" for an option that takes an argument; for any
            // other option the whole text stays the unknown option's name.
            if (const char* equals = std::strchr(option_text, '=')) {
                const size_t name_length = size_t(equals - option_text);
                for (const option_entry* e = table; e->long_name; ++e) {
                    if ((e->flags & OPTION_HAS_ARGUMENT) &&
                        std::strncmp(e->long_name, option_text, name_length) == 0 &&
                        e->long_name[name_length] == '\0') {
                        long_option_name.assign(option_text, name_length);
                        option_text = long_option_name.c_str();
                        return apply_option(argc, argv, *e, equals + 1);
                    }
                }
            }
            return OPTION_UNKNOWN;
        }
        option_char_pos = 1;
    }
    short_option_text[0] = a[option_char_pos];
    short_option_text[1] = '\0';
    option_text = short_option_text;
    ++option_char_pos;
    if (a[option_char_pos] == '\0') {
        ++option_index;
        option_char_pos = 0;
    }
    for (const option_entry* e = table; e->long_name; ++e)
        if (e->short_letter == short_option_text[0]) return apply_option(argc, argv, *e);
    return OPTION_UNKNOWN;
}

}  // namespace

// The program's options, in table order (the order decides between rows of one letter).
const option_entry option_table[] = {
    {'k', "skip", ARG, nullptr, &skip_frames, 0},
    {'a', "audiodevice", STR, nullptr, &audio_out.device, 0},
    {'2', "2to1", 0, nullptr, &param.down_sample_choice, 1},
    {'4', "4to1", 0, nullptr, &param.down_sample_choice, 2},
    {'t', "test", 0, nullptr, &param.output_mode, OUTPUT_TEST},
    {'s', "stdout", 0, handle_stdout, &param.output_mode, OUTPUT_RAW},
    {'S', "STDOUT", 0, handle_play_and_stdout, &param.output_mode, OUTPUT_PLAY_AND_STDOUT},
    {'O', "outfile", STR, handle_outfile, nullptr, 0},
    {'c', "check", 0, nullptr, &param.report_clipping, 1},
    {'v', "verbose", 0, handle_verbose, nullptr, 0},
    {'q', "quiet", 0, nullptr, &param.quiet, 1},
    {'y', "resync", 0, nullptr, &param.resync, 0},
    {'0', "single0", 0, nullptr, &param.channel_choice, CHANNEL_CHOICE_LEFT},
    {0, "left", 0, nullptr, &param.channel_choice, CHANNEL_CHOICE_LEFT},
    {'1', "single1", 0, nullptr, &param.channel_choice, CHANNEL_CHOICE_RIGHT},
    {0, "right", 0, nullptr, &param.channel_choice, CHANNEL_CHOICE_RIGHT},
    {'m', "singlemix", 0, nullptr, &param.channel_choice, CHANNEL_CHOICE_MIX},
    {0, "mix", 0, nullptr, &param.channel_choice, CHANNEL_CHOICE_MIX},
    {0, "mono", 0, nullptr, &param.channel_choice, CHANNEL_CHOICE_MIX},
    {0, "stereo", 0, nullptr, &param.duplicate_mono, 1},
    {0, "reopen", 0, nullptr, &param.reopen, 1},
    {0, "no-gapless", 0, nullptr, &player_sync.gapless_playback, 0},
    {'g', "gain", ARG | OPTION_LONG, nullptr, &audio_out.gain, 0},
    {'r', "rate", ARG, nullptr, &param.forced_rate, 0},
    {0, "8bit", 0, nullptr, &param.want_8bit, 1},
    {0, "bits", ARG, handle_bits, &param.output_depth, 0},
    {0, "float", 0, nullptr, &param.output_depth, OUTPUT_DEPTH_FLOAT},
    {0, "headphones", 0, handle_headphones, nullptr, 0},
    {0, "speaker", 0, handle_speaker, nullptr, 0},
    {0, "lineout", 0, handle_lineout, nullptr, 0},
    {'o', "output", STR, handle_output_port, nullptr, 0},
    {'f', "scale", ARG, nullptr, &output_scale, 0},
    // "--replay-gain" alone means track; "--replay-gain=album" takes the row with an argument.
    {0, "replay-gain", 0, nullptr, &replay_gain_mode, REPLAY_GAIN_TRACK},
    {0, "replay-gain", STR, handle_replay_gain, nullptr, 0},
    {'n', "frames", ARG, nullptr, &frame_limit, 0},
    {'b', "buffer", ARG, nullptr, &param.buffer_kbytes, 0},
    {'R', "remote", 0, nullptr, &param.remote, 1},
    {'d', "doublespeed", ARG, nullptr, &param.doublespeed, 0},
    {'h', "halfspeed", ARG, nullptr, &param.halfspeed, 0},
    {'p', "proxy", STR, nullptr, &proxy_setting, 0},
    {'@', "list", STR, nullptr, &list_file, 0},
    {'z', "shuffle", 0, nullptr, &param.shuffle, 1},
    {'Z', "random", 0, nullptr, &param.shuffle, 2},
    {'E', "equalizer", STR, nullptr, &equalizer_file, 0},
    {0, "aggressive", 0, nullptr, &param.aggressive, 2},
    {'u', "auth", STR, nullptr, &auth_setting, 0},
    {'T', "realtime", 0, handle_realtime, nullptr, 0},
    {'w', "wav", STR, handle_wav, nullptr, 0},
    {0, "cdr", STR, handle_cdr, nullptr, 0},
    {0, "au", STR, handle_au, nullptr, 0},
    {'C', "control", 0, nullptr, &control_keys, 1},
    {0, "start", STR, handle_start, nullptr, 0},
    {0, "duration", STR, handle_duration, nullptr, 0},
    {'?', "help", 0, handle_help, nullptr, 0},
    {0, "longhelp", 0, handle_longhelp, nullptr, 0},
    {0, "esd", STR, nullptr, &esd_host, 0},
    {0, "version", 0, handle_version, nullptr, 0},
    {0, nullptr, 0, nullptr, nullptr, 0},
};

void reset_option_parser() {
    option_index = 1;
    option_char_pos = 0;
    option_text = nullptr;
    options_ended = false;
}

void reset_option_settings() {
    param = DEFAULT_SETTINGS;
    skip_frames = 0;
    frame_limit = -1;
    control_keys = 0;
    start_time_ns = -1;
    duration_ns = -1;
    output_scale = DEFAULT_OUTPUT_SCALE;
    replay_gain_mode = REPLAY_GAIN_OFF;
    player_sync.gapless_playback = DEFAULT_GAPLESS_PLAYBACK;
    list_file = nullptr;
    equalizer_file = nullptr;
    proxy_setting = nullptr;
    auth_setting = nullptr;
    esd_host = nullptr;
    output_fd = 1;
    output_path[0] = '\0';
    init_audio_info(&audio_out);
    argument_copies.clear();
    reset_option_parser();
}

int parse_time_position(const char* text, int64_t* ns) {
    constexpr int MAX_FIELDS = 3;                    // h:mm:ss
    constexpr int MAX_FIELD_DIGITS = 9;              // keeps every sum far inside 64 bits
    constexpr int FRACTION_DIGITS = 9;               // nanoseconds
    constexpr int64_t MAX_TIME_SECONDS = 999999999;  // about 31 years
    int64_t fields[MAX_FIELDS] = {};
    int count = 0;
    const char* p = text;
    for (;;) {
        int digits = 0;
        int64_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) value = value * 10 + (*p - '0');
        if (digits == 0 || digits > MAX_FIELD_DIGITS || count == MAX_FIELDS) return 0;
        // Minutes and seconds behind a colon stay below 60.
        if (count > 0 && value >= 60) return 0;
        fields[count++] = value;
        if (*p != ':') break;
        ++p;
    }
    int64_t fraction_ns = 0;
    if (*p == '.') {
        ++p;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
            if (digits == FRACTION_DIGITS) return 0;
            fraction_ns = fraction_ns * 10 + (*p - '0');
        }
        if (digits == 0) return 0;
        for (; digits < FRACTION_DIGITS; ++digits) fraction_ns *= 10;
    }
    if (*p != '\0') return 0;
    int64_t seconds = 0;
    for (int i = 0; i < count; ++i) seconds = seconds * 60 + fields[i];
    if (seconds > MAX_TIME_SECONDS) return 0;
    *ns = seconds * 1000000000 + fraction_ns;
    return 1;
}

int64_t time_to_samples(int64_t ns, long rate_hz) {
    constexpr int64_t NS_PER_SECOND = 1000000000;
    return ns / NS_PER_SECOND * rate_hz +
           (ns % NS_PER_SECOND * rate_hz + NS_PER_SECOND / 2) / NS_PER_SECOND;
}

int parse_options(int argc, char** argv, const option_entry* table) {
    int result;
    do
        result = parse_one_option(argc, argv, table);
    while (result == OPTION_CONTINUE);
    return result;
}
