// Down-sampling synthesis 2:1 and 4:1: the full-rate polyphase synthesis of ISO/IEC 11172-3
// (2.4.3.2) windowed only at every second or fourth output position, on a history ring of its
// own per family, with truncating conversion to 16 bits, and the six writers of each family.
// The layer decoders zero the subbands above the new Nyquist frequency beforehand.
#include "synth/synth.h"
#include "synth/synth_internal.h"

alignas(64) double synth_half_history[2][2][SYNTH_BANK_SIZE];
int synth_half_slot = 1;
alignas(64) double synth_quarter_history[2][2][SYNTH_BANK_SIZE];
int synth_quarter_slot = 1;

namespace {

// One family: its history ring and slot counter, and the slot synthesis into N samples.
template <int D>
struct down_family {
    static constexpr int N = SYNTH_SLOT_SAMPLES / D;
    static constexpr int BYTES_STEREO16 = 4 * N;
    static constexpr int BYTES_MONO16 = 2 * N;
    static constexpr int BYTES_STEREO8 = 2 * N;
    static constexpr int BYTES_MONO8 = N;

    static double (&history())[2][2][SYNTH_BANK_SIZE] {
        if constexpr (D == 2)
            return synth_half_history;
        else
            return synth_quarter_history;
    }
    static int& slot() {
        if constexpr (D == 2)
            return synth_half_slot;
        else
            return synth_quarter_slot;
    }

    // Equalizer, counter, DCT into this family's ring, windowing and truncation of one slot of
    // channel ch (0 or 1). Returns the clip count.
    static int core(float* bands, int ch, int16_t* pcm) {
        if (equalizer_on) apply_equalizer(bands, ch);
        if (ch == 0) slot() = (slot() - 1) & 15;
        int b;
        const double* read_bank = synth_ring_dct(history()[ch], slot(), bands, &b);
        const synth_kernels* k = synth_kernels_in_use;
        alignas(32) double sums[N + 4];  // the kernels may store 4 spare values
        (D == 2 ? k->window_half : k->window_quarter)(read_bank, b, sums);
        return k->truncate(sums, N, pcm);
    }

    // The writers: one slot into the output at *fill, then the offset advance of the format.
    template <void (*put)(const int16_t*, int, int, unsigned char*), int BYTES>
    static int two_channel(float* bands, int channel, unsigned char* out, int* fill) {
        const int ch = channel != 0;
        int16_t pcm[N];
        const int clips = core(bands, ch, pcm);
        put(pcm, N, ch, out + *fill);
        *fill += BYTES;
        return clips;
    }
    template <void (*put)(const int16_t*, int, unsigned char*), int BYTES>
    static int one_channel(float* bands, unsigned char* out, int* fill) {
        int16_t pcm[N];
        const int clips = core(bands, 0, pcm);
        put(pcm, N, out + *fill);
        *fill += BYTES;
        return clips;
    }
    static constexpr synth_function stereo16 = two_channel<put_stereo16, BYTES_STEREO16>;
    static constexpr synth_function stereo8 = two_channel<put_stereo8, BYTES_STEREO8>;
    static constexpr synth_mono_function mono16 = one_channel<put_mono16, BYTES_MONO16>;
    static constexpr synth_mono_function mono8 = one_channel<put_mono8, BYTES_MONO8>;
    static constexpr synth_mono_function dup16 = one_channel<put_dup16, BYTES_STEREO16>;
    static constexpr synth_mono_function dup8 = one_channel<put_dup8, BYTES_STEREO8>;
};

using half = down_family<2>;
using quarter = down_family<4>;

}  // namespace

int synth_half_stereo16(float* bands, int channel, unsigned char* out, int* fill) {
    return half::stereo16(bands, channel, out, fill);
}
int synth_half_stereo8(float* bands, int channel, unsigned char* out, int* fill) {
    return half::stereo8(bands, channel, out, fill);
}
int synth_half_mono16(float* bands, unsigned char* out, int* fill) {
    return half::mono16(bands, out, fill);
}
int synth_half_mono8(float* bands, unsigned char* out, int* fill) {
    return half::mono8(bands, out, fill);
}
int synth_half_dup16(float* bands, unsigned char* out, int* fill) {
    return half::dup16(bands, out, fill);
}
int synth_half_dup8(float* bands, unsigned char* out, int* fill) {
    return half::dup8(bands, out, fill);
}

int synth_quarter_stereo16(float* bands, int channel, unsigned char* out, int* fill) {
    return quarter::stereo16(bands, channel, out, fill);
}
int synth_quarter_stereo8(float* bands, int channel, unsigned char* out, int* fill) {
    return quarter::stereo8(bands, channel, out, fill);
}
int synth_quarter_mono16(float* bands, unsigned char* out, int* fill) {
    return quarter::mono16(bands, out, fill);
}
int synth_quarter_mono8(float* bands, unsigned char* out, int* fill) {
    return quarter::mono8(bands, out, fill);
}
int synth_quarter_dup16(float* bands, unsigned char* out, int* fill) {
    return quarter::dup16(bands, out, fill);
}
int synth_quarter_dup8(float* bands, unsigned char* out, int* fill) {
    return quarter::dup8(bands, out, fill);
}
