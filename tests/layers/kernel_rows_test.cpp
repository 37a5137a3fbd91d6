// Whole streams on every kernel row this processor has: Layer I, II and III streams decoded
// with a synthesis state and a Layer III state put on one row give, for every rate family and
// sample format, the bytes the scalar row gives, so a decoder's choice of row reaches every
// stage (Huffman store, stereo, alias reduction, filterbank, DCT, windowing, stores).
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "layers/layers.h"
#include "support/kernel_arches.h"
#include "support/stream_files.h"
#include "synth/synth.h"

namespace {

using namespace test_streams;

// One output set-up: the writer kind and width of synth_table, the rate mode and the channel
// choice.
struct output_row {
    const char* name;
    int kind;
    int width;
    int rate_mode;
    int channel_select;
};

const output_row outputs[] = {
    {"1:1 16-bit, both channels", SYNTH_KIND_STEREO, SYNTH_WIDTH_16, 0, CHANNEL_CHOICE_BOTH},
    {"2:1 8-bit, both channels", SYNTH_KIND_STEREO, SYNTH_WIDTH_8, 1, CHANNEL_CHOICE_BOTH},
    {"4:1 16-bit, both channels", SYNTH_KIND_STEREO, SYNTH_WIDTH_16, 2, CHANNEL_CHOICE_BOTH},
    {"1:1 floating point, both channels", SYNTH_KIND_STEREO, SYNTH_WIDTH_FLOAT, 0,
     CHANNEL_CHOICE_BOTH},
    {"2:1 floating point, mixed", SYNTH_KIND_MONO, SYNTH_WIDTH_FLOAT, 1, CHANNEL_CHOICE_MIX},
    {"1:1 16-bit, mixed", SYNTH_KIND_MONO, SYNTH_WIDTH_16, 0, CHANNEL_CHOICE_MIX},
    {"1:1 16-bit, right channel in both", SYNTH_KIND_DUPLICATE, SYNTH_WIDTH_16, 0,
     CHANNEL_CHOICE_RIGHT},
};

// Every frame of the file at path decoded on the rows of arch with output o, the samples of
// all frames one after the other.
std::vector<unsigned char> decode_stream(const std::string& path, kernel_arch arch,
                                         const output_row& o) {
    auto synth = std::make_unique<synth_state>();
    auto layer3 = std::make_unique<layer3_state>();
    select_kernel_arch(synth.get(), arch);
    layer3->arch = arch;
    // Two-channel output of a one-channel stream duplicates it, as the player does.
    const synth_entry& two = synth_table[SYNTH_KIND_STEREO][o.width][o.rate_mode];
    const int one = o.kind == SYNTH_KIND_STEREO ? SYNTH_KIND_DUPLICATE : o.kind;
    const synth_entry& mono = synth_table[one][o.width][o.rate_mode];
    synth->writers = {two.stereo, mono.mono, two.pair, mono.mono_slots};
    if (o.width == SYNTH_WIDTH_8) build_pcm8_table(synth.get(), PCM8_SIGNED);
    synth_state* const player_synth_state = fr.synth;
    layer3_state* const player_layer3_state = fr.layer3;
    fr.synth = synth.get();
    fr.layer3 = layer3.get();
    std::vector<unsigned char> samples;
    if (open_input(path.c_str(), -1) == INPUT_OPENED) {
        reset_frame_sync(&fr);
        static unsigned char buffer[FRAME_PCM_MAX_BYTES];
        while (read_next_frame(&fr)) {
            fr.rate_mode = o.rate_mode;
            fr.output_subbands = 32 >> o.rate_mode;
            fr.channel_select = o.channel_select;
            pcm_out out = {buffer, 0};
            if (layer_decoder_table[fr.layer - 1](&fr, &out) < 0) continue;
            samples.insert(samples.end(), buffer, buffer + out.fill);
        }
        close_current();
    }
    fr.synth = player_synth_state;
    fr.layer3 = player_layer3_state;
    return samples;
}

// Writes a stream with a tool of the test build into path; false when the tool fails.
bool make_stream(const std::string& tool_and_arguments, const std::string& path) {
    const std::string command =
        std::string(QUOBEL_TOOLS_DIR) + "/" + tool_and_arguments + " -o " + path + " > /dev/null";
    return std::system(command.c_str()) == 0;
}

TEST(KernelRows, EveryRowDecodesWholeStreamsToTheScalarRowsBytes) {
    const std::string tools = QUOBEL_TOOLS_DIR;
    if (access((tools + "/gen_mp3").c_str(), X_OK) != 0 ||
        access((tools + "/write_l12").c_str(), X_OK) != 0)
        GTEST_SKIP() << "gen_mp3 or write_l12 not built in " << tools;
    scoped_settings settings;
    param.quiet = 1;
    init_layer2_tables();
    struct stream {
        const char* name;
        const char* tool;  // empty: the bundled sample
    };
    const stream streams[] = {
        {"bundled sample", ""},
        {"Layer III joint stereo, transients (short blocks)",
         "gen_mp3 --rate 48000 --bitrate 160 --mode joint --signal transient --seconds 1"},
        {"Layer III LSF joint stereo",
         "gen_mp3 --rate 22050 --bitrate 64 --mode joint --signal mix --seconds 1"},
        {"Layer III MPEG-2.5 mono",
         "gen_mp3 --rate 8000 --bitrate 16 --mode mono --signal noise --seconds 1"},
        {"Layer II joint stereo", "write_l12 --layer 2 --mode joint --mode-ext cycle --frames 40"},
        {"Layer I stereo", "write_l12 --layer 1 --mode stereo --frames 60"},
    };
    const std::string path = test_temp::make_file("kernel-rows-");
    for (const stream& s : streams) {
        SCOPED_TRACE(s.name);
        const std::string file = *s.tool ? path : std::string(QUOBEL_FIXTURES_DIR) + "/sample.mp3";
        if (*s.tool) {
            ASSERT_TRUE(make_stream(s.tool, path));
        }
        for (const output_row& o : outputs) {
            SCOPED_TRACE(o.name);
            const std::vector<unsigned char> scalar = decode_stream(file, KERNEL_ARCH_SCALAR, o);
            ASSERT_FALSE(scalar.empty());
            for (kernel_arch arch : supported_kernel_arches()) {
                SCOPED_TRACE(kernel_arch_name(arch));
                EXPECT_TRUE(decode_stream(file, arch, o) == scalar);
            }
        }
    }
    unlink(path.c_str());
}

}  // namespace
