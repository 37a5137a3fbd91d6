// The library's public face (include/quobel/decoder.h) over the frame layer, the layer
// decoders and the synthesis: the input as a reader of fed bytes or of a read callback, the
// output set-up a stream's first header (and each change of format) asks for, one frame decoded
// into the caller's buffer with the encoder's delay and padding cut, and the reasons handed on.
// SPDX-License-Identifier: MIT
#include "quobel/decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame/frame.h"
#include "frame/stream_source.h"
#include "layers/layers.h"
#include "synth/synth.h"

static_assert(QUOBEL_REASON_BAD_BLOCK_TYPE == REASON_BAD_BLOCK_TYPE &&
              QUOBEL_REASON_BIG_VALUES == REASON_BIG_VALUES && QUOBEL_REASON_JUNK == REASON_JUNK &&
              QUOBEL_REASON_NO_HEADER == REASON_NO_HEADER &&
              QUOBEL_REASON_RIFF_HEADER == REASON_RIFF_HEADER &&
              QUOBEL_REASON_ILLEGAL_HEADER == REASON_ILLEGAL_HEADER &&
              QUOBEL_REASON_ID3V1_TAG == REASON_ID3V1_TAG &&
              QUOBEL_REASON_RESYNCHRONISED == REASON_RESYNCHRONISED &&
              QUOBEL_REASON_FREE_FORMAT == REASON_FREE_FORMAT &&
              QUOBEL_REASON_UNKNOWN_LAYER == REASON_UNKNOWN_LAYER);
static_assert(QUOBEL_BOTH_CHANNELS == CHANNEL_CHOICE_BOTH &&
              QUOBEL_LEFT_CHANNEL == CHANNEL_CHOICE_LEFT &&
              QUOBEL_RIGHT_CHANNEL == CHANNEL_CHOICE_RIGHT &&
              QUOBEL_MIX_CHANNELS == CHANNEL_CHOICE_MIX);

// The input of a decoder as the frame layer reads it; base comes first, so that the reader
// operations find the decoder behind the reader they are given.
struct decoder_input {
    reader base;
    quobel_decoder* owner;
};

// Everything one decoder holds: its input, its output settings and stream set-up, and the
// records the core works on, which fr points at (synth, layer3, sync).
struct quobel_decoder {
    decoder_input input;
    quobel_output output;
    quobel_report_function report;
    void* report_context;
    // Fed bytes (read_input null) or the read callback.
    unsigned char* fed;
    long fed_bytes;
    long fed_capacity;
    quobel_read_function read_input;
    void* read_context;
    int64_t position;  // input bytes read
    // The set-up of the current stream: valid once a frame was read.
    int frames_read;      // audio frames read; 0 before the first
    int pending;          // a frame read and set up whose decoding asked for room
    long output_rate;
    int output_channels;
    int sample_bytes;
    synth_state synth;    // histories, equalizer and writers of this decoder's synthesis
    layer3_state layer3;  // its Layer III overlap history and kernel row
    sync_state sync;      // its frame layer: input, frame buffers, stream position, tag
    frame fr;             // the current frame's header and stream set-up
};

namespace {

quobel_decoder* owner_of(reader* rd) {
    return reinterpret_cast<decoder_input*>(rd)->owner;
}

// Reads up to count bytes of the input; returns the count read (fewer only at its end).
long read_input_bytes(quobel_decoder* d, unsigned char* to, long count) {
    long got = 0;
    if (d->read_input == nullptr) {
        got = std::min<long>(count, d->fed_bytes - long(d->position));
        if (got <= 0) return 0;
        std::memcpy(to, d->fed + d->position, size_t(got));
    } else {
        while (got < count) {
            const long n = d->read_input(d->read_context, to + got, count - got);
            if (n <= 0) break;
            got += std::min(n, count - got);
        }
    }
    d->position += got;
    return got;
}

int input_read_header(reader* rd, uint32_t* word) {
    unsigned char b[4];
    if (read_input_bytes(owner_of(rd), b, 4) < 4) return 0;
    *word = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return 1;
}

int input_shift_header_byte(reader* rd, uint32_t* word) {
    unsigned char b;
    if (read_input_bytes(owner_of(rd), &b, 1) < 1) return 0;
    *word = (*word << 8) | b;
    return 1;
}

int input_read_body(reader* rd, unsigned char* buf, int size) {
    return read_input_bytes(owner_of(rd), buf, size) == size ? 1 : 0;
}

long input_skip_bytes(reader* rd, long count) {
    unsigned char scratch[1024];
    long skipped = 0;
    while (skipped < count) {
        const long piece = std::min<long>(count - skipped, long(sizeof scratch));
        const long got = read_input_bytes(owner_of(rd), scratch, piece);
        skipped += got;
        if (got < piece) break;
    }
    return skipped;
}

// Fed bytes can be read again; a read callback cannot.
int input_step_back_bytes(reader* rd, long count) {
    quobel_decoder* d = owner_of(rd);
    if (d->read_input != nullptr || count < 0 || count > d->position) return -1;
    d->position -= count;
    return 0;
}

long input_tell(reader* rd) {
    return long(owner_of(rd)->position);
}

void input_rewind(reader* rd) {
    quobel_decoder* d = owner_of(rd);
    if (d->read_input == nullptr) d->position = 0;
}

int input_init(reader*) { return 0; }
int input_close(reader*) { return 0; }

constexpr reader_ops decoder_input_ops = {input_init,      input_close,           input_read_header,
                                          input_shift_header_byte, input_skip_bytes,
                                          input_read_body, input_step_back_bytes, input_tell,
                                          input_rewind};

void hand_on_reason(void* context, int reason, uint32_t word, int64_t number) {
    const quobel_decoder* d = static_cast<const quobel_decoder*>(context);
    if (d->report) d->report(d->report_context, reason, word, number);
}

int rate_mode_of(int divider) {
    return divider == 4 ? 2 : divider == 2 ? 1 : 0;
}

bool valid_output(const quobel_output* o) {
    return (o->rate_divider == 1 || o->rate_divider == 2 || o->rate_divider == 4) &&
           o->band_limit >= 0 && o->band_limit <= 32 &&
           (o->channel_choice == QUOBEL_BOTH_CHANNELS || o->channel_choice == QUOBEL_LEFT_CHANNEL ||
            o->channel_choice == QUOBEL_RIGHT_CHANNEL || o->channel_choice == QUOBEL_MIX_CHANNELS) &&
           o->sample_kind >= QUOBEL_SIGNED_16 && o->sample_kind <= QUOBEL_ULAW_8 &&
           o->channels >= 0 && o->channels <= 2;
}

// The output settings the frame layer and the synthesis follow.
void apply_settings(quobel_decoder* d) {
    d->sync.settings = {d->output.resync ? 1 : 0, 0};
    d->sync.gapless_playback = d->output.gapless ? 1 : 0;
    d->synth.equalizer_on = d->output.equalizer_on ? 1 : 0;
}

// Chooses the writers and the subband limits for the stream fr describes, as the player does
// for raw output: the output channels follow the stream unless chosen, and one decoded channel
// goes to both channels of a two-channel output.
void set_up_stream(quobel_decoder* d, frame* f) {
    const quobel_output& o = d->output;
    f->rate_mode = rate_mode_of(o.rate_divider);
    f->output_subbands = o.band_limit > 0 ? o.band_limit : 32 >> f->rate_mode;
    d->output_rate = sampling_rate_table[f->sampling_frequency] >> f->rate_mode;
    d->output_channels = o.channels > 0 ? o.channels : f->channels;
    if (o.channel_choice != CHANNEL_CHOICE_BOTH)
        f->channel_select = o.channel_choice;
    else
        f->channel_select = d->output_channels == 1 ? CHANNEL_CHOICE_MIX : CHANNEL_CHOICE_BOTH;
    const bool duplicate =
        (f->channel_select != CHANNEL_CHOICE_BOTH || f->channels == 1) && d->output_channels == 2;
    const int width = o.sample_kind == QUOBEL_SIGNED_16 ? SYNTH_WIDTH_16 : SYNTH_WIDTH_8;
    d->sample_bytes = width == SYNTH_WIDTH_16 ? 2 : 1;
    d->synth.writers.stereo = synth_table[SYNTH_KIND_STEREO][width][f->rate_mode].stereo;
    const synth_entry& mono =
        synth_table[duplicate ? SYNTH_KIND_DUPLICATE : SYNTH_KIND_MONO][width][f->rate_mode];
    d->synth.writers.mono = mono.mono;
    d->synth.writers.mono_slots = mono.mono_slots;
    static constexpr int pcm8_codes[4] = {0, PCM8_UNSIGNED, PCM8_SIGNED, PCM8_ULAW};
    if (width == SYNTH_WIDTH_8) build_pcm8_table(&d->synth, pcm8_codes[o.sample_kind]);
}

// Reads the next frame and sets the output up when it starts a stream or changes its format.
// QUOBEL_FRAME or QUOBEL_END.
int read_frame(quobel_decoder* d) {
    if (!read_next_frame(&d->fr)) return QUOBEL_END;
    if (d->frames_read == 0 || d->fr.format_change > 1) set_up_stream(d, &d->fr);
    ++d->frames_read;
    return QUOBEL_FRAME;
}

}  // namespace

extern "C" {

void quobel_default_output(quobel_output* output) {
    std::memset(output, 0, sizeof *output);
    output->rate_divider = 1;
    output->channel_choice = QUOBEL_BOTH_CHANNELS;
    output->sample_kind = QUOBEL_SIGNED_16;
    for (auto& row : output->equalizer)
        for (float& g : row) g = 1.0f;
    output->resync = 1;
    output->gapless = 1;
}

quobel_decoder* quobel_create(void) {
    quobel_decoder* d = new (std::nothrow) quobel_decoder();
    if (d == nullptr) return nullptr;
    init_layer2_tables();  // the Layer III tables wait for the first Layer III frame
    d->input.base.ops = decoder_input_ops;
    d->input.base.file_length = 0;
    d->input.base.fd = -1;
    d->input.owner = d;
    quobel_default_output(&d->output);
    d->fr = frame{};
    d->fr.synth = &d->synth;
    d->fr.layer3 = &d->layer3;
    d->fr.sync = &d->sync;
    d->sync.current_reader = &d->input.base;
    d->sync.reason_report = hand_on_reason;
    d->sync.reason_report_context = d;
    apply_settings(d);
    return d;
}

void quobel_destroy(quobel_decoder* decoder) {
    if (decoder == nullptr) return;
    std::free(decoder->fed);
    delete decoder;
}

int quobel_configure(quobel_decoder* decoder, const quobel_output* output) {
    if (decoder == nullptr || output == nullptr || !valid_output(output)) return QUOBEL_BAD_CALL;
    decoder->output = *output;
    apply_settings(decoder);
    std::memcpy(decoder->synth.equalizer_gain, output->equalizer,
                sizeof decoder->synth.equalizer_gain);
    // The next frame sets the output up anew.
    if (decoder->frames_read > 0 && !decoder->pending) set_up_stream(decoder, &decoder->fr);
    return QUOBEL_FRAME;
}

void quobel_set_report(quobel_decoder* decoder, quobel_report_function report, void* context) {
    if (decoder == nullptr) return;
    decoder->report = report;
    decoder->report_context = context;
}

int quobel_feed(quobel_decoder* decoder, const unsigned char* bytes, long count) {
    if (decoder == nullptr || count < 0 || (count > 0 && bytes == nullptr) ||
        decoder->read_input != nullptr)
        return QUOBEL_BAD_CALL;
    if (decoder->fed_bytes + count > decoder->fed_capacity) {
        const long capacity = std::max(decoder->fed_bytes + count, 2 * decoder->fed_capacity);
        void* grown = std::realloc(decoder->fed, size_t(capacity));
        if (grown == nullptr) return QUOBEL_BAD_CALL;
        decoder->fed = static_cast<unsigned char*>(grown);
        decoder->fed_capacity = capacity;
    }
    if (count > 0) std::memcpy(decoder->fed + decoder->fed_bytes, bytes, size_t(count));
    decoder->fed_bytes += count;
    decoder->input.base.file_length = int32_t(std::min<long>(decoder->fed_bytes, INT32_MAX));
    return QUOBEL_FRAME;
}

void quobel_set_reader(quobel_decoder* decoder, quobel_read_function read, void* context,
                       int64_t length) {
    if (decoder == nullptr) return;
    decoder->read_input = read;
    decoder->read_context = context;
    decoder->input.base.file_length = length >= 0 ? int32_t(std::min<int64_t>(length, INT32_MAX)) : -1;
}

int quobel_decode_frame(quobel_decoder* decoder, unsigned char* buffer, long capacity,
                        long* bytes, int* reason) {
    if (bytes) *bytes = 0;
    if (reason) *reason = QUOBEL_REASON_NONE;
    if (decoder == nullptr || buffer == nullptr || capacity < 0) return QUOBEL_BAD_CALL;
    if (!decoder->pending) {
        const int result = read_frame(decoder);
        if (result != QUOBEL_FRAME) return result;
        if (decoder->fr.error_protection)
            decoder->fr.bits.read_bits(16);  // the CRC word; not checked
    }
    const int sample_frame_bytes = decoder->output_channels * decoder->sample_bytes;
    const int needed = frame_pcm_bytes_max(&decoder->fr, sample_frame_bytes);
    if (capacity < needed) {
        decoder->pending = 1;
        if (bytes) *bytes = needed;
        return QUOBEL_NEED_ROOM;
    }
    decoder->pending = 0;
    if (decoder->fr.layer < 1 || decoder->fr.layer > LAYER_COUNT) return QUOBEL_FRAME;
    long drop = 0;
    long keep = -1;
    gapless_frame_trim(&decoder->fr, decoder->output_rate, &drop, &keep);
    pcm_out out = {buffer, 0};
    if (layer_decoder_table[decoder->fr.layer - 1](&decoder->fr, &out) == LAYER_BAD_BLOCK_TYPE) {
        if (reason) *reason = QUOBEL_REASON_BAD_BLOCK_TYPE;
        return QUOBEL_DAMAGED;
    }
    // The encoder's delay and padding: the first drop samples go, at most keep stay.
    const long samples = out.fill / sample_frame_bytes;
    const long dropped = std::min(drop, samples);
    long kept = samples - dropped;
    if (keep >= 0) kept = std::min(kept, keep);
    if (dropped > 0 && kept > 0)
        std::memmove(buffer, buffer + dropped * sample_frame_bytes, size_t(kept * sample_frame_bytes));
    if (bytes) *bytes = kept * sample_frame_bytes;
    return QUOBEL_FRAME;
}

int quobel_skip_frame(quobel_decoder* decoder) {
    if (decoder == nullptr) return QUOBEL_BAD_CALL;
    if (decoder->pending) {
        decoder->pending = 0;
    } else {
        const int result = read_frame(decoder);
        if (result != QUOBEL_FRAME) return result;
    }
    pass_over_frame(&decoder->fr);
    return QUOBEL_FRAME;
}

int quobel_get_frame_info(const quobel_decoder* decoder, quobel_frame_info* info) {
    if (decoder == nullptr || info == nullptr) return QUOBEL_BAD_CALL;
    std::memset(info, 0, sizeof *info);
    if (decoder->frames_read == 0) return QUOBEL_END;
    const frame& f = decoder->fr;
    info->version = f.mpeg_2_5 ? 25 : f.lsf ? 20 : 10;
    info->layer = f.layer;
    info->sampling_rate = sampling_rate_hz(&f);
    info->bitrate_kbps = bitrate_kbps(&f);
    info->mode = f.mode;
    info->mode_extension = f.mode_ext;
    info->stream_channels = f.channels;
    info->crc = f.error_protection;
    info->padding = f.padding;
    info->copyright = f.copyright;
    info->original = f.original;
    info->emphasis = f.emphasis;
    info->private_bit = f.extension;
    info->frame_bytes = f.frame_size + 4;
    info->samples = samples_per_frame(&f);
    info->output_rate = decoder->output_rate;
    info->output_channels = decoder->output_channels;
    info->sample_bytes = decoder->sample_bytes;
    info->frame_number = decoder->sync.audio_frames_read;
    info->offset = decoder->sync.stream_offset_bytes;
    return QUOBEL_FRAME;
}

void quobel_get_encoder_tag(const quobel_decoder* decoder, quobel_encoder_tag* tag) {
    if (tag == nullptr) return;
    *tag = {0, 0, -1, -1, -1};
    if (decoder == nullptr) return;
    const encoder_tag& stream_tag = decoder->sync.stream_tag;
    tag->total_frames = stream_tag.total_frames;
    tag->total_bytes = stream_tag.total_bytes;
    tag->delay = stream_tag.encoder_delay;
    tag->padding = stream_tag.encoder_padding;
    if (stream_tag.total_frames <= 0 || decoder->frames_read == 0) return;
    const int64_t total = int64_t(stream_tag.total_frames) * samples_per_frame(&decoder->fr);
    if (!decoder->output.gapless || stream_tag.encoder_delay < 0) {
        tag->total_samples = total >> decoder->fr.rate_mode;
        return;
    }
    // Stream samples [head, end) are played, at the output rate rounded as the trim rounds.
    const int64_t head = int64_t(stream_tag.encoder_delay) + DECODER_DELAY_SAMPLES;
    const int64_t end = std::min(total, total - stream_tag.encoder_padding + DECODER_DELAY_SAMPLES);
    const int64_t rate = sampling_rate_table[decoder->fr.sampling_frequency];
    auto at_output = [&](int64_t n) { return (n * decoder->output_rate + rate / 2) / rate; };
    tag->total_samples = std::max<int64_t>(at_output(end) - at_output(head), 0);
}

}  // extern "C"
