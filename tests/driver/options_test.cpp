// The option parser on argument vectors: clusters, attached and separate arguments, "--" and
// "-", long names, the handlers, and the messages of the failing cases.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/driver_internal.h"
#include "frame/frame.h"
#include "input/input.h"
#include "output/output.h"
#include "synth/synth.h"

namespace {

// Puts every setting the options touch back to its initial value.
void reset_settings() { reset_option_settings(); }

// What one command line came to. parse fills it from the last parse_options call, so `last` can be
// 0, -1 (unknown option) or -2 (argument missing), but not positive. `index` is the argv position
// of the first word left over, counted with the program name at 0.
struct parse_result {
    int last;  // 0 when the options ended, else the failing result
    int index; // option_index afterwards
};

// Runs the parser over args (the program name is added in front) the way the driver does.
parse_result parse(const std::vector<std::string>& args) {
    // Static, so the argument bytes outlive the call: the checks read string settings such as
    // audio_out.device after parse has returned. The next parse replaces them, so what a test
    // wants to keep must be copied before that.
    static std::vector<std::string> storage;
    static std::vector<char*> argv;
    storage = args;
    // The program name takes position 0, so a lone "-k10" sits at 1 and leaves option_index at 2.
    storage.insert(storage.begin(), "quobel");
    argv.clear();
    // The pointers are taken only once storage has its final contents. An insertion after this
    // would move the strings and leave argv dangling.
    for (auto& s : storage) argv.push_back(s.data());
    // Ends the vector with a null pointer as main's argv does. argc comes from storage and does
    // not count it.
    argv.push_back(nullptr);
    // Each parse starts from the initial settings, so counters such as param.verbose do not add up
    // over the rows of a table.
    reset_settings();
    int argc = int(storage.size());
    int r;
    // Each call handles one option and returns a positive value while there may be more. "-v -v"
    // thus takes two calls that return 'v' and a third that returns 0. A negative result also
    // stops the loop, leaving later words unread.
    do r = parse_options(argc, argv.data(), option_table);
    while (r > 0);
    return {r, option_index};
}

// One row of the table below. `args` leaves out the program name, which parse adds, while `index`
// counts it.
struct option_case {
    const char* name;
    std::vector<std::string> args;
    int result;
    int index;
    // Looks at the global settings the parse left behind, so it has to run before the next parse
    // resets them.
    std::function<void()> check;
};

TEST(OptionParser, TableOfCommandLines) {
    // Exactly the longest output name accepted. The refusal from 256 characters on is covered by
    // OverlongOutputNameIsRefused.
    const std::string longest_path(255, 'x');
    const option_case cases[] = {
        {"attached argument", {"-k10"}, 0, 2, [] { EXPECT_EQ(skip_frames, 10); }},
        {"separate argument", {"-k", "10"}, 0, 3, [] { EXPECT_EQ(skip_frames, 10); }},
        {"argument takes the rest of the cluster",
         {"-ak5q"},
         0,
         2,
         [] {
             // -a takes an argument, so everything behind it in the word belongs to it: k, 5 and q
             // are text here, and the q does not set quiet.
             EXPECT_STREQ(audio_out.device, "k5q");
             EXPECT_EQ(param.quiet, 0);
         }},
        {"argument after flags in one cluster",
         {"-qk5", "a"},
         0,
         2,
         [] {
             // q takes no argument, so the scan goes on to k, which takes the remaining "5". The
             // "a" stays an input name, hence index 2 and not 3.
             EXPECT_EQ(param.quiet, 1);
             EXPECT_EQ(skip_frames, 5);
         }},
        {"next argument taken even when it looks like an option",
         {"-a", "-v"},
         0,
         3,
         [] {
             // A required argument is taken without looking at its first character, so this -v
             // never counts as a verbosity flag.
             EXPECT_STREQ(audio_out.device, "-v");
             EXPECT_EQ(param.verbose, 0);
         }},
        {"a sign before a number", {"-f", "+12"}, 0, 3, [] { EXPECT_EQ(output_scale, 12); }},
        {"the ends of a range",
         {"-f", "1", "-n", "0", "-k", "2147483647", "-d", "0"},
         0,
         9,
         [] {
             // Values just inside the limits. RefusesNumbersAndTimesOutsideTheirForm has the
             // neighbours just outside: 0 for -f and 2147483648 for -k.
             EXPECT_EQ(output_scale, 1);
             EXPECT_EQ(frame_limit, 0);
             EXPECT_EQ(skip_frames, INT32_MAX);
             EXPECT_EQ(param.doublespeed, 0);
         }},
        {"time positions",
         {"--start", "1:02:03.5", "--duration=90.25"},
         0,
         4,
         [] {
             // 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5 seconds, held as nanoseconds. Minutes may be
             // left out, and plain seconds may then exceed 59, as 90.25 does.
             EXPECT_EQ(start_time_ns, 3723500000000);
             EXPECT_EQ(duration_ns, 90250000000);
         }},
        {"verbosity cluster", {"-vvv"}, 0, 2, [] { EXPECT_EQ(param.verbose, 3); }},
        {"verbosity separate", {"-v", "-v", "-v"}, 0, 4, [] { EXPECT_EQ(param.verbose, 3); }},
        {"2to1 then verbose",
         {"-2v"},
         0,
         2,
         [] {
             // The digit is an option letter of its own, not a number, so the cluster goes on to
             // v. -2 stores 1 here and -4 stores 2.
             EXPECT_EQ(param.down_sample_choice, 1);
             EXPECT_EQ(param.verbose, 1);
         }},
        {"long option with separate argument",
         {"--skip", "5", "a"},
         0,
         3,
         [] { EXPECT_EQ(skip_frames, 5); }},
        {"lone dash is an input name", {"-", "-v"}, 0, 1, [] { EXPECT_EQ(param.verbose, 0); }},
        {"double dash ends the options and is dropped",
         {"--", "-v"},
         0,
         2,
         [] { EXPECT_EQ(param.verbose, 0); }},
        {"first input name ends the options",
         {"a.mp3", "-v"},
         0,
         1,
         [] { EXPECT_EQ(param.verbose, 0); }},
        {"long flag, short flag, input",
         {"--headphones", "-v", "a.mp3"},
         0,
         3,
         [] {
             // The ports are bits that combine: headphones is 1 and speaker 2, and adding
             // --lineout to headphones gives 5, that is 1 + 4.
             EXPECT_EQ(audio_out.output, 1);
             EXPECT_EQ(param.verbose, 1);
         }},
        {"port by word", {"-o", "speaker"}, 0, 3, [] { EXPECT_EQ(audio_out.output, 2); }},
        {"ports add up", {"-oh", "--lineout"}, 0, 3, [] { EXPECT_EQ(audio_out.output, 5); }},
        {"later option overrides",
         {"-t", "-s"},
         0,
         3,
         [] {
             // Both options write output_mode, so the later one wins. -s also points output_fd at
             // descriptor 1, standard output.
             EXPECT_EQ(param.output_mode, OUTPUT_RAW);
             EXPECT_EQ(output_fd, 1);
         }},
        {"test mode", {"-s", "--test"}, 0, 3, [] { EXPECT_EQ(param.output_mode, OUTPUT_TEST); }},
        {"play and stdout",
         {"-S"},
         0,
         2,
         [] { EXPECT_EQ(param.output_mode, OUTPUT_PLAY_AND_STDOUT); }},
        {"channels", {"-0", "--right"}, 0, 3, [] { EXPECT_EQ(param.channel_choice, 1); }},
        {"mix", {"--mono"}, 0, 2, [] { EXPECT_EQ(param.channel_choice, 3); }},
        {"flags",
         {"--stereo", "-y", "-Z", "--aggressive", "--reopen", "--8bit", "-c", "-R"},
         0,
         9,
         [] {
             // Not every flag stores 1: -y clears resync, while -Z and --aggressive store 2. A
             // flag's value belongs to its table row, so the expected numbers differ.
             EXPECT_EQ(param.duplicate_mono, 1);
             EXPECT_EQ(param.resync, 0);
             EXPECT_EQ(param.shuffle, 2);
             EXPECT_EQ(param.aggressive, 2);
             EXPECT_EQ(param.reopen, 1);
             EXPECT_EQ(param.want_8bit, 1);
             EXPECT_EQ(param.report_clipping, 1);
             EXPECT_EQ(param.remote, 1);
         }},
        {"integers",
         {"-g", "7", "-r22050", "-b", "64", "-d", "2", "-h", "3", "-4"},
         0,
         11,
         [] {
             // -h takes a number and sets halfspeed; it does not ask for help. Attached (-r22050)
             // and separate arguments are mixed, so the ten words end at index 11.
             EXPECT_EQ(audio_out.gain, 7);
             EXPECT_EQ(param.forced_rate, 22050);
             EXPECT_EQ(param.buffer_kbytes, 64);
             EXPECT_EQ(param.doublespeed, 2);
             EXPECT_EQ(param.halfspeed, 3);
             EXPECT_EQ(param.down_sample_choice, 2);
         }},
        {"strings",
         {"-a", "dev", "-@", "l.lst", "-E", "eq.dat", "-p", "px:3128", "-u", "u:p", "--esd",
          "host"},
         0,
         13,
         [] {
             EXPECT_STREQ(audio_out.device, "dev");
             EXPECT_STREQ(list_file, "l.lst");
             EXPECT_STREQ(equalizer_file, "eq.dat");
             EXPECT_STREQ(proxy_setting, "px:3128");
             EXPECT_STREQ(auth_setting, "u:p");
             EXPECT_STREQ(esd_host, "host");
         }},
        {"wav file",
         {"-w", "out.wav"},
         0,
         3,
         [] {
             EXPECT_EQ(param.output_mode, OUTPUT_WAV);
             EXPECT_STREQ(output_path, "out.wav");
         }},
        {"au and cdr",
         {"--cdr", "c.cdr", "--au", "a.au"},
         0,
         5,
         [] {
             // --au replaces both what --cdr stored, the mode and the path. Neither may survive
             // from the earlier option.
             EXPECT_EQ(param.output_mode, OUTPUT_AU);
             EXPECT_STREQ(output_path, "a.au");
         }},
        {"output path of 255 characters fits",
         {"-w", longest_path},
         0,
         3,
         [] { EXPECT_EQ(std::strlen(output_path), 255u); }},
        {"missing argument at the end", {"-k"}, -2, 2, [] { EXPECT_STREQ(option_text, "k"); }},
        {"missing argument of a long option",
         {"-v", "--frames"},
         -2,
         3,
         [] { EXPECT_STREQ(option_text, "frames"); }},
        {"attached long argument", {"--skip=5", "a"}, 0, 2, [] { EXPECT_EQ(skip_frames, 5); }},
        {"attached empty argument", {"--esd="}, 0, 2, [] { EXPECT_STREQ(esd_host, ""); }},
        {"attached argument keeps later equals signs",
         {"--auth=u:p=q"},
         0,
         2,
         [] { EXPECT_STREQ(auth_setting, "u:p=q"); }},
        {"value attached to an option without argument is unknown",
         {"--test=1"},
         -1,
         2,
         [] { EXPECT_STREQ(option_text, "test=1"); }},
        {"attached value of an unknown name",
         {"--bogus=1"},
         -1,
         2,
         [] { EXPECT_STREQ(option_text, "bogus=1"); }},
        {"control keys", {"-C"}, 0, 2, [] { EXPECT_EQ(control_keys, 1); }},
        {"unknown letter inside a cluster",
         {"-vxv"},
         -1,
         1,
         [] {
             // The first v has already taken effect when x fails, and the last v is not reached,
             // so verbose is 1. The index stays at 1 because the cluster was not finished, whereas
             // an unknown long name is passed over and gives 2.
             EXPECT_STREQ(option_text, "x");
             EXPECT_EQ(param.verbose, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parse_result r = parse(c.args);
        EXPECT_EQ(r.last, c.result);
        EXPECT_EQ(r.index, c.index);
        c.check();
    }
    // Leaves the initial settings for whichever test runs next in this process.
    reset_settings();
}

// Every setting an option can change, as one text, to compare two parses.
std::string option_state() {
    char text[2048];
    // Passing a null pointer to %s is undefined, so an unset string is spelled out. This also
    // keeps unset apart from an empty string.
    auto str = [](const char* p) { return p ? p : "(null)"; };
    // Covers the settings that options with an argument write, not the plain flags. A new option
    // with an argument needs its variable added here, or
    // EveryLongOptionWithArgumentTakesItAttached reports that it changed nothing. Descriptors
    // above 2 all print as 3, since two parses that open the same file may get different numbers.
    std::snprintf(
        text, sizeof text, "%lld %lld|%d %d %d %d %d %d %d %d %d|%ld %d %s|%s %s %s %s %s %s|%d",
        static_cast<long long>(start_time_ns), static_cast<long long>(duration_ns), skip_frames,
        frame_limit, output_scale, param.forced_rate, param.buffer_kbytes, param.doublespeed,
        param.halfspeed, param.output_mode, param.output_depth, audio_out.gain, audio_out.output, str(audio_out.device),
        str(list_file), str(equalizer_file), str(proxy_setting), str(auth_setting), str(esd_host),
        output_path, output_fd > 2 ? 3 : output_fd);
    return text;
}

// The bare option selects track gain and never looks at the following word. Index 2 in the rows
// with a bare option shows that the word was left as an input name.
TEST(OptionParser, OptionalArgumentIsAttachedOnly) {
    struct row {
        std::vector<std::string> args;
        int32_t mode;
        int index;
    } rows[] = {
        {{"in.mp3"}, REPLAY_GAIN_OFF, 1},
        {{"--replay-gain", "in.mp3"}, REPLAY_GAIN_TRACK, 2},
        {{"--replay-gain=album", "in.mp3"}, REPLAY_GAIN_ALBUM, 2},
        {{"--replay-gain=track", "in.mp3"}, REPLAY_GAIN_TRACK, 2},
        {{"--replay-gain=album", "--replay-gain=off", "in.mp3"}, REPLAY_GAIN_OFF, 3},
        // Separate, the word is an input name.
        {{"--replay-gain", "album"}, REPLAY_GAIN_TRACK, 2},
    };
    for (const row& r : rows) {
        std::string words;
        for (const std::string& a : r.args) words += a + " ";
        SCOPED_TRACE(words);
        reset_settings();
        const parse_result result = parse(r.args);
        EXPECT_EQ(result.last, 0);
        EXPECT_EQ(result.index, r.index);
        EXPECT_EQ(replay_gain_mode, r.mode);
    }
    reset_settings();
}

TEST(OptionParser, EveryLongOptionWithArgumentTakesItAttached) {
    const std::string existing = testing::TempDir() + "quobel_attached_outfile";
    // The --outfile row needs a file it can open, so an empty one is made before the walk through
    // the table.
    std::fclose(std::fopen(existing.c_str(), "w"));
    int rows = 0;
    // An option whose argument may be left out (a row of the same name without an argument goes
    // first) takes it attached only: see OptionalArgumentIsAttachedOnly.
    auto argument_is_optional = [](const option_entry* row) {
        // Searches only the rows in front of this one, so the first row of a name never counts as
        // optional. The walk ends at `row` itself and needs no test for the table's end.
        for (const option_entry* e = option_table; e != row; ++e)
            if (std::strcmp(e->long_name, row->long_name) == 0) return true;
        return false;
    };
    for (const option_entry* e = option_table; e->long_name; ++e) {
        if (!(e->flags & OPTION_HAS_ARGUMENT) || argument_is_optional(e)) continue;
        ++rows;
        SCOPED_TRACE(e->long_name);
        const std::string name = std::string("--") + e->long_name;
        // Each value must be valid for its option and differ from the initial setting, or the last
        // check of the loop fails. Bits gets 24 because 16 is the default. A new numeric option
        // falls to 42, so it needs a case of its own if 42 is out of range or its default.
        const std::string value =
            std::strcmp(e->long_name, "outfile") == 0  ? existing
            : std::strcmp(e->long_name, "output") == 0 ? "line"
            : std::strcmp(e->long_name, "bits") == 0   ? "24"
            : std::strcmp(e->long_name, "start") == 0 || std::strcmp(e->long_name, "duration") == 0
                ? "1:30.5"
            : (e->flags & OPTION_STRING) ? "some:text"
                                         : "42";
        parse_result separate = parse({name, value, "in.mp3"});
        // Copied to text now, because the next parse resets the settings and reuses the argument
        // storage.
        const std::string separate_state = option_state();
        parse_result attached = parse({name + "=" + value, "in.mp3"});
        EXPECT_EQ(separate.last, 0);
        EXPECT_EQ(attached.last, 0);
        // Program name, option and value make 3; attached, the value shares the option's word and
        // the index is 2. Both stop in front of in.mp3.
        EXPECT_EQ(separate.index, 3);
        EXPECT_EQ(attached.index, 2);
        EXPECT_EQ(option_state(), separate_state);
        // The comma operator parses a line without options first and then takes its state, giving
        // the defaults to compare with. Without this, an option that ignored its argument in both
        // forms would pass.
        EXPECT_NE(separate_state, (parse({"in.mp3"}), option_state()))
            << "the option changed nothing";
    }
    // Fails if the loop skipped every row, which would otherwise pass without checking anything.
    EXPECT_GT(rows, 0);
    std::remove(existing.c_str());
    reset_settings();
}

TEST(OptionParser, ResetTurnsGaplessPlaybackBackOn) {
    parse({"--no-gapless", "in.mp3"});
    // Makes sure the option really turned the setting off; otherwise the 1 expected after the
    // second parse would prove nothing about the reset.
    EXPECT_EQ(player_sync.gapless_playback, 0);
    parse({"in.mp3"});  // parse resets the settings first
    EXPECT_EQ(player_sync.gapless_playback, 1);
    reset_settings();
}

// Calls parse_options directly, since parse hides the positive results in its loop. The parser
// keeps its place between calls, so the reset has to come first and all three calls must pass the
// same argv.
TEST(OptionParser, HandlerWithoutVariableReturnsItsLetter) {
    reset_settings();
    char name[] = "quobel", t[] = "-T", v[] = "-v";
    char* argv[] = {name, t, v, nullptr};
    testing::internal::CaptureStderr();
    // An option that is not compiled in prints its notice but still returns its letter, so parsing
    // carries on with -v.
    EXPECT_EQ(parse_options(3, argv, option_table), 'T');
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Option '-T / --realtime' not compiled into this binary\n");
    EXPECT_EQ(parse_options(3, argv, option_table), 'v');
    EXPECT_EQ(parse_options(3, argv, option_table), 0);
    EXPECT_EQ(param.verbose, 1);
    reset_settings();
}

TEST(OptionParser, OutfileMustExistAndIsNotTruncated) {
    std::string path = testing::TempDir() + "quobel_outfile_test";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
    parse({"-O", path});
    EXPECT_EQ(param.output_mode, OUTPUT_RAW);
    // Above the three standard streams, so the file was opened and output_fd is not simply
    // standard output.
    EXPECT_GT(output_fd, 2);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Still the four bytes of "keep": opening the file for output did not empty it.
    EXPECT_EQ(st.st_size, 4);
    std::remove(path.c_str());
    reset_settings();
}

TEST(OptionParserDeathTest, MessagesAndExitStatuses) {
    // The messages begin with program_name, which the test sets itself. EXPECT_EXIT runs each
    // parse in a child process, so neither the exit nor the changed settings reach this one.
    program_name = "quobel";
    EXPECT_EXIT(parse({"-o", "x"}), testing::ExitedWithCode(EXIT_FATAL),
                "^quobel: Unknown argument \"x\" to option \"o\".\n$");
    EXPECT_EXIT(parse({"--output", "x"}), testing::ExitedWithCode(EXIT_FATAL),
                "^quobel: Unknown argument \"x\" to option \"output\".\n$");
    EXPECT_EXIT(parse({"-O", "/nonexistent-dir/out.raw"}), testing::ExitedWithCode(EXIT_FATAL),
                "^Can't open /nonexistent-dir/out.raw for writing \\(No such file or directory\\).\n$");
    // The empty pattern accepts any text, so only the exit status is checked here.
    EXPECT_EXIT(parse({"-?"}), testing::ExitedWithCode(EXIT_OK), "");
    EXPECT_EXIT(parse({"--longhelp"}), testing::ExitedWithCode(EXIT_OK), "--esd <s>          Plays to");
    EXPECT_EXIT(parse({"--output=x"}), testing::ExitedWithCode(EXIT_FATAL),
                "^quobel: Unknown argument \"x\" to option \"output\".\n$");
    EXPECT_EXIT(parse({"--replay-gain=loud"}), testing::ExitedWithCode(EXIT_FATAL),
                "^quobel: Unknown argument \"loud\" to option \"replay-gain\".\n$");
    // Whole numbers are not enough: 8, 20 and 64 are refused because just three widths are
    // allowed, with a message that lists them.
    for (const char* bits : {"8", "20", "0", "64"})
        EXPECT_EXIT(parse({"--bits", bits}), testing::ExitedWithCode(EXIT_FATAL),
                    "^quobel: Option \"bits\" takes 16, 24 or 32.\n$")
            << bits;
}

// --bits takes the integer widths, --float the float samples; the last one given holds.
TEST(OptionParser, SampleDepthOptions) {
    // Float is a value of the same output_depth field that holds the widths, so --float and --bits
    // replace each other in either order.
    const struct {
        std::vector<std::string> args;
        int32_t depth;
    } rows[] = {
        {{"in.mp3"}, 16},
        {{"--bits", "24", "in.mp3"}, 24},
        {{"--bits=32", "in.mp3"}, 32},
        {{"--bits", "16", "in.mp3"}, 16},
        {{"--float", "in.mp3"}, OUTPUT_DEPTH_FLOAT},
        {{"--float", "--bits", "24", "in.mp3"}, 24},
        {{"--bits", "24", "--float", "in.mp3"}, OUTPUT_DEPTH_FLOAT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[0]);
        parse(row.args);
        EXPECT_EQ(param.output_depth, row.depth);
    }
    reset_settings();
}

// A numeric argument that is not a whole number in the option's range is refused, naming the
// argument and the option as written; so is a time that is not seconds, m:ss or h:mm:ss.
TEST(OptionParserDeathTest, RefusesNumbersAndTimesOutsideTheirForm) {
    program_name = "quobel";
    // The messages are regular expressions, hence the escaped plus sign. The numbers include both
    // sides just past 32 bits and digit strings too long for 64 bits. Among the times, 1:60 fails
    // because seconds after a minute stop below 60, 1.0000000001 because it has ten decimals where
    // nanoseconds allow nine, and "2." because no digit follows the point.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {{"-f", "abc"}, "^quobel: Bad number \"abc\" for option \"f\".\n$"},
        {{"-f", "0"}, "^quobel: Bad number \"0\" for option \"f\".\n$"},
        {{"--scale=-5"}, "^quobel: Bad number \"-5\" for option \"scale\".\n$"},
        {{"-n", "-3"}, "^quobel: Bad number \"-3\" for option \"n\".\n$"},
        {{"-n", ""}, "^quobel: Bad number \"\" for option \"n\".\n$"},
        {{"-n", "  12"}, "^quobel: Bad number \"  12\" for option \"n\".\n$"},
        {{"-k5q"}, "^quobel: Bad number \"5q\" for option \"k\".\n$"},
        {{"-k", "2147483648"}, "^quobel: Bad number \"2147483648\" for option \"k\".\n$"},
        {{"-h", "-2147483649"}, "^quobel: Bad number \"-2147483649\" for option \"h\".\n$"},
        {{"-b", "-99999999999999999999999"},
         "^quobel: Bad number \"-99999999999999999999999\" for option \"b\".\n$"},
        {{"-g", "99999999999999999999999"},
         "^quobel: Bad number \"99999999999999999999999\" for option \"g\".\n$"},
        {{"-d", "1.5"}, "^quobel: Bad number \"1.5\" for option \"d\".\n$"},
        {{"-r", "+"}, "^quobel: Bad number \"\\+\" for option \"r\".\n$"},
        {{"--start", "1:60"}, "^quobel: Bad time \"1:60\" for option \"start\".\n$"},
        {{"--start", "-1"}, "^quobel: Bad time \"-1\" for option \"start\".\n$"},
        {{"--duration=1.0000000001"},
         "^quobel: Bad time \"1.0000000001\" for option \"duration\".\n$"},
        {{"--duration", "1:2:3:4"}, "^quobel: Bad time \"1:2:3:4\" for option \"duration\".\n$"},
        {{"--duration", "2."}, "^quobel: Bad time \"2.\" for option \"duration\".\n$"},
        {{"--start", "x"}, "^quobel: Bad time \"x\" for option \"start\".\n$"},
    };
    for (const auto& row : rows) {
        // An attached argument leaves a row with one word, so the second is read only if it is
        // there.
        SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
        EXPECT_EXIT(parse(row.args), testing::ExitedWithCode(EXIT_FATAL), row.message);
    }
}

// Time positions against their value worked out by hand, and samples rounded to the nearest.
TEST(OptionParser, TimePositionsAndTheirSamples) {
    const struct {
        const char* text;
        int64_t ns;
    } rows[] = {
        {"0", 0},
        {"90", 90000000000},
        {"1:30", 90000000000},
        {"0:01:30.000000001", 90000000001},
        {"2:00:00", 7200000000000},
        {"59.9", 59900000000},
        {"999999999", 999999999000000000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // A value no row expects, so a parse that reports success without storing a result is
        // noticed.
        int64_t ns = -7;
        ASSERT_EQ(parse_time_position(row.text, &ns), 1);
        EXPECT_EQ(ns, row.ns);
    }
    // 1.5 seconds at 44100 samples a second is 66150 exactly, with no rounding involved.
    EXPECT_EQ(time_to_samples(1500000000, 44100), 66150);
    EXPECT_EQ(time_to_samples(11337, 44100), 0);  // 0.49996 of a sample
    EXPECT_EQ(time_to_samples(11338, 44100), 1);  // 0.50006 of a sample
    // Nanoseconds times rate would be about 9.6e22 here, far beyond 64 bits, so this row fails if
    // the conversion multiplies the two directly in int64_t. The exact result is 999999999 *
    // 96000.
    EXPECT_EQ(time_to_samples(999999999000000000, 96000), INT64_C(95999999904000));
}

// A file name longer than the 255 characters the output path holds is refused whole, naming the
// option as written; nothing is stored.
TEST(OptionParserDeathTest, OverlongOutputNameIsRefused) {
    program_name = "quobel";
    const std::string name = std::string(267, 'n') + ".wav";  // 271 characters
    for (const char* option : {"-w", "--wav", "--au", "--cdr"}) {
        SCOPED_TRACE(option);
        // Drops the dashes, because the message names the option without them: "--wav" becomes
        // "wav" and "-w" becomes "w".
        const std::string shown = option[1] == '-' ? option + 2 : option + 1;
        EXPECT_EXIT(parse({option, name}), testing::ExitedWithCode(EXIT_FATAL),
                    "^quobel: Name too long for option \"" + shown +
                        "\" \\(at most 255 characters\\).\n$");
    }
    // One character over the limit, in the attached form, so the length check is seen to cover
    // both ways of giving the name.
    EXPECT_EXIT(parse({"--wav=" + std::string(256, 'n')}), testing::ExitedWithCode(EXIT_FATAL),
                "^quobel: Name too long for option \"wav\"");
}

TEST(SplitDirectory, RemembersTheLastDirectory) {
    struct row {
        const char* name;
        int changed;
        const char* directory;  // null: none
        const char* file;
    } rows[] = {
        {"music/a.mp3", 1, "music/", "a.mp3"},
        {"music/b.mp3", 0, "music/", "b.mp3"},
        {"other/music/c.mp3", 1, "other/music/", "c.mp3"},
        {"plain.mp3", 0, nullptr, "plain.mp3"},
        {"other/music/d.mp3", 1, "other/music/", "d.mp3"},  // forgotten after the plain name
        {"/e.mp3", 1, "/", "e.mp3"},
        {"dir/", 1, "dir/", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Starts as a non-null pointer, so the null expected for a plain name must have been
        // stored by the call.
        const char* directory = "unset";
        const char* file = nullptr;
        EXPECT_EQ(split_directory(r.name, &directory, &file), r.changed);
        // EXPECT_STREQ compares text; a name without a directory is checked for the null pointer
        // itself, which an empty string would not satisfy.
        if (r.directory)
            EXPECT_STREQ(directory, r.directory);
        else
            EXPECT_EQ(directory, nullptr);
        EXPECT_STREQ(file, r.file);
    }
}

}  // namespace
