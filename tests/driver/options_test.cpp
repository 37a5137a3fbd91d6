// The option parser on argument vectors: clusters, attached and separate arguments, "--" and
// "-", long names, the handlers, and the messages of the failing cases.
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

struct parse_result {
    int last;  // 0 when the options ended, else the failing result
    int index; // option_index afterwards
};

// Runs the parser over args (the program name is added in front) the way the driver does.
parse_result parse(const std::vector<std::string>& args) {
    // Both vectors are static because argv holds pointers into storage, and the checks read option
    // texts after this function has returned. The strings stay in place until the next call
    // replaces them, so a result must be checked or copied before parse runs again.
    static std::vector<std::string> storage;
    static std::vector<char*> argv;
    storage = args;
    storage.insert(storage.begin(), "quobel");
    argv.clear();
    // The pointers are taken only after the program name has been inserted, since an insertion
    // moves the strings and would leave earlier pointers dangling. The null pointer added last
    // ends the vector as in the argv of main.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    // Without this reset a case would inherit the settings of the one before it; -v, for example,
    // counts up from whatever value it finds.
    reset_settings();
    int argc = int(storage.size());
    int r;
    // One call handles one option and returns a positive value for it, so the call is repeated.
    // The loop stops at 0, when the options have ended, and at a negative result: -1 for an
    // unknown option, -2 for a missing argument.
    do r = parse_options(argc, argv.data(), option_table);
    while (r > 0);
    return {r, option_index};
}

// One command line with the result and index it must give. The check function runs after the parse
// and looks at the global settings, or at option_text when the parse fails.
struct option_case {
    const char* name;
    std::vector<std::string> args;
    int result;
    int index;
    std::function<void()> check;
};

TEST(OptionParser, TableOfCommandLines) {
    const std::string longest_path(255, 'x');
    const option_case cases[] = {
        {"attached argument", {"-k10"}, 0, 2, [] { EXPECT_EQ(skip_frames, 10); }},
        {"separate argument", {"-k", "10"}, 0, 3, [] { EXPECT_EQ(skip_frames, 10); }},
        {"argument takes the rest of the cluster",
         {"-k5q"},
         0,
         2,
         [] {
             // The letter k takes the whole rest "5q" as its argument. Number reading stops at the
             // q, which gives 5, and the q is not seen as a flag, so quiet stays 0.
             EXPECT_EQ(skip_frames, 5);
             EXPECT_EQ(param.quiet, 0);
         }},
        {"argument after flags in one cluster",
         {"-qk5", "a"},
         0,
         2,
         [] {
             // The reverse order works for both: q takes no argument, so the parser goes on to k,
             // which takes the remaining "5". The index 2 leaves "a" as the first input name.
             EXPECT_EQ(param.quiet, 1);
             EXPECT_EQ(skip_frames, 5);
         }},
        {"next argument taken even when it looks like an option",
         {"-n", "-v"},
         0,
         3,
         [] {
             // The -v is used up as the number for -n. It has no digits, so the limit becomes 0,
             // and verbose shows that it was not also handled as an option.
             EXPECT_EQ(frame_limit, 0);
             EXPECT_EQ(param.verbose, 0);
         }},
        {"negative number", {"-n", "-3"}, 0, 3, [] { EXPECT_EQ(frame_limit, -3); }},
        {"no digits give 0", {"-n", "abc"}, 0, 3, [] { EXPECT_EQ(frame_limit, 0); }},
        {"leading blanks and trailing junk",
         {"-f", "  +12x"},
         0,
         3,
         [] { EXPECT_EQ(output_scale, 12); }},
        {"verbosity cluster", {"-vvv"}, 0, 2, [] { EXPECT_EQ(param.verbose, 3); }},
        {"verbosity separate", {"-v", "-v", "-v"}, 0, 4, [] { EXPECT_EQ(param.verbose, 3); }},
        {"2to1 then verbose",
         {"-2v"},
         0,
         2,
         [] {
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
             // Ports are bits that are combined: headphones is 1 and speaker is 2. In the "ports
             // add up" row below, -oh and --lineout together give 5, that is 1 + 4.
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
             // Both options write the same output mode, so the one given last decides it.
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
             // Flags do not all store 1: -y clears resync, while -Z and --aggressive store 2.
             // Eight arguments behind the program name give the index 9.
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
             // Attached and separate numbers are mixed here, so -r22050 takes one argument and -g
             // 7 takes two. The -4 at the end is a flag that stores 2, in the same setting where
             // -2 stores 1.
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
             // The second option replaces both the mode and the path, so nothing of --cdr remains.
             EXPECT_EQ(param.output_mode, OUTPUT_AU);
             EXPECT_STREQ(output_path, "a.au");
         }},
        {"output path of 255 characters fits",
         {"-w", longest_path},
         0,
         3,
         [] { EXPECT_EQ(std::strlen(output_path), 255u); }},
        // Values outside the 32-bit range are taken as its ends, never wrapped.
        {"numbers clamped to 32 bits",
         {"-h", "-2147483649", "-k", "4294967296", "-n", "2147483647", "-d", "-2147483648", "-g",
          "99999999999999999999999", "-b", "-99999999999999999999999"},
         0,
         13,
         [] {
             // The value for -h lies one below the 32-bit range, and 4294967296 is 2 to the 32nd,
             // which would wrap to 0. The values for -n and -d are the two ends themselves and
             // pass unchanged. Those for -g and -b do not fit in 64 bits either, and the gain is a
             // long, yet it is held to the same 32-bit range.
             EXPECT_EQ(param.halfspeed, INT32_MIN);
             EXPECT_EQ(skip_frames, INT32_MAX);
             EXPECT_EQ(frame_limit, INT32_MAX);
             EXPECT_EQ(param.doublespeed, INT32_MIN);
             EXPECT_EQ(audio_out.gain, INT32_MAX);
             EXPECT_EQ(param.buffer_kbytes, INT32_MIN);
         }},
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
        {"listed in the usage but unknown", {"-C"}, -1, 2, [] { EXPECT_STREQ(option_text, "C"); }},
        {"unknown letter inside a cluster",
         {"-vxv"},
         -1,
         1,
         [] {
             // The index is still 1 because the failing letter has another one behind it, so the
             // parser has not left this argument. In the row above, "-C" is the end of its
             // argument and the index has moved on to 2. Only the v in front of the x has been
             // counted.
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
    // Leaves initial values for tests that run later in the same process.
    reset_settings();
}

// Every setting an option can change, as one text, to compare two parses.
std::string option_state() {
    // Only settings of options that take an argument are in this text; flags such as param.verbose
    // are not. A new option with an argument needs its setting added here, or the test below
    // reports that the option changed nothing.
    char text[2048];
    // Unset strings are null pointers, which must not be passed to %s.
    auto str = [](const char* p) { return p ? p : "(null)"; };
    // Descriptors above 2 are shown as 3, because each parse of --outfile opens the file again and
    // may get another number, which would make two equal parses look different.
    std::snprintf(text, sizeof text, "%d %d %d %d %d %d %d %d|%ld %d %s|%s %s %s %s %s %s|%d",
                  skip_frames, frame_limit, output_scale, param.forced_rate, param.buffer_kbytes,
                  param.doublespeed, param.halfspeed, param.output_mode, audio_out.gain,
                  audio_out.output, str(audio_out.device), str(list_file), str(equalizer_file),
                  str(proxy_setting), str(auth_setting), str(esd_host), output_path,
                  output_fd > 2 ? 3 : output_fd);
    return text;
}

TEST(OptionParser, EveryLongOptionWithArgumentTakesItAttached) {
    const std::string existing = testing::TempDir() + "quobel_attached_outfile";
    // The file is created beforehand because --outfile accepts only an existing one.
    std::fclose(std::fopen(existing.c_str(), "w"));
    int rows = 0;
    // The table ends with an entry whose long name is null.
    for (const option_entry* e = option_table; e->long_name; ++e) {
        if (!(e->flags & OPTION_HAS_ARGUMENT)) continue;
        ++rows;
        SCOPED_TRACE(e->long_name);
        const std::string name = std::string("--") + e->long_name;
        // The value must be one that the option accepts, since a bad port word or file name ends
        // the process. It must also differ from the initial setting, or the last check in the loop
        // fails.
        const std::string value = std::strcmp(e->long_name, "outfile") == 0  ? existing
                                  : std::strcmp(e->long_name, "output") == 0 ? "line"
                                  : (e->flags & OPTION_STRING)               ? "some:text"
                                                                             : "42";
        parse_result separate = parse({name, value, "in.mp3"});
        // The text is taken before the next parse, which resets the settings.
        const std::string separate_state = option_state();
        parse_result attached = parse({name + "=" + value, "in.mp3"});
        EXPECT_EQ(separate.last, 0);
        EXPECT_EQ(attached.last, 0);
        EXPECT_EQ(separate.index, 3);
        EXPECT_EQ(attached.index, 2);
        EXPECT_EQ(option_state(), separate_state);
        // The comma expression first parses a line without the option and then takes the state, so
        // the comparison is against the initial settings.
        EXPECT_NE(separate_state, (parse({"in.mp3"}), option_state()))
            << "the option changed nothing";
    }
    // Guards against a loop that passes because no entry had the argument flag.
    EXPECT_GT(rows, 0);
    std::remove(existing.c_str());
    reset_settings();
}

TEST(OptionParser, ResetTurnsGaplessPlaybackBackOn) {
    parse({"--no-gapless", "in.mp3"});
    EXPECT_EQ(gapless_playback, 0);
    parse({"in.mp3"});  // parse resets the settings first
    EXPECT_EQ(gapless_playback, 1);
    reset_settings();
}

TEST(OptionParser, HandlerWithoutVariableReturnsItsLetter) {
    reset_settings();
    // These are arrays and not literals because the argument vector needs pointers to writable
    // characters.
    char name[] = "quobel", t[] = "-T", v[] = "-v";
    char* argv[] = {name, t, v, nullptr};
    testing::internal::CaptureStderr();
    // The letter is returned even though the option only prints a message. It is positive, so a
    // loop like the one in parse goes on to the next option, as the two calls below show.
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
    // Descriptors 0 to 2 are the standard streams, so a higher number means that the file itself
    // was opened.
    EXPECT_GT(output_fd, 2);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Four bytes is the length of "keep": opening the file has not emptied it.
    EXPECT_EQ(st.st_size, 4);
    std::remove(path.c_str());
    reset_settings();
}

TEST(OptionParserDeathTest, MessagesAndExitStatuses) {
    // The messages begin with this name. EXPECT_EXIT runs each parse in a child process, so
    // neither the exit nor the changed settings reach this one.
    program_name = "quobel";
    EXPECT_EXIT(parse({"-o", "x"}), testing::ExitedWithCode(EXIT_FATAL),
                "^quobel: Unknown argument \"x\" to option \"o\".\n$");
    EXPECT_EXIT(parse({"--output", "x"}), testing::ExitedWithCode(EXIT_FATAL),
                "^quobel: Unknown argument \"x\" to option \"output\".\n$");
    EXPECT_EXIT(parse({"-O", "/nonexistent-dir/out.raw"}), testing::ExitedWithCode(EXIT_FATAL),
                "^Can't open /nonexistent-dir/out.raw for writing \\(No such file or directory\\).\n$");
    EXPECT_EXIT(parse({"-?"}), testing::ExitedWithCode(EXIT_FATAL), "usage: quobel \\[option");
    EXPECT_EXIT(parse({"--longhelp"}), testing::ExitedWithCode(EXIT_OK), "--esd <s>          Plays to");
    EXPECT_EXIT(parse({"--output=x"}), testing::ExitedWithCode(EXIT_FATAL),
                "^quobel: Unknown argument \"x\" to option \"output\".\n$");
}

// A file name longer than the 255 characters the output path holds is refused whole, naming the
// option as written; nothing is stored.
TEST(OptionParserDeathTest, OverlongOutputNameIsRefused) {
    program_name = "quobel";
    const std::string name = std::string(267, 'n') + ".wav";  // 271 characters
    for (const char* option : {"-w", "--wav", "--au", "--cdr"}) {
        SCOPED_TRACE(option);
        // Strips the dashes, giving "w" for "-w" and "wav" for "--wav", because the message names
        // the option in the form that was used.
        const std::string shown = option[1] == '-' ? option + 2 : option + 1;
        EXPECT_EXIT(parse({option, name}), testing::ExitedWithCode(EXIT_FATAL),
                    "^quobel: Name too long for option \"" + shown +
                        "\" \\(at most 255 characters\\).\n$");
    }
    // 256 is the first length refused; the table above accepts 255. This case also covers the
    // attached form.
    EXPECT_EXIT(parse({"--wav=" + std::string(256, 'n')}), testing::ExitedWithCode(EXIT_FATAL),
                "^quobel: Name too long for option \"wav\"");
}

TEST(SplitDirectory, RemembersTheLastDirectory) {
    // The rows depend on their order, because split_directory compares each directory with the one
    // it kept from the call before. The second row gives 0 since "music/" is unchanged, and the
    // plain name clears the memory, so "other/music/" counts as changed again.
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
        // Starts as a text that no row expects, so a null directory must have been stored by the
        // call.
        const char* directory = "unset";
        const char* file = nullptr;
        EXPECT_EQ(split_directory(r.name, &directory, &file), r.changed);
        if (r.directory)
            EXPECT_STREQ(directory, r.directory);
        else
            EXPECT_EQ(directory, nullptr);
        EXPECT_STREQ(file, r.file);
    }
}

}  // namespace
