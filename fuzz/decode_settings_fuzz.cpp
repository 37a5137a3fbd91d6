// Fuzz target: the first bytes of the input choose the playback settings (rate mode 1:1, 2:1,
// 4:1 or N:M with an output rate, 8-bit and mu-law writers, mono and duplicated writers, channel
// choice, equalizer, halfspeed); the rest is the stream, played frame by frame through
// play_one_frame with the output fitted to a discarding output (test mode). Settings that the
// program refuses (an N:M rate it cannot convert to) end that input, not the fuzzer.
// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>

#include "driver/driver_internal.h"
#include "frame/frame.h"
#include "fuzz_support.h"
#include "input/input.h"
#include "layers/layers.h"
#include "memory_reader.h"
#include "output/output.h"
#include "synth/synth.h"

namespace {

// Layout of the settings bytes in front of the stream.
constexpr size_t SETTINGS_BYTES = 5;
constexpr int RATE_MODE_MASK = 0x03;  // byte 0: 0 1:1, 1 2:1, 2 4:1, 3 N:M
constexpr int WANT_8BIT = 0x04;       // byte 0
constexpr int MU_LAW_ONLY = 0x08;     // byte 0: the output takes mu-law as its only 8-bit form
constexpr int MONO_OUTPUT = 0x10;     // byte 0: the output takes one channel only
constexpr int DUPLICATE_MONO = 0x20;  // byte 0: --stereo
constexpr int EQUALIZER_ON = 0x40;    // byte 0; byte 4 chooses the factors
constexpr int REOPEN = 0x80;          // byte 0
// Byte 1: bits 0-1 the channel choice, bits 2-3 halfspeed. Bytes 2-3: the N:M output rate.
constexpr int32_t channel_choices[4] = {-1, 0, 1, 3};
constexpr int MAX_FRAMES = 20000;

void apply_settings(const uint8_t* s) {
    static const settings initial = param;
    param = initial;
    param.output_mode = OUTPUT_TEST;
    param.quiet = 1;
    param.verbose = 0;
    int rate_mode = s[0] & RATE_MODE_MASK;
    if (rate_mode < 3) {
        param.down_sample_choice = rate_mode;
    } else {
        // 0 .. 98302 Hz: rates above the converter's limit are refused at the first frame.
        const int32_t chosen = int32_t(s[2]) << 8 | s[3];
        param.forced_rate = chosen + chosen / 2;
    }
    param.want_8bit = (s[0] & WANT_8BIT) != 0;
    param.duplicate_mono = (s[0] & DUPLICATE_MONO) ? 1 : 0;
    param.reopen = (s[0] & REOPEN) != 0;
    param.channel_choice = channel_choices[s[1] & 3];
    param.halfspeed = (s[1] >> 2) & 3;
    player_sync.settings = {param.resync, param.halfspeed};

    init_audio_info(&audio_out);
    probe_audio_capabilities(&audio_out);  // test mode: every combination, the forced rate too
    for (int k = 0; k < ENCODING_COUNT; k++) {
        bool refused = (s[0] & MU_LAW_ONLY) && k >= ENCODING_FIRST_8BIT &&
                       encoding_table[k].code != ENC_ULAW_8;
        for (int ch = 0; ch < CHANNEL_COUNT; ch++)
            for (int j = 0; j < RATE_COUNT; j++)
                if (refused || ((s[0] & MONO_OUTPUT) && channel_table[ch] == 2))
                    capability_matrix[ch][k][j] = 0;
    }

    fr.synth = &player_synth;
    fr.layer3 = &player_layer3;
    player_synth.equalizer_on = (s[0] & EQUALIZER_ON) ? 1 : 0;
    for (int i = 0; i < 32; i++) {
        player_synth.equalizer_gain[0][i] = (s[4] >> (i % 8) & 1) ? 2.0f : 0.5f;
        player_synth.equalizer_gain[1][i] = (s[4] >> ((i + 3) % 8) & 1) ? 0.0f : 1.5f;
    }

    fr.channel_select = param.channel_choice >= 0 ? param.channel_choice : -1;
    fr.rate_mode = 0;
    select_synthesis(&fr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < SETTINGS_BYTES) return 0;
    init_layer2_tables();  // each builds its tables on the first call only
    build_layer3_tables();
    apply_settings(data);
    memory_input::open(data + SETTINGS_BYTES, size - SETTINGS_BYTES);
    reset_frame_sync(&fr);
    fuzz_support::run_until_program_end([] {
        int first_frame = 1;
        for (int frames = 0; frames < MAX_FRAMES && read_next_frame(&fr) == 1; frames++) {
            play_one_frame(first_frame, &fr);
            first_frame = 0;
        }
    });
    pcm_fill = 0;
    player_synth.equalizer_on = 0;
    player_sync.current_reader = nullptr;
    return 0;
}
