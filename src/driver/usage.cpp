// The texts about the program itself: version banner, usage text and long help text.
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>

#include "driver/driver_internal.h"

namespace {

// Writes the three banner lines to the stream the caller picks, which must be open for writing.
// print_banner calls it directly; both help texts reach it through print_help_head, so a change to
// the wording here shows in all of them.
void write_banner(FILE* to) {
    std::fputs("High Performance MPEG 1.0/2.0/2.5 Audio Player for Layer 1, 2 and 3.\n", to);
    // Both macros fill a %s, so each has to expand to a C string; a bare number there would be
    // undefined behaviour.
    std::fprintf(to, "Version %s (%s). Written by the quobel developers.\n", QUOBEL_VERSION,
                 QUOBEL_RELEASE_DATE);
    std::fputs("Uses code from various people. See 'README' for more!\n", to);
}

// The banner and the synopsis line that open both help texts.
void print_help_head(FILE* to) {
    write_banner(to);
    // The leading newline leaves a blank line under the banner. With program_name set to "quobel"
    // the line reads "usage: quobel [option(s)] [file(s) | URL(s) | -]".
    std::fprintf(to, "\nusage: %s [option(s)] [file(s) | URL(s) | -]\n", program_name);
}

// The short help, shared by print_usage and print_help, which differ only in the stream they pass
// and the exit code that follows. It returns to its caller; ending the program is left to them.
void write_usage(FILE* to) {
    print_help_head(to);
    // The adjacent literals join into one string, so each row must carry its own newline. The
    // defaults in brackets are plain text, not read from the settings: a changed default has to be
    // changed here too.
    std::fputs(
        "supported options [defaults in brackets]:\n"
        "   -v    increase verbosity level       -q    quiet (don't print title)\n"
        "   -t    testmode (no output)           -s    write to stdout\n"
        "   -w <filename> write Output as WAV file\n"
        "   -k n  skip first n frames [0]        -n n  decode only n frames [all]\n"
        "   -c    check range violations         -y    DISABLE resync on errors\n"
        "   -b n  output buffer: n Kbytes [0]    -f n  change scalefactor [32768]\n"
        "   -r n  set/force samplerate [auto]    -g n  set audio hardware output gain\n"
        "   -os,-ol,-oh  output to built-in speaker,line-out connector,headphones\n"
        "                                        -a d  set audio device\n"
        "   -2    downsample 1:2 (22 kHz)        -4    downsample 1:4 (11 kHz)\n"
        "   -d n  play every n'th frame only     -h n  play every frame n times\n"
        "   -0    decode channel 0 (left) only   -1    decode channel 1 (right) only\n"
        "   -m    mix both channels (mono)       -p p  use HTTP proxy p [$HTTP_PROXY]\n"
        "   -@ f  read filenames/URLs from f\n"
        "   -z    shuffle play (with wildcards)  -Z    random play\n"
        "   -u a  HTTP authentication string     -E f  Equalizer, data from file\n"
        "   -C    enable control keys\n",
        to);
    // Needs fprintf rather than fputs because the name is filled in twice, once for the manpage
    // and once for the command to call.
    std::fprintf(to, "See the manpage %s(1) or call %s with --longhelp for more information.\n",
                 program_name, program_name);
}

}  // namespace

// The banner goes to standard error, which keeps it out of the samples when standard output
// carries the audio (-s).
void print_banner() {
    write_banner(stderr);
}

// The short help as an error: standard error and the EXIT_FATAL code. The argument is unnamed
// because nothing here depends on it.
void print_usage(const char*) {
    write_usage(stderr);
    end_program(EXIT_FATAL);
}

// The same text as print_usage, but as requested output: it goes to standard output, where it can
// be piped, and ends with EXIT_OK.
void print_help(const char*) {
    write_usage(stdout);
    // Standard output may be buffered, so the text is pushed out here and does not depend on how
    // end_program leaves the process.
    std::fflush(stdout);
    end_program(EXIT_OK);
}

// Unlike print_help, this writes to standard error throughout, though it too ends with EXIT_OK;
// standard error is not fully buffered, so no flush comes before the end.
void print_long_help(const char*) {
    print_help_head(stderr);
    // Written with fputs, so a percent sign added to this text would print as it stands and need
    // no doubling.
    std::fputs("supported options:\n"
               "\n -k <n> --skip <n>         \n"
               " -a <f> --audiodevice <f>  \n"
               " -2     --2to1             2:1 Downsampling\n"
               " -4     --4to1             4:1 Downsampling\n"
               " -t     --test             \n"
               " -s     --stdout           \n"
               " -S     --STDOUT           Play AND output stream (not implemented yet)\n"
               " -c     --check            \n"
               " -v[*]  --verbose          Increase verboselevel\n"
               " -q     --quiet            Enables quiet mode\n"
               " -y     --resync           DISABLES resync on error\n"
               " -0     --left --single0   Play only left channel\n"
               " -1     --right --single1  Play only right channel\n"
               " -m     --mono --mix       Mix stereo to mono\n"
               "        --stereo           Duplicate mono channel\n"
               "        --reopen           Force close/open on audiodevice\n"
               "        --no-gapless       Play encoder delay and padding too\n"
               " -g     --gain             Set audio hardware output gain\n"
               " -r     --rate             Force a specific audio output rate\n"
               "        --8bit             Force 8 bit output\n"
               "        --bits <n>         Write 16, 24 or 32 bit samples\n"
               "        --float            Write 32 bit float samples\n"
               " -o h   --headphones       Output on headphones\n"
               " -o s   --speaker          Output on speaker\n"
               " -o l   --lineout          Output to lineout\n"
               " -f <n> --scale <n>        Scale output samples (soft gain)\n"
               "        --replay-gain[=m]  Apply the stream's ReplayGain (m: track, album, off)\n"
               " -n     --frames <n>       Play only <n> frames of every stream\n"
               "        --start <t>        Play from time <t> (seconds, m:ss, h:mm:ss)\n"
               "        --duration <t>     Play only <t> of every stream\n"
               " -C     --control          Enable control keys (on a terminal)\n"
               " -b <n> --buffer <n>       Set play buffer (\"output cache\")\n"
               " -d     --doublespeed      Play only every second frame\n"
               " -h     --halfspeed        Play every frame twice\n"
               " -p <f> --proxy <f>        Set WWW proxy\n"
               " -@ <f> --list <f>         Play songs in <f> file-list\n"
               " -z     --shuffle          Shuffle song-list before playing\n"
               " -Z     --random           full random play\n"
               "        --equalizer        Exp.: scales freq. bands acrd. to 'equalizer.dat'\n"
               "        --aggressive       Tries to get higher priority (nice)\n"
               " -u     --auth             Set auth values for HTTP access\n"
               " -w <f> --wav <f>          Writes samples as WAV file in <f> (- is stdout)\n"
               "        --au <f>           Writes samples as Sun AU file in <f> (- is stdout)\n"
               "        --cdr <f>          Writes samples as CDR file in <f> (- is stdout)\n"
               "        --esd <s>          Plays to  ESD server <s> \n",
               stderr);
    std::fprintf(stderr, "\nSee the manpage %s(1) for more information.\n", program_name);
    end_program(EXIT_OK);
}

// Prints one line without the banner. The name is fixed text, not program_name, so the line stays
// the same whatever name the program was started under.
void print_version(const char*) {
    std::printf("quobel %s\n", QUOBEL_VERSION);
    std::fflush(stdout);
    end_program(EXIT_OK);
}
