// SPDX-License-Identifier: MIT
/* The quobel decoder: MPEG-1, MPEG-2 and MPEG-2.5 audio, Layers I, II and III, decoded frame by
 * frame into PCM in the caller's buffer. This header is the decoder's whole contract; the
 * library links against nothing but the C++ runtime and libm.
 *
 * Use: quobel_create, optionally quobel_configure, then give the input, either all of it or in
 * pieces ahead of decoding with quobel_feed, or as a read callback with quobel_set_reader; call
 * quobel_decode_frame until it returns QUOBEL_END; quobel_destroy.
 *
 * A damaged frame is never the end: quobel_decode_frame returns QUOBEL_DAMAGED with a reason,
 * and the next call goes on with the frame behind it. What the decoder passes over on its way
 * (junk, tags, damaged headers) it tells the report function, if one is set, in the order it
 * meets it.
 *
 * Any number of decoders may live at once, each on its own input with its own output settings:
 * a decoder's whole state is its own. The decoder's constant tables are shared by the process
 * and built once, when a decoder first needs them (also on several threads at once). A decoder
 * is used by one thread at a time. */
#ifndef QUOBEL_DECODER_H
#define QUOBEL_DECODER_H

#include <stdint.h>

/* Marks the functions of this interface: the shared library exports these and nothing else. */
#if defined(__GNUC__) || defined(__clang__)
#define QUOBEL_API __attribute__((visibility("default")))
#else
#define QUOBEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct quobel_decoder quobel_decoder;

/* Results of quobel_decode_frame and quobel_skip_frame. */
enum quobel_result {
    QUOBEL_FRAME = 0,     /* a frame was decoded (or skipped) */
    QUOBEL_END = 1,       /* the input has no further frame */
    QUOBEL_DAMAGED = 2,   /* the frame could not be decoded and gave no samples; go on */
    QUOBEL_NEED_ROOM = 3, /* the buffer is too small: *bytes tells how many bytes the frame
                             needs; nothing was consumed, call again with a larger buffer */
    QUOBEL_BAD_CALL = -1  /* a null decoder or buffer, or settings outside their ranges */
};

/* Why a frame was damaged or bytes of the input were passed over. */
enum quobel_reason {
    QUOBEL_REASON_NONE = 0,
    QUOBEL_REASON_BAD_BLOCK_TYPE = 1,     /* Layer III window switching with block type 0 */
    QUOBEL_REASON_BIG_VALUES = 2,         /* Layer III big_values above 288: clamped, decoded */
    QUOBEL_REASON_JUNK = 3,               /* junk in front of the first frame; value: its word */
    QUOBEL_REASON_NO_HEADER = 4,          /* no header found within 64 KiB of junk: the end */
    QUOBEL_REASON_RIFF_HEADER = 5,        /* a RIFF (WAV) header was passed over */
    QUOBEL_REASON_ILLEGAL_HEADER = 6,     /* a word without sync; value: the word, offset: its
                                             position in the input */
    QUOBEL_REASON_ID3V1_TAG = 7,          /* an ID3v1 tag in the stream was passed over */
    QUOBEL_REASON_RESYNCHRONISED = 8,     /* value: bytes passed over to the next header */
    QUOBEL_REASON_FREE_FORMAT = 9,        /* a free-format header of unknown length; value:
                                             the word */
    QUOBEL_REASON_UNKNOWN_LAYER = 10      /* a header with the reserved layer */
};

/* Called for each reason the decoder meets, in order. offset is -1 unless the reason has one. */
typedef void (*quobel_report_function)(void* context, int reason, uint32_t value, int64_t offset);

/* Reads up to bytes bytes into buffer; returns the count read, 0 at the end of the input, or
 * a negative value on an error (taken as the end). */
typedef long (*quobel_read_function)(void* context, unsigned char* buffer, long bytes);

/* Sample kinds of quobel_output.sample_kind. */
enum quobel_sample_kind {
    QUOBEL_SIGNED_16 = 0,   /* native byte order */
    QUOBEL_UNSIGNED_8 = 1,
    QUOBEL_SIGNED_8 = 2,
    QUOBEL_ULAW_8 = 3
};

/* Channel choices of quobel_output.channel_choice. */
enum quobel_channel_choice {
    QUOBEL_BOTH_CHANNELS = -1,
    QUOBEL_LEFT_CHANNEL = 0,
    QUOBEL_RIGHT_CHANNEL = 1,
    QUOBEL_MIX_CHANNELS = 3
};

/* What the decoder puts out. quobel_default_output gives: rate_divider 1, all subbands, both
 * channels, signed 16-bit, channels 0, no equalizer, resync on, gapless on. */
typedef struct quobel_output {
    int rate_divider;    /* 1, 2 or 4: the output rate is the stream's divided by it */
    int band_limit;      /* subbands synthesised, 1..32; 0: 32 / rate_divider */
    int channel_choice;  /* quobel_channel_choice, for two-channel streams */
    int sample_kind;     /* quobel_sample_kind */
    int channels;        /* output channels: 0 as the stream has them, 1, or 2; one decoded
                            channel (a chosen one, or that of a one-channel stream) on a
                            two-channel output goes to both, and both channels on a
                            one-channel output are mixed */
    int equalizer_on;    /* 1: the subbands are scaled by equalizer[channel][subband] */
    float equalizer[2][32];
    int resync;          /* 1: after a damaged header the next good one is searched for;
                            0: the input ends there */
    int gapless;         /* 1: an encoder tag's delay and padding are cut from the output, and
                            its tag frame is not decoded */
} quobel_output;

/* The header of the current frame and where it stands. */
typedef struct quobel_frame_info {
    int version;          /* 10 (MPEG-1), 20 (MPEG-2) or 25 (MPEG-2.5) */
    int layer;            /* 1, 2 or 3 */
    long sampling_rate;   /* Hz */
    int bitrate_kbps;     /* for free format derived from its length */
    int mode;             /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
    int mode_extension;
    int stream_channels;  /* 1 or 2 */
    int crc;              /* 1 when the frame carries a CRC word */
    int padding, copyright, original, emphasis, private_bit;
    int frame_bytes;      /* header included */
    int samples;          /* samples per channel the frame holds in the stream */
    long output_rate;     /* Hz */
    int output_channels;  /* 1 or 2 */
    int sample_bytes;     /* 2 or 1 */
    int32_t frame_number; /* audio frames read, this one included */
    int64_t offset;       /* input bytes taken so far, up to the end of this frame */
} quobel_frame_info;

/* What the encoder's tag frame (Xing/Info with the LAME extension, or VBRI) says; -1 or 0 where
 * it says nothing. */
typedef struct quobel_encoder_tag {
    int32_t total_frames;   /* audio frames; 0 unknown */
    int64_t total_bytes;    /* 0 unknown */
    int32_t delay;          /* encoder delay in samples; -1 unknown */
    int32_t padding;        /* encoder padding in samples; -1 unknown */
    int64_t total_samples;  /* samples per channel of the whole stream as the decoder puts them
                               out (gapless on: delay and padding cut); -1 unknown */
} quobel_encoder_tag;

/* A new decoder with the default output, or null when there is no memory for it. */
QUOBEL_API quobel_decoder* quobel_create(void);
QUOBEL_API void quobel_destroy(quobel_decoder* decoder);

QUOBEL_API void quobel_default_output(quobel_output* output);
/* Sets what the decoder puts out, from the next frame on. QUOBEL_FRAME, or QUOBEL_BAD_CALL
 * (nothing changed) for values outside their ranges. */
QUOBEL_API int quobel_configure(quobel_decoder* decoder, const quobel_output* output);
QUOBEL_API void quobel_set_report(quobel_decoder* decoder, quobel_report_function report,
                                  void* context);

/* Appends bytes to the input; the bytes fed so far are the input. QUOBEL_FRAME or
 * QUOBEL_BAD_CALL (no memory; nothing appended). */
QUOBEL_API int quobel_feed(quobel_decoder* decoder, const unsigned char* bytes, long count);
/* The input is read through read instead; length is its length in bytes, -1 when unknown. */
QUOBEL_API void quobel_set_reader(quobel_decoder* decoder, quobel_read_function read,
                                  void* context, int64_t length);

/* The most bytes one frame of the current output can need: 4608 (1152 samples, two channels,
 * 16 bits). */
#define QUOBEL_MAX_FRAME_BYTES 4608

/* Decodes the next frame into buffer (capacity bytes); *bytes gets the count written (0 for a
 * frame that gapless playback cuts whole). */
QUOBEL_API int quobel_decode_frame(quobel_decoder* decoder, unsigned char* buffer,
                                   long capacity, long* bytes, int* reason);
/* Reads the next frame without decoding it (the Layer III reservoir is kept in step). */
QUOBEL_API int quobel_skip_frame(quobel_decoder* decoder);

/* The header of the frame decoded or skipped last. QUOBEL_FRAME, or QUOBEL_END before the first. */
QUOBEL_API int quobel_get_frame_info(const quobel_decoder* decoder, quobel_frame_info* info);
/* What the encoder's tag frame says; complete once the first frame has been decoded. */
QUOBEL_API void quobel_get_encoder_tag(const quobel_decoder* decoder, quobel_encoder_tag* tag);

#ifdef __cplusplus
}
#endif

#endif
