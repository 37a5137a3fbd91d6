// The per-frame step: keeps the output configuration (rate, channels, encoding, down-sampling,
// synthesis writers) in line with the stream, steps over the CRC word and runs the layer
// decoder.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "buffer/buffer.h"
#include "convert/convert.h"
#include "driver/driver_internal.h"
#include "frame/frame.h"
#include "layers/layers.h"
#include "output/output.h"
#include "synth/synth.h"

static_assert(PCM8_UNSIGNED == ENC_UNSIGNED_8 && PCM8_SIGNED == ENC_SIGNED_8 &&
              PCM8_ULAW == ENC_ULAW_8);

constinit sync_state player_sync;
synth_state player_synth;
layer3_state player_layer3;
frame fr = [] {
    frame f{};
    f.synth = &player_synth;
    f.layer3 = &player_layer3;
    f.sync = &player_sync;
    return f;
}();

namespace {

void flush_full_buffer();

// Limits of the rate conversion: the output rates an MPEG stream may be converted to, and the
// most output samples per input sample.
constexpr long MAX_CONVERTED_RATE_HZ = 95999;
constexpr long MAX_CONVERSION_RATIO = 8;

// The synthesis writes floats for the converter and for the deeper encodings; 16 and 8 bits
// at the synthesis rate come from its own writers, as they always did.
bool uses_float_synthesis(const frame* f) {
    return f->rate_mode == RATE_MODE_CONVERT || (audio_out.format & ENC_DEEP) != 0;
}

int synthesis_width(const frame* f) {
    if (uses_float_synthesis(f)) return SYNTH_WIDTH_FLOAT;
    return (audio_out.format & ENC_16BIT) ? SYNTH_WIDTH_16 : SYNTH_WIDTH_8;
}

// The encoding --bits or --float asks for, or 0 for 16 bits.
int wanted_deep_encoding() {
    switch (param.output_depth) {
        case 24:
            return ENC_SIGNED_24;
        case 32:
            return ENC_SIGNED_32;
        case OUTPUT_DEPTH_FLOAT:
            return ENC_FLOAT_32;
        default:
            return 0;
    }
}

// Replaces the 16-bit fit by the deeper encoding asked for where the output offers it; a
// device or server that does not gets 16 bits, said once at -v.
void deepen_format(audio_info* ai) {
    static bool fallback_reported = false;
    const int deep = wanted_deep_encoding();
    if (deep == 0 || ai->format != ENC_SIGNED_16) return;
    if (output_offers_encoding(ai, deep)) {
        ai->format = deep;
        return;
    }
    if (param.verbose && !fallback_reported)
        std::fprintf(stderr, "Audio: %s not offered by the output, using signed 16 bit\n",
                     encoding_name(deep));
    fallback_reported = true;
}

void print_conversion(const frame* f, long stream_rate) {
    long rate = audio_out.rate;
    if (f->rate_mode == RATE_MODE_CONVERT) {
        if (stream_rate > rate)
            std::fprintf(stderr, "Audio: %2.4f:1 conversion,", double(stream_rate) / double(rate));
        else
            std::fprintf(stderr, "Audio: 1:%2.4f conversion,", double(rate) / double(stream_rate));
    } else {
        std::fprintf(stderr, "Audio: %ld:1 conversion,", 1L << f->rate_mode);
    }
    std::fprintf(stderr, " rate: %ld, encoding: %s, channels: %d\n", rate,
                 encoding_name(audio_out.format), audio_out.channels);
}

// What the synthesis was last set up for. Another rate mode, band limit or N:M step (the stream
// rate) needs other writers or subband limits even when the output parameters stay the same.
struct synthesis_setup {
    int32_t rate_mode;        // 0 1:1, 1 2:1, 2 4:1, 3 N:M
    int32_t output_subbands;  // 0..32
    long stream_rate;         // Hz; sets the N:M step together with the output rate
    int32_t channel_select;   // -1 both, 0 left, 1 right, 3 mix
    int32_t duplicate_mono;   // settings value, bit value 2 included
};

synthesis_setup current_setup = {-1, -1, -1, -1, -1};

bool same_setup(const synthesis_setup& a, const synthesis_setup& b) {
    return a.rate_mode == b.rate_mode && a.output_subbands == b.output_subbands &&
           a.stream_rate == b.stream_rate && a.channel_select == b.channel_select &&
           a.duplicate_mono == b.duplicate_mono;
}

// A WAV, AU or CDR file keeps one format for the whole run: the fit for this stream is replaced
// by it, as a device that accepts only that format would have it. Returns true when the stream
// is converted to the file's rate or channel count.
bool fit_to_file_format(audio_info* ai) {
    audio_info file;
    if (!fixed_file_format(&file)) return false;
    bool fitted = ai->rate != file.rate || ai->channels != file.channels;
    ai->rate = file.rate;
    ai->channels = file.channels;
    ai->format = file.format;
    return fitted;
}

// Fits the output to the stream, chooses the rate mode, starts the output once, reselects the
// writers and subband limits when the synthesis set-up changed, and resets the output when its
// parameters changed.
void reconfigure_output(frame* f) {
    long old_rate = audio_out.rate;
    int old_channels = audio_out.channels;
    int old_format = audio_out.format;

    // What the converter holds belongs to the old set-up: it is written out first.
    convert_set_hand_on(flush_full_buffer);
    finish_conversion();

    f->rate_mode = param.down_sample_choice;
    long stream_rate = sampling_rate_table[f->sampling_frequency];
    long wanted = stream_rate >> param.down_sample_choice;
    fit_audio_format(&audio_out, f->channels, wanted);
    deepen_format(&audio_out);
    bool fitted_to_file = fit_to_file_format(&audio_out);

    long rate = audio_out.rate;
    if (rate != wanted) {
        if (rate == wanted >> 1) {
            f->rate_mode += 1;
        } else if (rate == wanted >> 2) {
            f->rate_mode += 2;
        } else {
            f->rate_mode = RATE_MODE_CONVERT;
        }
        if (f->rate_mode > RATE_MODE_CONVERT) f->rate_mode = RATE_MODE_CONVERT;
    }

    static constexpr int32_t subbands_by_rate_mode[3] = {32, 16, 8};
    if (f->rate_mode < RATE_MODE_CONVERT) {
        f->output_subbands = subbands_by_rate_mode[f->rate_mode];
    } else {
        // The converter synthesises at the stream's rate with every subband and band-limits
        // the signal itself.
        if (param.verbose >= 2)
            std::fprintf(stderr, "Init rate converter: %ld->%ld\n", stream_rate, rate);
        if (rate <= 0 || rate > MAX_CONVERTED_RATE_HZ || stream_rate <= 0)
            fatal("NtoM converter: illegal rates\n");
        if (rate > MAX_CONVERSION_RATIO * stream_rate) fatal("max. 1:8 conversion allowed!\n");
        f->output_subbands = 32;
    }

    if (!output_started) {
        const bool buffered = param.buffer_kbytes != 0;
        start_output(buffered);
        if (buffered) start_buffer_process(output_sink_mode());
    }

    bool output_changed = rate != old_rate || audio_out.channels != old_channels ||
                          audio_out.format != old_format || param.reopen;
    // The channel choice follows the output: both channels, or their mix on a one-channel
    // output; one decoded channel goes to both channels of a two-channel output (a chosen
    // channel, or the only one of a one-channel stream in a two-channel file).
    if (param.channel_choice != CHANNEL_CHOICE_BOTH)
        f->channel_select = param.channel_choice;
    else
        f->channel_select = audio_out.channels == 1 ? CHANNEL_CHOICE_MIX : CHANNEL_CHOICE_BOTH;
    param.duplicate_mono &= ~2;
    if ((f->channel_select != CHANNEL_CHOICE_BOTH || f->channels == 1) && audio_out.channels == 2)
        param.duplicate_mono |= 2;

    synthesis_setup setup = {f->rate_mode, f->output_subbands,
                             f->rate_mode == RATE_MODE_CONVERT ? stream_rate : 0, f->channel_select,
                             param.duplicate_mono};
    bool setup_changed = !same_setup(setup, current_setup);
    current_setup = setup;
    if (output_changed || setup_changed) {
        select_synthesis(f);
        convert_stop();
        if (f->rate_mode == RATE_MODE_CONVERT &&
            convert_start(stream_rate, rate, audio_out.channels) < 0)
            fatal("NtoM converter: illegal rates\n");
    }
    if (output_changed) {
        if (buffer_fifo)
            buffer_reset_output(&audio_out, &interrupt_pending);
        else
            reset_output();
    }
    if (param.verbose && (output_changed || setup_changed)) {
        if (fitted_to_file)
            std::fprintf(stderr, "Audio: fitted to the file's format (rate %ld, channels %d)\n",
                         rate, audio_out.channels);
        print_conversion(f, stream_rate);
    }
}

// The float path decodes a frame here (at the synthesis rate, in double precision) and hands it to
// the converter and the sample writers.
alignas(16) unsigned char float_frame[FRAME_PCM_MAX_BYTES];

// With a buffer process: hands the PCM buffer's samples to the ring. An interrupted frame is
// not handed on (in remote control, where an interrupt ends no input, it is, unless the ring
// stays full).
void hand_to_ring() {
    trim_pcm();
    if (pcm_fill > 0 && (!interrupt_pending || output_interrupt_only_unblocks))
        buffer_put_samples(pcm_buffer, pcm_fill, &interrupt_pending);
    pcm_fill = 0;
    pcm_trim_flushed();
}

// Hands the pcm_fill bytes on once they reach pcm_size: to the ring, or to the output.
void flush_full_buffer() {
    if (pcm_fill < pcm_size) return;
    if (buffer_fifo)
        hand_to_ring();
    else
        flush_output(param.output_mode, &audio_out);
}

// Cuts the gapless trim (drop_samples, then at most keep_samples; -1 all) out of the frames
// sample frames of channels doubles at pcm; returns the frames left, moved to the start.
int trim_float_frames(double* pcm, int frames, int channels, long drop_samples, long keep_samples) {
    const long dropped = std::min<long>(std::max<long>(drop_samples, 0), frames);
    long kept = frames - dropped;
    if (keep_samples >= 0) kept = std::min(kept, keep_samples);
    if (dropped > 0 && kept > 0)
        std::memmove(pcm, pcm + dropped * channels, size_t(kept * channels) * sizeof(double));
    return int(kept);
}

// Decodes the current frame. The 16- and 8-bit writers of the synthesis rate put its samples
// straight at pcm_buffer + pcm_fill (the PCM buffer or the ring); the float path decodes into
// float_frame, trims it there and hands it to the converter. A full buffer goes to the output.
// Returns the decoder's result, or the clip count of the float path's sample writers.
int decode_into_output(frame* f, long drop_samples, long keep_samples) {
    const layer_decoder_function decode = layer_decoder_table[f->layer - 1];
    if (!uses_float_synthesis(f)) {
        set_pcm_trim(drop_samples, keep_samples);
        pcm_out out = {pcm_buffer, pcm_fill};
        const int result = decode(f, &out);
        pcm_fill = out.fill;
        trim_pcm();
        flush_full_buffer();
        return result;
    }
    set_pcm_trim(0, -1);
    const int channels = audio_out.channels > 0 ? audio_out.channels : 1;
    pcm_out out = {float_frame, 0};
    const int result = decode(f, &out);
    double* pcm = reinterpret_cast<double*>(float_frame);
    const int frames = trim_float_frames(pcm, out.fill / (channels * int(sizeof(double))), channels,
                                         drop_samples, keep_samples);
    const int clips = convert_to_output(pcm, frames);
    return result < 0 ? result : clips;
}

}  // namespace

int finish_conversion() {
    const int clipped = convert_drain();
    if (buffer_fifo) hand_to_ring();
    if (clipped > 0 && param.report_clipping) std::fprintf(stderr, "%d samples clipped\n", clipped);
    return clipped;
}

void select_synthesis(frame* f) {
    int width = synthesis_width(f);
    int mode = f->rate_mode;
    if (mode < 0 || mode >= SYNTH_RATE_MODES) mode = 0;
    synth_entry& writers = f->synth->writers;
    writers.stereo = synth_table[SYNTH_KIND_STEREO][width][mode].stereo;
    writers.pair = synth_table[SYNTH_KIND_STEREO][width][mode].pair;
    int mono_kind = param.duplicate_mono ? SYNTH_KIND_DUPLICATE : SYNTH_KIND_MONO;
    writers.mono = synth_table[mono_kind][width][mode].mono;
    writers.mono_slots = synth_table[mono_kind][width][mode].mono_slots;
    // The 8-bit encodings go through the table also from the float path (N:M conversion).
    const bool eight_bit = audio_out.format != -1 && (audio_out.format & (ENC_16BIT | ENC_DEEP)) == 0;
    if (eight_bit) build_pcm8_table(f->synth, audio_out.format);
}

void play_one_frame(int first_frame, frame* f) {
    if (f->format_change != 0 || first_frame) {
        if (first_frame) {
            print_track_and_encoder();
            start_stream_gain();
        }
        if (first_frame && !param.quiet) {
            if (param.verbose)
                print_header_long(f);
            else
                print_header_short(f);
        }
        if (f->format_change > 1 || first_frame) {
            reconfigure_output(f);
            if (buffer_take_end_request()) interrupt_pending = 1;
            if (interrupt_pending) return;
        }
    }

    // The --start/--duration window counts in output samples: set once the first frame has
    // fixed the output rate.
    if (first_frame)
        set_pcm_window(time_to_samples(start_time_ns, audio_out.rate),
                       window_keep_samples(audio_out.rate));

    if (f->error_protection) f->bits.read_bits(16);  // the CRC word; not checked

    // Gapless playback: the encoder's delay and padding are cut from the frame's samples.
    long drop_samples = 0;
    long keep_samples = -1;
    // The converter's input is trimmed, at the stream's rate.
    const long synthesis_rate = f->rate_mode == RATE_MODE_CONVERT
                                    ? sampling_rate_table[f->sampling_frequency]
                                    : audio_out.rate;
    gapless_frame_trim(f, synthesis_rate, &drop_samples, &keep_samples);
    const bool has_decoder = f->layer >= 1 && f->layer <= LAYER_COUNT;
    if (!has_decoder) set_pcm_trim(drop_samples, keep_samples);
    int clipped = has_decoder ? decode_into_output(f, drop_samples, keep_samples) : 0;
    // A frame the decoder could not decode is damaged data: it is reported and play goes on.
    if (clipped == LAYER_BAD_BLOCK_TYPE) {
        print_frame_reason(nullptr, REASON_BAD_BLOCK_TYPE, 0, -1);
        clipped = 0;
    }

    if (buffer_fifo) {
        // The player hands every frame's samples to the ring at its end.
        hand_to_ring();
        if (buffer_take_end_request()) interrupt_pending = 1;
        if (interrupt_pending) return;
    }

    if (clipped > 0 && param.report_clipping) std::fprintf(stderr, "%d samples clipped\n", clipped);
}
