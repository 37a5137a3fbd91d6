// Fuzz target: runs arbitrary bytes through frame sync, the layer decoders and the 1:1
// synthesis, as the playback driver does, with the samples discarded (test output mode).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"
#include "memory_reader.h"
#include "layers/layers.h"
#include "output/output.h"
#include "synth/synth.h"

namespace {

alignas(16) unsigned char sample_buffer[FRAME_PCM_MAX_BYTES];

void build_tables_once() {
    static bool built = false;
    if (built) return;
    built = true;
    build_synthesis_tables(32768);
    init_layer2_tables();
    build_layer3_tables(32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    build_tables_once();
    memory_input::open(data, size);
    param.output_mode = OUTPUT_TEST;
    param.quiet = 1;
    param.verbose = 0;
    reset_frame_sync();
    fr.channel_select = -1;
    fr.output_subbands = 32;
    fr.rate_mode = 0;
    synth_writers.stereo = synth_table[SYNTH_KIND_STEREO][SYNTH_WIDTH_16][0].stereo;
    synth_writers.mono = synth_table[SYNTH_KIND_MONO][SYNTH_WIDTH_16][0].mono;
    for (int frames = 0; frames < 20000 && read_next_frame(&fr) == 1; frames++) {
        if (fr.error_protection) read_bits(16);
        // A negative result (a frame the decoder refuses) is damaged data: the next frame follows.
        pcm_out out = {sample_buffer, 0};
        layer_decoder_table[fr.layer - 1](&fr, &out);
    }
    current_reader = nullptr;
    return 0;
}
