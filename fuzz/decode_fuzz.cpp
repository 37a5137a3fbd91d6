// Fuzz target: runs arbitrary bytes through frame sync, the layer decoders and the 1:1
// synthesis, as the playback driver does, with the samples discarded (test output mode).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/driver.h"
#include "frame/frame.h"
#include "input/input.h"
#include "layers/layers.h"
#include "output/output.h"
#include "synth/synth.h"

namespace {

// A reader over the fuzz input, with the semantics of the memory-mapped reader.
const uint8_t* input_data = nullptr;
size_t input_size = 0;
size_t input_pos = 0;

int memory_init(reader*) { return 0; }
int memory_close(reader*) { return 0; }
int memory_read_header(reader*, uint32_t* word) {
    if (input_size - input_pos < 4) return 0;
    const uint8_t* p = input_data + input_pos;
    *word = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    input_pos += 4;
    return 1;
}
int memory_shift_header_byte(reader*, uint32_t* word) {
    if (input_pos >= input_size) return 0;
    *word = *word << 8 | input_data[input_pos++];
    return 1;
}
long memory_skip_bytes(reader*, long count) {
    if (count < 0 || size_t(count) > input_size - input_pos) return 0;
    input_pos += size_t(count);
    return 1;
}
int memory_read_body(reader*, unsigned char* buf, int size) {
    if (size <= 0 || size_t(size) > input_size - input_pos) return 0;
    std::memcpy(buf, input_data + input_pos, size_t(size));
    input_pos += size_t(size);
    return 1;
}
int memory_step_back_bytes(reader*, long count) {
    long target = long(input_pos) - count;
    if (target < 0 || long(input_size) - target < 4) return -1;
    input_pos = size_t(target);
    return 0;
}
long memory_tell(reader*) { return long(input_pos); }
void memory_rewind(reader*) { input_pos = 0; }

reader memory_reader = {
    {memory_init, memory_close, memory_read_header, memory_shift_header_byte, memory_skip_bytes,
     memory_read_body, memory_step_back_bytes, memory_tell, memory_rewind},
    -1,
    -1,
    0,
    {}};

alignas(16) unsigned char sample_buffer[PCM_BUFFER_BYTES];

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
    input_data = data;
    input_size = size;
    input_pos = 0;
    current_reader = &memory_reader;
    param.output_mode = OUTPUT_TEST;
    param.quiet = 1;
    param.verbose = 0;
    pcm_buffer = sample_buffer;
    pcm_fill = 0;
    reset_frame_sync();
    fr.channel_select = -1;
    fr.output_subbands = 32;
    fr.rate_mode = 0;
    synth_writers.stereo = synth_table[SYNTH_KIND_STEREO][SYNTH_WIDTH_16][0].stereo;
    synth_writers.mono = synth_table[SYNTH_KIND_MONO][SYNTH_WIDTH_16][0].mono;
    for (int frames = 0; frames < 20000 && read_next_frame(&fr) == 1; frames++) {
        if (fr.error_protection) read_bits(16);
        // A negative result (a frame the decoder refuses) is damaged data: the next frame follows.
        layer_decoder_table[fr.layer - 1](&fr, OUTPUT_TEST, &audio_out);
    }
    pcm_fill = 0;
    current_reader = nullptr;
    return 0;
}
