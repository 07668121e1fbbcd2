// The gain of the written PCM: volume, mute and ReplayGain (with preamp and clipping
// prevention), measured on the samples that reach audio_write against FFmpeg's own decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

std::vector<float> as_floats(const std::vector<uint8_t> &bytes) {
    std::vector<float> f(bytes.size() / 4);
    if (!f.empty()) memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

// The file's audio as FFmpeg decodes it, interleaved float.
std::vector<float> ffmpeg_pcm(const std::string &path) {
    int status = -1;
    std::string pcm = run_capture("ffmpeg -nostdin -v quiet -i '" + path + "' -map 0:a -c:a pcm_f32le -f f32le -", &status);
    EXPECT_EQ(status, 0);
    return as_floats(std::vector<uint8_t>(pcm.begin(), pcm.end()));
}

// The factor the written samples carry over the reference (least squares), and the largest
// deviation from that factor times the reference.
struct fit {
    double factor = NAN, worst = INFINITY;
};
fit measure(const std::vector<float> &got, const std::vector<float> &ref, size_t from = 0, size_t to = SIZE_MAX) {
    fit r;
    to = std::min({to, got.size(), ref.size()});
    double num = 0, den = 0;
    for (size_t i = from; i < to; i++) num += double(got[i]) * ref[i], den += double(ref[i]) * ref[i];
    if (den <= 0) return r;
    r.factor = num / den;
    r.worst = 0;
    for (size_t i = from; i < to; i++) r.worst = std::max(r.worst, std::fabs(got[i] - r.factor * ref[i]));
    return r;
}

double db(double factor) { return 20.0 * std::log10(factor); }

}  // namespace

// Each setting against the fixture's tags: music.flac carries track -8.5 dB (peak 0.5) and album
// -4 dB (peak 0.9) as Vorbis comments, which FFmpeg also gives as side data; music_hot.flac
// +6 dB with peak 1.0; music_tags.mka only a track gain as Matroska tags.
TEST(Gain, WrittenLevels) {
    struct gain_case {
        const char *file, *settings;
        double factor, status_db;
    };
    const double track = std::pow(10.0, -8.5 / 20), album = std::pow(10.0, -4.0 / 20);
    const gain_case cases[] = {
        {"music.flac", "{}", 1.0, 0.0},
        {"music.flac", R"({"volume":0.5})", 0.5, 0.0},
        {"music.flac", R"({"volume":9})", 4.0, 0.0},  // clamped to 4
        {"music.flac", R"({"mute":true,"volume":2})", 0.0, 0.0},
        {"music.flac", R"({"replaygain":"track"})", track, -8.5},
        {"music.flac", R"({"replaygain":"album"})", album, -4.0},
        {"music.flac", R"({"replaygain":"album","replaygain_preamp":3})", std::pow(10.0, -1.0 / 20), -1.0},
        {"music.flac", R"({"replaygain":"track","volume":0.5})", 0.5 * track, -8.5},
        {"music.flac", R"({"replaygain":"loud"})", 1.0, 0.0},
        // +6.5 dB would lift the 0.5 peak above full scale: held at 2 (+6.02 dB) unless allowed
        {"music.flac", R"({"replaygain":"track","replaygain_preamp":15})", 2.0, db(2.0)},
        {"music.flac", R"({"replaygain":"track","replaygain_preamp":15,"replaygain_clip":false})",
         std::pow(10.0, 6.5 / 20), 6.5},
        {"music.flac", R"({"replaygain":"track","replaygain_preamp":40,"replaygain_clip":false})",
         std::pow(10.0, 6.5 / 20), 6.5},  // the preamp is clamped to 15
        {"music_hot.flac", R"({"replaygain":"track"})", 1.0, 0.0},
        {"music_hot.flac", R"({"replaygain":"album"})", album, -4.0},  // 0.9 x -4 dB stays below full scale
        {"music_hot.flac", R"({"replaygain":"track","replaygain_clip":false})", 2.0 * 0.99763, 6.0},
        {"music_tags.mka", R"({"replaygain":"track"})", track, -8.5},
        {"music_tags.mka", R"({"replaygain":"album"})", track, -8.5},  // no album gain: the track's
    };
    for (const gain_case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.settings);
        scripted_host h;
        h.mode = clock_mode::written;
        h.valid_bytes_per_frame = 8;
        player_ptr p = h.open(c.file, c.settings);
        ASSERT_TRUE(p);
        ASSERT_EQ(pump_until_end(p.get()), 2);
        const std::vector<float> ref = ffmpeg_pcm(fixture(c.file)), got = as_floats(h.data);
        ASSERT_EQ(got.size(), ref.size());
        const fit f = measure(got, ref);
        EXPECT_NEAR(f.factor, c.factor, 0.005 * c.factor + 1e-9);
        EXPECT_LE(f.worst, 1e-5);
        json_doc st(tavo_status_json(p.get()));
        EXPECT_NEAR(yyjson_get_real(st.get("audio_gain_db")), c.status_db, 0.02);
    }
}

// A change of volume or mute during playback applies to the audio written from then on.
TEST(Gain, ChangedDuringPlayback) {
    scripted_host h;
    h.mode = clock_mode::fixed;  // the device's clock moves 50 ms a step
    h.clock = 0;
    h.valid_bytes_per_frame = 8;
    player_ptr p = h.open("music.flac", "{}");
    ASSERT_TRUE(p);
    size_t marks[2] = {0, 0};
    const char *changes[2] = {R"({"volume":0.25})", R"({"mute":true})"};
    for (int step = 0; step < 100000; step++) {
        const size_t n = h.writes.size();
        for (int k = 0; k < 2; k++)
            if (!marks[k] && n >= size_t(6 + 8 * k)) {
                marks[k] = h.data.size() / 4;
                ASSERT_EQ(tavo_set_config(p.get(), changes[k]), 0);
            }
        h.clock = int64_t(step) * 500000;
        const int32_t r = tavo_pump(p.get(), 0);
        ASSERT_GE(r, 0);
        if (r == 2) break;
    }
    const std::vector<float> ref = ffmpeg_pcm(fixture("music.flac")), got = as_floats(h.data);
    ASSERT_EQ(got.size(), ref.size());
    ASSERT_GT(marks[1], marks[0]);
    EXPECT_NEAR(measure(got, ref, 0, marks[0]).factor, 1.0, 1e-6);
    EXPECT_NEAR(measure(got, ref, marks[0], marks[1]).factor, 0.25, 1e-6);
    EXPECT_NEAR(measure(got, ref, marks[1]).factor, 0.0, 1e-9);
}
