// The 64-point DCT of the polyphase synthesis: the matrixing V[i] = sum_k cos((16 + i)(2k + 1)
// pi / 64) S[k] of ISO/IEC 11172-3 (2.4.3.2, Annex A Figure A.2), as a five-stage butterfly
// network over two scratch arrays, every stage rounded to single precision.
#include "synth/synth.h"
#include "synth/synth_internal.h"

template <typename T>
void dct64(T* a, T* b, const float* s) {
    float x[32];
    float y[32];
    const float* t0 = dct_twiddle;
    const float* t1 = dct_twiddle + 16;
    const float* t2 = dct_twiddle + 24;
    const float* t3 = dct_twiddle + 28;
    const float c = dct_twiddle[30];

    for (int i = 0; i < 16; ++i) {
        x[i] = s[i] + s[31 - i];
        x[31 - i] = (s[i] - s[31 - i]) * t0[i];
    }
    // From stage 2 on the upper half of each group takes its difference the other way round.
    for (int i = 0; i < 8; ++i) {
        y[i] = x[i] + x[15 - i];
        y[15 - i] = (x[i] - x[15 - i]) * t1[i];
        y[16 + i] = x[16 + i] + x[31 - i];
        y[31 - i] = (x[31 - i] - x[16 + i]) * t1[i];
    }
    for (int h = 0; h < 32; h += 16) {
        for (int i = 0; i < 4; ++i) {
            x[h + i] = y[h + i] + y[h + 7 - i];
            x[h + 7 - i] = (y[h + i] - y[h + 7 - i]) * t2[i];
            x[h + 8 + i] = y[h + 8 + i] + y[h + 15 - i];
            x[h + 15 - i] = (y[h + 15 - i] - y[h + 8 + i]) * t2[i];
        }
    }
    for (int q = 0; q < 32; q += 8) {
        for (int i = 0; i < 2; ++i) {
            y[q + i] = x[q + i] + x[q + 3 - i];
            y[q + 3 - i] = (x[q + i] - x[q + 3 - i]) * t3[i];
            y[q + 4 + i] = x[q + 4 + i] + x[q + 7 - i];
            y[q + 7 - i] = (x[q + 7 - i] - x[q + 4 + i]) * t3[i];
        }
    }
    for (int q = 0; q < 32; q += 8) {
        x[q] = y[q] + y[q + 1];
        x[q + 1] = (y[q] - y[q + 1]) * c;
        x[q + 2] = y[q + 2] + y[q + 3];
        x[q + 3] = (y[q + 3] - y[q + 2]) * c;
        x[q + 2] += x[q + 3];
        x[q + 4] = y[q + 4] + y[q + 5];
        x[q + 5] = (y[q + 4] - y[q + 5]) * c;
        x[q + 6] = y[q + 6] + y[q + 7];
        x[q + 7] = (y[q + 7] - y[q + 6]) * c;
        x[q + 6] += x[q + 7];
        x[q + 4] += x[q + 6];
        x[q + 6] += x[q + 5];
        x[q + 5] += x[q + 7];
    }

    // Output: A[16r] = -V[32 + r], B[16r] = V[r]. Each value is rounded to float before it is
    // stored, whatever T is.
    auto put = [](T* p, int row, float v) { p[16 * row] = v; };
    put(a, 16, x[0]);
    put(a, 0, x[1]);
    put(b, 0, x[1]);
    put(a, 8, x[2]);
    put(b, 8, x[3]);
    put(a, 12, x[4]);
    put(b, 4, x[5]);
    put(a, 4, x[6]);
    put(b, 12, x[7]);

    put(a, 14, x[8] + x[12]);
    put(b, 2, x[9] + x[13]);
    put(a, 10, x[12] + x[10]);
    put(b, 6, x[13] + x[11]);
    put(a, 6, x[10] + x[14]);
    put(b, 10, x[11] + x[15]);
    put(a, 2, x[14] + x[9]);
    put(b, 14, x[15]);

    const float a24 = x[24] + x[28];
    const float b25 = x[25] + x[29];
    const float a28 = x[28] + x[26];
    const float b29 = x[29] + x[27];
    const float a26 = x[26] + x[30];
    const float b27 = x[27] + x[31];
    const float a30 = x[30] + x[25];
    put(a, 15, a24 + x[16]);
    put(b, 1, b25 + x[17]);
    put(a, 13, a24 + x[20]);
    put(b, 3, b25 + x[21]);
    put(a, 11, a28 + x[20]);
    put(b, 5, b29 + x[21]);
    put(a, 9, a28 + x[18]);
    put(b, 7, b29 + x[19]);
    put(a, 7, a26 + x[18]);
    put(b, 9, b27 + x[19]);
    put(a, 5, a26 + x[22]);
    put(b, 11, b27 + x[23]);
    put(a, 3, a30 + x[22]);
    put(b, 13, x[23] + x[31]);
    put(a, 1, a30 + x[17]);
    put(b, 15, x[31]);
}

template void dct64<float>(float* a, float* b, const float* s);
template void dct64<double>(double* a, double* b, const float* s);

void dct_matrixing(float* a, float* b, const float* s) { dct64<float>(a, b, s); }
