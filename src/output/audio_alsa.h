// The local audio device the ESD client layer falls back to when no server takes a stream: an
// ALSA playback device in one of the encodings the synthesis writes. Used only inside src/output.
// SPDX-License-Identifier: MIT
#pragma once

// ALSA's handle type, as <alsa/pcm.h> declares it; the rest of ALSA stays inside audio_alsa.cpp.
typedef struct _snd_pcm snd_pcm_t;

struct local_device;  // an open playback device with its frame size

inline constexpr char LOCAL_DEVICE_DEFAULT_NAME[] = "default";
inline constexpr unsigned LOCAL_DEVICE_LATENCY_US = 250000;  // device queue: a quarter second
// Longest single wait for room in the device or for the drain: a caller that has to look at its
// flags (an interrupt) gets control back at least this often.
inline constexpr int LOCAL_DEVICE_WAIT_MS = 50;
// A drain gives up this long after the queue should have played out (a device that stopped).
inline constexpr int LOCAL_DEVICE_DRAIN_GRACE_MS = 1000;
inline constexpr int LOCAL_DEVICE_MAX_FRAME_BYTES = 8;  // two channels of 32-bit samples

// Opens the playback device name (null: "default") for interleaved frames of encoding
// (ENC_SIGNED_16, ENC_SIGNED_24 packed or ENC_SIGNED_32 in host order, ENC_FLOAT_32,
// ENC_UNSIGNED_8, ENC_SIGNED_8 or ENC_ULAW_8), channels (1 or 2)
// and rate Hz, exactly, with about LOCAL_DEVICE_LATENCY_US of queue. Returns the device, or null
// with *error set to ALSA's negative error code. ALSA's own messages are never printed.
local_device* local_device_open(const char* name, int encoding, int channels, int rate, int* error);
// Writes len bytes, every one of them: short writes are continued, an underrun or a suspend is
// recovered with snd_pcm_recover, bytes short of a whole frame are kept for the next call.
// Waits for room LOCAL_DEVICE_WAIT_MS at a time; a wait that a signal ends or that passes
// without room returns the bytes taken so far, or -1 with errno EINTR when there were none, so
// the caller can look at its flags and call again. Other failures: -1 with errno.
int local_device_write(local_device* device, const unsigned char* buf, int len);
// Closes the device. With drain the queued frames are played first (a signal, or a device that
// does not play them, ends the wait and drops the rest); without, they are dropped at once.
void local_device_close(local_device* device, bool drain);
// Mask of the ENC_* codes above that the device takes at channels and rate Hz (interleaved),
// or -1 when it takes neither that channel count nor that rate.
int local_device_formats(local_device* device, int channels, long rate);
// The device's own choice where none was made: the first of s16, u8, s8, mu-law it takes, two
// channels if it takes them, else one, and the rate it takes nearest 44100 Hz. Returns 1, or a
// negative ALSA error code when the device cannot be opened or takes none of these.
int local_device_preferred(const char* name, int* encoding, int* channels, long* rate);
const char* local_device_name(const local_device* device);  // as opened ("default" for null)

// The three ALSA calls the write loop makes, replaceable for tests.
struct local_device_calls {
    long (*write_frames)(snd_pcm_t* pcm, const void* buf, unsigned long frames);  // writei
    int (*recover)(snd_pcm_t* pcm, int error);    // snd_pcm_recover, silently
    int (*wait)(snd_pcm_t* pcm, int timeout_ms);  // snd_pcm_wait: 1 room, 0 timeout, < 0 error
};
// The write loop behind local_device_write: hands frames (of frame_bytes each) at buf to
// calls.write_frames, at most chunk_frames at a time, until all are taken. Returns the frames
// taken, which is fewer only when a wait ended by a signal or without room, or when
// output_interrupted() after a part; a negative ALSA error code when nothing was taken.
long write_device_frames(snd_pcm_t* pcm, const local_device_calls& calls, const unsigned char* buf,
                         long frames, int frame_bytes, long chunk_frames);
