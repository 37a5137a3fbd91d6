// Test-stream generator: synthesises deterministic signals (tones, sweeps, seeded noise,
// transients) and encodes them as Layer III with libmp3lame. The same arguments always give the
// same bytes. Prints "frames N", N counted by walking the frame headers of the written file.
// With --pcm-out it also writes the signal it encoded, as raw samples.
// SPDX-License-Identifier: MIT
#include <lame/lame.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;
// Peak of every signal: about -6 dBFS, so that decoders seldom clip.
constexpr double PEAK = 16000.0;

struct options {
    const char* out_path = nullptr;
    int rate_hz = 44100;
    int bitrate_kbps = 128;
    std::string mode = "joint";
    bool crc = false;
    int vbr_quality = -1;  // -1: constant bit rate
    bool info_frame = false;
    bool replay_gain = false;  // the encoder's ReplayGain analysis into the tag frame
    std::string signal = "mix";
    double tone_hz = 3800.0;  // right-tone: a sine in the right channel alone; centre-tone: in both
    double seconds = 2.0;
    uint32_t seed = 1;
    const char* pcm_path = nullptr;  // --pcm-out: the encoder's input, raw 16-bit host order
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "gen_mp3: %s\n"
                 "usage: gen_mp3 -o OUT.mp3 [--rate HZ] [--bitrate KBPS] "
                 "[--mode mono|stereo|joint|dual] [--crc] [--vbr Q(0-9)] [--info-frame] [--replay-gain]\n"
                 "       [--signal tone|sweep|noise|transient|mix|right-tone|centre-tone]\n"
                 "       [--tone-hz HZ] [--seconds S] [--seed N] [--pcm-out RAW]\n",
                 why);
    std::exit(2);
}

// Linear congruential generator (Numerical Recipes constants); returns values in [-1, 1).
struct lcg {
    uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return (double)(state >> 8) / (double)(1u << 23) - 1.0;
    }
};

// A few sines per channel, different frequencies left and right.
double tone(int ch, double t) {
    static constexpr double freq[2][3] = {{440.0, 1250.0, 3100.0}, {554.37, 1870.0, 5200.0}};
    static constexpr double amp[3] = {0.5, 0.3, 0.2};
    double v = 0;
    for (int k = 0; k < 3; k++) v += amp[k] * std::sin(2 * PI * freq[ch][k] * t + ch * 0.7);
    return v;
}

// Exponential sweep from 40 Hz to 90% of the Nyquist frequency over the whole signal, repeated
// each second in the right channel so that the two differ.
double sweep(int ch, double t, double length, int rate_hz) {
    double span = ch == 0 ? length : 1.0;
    double local = ch == 0 ? t : std::fmod(t, 1.0);
    double f0 = 40.0, f1 = 0.45 * rate_hz;
    double k = std::log(f1 / f0) / span;
    double phase = 2 * PI * f0 * (std::exp(k * local) - 1.0) / k;
    return std::sin(phase);
}

// Clicks and short noise bursts on silence, a few per second, so that the encoder switches to
// short blocks.
double transient(int ch, long n, int rate_hz, lcg& rng) {
    long period = rate_hz / 4;
    long pos = (n + ch * (period / 3)) % period;
    long burst = rate_hz / 200;  // 5 ms
    if (pos == 0) return 1.0;   // single-sample click
    if (pos < burst) return rng.next() * std::exp(-6.0 * pos / burst);
    long tone_start = period / 2;
    if (pos >= tone_start && pos < tone_start + burst) {
        double t = (double)(pos - tone_start) / rate_hz;
        return 0.8 * std::sin(2 * PI * 2500.0 * t) * (1.0 - (double)(pos - tone_start) / burst);
    }
    return 0.0;
}

std::vector<short> synthesise(const options& o, int channels) {
    long count = (long)std::llround(o.seconds * o.rate_hz);
    std::vector<short> pcm((size_t)count * channels);
    lcg noise_rng{o.seed * 2654435761u + 1u};
    lcg burst_rng{o.seed * 40503u + 7u};
    for (long n = 0; n < count; n++) {
        double t = (double)n / o.rate_hz;
        for (int ch = 0; ch < channels; ch++) {
            double v;
            if (o.signal == "tone") {
                v = tone(ch, t);
            } else if (o.signal == "sweep") {
                v = sweep(ch, t, o.seconds, o.rate_hz);
            } else if (o.signal == "noise") {
                v = noise_rng.next();
            } else if (o.signal == "transient") {
                v = transient(ch, n, o.rate_hz, burst_rng);
            } else if (o.signal == "right-tone" || o.signal == "centre-tone") {
                v = ch == 1 || o.signal == "centre-tone" ? 0.8 * std::sin(2 * PI * o.tone_hz * t) : 0.0;
            } else {
                v = 0.4 * tone(ch, t) + 0.25 * sweep(ch, t, o.seconds, o.rate_hz) +
                    0.1 * noise_rng.next() + 0.25 * transient(ch, n, o.rate_hz, burst_rng);
            }
            pcm[(size_t)n * channels + ch] = (short)std::lrint(PEAK * v);
        }
    }
    return pcm;
}

// Walks the Layer III frame headers of an encoded stream; returns the number of frames, or -1
// when the data does not consist of back-to-back frames.
long count_frames(const std::vector<unsigned char>& data) {
    static constexpr int bitrates[2][15] = {
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},  // MPEG-1
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};     // MPEG-2/2.5
    static constexpr int rates[3] = {44100, 48000, 32000};
    size_t pos = 0;
    long frames = 0;
    while (pos + 4 <= data.size()) {
        uint32_t h = (uint32_t)data[pos] << 24 | data[pos + 1] << 16 | data[pos + 2] << 8 | data[pos + 3];
        if ((h >> 21) != 0x7ff) return -1;
        int version = (h >> 19) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        int layer = (h >> 17) & 3;    // 1 Layer III
        int br_index = (h >> 12) & 15;
        int sr_index = (h >> 10) & 3;
        int padding = (h >> 9) & 1;
        if (version == 1 || layer != 1 || br_index == 0 || br_index == 15 || sr_index == 3) return -1;
        int lsf = version != 3;
        int rate = rates[sr_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
        long length = (lsf ? 72000L : 144000L) * bitrates[lsf][br_index] / rate + padding;
        pos += (size_t)length;
        frames++;
    }
    return pos == data.size() ? frames : -1;
}

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(("missing value for " + a).c_str());
            return argv[++i];
        };
        if (a == "-o") o.out_path = value();
        else if (a == "--rate") o.rate_hz = std::atoi(value());
        else if (a == "--bitrate") o.bitrate_kbps = std::atoi(value());
        else if (a == "--mode") o.mode = value();
        else if (a == "--crc") o.crc = true;
        else if (a == "--vbr") o.vbr_quality = std::atoi(value());
        else if (a == "--info-frame") o.info_frame = true;
        else if (a == "--replay-gain") o.replay_gain = o.info_frame = true;
        else if (a == "--signal") o.signal = value();
        else if (a == "--tone-hz") o.tone_hz = std::atof(value());
        else if (a == "--seconds") o.seconds = std::atof(value());
        else if (a == "--seed") o.seed = (uint32_t)std::strtoul(value(), nullptr, 10);
        else if (a == "--pcm-out") o.pcm_path = value();
        else usage(("unknown option " + a).c_str());
    }
    if (!o.out_path) usage("no output file (-o)");
    static constexpr int valid_rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    bool rate_ok = false;
    for (int r : valid_rates) rate_ok |= r == o.rate_hz;
    if (!rate_ok) usage("unsupported sampling rate");
    if (o.mode != "mono" && o.mode != "stereo" && o.mode != "joint" && o.mode != "dual")
        usage("unknown mode");
    if (o.signal != "tone" && o.signal != "sweep" && o.signal != "noise" &&
        o.signal != "transient" && o.signal != "mix" && o.signal != "right-tone" &&
        o.signal != "centre-tone")
        usage("unknown signal");
    if (o.vbr_quality > 9) usage("VBR quality must be 0-9");
    if (!(o.seconds > 0)) usage("seconds must be positive");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse(argc, argv);
    int channels = o.mode == "mono" ? 1 : 2;
    std::vector<short> pcm = synthesise(o, channels);

    lame_global_flags* gf = lame_init();
    if (!gf) usage("lame_init failed");
    lame_set_num_channels(gf, channels);
    lame_set_in_samplerate(gf, o.rate_hz);
    lame_set_out_samplerate(gf, o.rate_hz);  // never resample
    lame_set_mode(gf, o.mode == "mono"     ? MONO
                      : o.mode == "stereo" ? STEREO
                      : o.mode == "dual"   ? DUAL_CHANNEL
                                           : JOINT_STEREO);
    lame_set_error_protection(gf, o.crc ? 1 : 0);
    lame_set_bWriteVbrTag(gf, o.info_frame ? 1 : 0);
    lame_set_findReplayGain(gf, o.replay_gain ? 1 : 0);
    lame_set_write_id3tag_automatic(gf, 0);
    if (o.vbr_quality >= 0) {
        lame_set_VBR(gf, vbr_default);
        lame_set_VBR_q(gf, o.vbr_quality);
    } else {
        lame_set_VBR(gf, vbr_off);
        lame_set_brate(gf, o.bitrate_kbps);
    }
    if (lame_init_params(gf) < 0) usage("the encoder refused these settings");

    std::vector<unsigned char> out;
    std::vector<unsigned char> chunk(LAME_MAXMP3BUFFER);
    const int block = 1152 * 4;
    long total = (long)(pcm.size() / channels);
    for (long start = 0; start < total; start += block) {
        int n = (int)std::min<long>(block, total - start);
        int got;
        if (channels == 2)
            got = lame_encode_buffer_interleaved(gf, pcm.data() + start * 2, n, chunk.data(), (int)chunk.size());
        else
            got = lame_encode_buffer(gf, pcm.data() + start, nullptr, n, chunk.data(), (int)chunk.size());
        if (got < 0) usage("encoding failed");
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    int got = lame_encode_flush(gf, chunk.data(), (int)chunk.size());
    if (got < 0) usage("flushing the encoder failed");
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);

    if (o.info_frame) {
        // The first frame was written as a placeholder; fill in the finished tag frame.
        size_t tag = lame_get_lametag_frame(gf, chunk.data(), chunk.size());
        if (tag == 0 || tag > out.size()) usage("no tag frame");
        std::memcpy(out.data(), chunk.data(), tag);
    }
    long expected = lame_get_frameNum(gf) + (o.info_frame ? 1 : 0);
    lame_close(gf);

    long frames = count_frames(out);
    if (frames < 0) usage("output is not a clean sequence of frames");
    if (frames != expected)
        std::fprintf(stderr, "gen_mp3: warning: encoder reports %ld frames, file has %ld\n", expected, frames);

    FILE* f = std::fopen(o.out_path, "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::perror(o.out_path);
        return 1;
    }
    if (o.pcm_path) {
        FILE* p = std::fopen(o.pcm_path, "wb");
        if (!p || std::fwrite(pcm.data(), sizeof(short), pcm.size(), p) != pcm.size() || std::fclose(p) != 0) {
            std::perror(o.pcm_path);
            return 1;
        }
    }
    std::printf("frames %ld\n", frames);
    return 0;
}
