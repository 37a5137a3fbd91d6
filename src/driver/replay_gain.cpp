// ReplayGain: the gain a stream's tags (or its LAME tag) record, reduced so that the recorded
// peak does not clip, folded into the synthesis window's scale, where -f's scale goes, when the
// stream's first frame is played; and the -v lines of the stream's track and encoder.
// SPDX-License-Identifier: MIT
#include <cmath>
#include <cstdio>
#include <string>

#include "driver/driver_internal.h"
#include "frame/frame.h"
#include "input/input.h"
#include "synth/synth.h"

int32_t replay_gain_mode = REPLAY_GAIN_OFF;
double stream_gain_factor = 1.0;

namespace {

// The LAME tag's ReplayGain field: bits 15-13 the name (1 radio, 2 audiophile), 12-10 the
// originator (0 not set), bit 9 the sign, bits 8-0 the gain in 0.1 dB.
constexpr int LAME_GAIN_RADIO = 1;
constexpr int LAME_GAIN_AUDIOPHILE = 2;
constexpr double LAME_PEAK_FULL_SCALE = 8388608.0;  // 1 << 23

int lame_gain(uint16_t field, int name, double* gain_db) {
    if ((field >> 13) != name || ((field >> 10) & 7) == 0) return 0;
    const double tenths = field & 0x1FF;
    *gain_db = (field & 0x200) ? -tenths / 10.0 : tenths / 10.0;
    return 1;
}

}  // namespace

int stream_replay_gain(int mode, const stream_tags& tags, const encoder_tag& lame,
                       double* gain_db, double* factor) {
    *gain_db = 0.0;
    *factor = 1.0;
    if (mode == REPLAY_GAIN_OFF) return 0;
    const int album = mode == REPLAY_GAIN_ALBUM;
    double gain = 0.0;
    double peak = 0.0;
    // The mode's own gain, else the other one; tags before the LAME tag.
    int found = recorded_replay_gain(tags, album, &gain, &peak) ||
                recorded_replay_gain(tags, !album, &gain, &peak);
    if (!found) {
        const int first = album ? LAME_GAIN_AUDIOPHILE : LAME_GAIN_RADIO;
        const int second = album ? LAME_GAIN_RADIO : LAME_GAIN_AUDIOPHILE;
        const uint16_t first_field = album ? lame.audiophile_gain : lame.radio_gain;
        const uint16_t second_field = album ? lame.radio_gain : lame.audiophile_gain;
        found = lame_gain(first_field, first, &gain) || lame_gain(second_field, second, &gain);
        if (found) peak = lame.peak_amplitude / LAME_PEAK_FULL_SCALE;
    }
    if (!found) return 0;
    double f = std::pow(10.0, gain / 20.0);
    // The peak the gain would carry beyond full scale is brought back to it.
    if (peak > 0.0 && f * peak > 1.0) f = 1.0 / peak;
    *factor = f;
    *gain_db = 20.0 * std::log10(f);
    return 1;
}

void build_scaled_synthesis() {
    double scale = std::round(double(output_scale) * stream_gain_factor *
                              std::pow(10.0, key_gain_db / 20.0));
    if (scale < 1) scale = 1;
    if (scale > INT32_MAX) scale = INT32_MAX;
    build_synthesis_window(&player_synth, int32_t(scale));
}

void start_stream_gain() {
    if (replay_gain_mode == REPLAY_GAIN_OFF) return;
    double gain_db = 0.0;
    const int found = stream_replay_gain(replay_gain_mode, input_tags, player_sync.stream_tag,
                                         &gain_db, &stream_gain_factor);
    // Rebuilt for every stream: the previous stream's gain must not stay.
    build_scaled_synthesis();
    if (found && param.verbose && !param.quiet)
        std::fprintf(stderr, "ReplayGain: %+.2f dB\n", gain_db);
}

void print_track_and_encoder() {
    if (!param.verbose || param.quiet) return;
    const std::string track = merged_tag(input_tags).track;
    if (track.empty() && player_sync.stream_tag.encoder_version[0] == '\0') return;
    std::fprintf(stderr, "Track  : %s  Encoder: %s\n", terminal_text(track, 30).c_str(),
                 player_sync.stream_tag.encoder_version);
}
