// Audio output: the output parameters and their fitting, the ESD driver, the output modes with
// the PCM buffer and its flush, and the WAV, AU and CDR file writers.
#pragma once

#include <cstdint>

// Output parameters. -1 (null for device) means not chosen yet.
struct audio_info {
    int fd;            // socket of the open ESD play stream
    long rate;         // output sample rate in Hz
    long gain;         // -g; ignored by the ESD driver
    int output;        // port flags: 1 headphones, 2 speaker, 4 line-out
    char* device;      // -a; ignored by the ESD driver
    int channels;      // 1 or 2
    int format;        // ENC_* code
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
inline constexpr int ENCODING_COUNT = 6;
inline constexpr int RATE_COUNT = 10;

struct encoding_entry {
    int code;
    const char* name;    // long name, e.g. "signed 16 bit"
    const char* label;   // capability-table column label
};
extern const encoding_entry encoding_table[ENCODING_COUNT];
extern long rate_table[RATE_COUNT];                  // tenth slot takes the forced rate
extern const int channel_table[2];                   // 1, 2
extern unsigned char capability_matrix[2][ENCODING_COUNT][RATE_COUNT];

void init_audio_info(audio_info* ai);
const char* encoding_name(int code);
void probe_audio_capabilities(const audio_info* ai);
void fit_audio_format(audio_info* ai, int stream_channels, long rate);

// ---- ESD driver (unit audio_esd) ----
extern const char* esd_host;   // --esd, or null
int audio_open(audio_info* ai);
int audio_write_samples(audio_info* ai, const unsigned char* buf, int len);
int audio_close(audio_info* ai);
int audio_query_formats(const audio_info* ai);

// ---- Output modes, PCM buffer, start-up, flush, reset ----
inline constexpr int OUTPUT_TEST = 0;
inline constexpr int OUTPUT_AUDIO = 1;
inline constexpr int OUTPUT_RAW = 2;
inline constexpr int OUTPUT_BUFFER = 3;
inline constexpr int OUTPUT_WAV = 4;
inline constexpr int OUTPUT_AU = 5;
inline constexpr int OUTPUT_CDR = 6;
inline constexpr int OUTPUT_PLAY_AND_STDOUT = 7;

inline constexpr int OUTPUT_PATH_BYTES = 256;
inline constexpr int pcm_size = 16384;                      // flush threshold
inline constexpr int PCM_BUFFER_BYTES = 2 * pcm_size + 1024;

extern int output_fd;                       // descriptor of OUTPUT_RAW
extern char output_path[OUTPUT_PATH_BYTES]; // file of -w, --au, --cdr ("-" = standard output)
extern int output_started;
extern unsigned char* pcm_buffer;           // where the synthesis writers put samples
extern int pcm_fill;                        // bytes written since the last flush

void start_output();
void flush_output(int mode, audio_info* ai);
void reset_output();
void close_output();

// ---- WAV, AU and CDR writers ----
int open_output_file(const char* path);
int open_wav_file(audio_info* ai, const char* path);
int open_au_file(audio_info* ai, const char* path);
int open_cdr_file(audio_info* ai, const char* path);
int write_samples_to_file(unsigned char* buf, int len);
int finish_wav_file();
int finish_au_file();
int finish_cdr_file();
