// Layer III hybrid filterbank: 36- and 12-point IMDCT in their fast factorised forms, windowing,
// overlap-add and frequency inversion (ISO/IEC 11172-3 2.4.3.4.10.2 to 2.4.3.4.10.4).
#include "layers/layers_internal.h"

float overlap_buffer[2][2][576];
int32_t overlap_select[2];

namespace {

// Nine-point transform of g[0..8] (the even or odd half of the prepared 18 inputs).
inline void nine_point(const float* g, float* t) {
    const float c3 = imdct_cosines[IMDCT_COS_PI_3], c6 = imdct_cosines[IMDCT_COS_PI_6];
    const float a = g[0] + c3 * g[6];
    const float b = g[0] - 2 * c3 * g[6];
    const float c = c3 * (g[4] + g[8] - g[2]);
    const float d = c6 * (g[5] + g[7] - g[1]);
    const float u1 = imdct_cosines[IMDCT_COS_2_18] * (g[2] + g[4]);
    const float u7 = imdct_cosines[IMDCT_COS_14_18] * (g[2] + g[8]);
    const float u10 = imdct_cosines[IMDCT_COS_10_18] * (g[4] - g[8]);
    const float f5 = c6 * g[3];
    const float f3 = imdct_cosines[IMDCT_COS_1_18] * (g[1] + g[5]);
    const float f12 = imdct_cosines[IMDCT_COS_11_18] * (g[5] - g[7]);
    const float f11 = imdct_cosines[IMDCT_COS_13_18] * (g[1] + g[7]);
    const float p10 = a + u1 + u10, p7 = a - u10 + u7, p8 = a - u1 - u7;
    const float q4 = f3 + f12 + f5, q3 = f3 - f5 + f11, q11 = f12 - f5 - f11;
    t[0] = p10 + q4;
    t[1] = b - c - d;
    t[2] = p8 + q11;
    t[3] = p7 + q3;
    t[4] = b + 2 * c;
    t[5] = p7 - q3;
    t[6] = p8 - q11;
    t[7] = b - c + d;
    t[8] = p10 - q4;
}

// Subbands from sb up, which hold no data: release the old tail and clear it.
inline void release_tails(int sb, const float* previous, float* next, float output[18][32]) {
    for (; sb < 32; ++sb)
        for (int ss = 0; ss < 18; ++ss) {
            output[ss][sb] = previous[18 * sb + ss];
            next[18 * sb + ss] = 0.0f;
        }
}

}  // namespace

void imdct_long(float* in, const float* previous, float* next, const float* window, float* out) {
    for (int i = 17; i >= 1; --i) in[i] += in[i - 1];
    for (int i = 17; i >= 3; i -= 2) in[i] += in[i - 2];
    float even[9], odd[9], e[9], o[9];
    for (int m = 0; m < 9; ++m) {
        even[m] = in[2 * m];
        odd[m] = in[2 * m + 1];
    }
    nine_point(even, e);
    nine_point(odd, o);
    for (int j = 0; j < 9; ++j) {
        const float oj = o[j] * imdct36_scale[j];
        const float s = e[j] + oj, d = e[j] - oj;
        out[32 * (8 - j)] = d * window[8 - j] + previous[8 - j];
        out[32 * (9 + j)] = d * window[9 + j] + previous[9 + j];
        next[8 - j] = s * window[26 - j];
        next[9 + j] = s * window[27 + j];
    }
}

void imdct_short(float* in, const float* previous, float* next, const float* window, float* out) {
    float frame[18];  // frame positions 6..17 become output slots, 18..35 the next tail
    float tail[18];
    for (int i = 0; i < 18; ++i) frame[i] = tail[i] = 0.0f;
    const float c3 = imdct_cosines[IMDCT_COS_PI_3], c6 = imdct_cosines[IMDCT_COS_PI_6];
    for (int w = 0; w < 3; ++w) {
        float x[6];
        for (int k = 0; k < 6; ++k) x[k] = in[3 * k + w];
        for (int k = 5; k >= 1; --k) x[k] += x[k - 1];
        x[5] += x[3];
        x[3] += x[1];
        const float ea = x[0] + c3 * x[4] + c6 * x[2];
        const float eb = x[0] + c3 * x[4] - c6 * x[2];
        const float ec = x[0] - x[4];
        const float p = x[1] + c3 * x[5], q = c6 * x[3];
        const float oa = (p + q) * imdct12_scale[0];
        const float ob = (p - q) * imdct12_scale[2];
        const float oc = (x[1] - x[5]) * imdct12_scale[1];
        float r[12];
        r[8] = r[9] = ea + oa;
        r[2] = r[3] = ea - oa;
        r[6] = r[11] = eb + ob;
        r[0] = r[5] = eb - ob;
        r[7] = r[10] = ec + oc;
        r[1] = r[4] = ec - oc;
        for (int i = 0; i < 12; ++i) {
            const int position = 6 + 6 * w + i;
            const float v = r[i] * window[i];
            if (position < 18)
                frame[position] += v;
            else
                tail[position - 18] += v;
        }
    }
    for (int i = 0; i < 6; ++i) out[32 * i] = previous[i];
    for (int i = 6; i < 18; ++i) out[32 * i] = frame[i] + previous[i];
    for (int i = 0; i < 18; ++i) next[i] = tail[i];
}

void hybrid_filterbank(float* coefficients, float output[18][32], int channel, const granule_info* gi) {
    const int h = overlap_select[channel];
    const float* previous = overlap_buffer[h][channel];
    float* next = overlap_buffer[1 - h][channel];
    overlap_select[channel] = 1 - h;

    int sb = 0;
    if (gi->mixed_block_flag) {
        imdct_long(coefficients, previous, next, imdct_window[0], &output[0][0]);
        imdct_long(coefficients + 18, previous + 18, next + 18, imdct_window_odd[0], &output[0][1]);
        sb = 2;
    }
    const int limit = gi->subband_limit;
    if (gi->block_type == 2) {
        for (; sb < limit; sb += 2) {
            imdct_short(coefficients + 18 * sb, previous + 18 * sb, next + 18 * sb, imdct_window[2], &output[0][sb]);
            imdct_short(coefficients + 18 * sb + 18, previous + 18 * sb + 18, next + 18 * sb + 18,
                        imdct_window_odd[2], &output[0][sb + 1]);
        }
    } else {
        const float* window = imdct_window[gi->block_type];
        const float* window_odd = imdct_window_odd[gi->block_type];
        for (; sb < limit; sb += 2) {
            imdct_long(coefficients + 18 * sb, previous + 18 * sb, next + 18 * sb, window, &output[0][sb]);
            imdct_long(coefficients + 18 * sb + 18, previous + 18 * sb + 18, next + 18 * sb + 18, window_odd,
                       &output[0][sb + 1]);
        }
    }
    release_tails(sb, previous, next, output);
}
