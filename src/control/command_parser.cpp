// Remote-control commands: the bytes of the command channel assembled into lines, each line
// parsed into one command record. Pure text work, so that it can be tested and fuzzed alone.
// SPDX-License-Identifier: MIT
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "control/control.h"

namespace {

constexpr char BLANKS[] = " \t";

// Bound on a JUMP distance before it is added to the current frame: far beyond any int target,
// and small enough that the sum cannot overflow.
constexpr long long JUMP_FRAMES_BOUND = 1LL << 32;

bool is_line_end(char c) {
    return c == '\n' || c == '\r';
}

// True when word is the command's one-letter form or its whole name, in any case.
bool word_is(const char* word, const char* letter, const char* name) {
    return strcasecmp(word, letter) == 0 || strcasecmp(word, name) == 0;
}

}  // namespace

void reset_command_splitter(command_splitter* s) {
    s->line[0] = '\0';
    s->line_bytes = 0;
    s->discarding = 0;
}

int split_command_line(command_splitter* s, const char* data, int size, int* taken) {
    int i = 0;
    while (i < size) {
        const char c = data[i++];
        if (s->discarding) {
            if (is_line_end(c)) s->discarding = 0;
            continue;
        }
        if (is_line_end(c)) {
            s->line[s->line_bytes] = '\0';
            s->line_bytes = 0;
            *taken = i;
            return SPLIT_LINE;
        }
        if (s->line_bytes == COMMAND_LINE_MAX_BYTES) {
            // The line does not fit: refuse it whole, this byte and the rest of it included.
            s->line[s->line_bytes] = '\0';
            s->line_bytes = 0;
            s->discarding = 1;
            *taken = i;
            return SPLIT_TOO_LONG;
        }
        s->line[s->line_bytes++] = c;
    }
    *taken = size;
    return SPLIT_NEED_MORE;
}

// A zero byte inside a line ends its text there, as for any text in a C string.
void parse_command(char* line, command* out) {
    out->kind = COMMAND_NONE;
    out->word = "";
    out->argument = "";
    out->jump_relative = 0;
    out->jump_frames = 0;

    char* word = line + std::strspn(line, BLANKS);
    if (*word == '\0') return;
    char* end = word + std::strcspn(word, BLANKS);
    // The argument starts right after the one blank or tab that ends the word; further blanks
    // belong to it (a LOAD name may begin with one).
    char* argument = end;
    if (*end != '\0') {
        *end = '\0';
        argument = end + 1;
    }
    out->word = word;
    out->argument = argument;

    if (word_is(word, "Q", "QUIT")) {
        out->kind = COMMAND_QUIT;
    } else if (word_is(word, "L", "LOAD")) {
        // Without a name there is nothing to open: standard input is the command channel.
        if (*argument != '\0') out->kind = COMMAND_LOAD;
    } else if (word_is(word, "S", "STOP")) {
        out->kind = COMMAND_STOP;
    } else if (word_is(word, "P", "PAUSE")) {
        out->kind = COMMAND_PAUSE;
    } else if (word_is(word, "J", "JUMP")) {
        const char* position = argument + std::strspn(argument, BLANKS);
        if (*position == '\0') return;
        out->kind = COMMAND_JUMP;
        out->jump_relative = position[0] == '+' || position[0] == '-';
        out->jump_frames = std::strtol(position, nullptr, 10);
    } else {
        out->kind = COMMAND_UNKNOWN;
    }
}

int jump_target(const command* c, int current) {
    const long long frames =
        std::clamp<long long>(c->jump_frames, -JUMP_FRAMES_BOUND, JUMP_FRAMES_BOUND);
    const long long target = c->jump_relative ? current + frames : frames;
    return int(std::clamp<long long>(target, 0, INT_MAX));
}
