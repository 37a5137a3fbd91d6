// Text from streams (tag fields, stream titles) made fit for the terminal and the remote-control
// lines: decoded as UTF-8, control characters blanked (printable_text's rule, and the C1
// controls), converted to the locale's character set, padded or cut by whole characters.
// SPDX-License-Identifier: MIT
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "input/input.h"

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The code point at text[*at], moved past; a byte that starts no well-formed sequence (overlong
// forms and surrogates included) gives U+FFFD and is passed over alone.
char32_t next_code_point(std::string_view text, size_t* at) {
    const unsigned char lead = (unsigned char)text[*at];
    ++*at;
    if (lead < 0x80) return lead;
    int extra = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return REPLACEMENT_CHARACTER;
    }
    if (*at + size_t(extra) > text.size()) return REPLACEMENT_CHARACTER;
    for (int i = 0; i < extra; ++i) {
        const unsigned char next = (unsigned char)text[*at + size_t(i)];
        if ((next & 0xC0) != 0x80) return REPLACEMENT_CHARACTER;
        c = c << 6 | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return REPLACEMENT_CHARACTER;
    *at += size_t(extra);
    return c;
}

void append_utf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | c >> 6));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(char(0xE0 | c >> 12));
        out->push_back(char(0x80 | (c >> 6 & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xF0 | c >> 18));
        out->push_back(char(0x80 | (c >> 12 & 0x3F)));
        out->push_back(char(0x80 | (c >> 6 & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

bool is_c1_control(char32_t c) {
    return c >= 0x80 && c <= 0x9F;
}

// Length in bytes of the UTF-8 sequence led by byte (a well-formed text's lead byte).
size_t sequence_bytes(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The character set of the program's locale (the driver takes LC_CTYPE from the environment at
// start-up), looked up for each text: a few texts per stream are converted.
class terminal_charset {
public:
    terminal_charset() {
        const char* name = nl_langinfo(CODESET);
        if (!name || !*name) name = "ANSI_X3.4-1968";
        is_utf8_ = strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "utf8") == 0;
        if (!is_utf8_) converter_ = iconv_open(name, "UTF-8");
    }
    ~terminal_charset() {
        if (converter_ != iconv_t(-1)) iconv_close(converter_);
    }
    terminal_charset(const terminal_charset&) = delete;
    terminal_charset& operator=(const terminal_charset&) = delete;

    // One character (its UTF-8 bytes, at most 4) in this set, or "?" when the set has no such
    // character.
    std::string converted(std::string_view utf8) const {
        if (is_utf8_) return std::string(utf8);
        if (converter_ == iconv_t(-1)) return utf8.size() == 1 ? std::string(utf8) : "?";
        char in_bytes[4];
        std::memcpy(in_bytes, utf8.data(), utf8.size());
        char out_bytes[16];
        char* in = in_bytes;
        size_t in_left = utf8.size();
        char* out = out_bytes;
        size_t out_left = sizeof out_bytes;
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(converter_, &in, &in_left, &out, &out_left) == size_t(-1) || in_left != 0)
            return "?";
        // A stateful set returns to its initial state behind every character.
        iconv(converter_, nullptr, nullptr, &out, &out_left);
        return std::string(out_bytes, size_t(out - out_bytes));
    }

private:
    bool is_utf8_ = false;
    iconv_t converter_ = iconv_t(-1);  // from UTF-8; -1 when the set is unknown here
};

}  // namespace

std::string printable_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const char32_t c = next_code_point(text, &at);
        // The C1 controls (CSI among them) are blanks as the C0 controls are below.
        append_utf8(&out, is_c1_control(c) ? ' ' : c);
    }
    blank_control_characters(out.data(), out.size());
    return out;
}

bool is_utf8(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t before = at;
        // Ill-formed bytes give U+FFFD one byte at a time; the character itself takes three.
        if (next_code_point(text, &at) == REPLACEMENT_CHARACTER && at - before != 3) return false;
    }
    return true;
}

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    for (const char byte : text) append_utf8(&out, char32_t((unsigned char)byte));
    return out;
}

std::string utf8_or_latin1(std::string_view text) {
    return is_utf8(text) ? std::string(text) : latin1_to_utf8(text);
}

size_t utf8_characters(std::string_view text) {
    size_t count = 0;
    for (const char byte : text) count += ((unsigned char)byte & 0xC0) != 0x80;
    return count;
}

std::string utf8_prefix(std::string_view text, size_t max_bytes) {
    size_t end = 0;
    while (end < text.size()) {
        const size_t next = end + sequence_bytes((unsigned char)text[end]);
        if (next > max_bytes || next > text.size()) break;
        end = next;
    }
    return std::string(text.substr(0, end));
}

std::string utf8_column(std::string_view text, size_t width_bytes) {
    std::string out = utf8_prefix(printable_utf8(text), width_bytes);
    out.append(width_bytes - out.size(), ' ');
    return out;
}

std::string terminal_text(std::string_view text, size_t width_characters) {
    const std::string printable = printable_utf8(text);
    const terminal_charset charset;
    std::string out;
    size_t at = 0;
    size_t characters = 0;
    while (at < printable.size()) {
        const size_t length = sequence_bytes((unsigned char)printable[at]);
        out += charset.converted(std::string_view(printable).substr(at, length));
        at += length;
        ++characters;
    }
    if (characters < width_characters) out.append(width_characters - characters, ' ');
    return out;
}
