// Audio output: the output parameters and their fitting, the ESD driver, the output modes with
// the PCM buffer and its flush, and the WAV, AU and CDR file writers.
// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <cstdint>

// ---- Output parameters and capability fit (unit audio_params) ----
// Output parameters. -1 (null for device) means not chosen yet.
struct audio_info {
    int fd;            // the open play stream (ESD socket or local-device handle), -1 when none
    long rate;         // output sample rate in Hz
    long gain;         // -g; ignored by the ESD driver
    int output;        // port flags: 1 headphones, 2 speaker, 4 line-out
    char* device;      // -a: ALSA playback device used without an ESD server, null: "default"
    int channels;      // 1 or 2
    int format;        // ENC_* code (or, from audio_open, a mask of them)
};

extern audio_info audio_out;

// Encoding codes; ENC_16BIT marks the 16-bit ones.
inline constexpr int ENC_16BIT = 0x100;
inline constexpr int ENC_SIGNED_16 = 0x110;
inline constexpr int ENC_UNSIGNED_16 = 0x120;
inline constexpr int ENC_UNSIGNED_8 = 0x01;
inline constexpr int ENC_SIGNED_8 = 0x02;
inline constexpr int ENC_ULAW_8 = 0x04;
inline constexpr int ENC_ALAW_8 = 0x08;
// The deeper encodings (--bits 24, --bits 32, --float), outside the capability table: a stream
// is fitted at 16 bits, and the output takes the deeper one instead where it offers it. 24-bit
// samples are three bytes each (packed), all in host byte order as the 16-bit ones.
inline constexpr int ENC_SIGNED_24 = 0x1000;
inline constexpr int ENC_SIGNED_32 = 0x2000;
inline constexpr int ENC_FLOAT_32 = 0x4000;  // IEEE 754 single precision, full scale +-1.0
inline constexpr int ENC_DEEP = ENC_SIGNED_24 | ENC_SIGNED_32 | ENC_FLOAT_32;
inline constexpr int ENCODING_COUNT = 6;
inline constexpr int ENCODING_FIRST_8BIT = 2;  // encoding_table rows 0-1 are 16-bit, 2-5 8-bit
inline constexpr int RATE_COUNT = 10;
inline constexpr int RATE_ROWS_PRINTED = 9;    // capability table rows without a forced rate
inline constexpr int CHANNEL_COUNT = 2;

struct encoding_entry {
    int code;            // ENC_* code
    const char* name;    // long name, e.g. "signed 16 bit"
    const char* label;   // capability-table column label
};
// Encodings in order of preference within the 16-bit and the 8-bit group.
extern const encoding_entry encoding_table[ENCODING_COUNT];
extern long rate_table[RATE_COUNT];                  // Hz; tenth slot takes the forced rate
extern const int channel_table[CHANNEL_COUNT];       // 1, 2
// [channel index][encoding index][rate index]: 1 when the output accepts the combination.
extern unsigned char capability_matrix[CHANNEL_COUNT][ENCODING_COUNT][RATE_COUNT];

// Stores the unset values (-1, device null) in *ai.
void init_audio_info(audio_info* ai);
// Long name of an encoding code, or "Unknown".
const char* encoding_name(int code);
// Bytes of one sample of an encoding code: 2 for the 16-bit codes, 3 for ENC_SIGNED_24, 4 for
// ENC_SIGNED_32 and ENC_FLOAT_32, 1 for the rest.
int encoding_sample_bytes(int code);
// Fills capability_matrix (every flag 1 outside audio mode; else asks the ESD server) and puts
// the forced rate into the tenth rate slot. Prints the table at verbose >= 2. Ends the program
// with the "audio" system error report when no stream can be opened.
void probe_audio_capabilities(const audio_info* ai);
// True when the output takes the deeper encoding code (ENC_DEEP) at ai's rate and channel
// count: raw and WAV and AU files always, CDR files and ESD servers never, the ALSA device when
// the probe found it offered.
bool output_offers_encoding(const audio_info* ai, int code);
// Chooses rate, format and channels for a stream of stream_channels at rate Hz (already shifted
// by the down-sampling choice). Ends the program with "No supported rate found!" when nothing
// fits.
void fit_audio_format(audio_info* ai, int stream_channels, long rate);

// ---- ESD driver (unit audio_esd) ----
extern const char* esd_host;     // --esd, or null: play streams go to the default server
// What the server told the first audio_open; server_rate 0 means not asked yet.
extern long server_rate;         // Hz
extern int server_formats;       // ENC_SIGNED_16 | ENC_UNSIGNED_8, or ENC_UNSIGNED_8 alone
extern int server_channel_bits;  // 0x10 mono server, 0x20 stereo server
// Opens a play stream for *ai, filling its unset rate, channels and format from the server.
// Without an answering server and with no host named (--esd, ESPEAKER) the stream is the local
// ALSA device ai->device instead, and unset fields take the device's own choice. Returns the
// handle (also in ai->fd) or a negative value (with errno EINVAL after its own
// "audio: Unsupported ..." line); may fall back to 44100 Hz, then 22050 Hz mono unsigned 8-bit.
// Usable in a forked child: each call makes a handle of its own.
int audio_open(audio_info* ai);
// Writes len bytes to the stream: all of them, unless a signal arrives or the sink takes nothing
// for a moment while blocked; then the count taken so far, or -1 with errno EINTR when none, so
// the caller can look at its flags and call again. -1 with errno on a write error.
int audio_write_samples(audio_info* ai, const unsigned char* buf, int len);
// Closes the stream and sets ai->fd to -1; returns 0. The device plays what it holds first,
// unless output_interrupted() (then it is dropped). Safe to call in any state, twice too.
int audio_close(audio_info* ai);
// For the local device, the mask of encodings it takes at ai's channel count and rate; for a
// server, server_formats when it takes them. -1 when not taken.
int audio_query_formats(const audio_info* ai);
// Says which output the open stream reached: "Audio output: ESD server at <where>" or
// "Audio output: ALSA device <name>" (the -v start-up line).
void report_audio_output(const audio_info* ai);
// Prints the "audio: " report of the last failed audio_open: the device name and ALSA's reason
// when the local device failed, else the system error text (as perror("audio") gives it).
void report_audio_error();
// The same report, then ends the program with status 1.
[[noreturn]] void fatal_audio_error();

// ---- Output modes, PCM buffer, start-up, flush, reset ----
// Destinations of decoded samples (param.output_mode).
inline constexpr int OUTPUT_TEST = 0;              // -t: nothing is written
inline constexpr int OUTPUT_AUDIO = 1;             // default: ESD stream
inline constexpr int OUTPUT_RAW = 2;               // -s, -O: raw samples to output_fd
inline constexpr int OUTPUT_BUFFER = 3;            // the buffer process
inline constexpr int OUTPUT_WAV = 4;               // -w
inline constexpr int OUTPUT_AU = 5;                // --au
inline constexpr int OUTPUT_CDR = 6;               // --cdr
inline constexpr int OUTPUT_PLAY_AND_STDOUT = 7;   // -S: the sound output and OUTPUT_RAW both
// The modes that play on an ESD stream or the local device.
inline bool output_plays_sound(int mode) {
    return mode == OUTPUT_AUDIO || mode == OUTPUT_PLAY_AND_STDOUT;
}

inline constexpr int OUTPUT_PATH_BYTES = 256;
inline constexpr int pcm_size = 16384;                      // flush threshold in bytes
// The spare 16384 + 1024 bytes behind the threshold take the slot that crosses it.
inline constexpr int PCM_BUFFER_BYTES = 2 * pcm_size + 1024;

extern int output_fd;                       // descriptor of OUTPUT_RAW
extern char output_path[OUTPUT_PATH_BYTES]; // file of -w, --au, --cdr ("-" = standard output)
extern int output_started;                  // 1 once start_output has run
extern unsigned char* pcm_buffer;           // where the synthesis writers put samples
extern int pcm_fill;                        // bytes written since the last flush

// Once per run: allocates the PCM buffer ("malloc()" report and status 1 on failure), then
// opens the ESD stream or device ("audio" report, status 1; with -v the output line) or the WAV, AU
// or CDR file (system error report for the path, status 1). With buffered set the buffer
// process opens a sound output itself, and the player hands the PCM buffer's samples to its
// ring. Later calls do nothing.
void start_output(bool buffered);
// The sink of the run (OUTPUT_* other than OUTPUT_BUFFER), as chosen at start-up.
int output_sink_mode();
// The one write step of every sink, for the player and the buffer process alike: writes len
// bytes at buf to the output of mode (OUTPUT_PLAY_AND_STDOUT: to the sound output, then raw to
// output_fd), every byte (short writes are continued, EINTR retried). A sink that takes nothing
// while output_interrupted() gets no more of them, and a sound output gets none then (in
// remote control only a stalled sink gives way). Returns 1, 0 when an interrupt dropped the
// rest, or -1 with errno set and *tag naming the report ("audio" for the sound output, "write"
// for the others). File outputs may byte-swap buf in place.
int output_write(int mode, audio_info* ai, unsigned char* buf, int len, const char** tag);
// Reports a failed write (the one message of the run) and marks the output failed, as the next
// one does: nothing more is written to it, and its finish reports no second failure.
void report_output_failure(const char* tag);
void mark_output_failed();
// Writes the pcm_fill bytes at pcm_buffer through output_write and sets pcm_fill to 0; nothing
// for OUTPUT_BUFFER, whose samples the player hands to the ring. A write error
// ends the program with status 1 after report_output_failure. Once a write has failed, nothing
// more is written to the output.
void flush_output(int mode, audio_info* ai);
// After a change of rate, channels or encoding (without a buffer process): writes what the PCM
// buffer holds to the old stream, then closes it and opens the ESD stream or device anew
// (status 1 on failure); raw and file outputs carry on unchanged.
void reset_output();
// How close_output ends the run. OUTPUT_CLOSE_REMOTE_QUIT: the end of a remote-control session,
// where an AU file keeps the size its provisional header gives.
inline constexpr int OUTPUT_CLOSE_NORMAL = 0;
inline constexpr int OUTPUT_CLOSE_REMOTE_QUIT = 1;
// End of run, and the shutdown of every fatal exit after start-up (run after a buffer process
// has ended): writes what is buffered unless a write to the output has failed, frees the PCM
// buffer, closes the ESD stream or finishes the file (WAV and AU sizes patched for the bytes the
// file holds, whichever process wrote them). Returns 1, or -1 after reporting a failed final
// write. Does nothing before start-up, when called again, and in another process than the one
// that started the output.
int close_output(int how = OUTPUT_CLOSE_NORMAL);
// Closes the ESD stream or finishes the file of mode (WAV and AU sizes patched unless how is
// OUTPUT_CLOSE_REMOTE_QUIT for AU); also run by a buffer process whose player has gone. Returns
// 0, or -1 with errno set when finishing the file failed.
int finish_output(int mode, audio_info* ai, int how = OUTPUT_CLOSE_NORMAL);

// Gapless trimming (unit pcm_trim). set_pcm_trim, before a frame is decoded: of the output
// samples (sample frames of all channels) the frame writes, drop the first drop_samples and
// keep at most keep_samples after them (-1: all). trim_pcm applies it to the bytes written
// since it last ran (flush_output runs it first); pcm_trim_flushed tells it the buffer was
// emptied.
void set_pcm_trim(long drop_samples, long keep_samples);
void trim_pcm();
void pcm_trim_flushed();
// The output window of an input (--start, --duration), applied by trim_pcm behind the gapless
// trimming: of the samples that trimming keeps, the first skip_samples are dropped, then at
// most keep_samples pass (-1: all). Set before the input's first frame; (0, -1) lets all pass.
void set_pcm_window(int64_t skip_samples, int64_t keep_samples);
// 1 once the window has passed all it keeps (the rest of the input can go unread), else 0.
int pcm_window_done();
// Samples the window still drops before it lets any pass.
int64_t pcm_window_skip_left();
// Has the window drop samples more before it lets any more pass (a seek's warm-up frames).
void pcm_window_drop(int64_t samples);

// The flag that makes the output give way: while it is set, a flush stops waiting for a sink
// that takes nothing (the rest of the bytes is dropped) and audio_close drops the device's queue
// instead of playing it out. The player points it at its interrupt flag; null: never.
extern const volatile sig_atomic_t* output_interrupt_flag;
inline bool output_interrupted() {
    return output_interrupt_flag != nullptr && *output_interrupt_flag != 0;
}
// Set in remote control, where an interrupt ends no input: it then only ends a wait for a sink
// that takes nothing, and no byte a sink would take is dropped for it.
extern bool output_interrupt_only_unblocks;
// Longest single wait of the flush for a sink to take bytes; an interrupt is seen at least
// this often while the sink is stalled.
inline constexpr int OUTPUT_WAIT_MS = 50;
// In remote control a sink counts as taking nothing once it has taken no byte for this long
// (milliseconds; a variable so that tests can lower it): a sink that is only slow, or a server
// that a loaded machine has not scheduled for a while, loses nothing to an interrupt.
extern int output_stall_ms;
// Tells a sink that takes nothing from a slow one: started, and restarted by progress(), when
// the sink takes bytes.
class sink_stall_watch {
  public:
    sink_stall_watch() { progress(); }
    void progress();
    // The interrupt flag is set and the wait gives way: at once, or in remote control
    // (output_interrupt_only_unblocks) once the sink has taken nothing for output_stall_ms.
    bool gives_way(const volatile sig_atomic_t* interrupt) const;

  private:
    long long since_ms_ = 0;
};
// One write attempt of at most len bytes; write()'s result and errno.
using chunk_write_function = long (*)(const unsigned char* buf, int len);
// Hands buf to write_some until all len bytes are taken, retrying on EINTR and waiting on fd
// (OUTPUT_WAIT_MS at a time) when it reports EAGAIN; once output_interrupted(), a short write or
// either of those drops the rest instead (under output_interrupt_only_unblocks a short write
// never, and the others only when the sink has taken nothing for output_stall_ms).
// Returns 1, 0 when the rest was dropped for an interrupt, or -1 with errno set on a write error.
int write_all_bytes(int fd, const unsigned char* buf, int len, chunk_write_function write_some);

// One attempt to write at most len bytes to fd without blocking on a sink that takes nothing:
// waits OUTPUT_WAIT_MS for room, then writes at most what a pipe with room takes at once.
// write()'s result and errno; -1 with EINTR when the wait ran out.
long write_descriptor_chunk(int fd, const unsigned char* buf, int len);

// ---- WAV, AU and CDR writers ----
// Largest WAV data chunk: the RIFF size (data + 36) must fit the 32-bit field. Samples beyond
// it are dropped with a warning. A variable so that tests can lower it.
inline constexpr int64_t WAV_MAX_DATA_BYTES = 0xFFFFFFFFLL - 36;
extern int64_t wav_data_limit_bytes;        // WAV_MAX_DATA_BYTES
extern int output_file_errno;               // errno of the last failed file creation, else 0

// Opens path for writing ("-" = standard output) after giving up set-user-id privileges.
// Returns 0, or -1 (errno kept in output_file_errno) without a message.
int open_output_file(const char* path);
// The openers write the provisional header and return 0, or -1 when the encoding is not
// supported (WAV: "Format not supported.") or the file cannot be created. They may change ai:
// AU turns unsigned 8-bit into mu-law; CDR forces 44100 Hz, two channels, signed 16-bit and
// duplicates one-channel streams into both channels.
int open_wav_file(audio_info* ai, const char* path);
int open_au_file(audio_info* ai, const char* path);
int open_cdr_file(audio_info* ai, const char* path);
// The format a WAV, AU or CDR file keeps for the whole run: the one its header was written for
// (CDR: always 44100 Hz, two channels, signed 16-bit, also before the file is opened). Returns 1
// and stores rate, channels and format in *ai; 0 for other outputs and for a file not yet open.
int fixed_file_format(audio_info* ai);
// Writes len sample bytes, byte-swapped in place where the format needs it ("Odd number of
// bytes!" and status 1 for an odd count then). Returns the bytes taken, 0 without a file or
// after the target has refused bytes once, -1 with errno set when the target refuses them now
// (the caller reports it); the bytes it did take are counted.
// A target that takes nothing gives way to output_interrupted() as write_all_bytes does (the
// taken count is then returned).
int write_samples_to_file(unsigned char* buf, int len);
// From now on the target counts as having refused bytes (another process's write failed).
void refuse_file_writes();
// Patch the sizes into the header in place (no new space needed, so also on a full disk) where
// the target can be rewound, after cutting a partly written sample frame. The size is what the
// target holds behind the header (the shared file position), so the player finishes a file the
// buffer process wrote, and the reverse. Return 0, or -1 with errno set when a target that took
// every sample refuses the header.
int finish_wav_file();
int finish_au_file();
int finish_cdr_file();
