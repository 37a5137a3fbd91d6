// Output parameters: the audio_info record, the encoding, rate and channel tables, the probe of
// what the output accepts (capability matrix and its table) and the fit of a stream's format.
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <iterator>

#include "driver/driver.h"
#include "frame/frame.h"
#include "output/output.h"

audio_info audio_out;

// Encodings: code, long name, column label (labels padded as printed in the table).
// clang-format off
const encoding_entry encoding_table[ENCODING_COUNT] = {
    {ENC_SIGNED_16, "signed 16 bit", "s16 "},
    {ENC_UNSIGNED_16, "unsigned 16 bit", "u16 "},
    {ENC_UNSIGNED_8, "unsigned 8 bit", "u8  "},
    {ENC_SIGNED_8, "signed 8 bit", "s8  "},
    {ENC_ULAW_8, "mu-law (8 bit)", "ulaw "},
    {ENC_ALAW_8, "a-law (8 bit)", "alaw "},
};
// clang-format on

// The deeper encodings: code and long name (they have no column in the capability table).
constexpr encoding_entry deep_encoding_table[] = {
    {ENC_SIGNED_24, "signed 24 bit", ""},
    {ENC_SIGNED_32, "signed 32 bit", ""},
    {ENC_FLOAT_32, "float 32 bit", ""},
};

// Candidate output rates: the nine MPEG sampling frequencies (ISO/IEC 11172-3 and 13818-3,
// with MPEG-2.5's), then a slot for the forced rate of -r (8000 until the probe sets it).
long rate_table[RATE_COUNT] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 8000};
static_assert(std::size(rate_table) == RATE_COUNT);

const int channel_table[CHANNEL_COUNT] = {1, 2};

unsigned char capability_matrix[CHANNEL_COUNT][ENCODING_COUNT][RATE_COUNT];

namespace {

// [channel index][rate index]: the ENC_DEEP codes the output takes (from the probe).
int deep_capability[CHANNEL_COUNT][RATE_COUNT];

constexpr int FORCED_RATE_SLOT = RATE_COUNT - 1;

void print_capability_table(int rows) {
    std::fprintf(stderr, "\nAudio capabilities:\n        |");
    for (const encoding_entry& e : encoding_table) std::fprintf(stderr, " %5s |", e.label);
    std::fprintf(stderr, "\n --------------------------------------------------------\n");
    for (int j = 0; j < rows; j++) {
        std::fprintf(stderr, " %5d  |", static_cast<int>(rate_table[j]));
        for (int k = 0; k < ENCODING_COUNT; k++) {
            bool mono = capability_matrix[0][k][j];
            bool stereo = capability_matrix[1][k][j];
            std::fprintf(stderr, mono && stereo ? "  M/S  |"
                                 : mono         ? "   M   |"
                                 : stereo       ? "   S   |"
                                                : "       |");
        }
        std::fprintf(stderr, "\n");
    }
    std::fprintf(stderr, "\n");
}

// First encoding of [first, last) that channel index ch accepts at rate x wins.
bool try_group(audio_info* ai, int ch, int first, int last, long x) {
    for (int j = 0; j < RATE_COUNT; j++) {
        if (rate_table[j] != x) continue;
        for (int k = first; k < last; k++) {
            if (!capability_matrix[ch][k][j]) continue;
            ai->rate = rate_table[j];
            ai->format = encoding_table[k].code;
            ai->channels = channel_table[ch];
            return true;
        }
        return false;
    }
    return false;
}

// One pass at channel index ch. A 16-bit encoding at a quarter of the rate beats an 8-bit one
// at the full rate.
bool try_channel(audio_info* ai, int ch, int first_16bit, long rate) {
    auto try16 = [&](long x) { return try_group(ai, ch, first_16bit, ENCODING_FIRST_8BIT, x); };
    auto try8 = [&](long x) { return try_group(ai, ch, ENCODING_FIRST_8BIT, ENCODING_COUNT, x); };
    if (param.forced_rate != 0) return try16(param.forced_rate) || try8(param.forced_rate);
    return try16(rate) || try16(rate >> 1) || try16(rate >> 2) || try8(rate) || try8(rate >> 1) ||
           try8(rate >> 2);
}

}  // namespace

void init_audio_info(audio_info* ai) {
    *ai = {-1, -1, -1, -1, nullptr, -1, -1};
}

const char* encoding_name(int code) {
    for (const encoding_entry& e : encoding_table)
        if (e.code == code) return e.name;
    for (const encoding_entry& e : deep_encoding_table)
        if (e.code == code) return e.name;
    return "Unknown";
}

int encoding_sample_bytes(int code) {
    if (code & ENC_16BIT) return 2;
    if (code == ENC_SIGNED_24) return 3;
    if (code == ENC_SIGNED_32 || code == ENC_FLOAT_32) return 4;
    return 1;
}

void probe_audio_capabilities(const audio_info* ai) {
    audio_info probe = *ai;
    if (!output_plays_sound(param.output_mode)) {
        for (auto& by_encoding : capability_matrix)
            for (auto& by_rate : by_encoding)
                for (unsigned char& flag : by_rate) flag = 1;
        // A CDR file is 16-bit audio by definition.
        for (auto& by_rate : deep_capability)
            for (int& mask : by_rate) mask = param.output_mode == OUTPUT_CDR ? 0 : ENC_DEEP;
        if (param.forced_rate != 0) rate_table[FORCED_RATE_SLOT] = param.forced_rate;
        return;
    }
    for (auto& by_rate : deep_capability)
        for (int& mask : by_rate) mask = 0;
    for (auto& by_encoding : capability_matrix)
        for (auto& by_rate : by_encoding)
            for (unsigned char& flag : by_rate) flag = 0;
    int rows = RATE_ROWS_PRINTED;
    if (param.forced_rate != 0) {
        rate_table[FORCED_RATE_SLOT] = param.forced_rate;
        rows = RATE_COUNT;
    }
    if (audio_open(&probe) < 0) fatal_audio_error();
    for (int c = 0; c < CHANNEL_COUNT; c++) {
        for (int j = 0; j < RATE_COUNT; j++) {
            probe.channels = channel_table[c];
            probe.rate = rate_table[j];
            int m = audio_query_formats(&probe);
            if (m < 0) continue;
            deep_capability[c][j] = m & ENC_DEEP;
            for (int k = 0; k < ENCODING_COUNT; k++) {
                int code = encoding_table[k].code;
                if ((m & code) == code) capability_matrix[c][k][j] = 1;
            }
        }
    }
    audio_close(&probe);
    if (param.verbose >= 2) print_capability_table(rows);
}

bool output_offers_encoding(const audio_info* ai, int code) {
    for (int c = 0; c < CHANNEL_COUNT; c++) {
        if (channel_table[c] != ai->channels) continue;
        for (int j = 0; j < RATE_COUNT; j++)
            if (rate_table[j] == ai->rate && (deep_capability[c][j] & code) == code) return true;
    }
    return false;
}

void fit_audio_format(audio_info* ai, int stream_channels, long rate) {
    int first_16bit = param.want_8bit ? ENCODING_FIRST_8BIT : 0;
    // Channel index 1 (stereo) only for a two-channel stream played as both channels, or for
    // --stereo; a damaged channel count never indexes past the matrix.
    int ch = 0;
    if (param.duplicate_mono != 0)
        ch = 1;
    else if (param.channel_choice == CHANNEL_CHOICE_BOTH)
        ch = stream_channels >= 2 ? 1 : 0;
    if (try_channel(ai, ch, first_16bit, rate)) return;
    if (ch == 1 && param.duplicate_mono == 0)
        ch = 0;
    else if (ch == 0 && param.channel_choice == CHANNEL_CHOICE_LEFT)
        ch = 1;
    if (try_channel(ai, ch, first_16bit, rate)) return;
    fatal("No supported rate found!\n");
}
