// Remote-control commands: bytes split into lines however they arrive (several lines in one
// read, one line in several, line ends of either kind, lines too long for the buffer), lines
// parsed into commands, and the frame a JUMP moves to.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "control/control.h"

namespace {

// What the splitter hands out for bytes arriving in the given pieces: each complete line as
// its text, each refused one as "<too long: first bytes>".
std::vector<std::string> split_pieces(const std::vector<std::string>& pieces) {
    // One splitter serves the whole list of pieces, so a line begun in one piece is finished by a
    // later one.
    command_splitter s;
    reset_command_splitter(&s);
    std::vector<std::string> out;
    for (const std::string& piece : pieces) {
        const char* data = piece.data();
        int size = int(piece.size());
        // One piece may hold several lines: each call consumes at most one line end, and the rest
        // of the piece is offered again. For "LOAD a.mp3\nPAUSE\n" the first call takes 11 bytes
        // and the second the other 6.
        while (size > 0) {
            int taken = -1;
            const int result = split_command_line(&s, data, size, &taken);
            EXPECT_GE(taken, 1);
            EXPECT_LE(taken, size);
            // The expectations above only record a failure and carry on, so this return is what
            // stops the loop from spinning on a count of 0 or running past the end of the piece.
            if (taken < 1 || taken > size) return out;
            data += taken;
            size -= taken;
            // The text is copied out at once, because the next call builds its line in the same
            // s.line.
            if (result == SPLIT_LINE) out.push_back(s.line);
            if (result == SPLIT_TOO_LONG) out.push_back("<too long: " + std::string(s.line) + ">");
            // Asking for more is right only once the whole piece is used up. With bytes still
            // unread, a complete line could be left lying in them.
            if (result == SPLIT_NEED_MORE) {
                EXPECT_EQ(size, 0);
            }
        }
    }
    return out;
}

TEST(CommandSplitter, LinesHoweverTheyArrive) {
    // The longest text a line may have, its line end not counted. One row below spells the limit
    // out in numbers: it keeps 700 a's and 323 b's, 1023 bytes, so it has to change together with
    // COMMAND_LINE_MAX_BYTES.
    const std::string longest(COMMAND_LINE_MAX_BYTES, 'x');
    struct row {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    } rows[] = {
        {"one line", {"PAUSE\n"}, {"PAUSE"}},
        {"two commands in one read", {"LOAD a.mp3\nPAUSE\n"}, {"LOAD a.mp3", "PAUSE"}},
        {"a line in two pieces", {"LO", "AD a b.mp3\n"}, {"LOAD a b.mp3"}},
        {"a line in single bytes", {"J", " ", "5", "\n"}, {"J 5"}},
        {"incomplete line kept", {"STOP\nLOA"}, {"STOP"}},
        {"CR LF ends a line, then an empty one", {"STOP\r\nQUIT\r\n"}, {"STOP", "", "QUIT", ""}},
        {"CR alone ends a line", {"STOP\rQUIT\r"}, {"STOP", "QUIT"}},
        {"empty lines", {"\n\n"}, {"", ""}},
        {"blanks kept inside and at the end", {"L  a \t\n"}, {"L  a \t"}},
        {"longest line that fits", {longest + "\nQ\n"}, {longest, "Q"}},
        {"one byte too long: refused whole",
         {longest + "y\nQ\n"},
         {"<too long: " + longest + ">", "Q"}},
        {"over-long line in pieces, refused once",
         {std::string(700, 'a'), std::string(700, 'b'), std::string(700, 'c') + "\nSTOP\n"},
         {"<too long: " + std::string(700, 'a') + std::string(323, 'b') + ">", "STOP"}},
        {"over-long line ended by CR", {longest + "zz\rP\n"}, {"<too long: " + longest + ">", "P"}},
        {"the line after an over-long one is whole",
         {longest + "z\n", "PAU", "SE\n"},
         {"<too long: " + longest + ">", "PAUSE"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(split_pieces(r.pieces), r.lines);
    }
}

// Checks the byte counts that split_pieces only bounds: a call stops right behind the line end it
// found and leaves what follows to the caller.
TEST(CommandSplitter, IncompleteLineWaitsForItsEnd) {
    command_splitter s;
    reset_command_splitter(&s);
    int taken = 0;
    EXPECT_EQ(split_command_line(&s, "QUI", 3, &taken), SPLIT_NEED_MORE);
    EXPECT_EQ(taken, 3);
    // Of these three bytes only "T\n" is taken. The J stays with the caller, who offers it again
    // in the next call.
    EXPECT_EQ(split_command_line(&s, "T\nJ", 3, &taken), SPLIT_LINE);
    EXPECT_EQ(taken, 2);
    EXPECT_STREQ(s.line, "QUIT");
    EXPECT_EQ(split_command_line(&s, "J", 1, &taken), SPLIT_NEED_MORE);
    // A read of no bytes is no error. It also sets the count to 0 instead of leaving that of the
    // call before.
    EXPECT_EQ(split_command_line(&s, "", 0, &taken), SPLIT_NEED_MORE);
    EXPECT_EQ(taken, 0);
}

TEST(CommandParser, WordsArgumentsAndPositions) {
    // A command word must match as a whole, in either case, and is kept as typed: "QUITX" is
    // unknown. LOAD drops a single blank behind its word, so a second one belongs to the name,
    // while JUMP passes over all of them. LOAD or JUMP without an argument gives COMMAND_NONE,
    // like a blank line, and not COMMAND_UNKNOWN.
    struct row {
        const char* line;
        int kind;
        const char* word;
        const char* argument;  // checked for LOAD
        int relative;          // checked for JUMP
        long frames;
    } rows[] = {
        {"QUIT", COMMAND_QUIT, "QUIT", "", 0, 0},
        {"q", COMMAND_QUIT, "q", "", 0, 0},
        {"QuIt now", COMMAND_QUIT, "QuIt", "", 0, 0},
        {"load /music/Some Song.mp3", COMMAND_LOAD, "load", "/music/Some Song.mp3", 0, 0},
        {"L a.mp3", COMMAND_LOAD, "L", "a.mp3", 0, 0},
        {"L\tname", COMMAND_LOAD, "L", "name", 0, 0},
        {"LOAD  lead.mp3 ", COMMAND_LOAD, "LOAD", " lead.mp3 ", 0, 0},
        {"  LOAD x", COMMAND_LOAD, "LOAD", "x", 0, 0},
        {"LOAD", COMMAND_NONE, "LOAD", "", 0, 0},
        {"l ", COMMAND_NONE, "l", "", 0, 0},
        {"STOP", COMMAND_STOP, "STOP", "", 0, 0},
        {"s", COMMAND_STOP, "s", "", 0, 0},
        {"PAUSE", COMMAND_PAUSE, "PAUSE", "", 0, 0},
        {"p", COMMAND_PAUSE, "p", "", 0, 0},
        {"JUMP +10", COMMAND_JUMP, "JUMP", "", 1, 10},
        {"j -100", COMMAND_JUMP, "j", "", 1, -100},
        {"J 50", COMMAND_JUMP, "J", "", 0, 50},
        {"jump \t 7 8", COMMAND_JUMP, "jump", "", 0, 7},
        {"J 0", COMMAND_JUMP, "J", "", 0, 0},
        {"J 12abc", COMMAND_JUMP, "J", "", 0, 12},
        {"J", COMMAND_NONE, "J", "", 0, 0},
        {"JUMP  \t", COMMAND_NONE, "JUMP", "", 0, 0},
        {"FOO", COMMAND_UNKNOWN, "FOO", "", 0, 0},
        {"\tfoo bar", COMMAND_UNKNOWN, "foo", "", 0, 0},
        {"QUITX", COMMAND_UNKNOWN, "QUITX", "", 0, 0},
        {"LOADED a", COMMAND_UNKNOWN, "LOADED", "", 0, 0},
        {"", COMMAND_NONE, "", "", 0, 0},
        {" \t ", COMMAND_NONE, "", "", 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        // The parser gets a writable copy and not the literal, and the copy lives until the checks
        // on c are done.
        std::string text = r.line;
        command c;
        parse_command(text.data(), &c);
        EXPECT_EQ(c.kind, r.kind);
        EXPECT_STREQ(c.word, r.word);
        // The argument and the jump fields are compared only for the kind that uses them. In the
        // other rows their values are mere fillers.
        if (r.kind == COMMAND_LOAD) {
            EXPECT_STREQ(c.argument, r.argument);
        }
        if (r.kind == COMMAND_JUMP) {
            EXPECT_EQ(c.jump_relative, r.relative);
            EXPECT_EQ(c.jump_frames, r.frames);
        }
    }
}

TEST(CommandParser, JumpTargets) {
    // A sign makes the jump relative, so "J +0" at 7 stays at 7 while "J 0" goes to the start.
    // Targets are held between 0 and INT_MAX: "J -100" at 20 would be -80 and becomes 0. The rows
    // at INT_MAX and those with more digits than a long can hold check that neither the sum nor
    // the number wraps round.
    struct row {
        const char* line;
        int current;
        int target;
    } rows[] = {
        {"J +10", 5, 15},
        {"J -100", 20, 0},
        {"J -5", 20, 15},
        {"J 0", 20, 0},
        {"J 50", 3, 50},
        {"J 3", 50, 3},
        {"J +0", 7, 7},
        {"J -7", 7, 0},
        {"J +1", INT_MAX, INT_MAX},
        {"J +99999999999999999999999", INT_MAX - 1, INT_MAX},
        {"J -99999999999999999999999", 5, 0},
        {"J 99999999999999999999999", 5, INT_MAX},
        {"J -99999999999", INT_MAX, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.line) + " at " + std::to_string(r.current));
        std::string text = r.line;
        command c;
        parse_command(text.data(), &c);
        // Stops here if the line was not taken as a jump, since the target is worked out from the
        // jump fields.
        ASSERT_EQ(c.kind, COMMAND_JUMP);
        EXPECT_EQ(jump_target(&c, r.current), r.target);
    }
}

}  // namespace
