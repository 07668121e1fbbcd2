#include <gtest/gtest.h>
#include <yyjson.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/scripted_host.hpp"
#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "tavo.h"

namespace {

struct aframe {
    int64_t ticks;
    int32_t samples;
};

// Audio frames of the first audio stream as ffprobe lists them (time base 1/1000 in Matroska).
std::vector<aframe> probe_audio(const std::string &path, int64_t start_ticks) {
    std::string out = run_capture("ffprobe -v error -select_streams a:0 -show_frames -show_entries "
                                  "frame=best_effort_timestamp,nb_samples -of csv=p=0 '" + path + "'");
    std::vector<aframe> frames;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        long long ts = 0;
        int n = 0;
        if (sscanf(out.c_str() + pos, "%lld,%d", &ts, &n) == 2) frames.push_back({ts * 10000 - start_ticks, n});
        pos = end + 1;
    }
    return frames;
}

double json_real(const char *text, const char *key) {
    json_doc d(text);
    return d.doc ? yyjson_get_num(d.get(key)) : NAN;
}

}  // namespace

// Every decoded AAC frame reaches audio_write once, as interleaved float, with its time; the
// samples are those FFmpeg's own decoder produces.
TEST(Audio, EveryFrameReachesTheBackend) {
    const std::string path = fixture("clip.mkv");
    tavo_player *p = tavo_open_path(path.c_str(), nullptr);
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_select(p, -2, -1, -2, -2), 0);  // audio only
    scripted_host h;
    h.mode = clock_mode::written;  // the clock is the end of the written audio
    h.valid_bytes_per_frame = 8;  // two float channels
    h.fill(k_slots_playback, 2);
    tavo_backend &be = h.table;
    ASSERT_EQ(tavo_install_backend(p, &be), 0);
    ASSERT_EQ(pump_until_end(p), 2);

    const std::vector<aframe> ref = probe_audio(path, tavo_start_time_ticks(p));
    ASSERT_GT(ref.size(), 400u);
    ASSERT_EQ(h.writes.size(), ref.size());
    for (size_t i = 0; i < ref.size(); i++) {
        ASSERT_EQ(h.writes[i].pts, ref[i].ticks) << "frame " << i;
        ASSERT_EQ(h.writes[i].frames, ref[i].samples) << "frame " << i;
        ASSERT_GE(h.writes[i].bytes, h.writes[i].frames * 8) << "frame " << i;
    }
    // told the declared format, possibly several times before the first frame, never after it
    ASSERT_FALSE(h.configures.empty());
    EXPECT_EQ(h.configures.back().after_writes, 0u);
    for (const auto &c : h.configures) {
        EXPECT_EQ(c.rate, 48000);
        EXPECT_EQ(c.channels, 2);
        EXPECT_EQ(c.format, 3);
        EXPECT_EQ(c.layout, "stereo");
    }

    int status = -1;
    std::string pcm = run_capture("ffmpeg -nostdin -v quiet -i '" + path + "' -map 0:a -c:a pcm_f32le -f f32le -", &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> samples(pcm.begin(), pcm.end());
    ASSERT_EQ(h.data.size(), samples.size());
    EXPECT_TRUE(h.data == samples);
    tavo_close(p);
}

// The backend's audio clock drives the playback clock, which paces the video: each frame is
// presented when the audio clock reaches it, none is dropped, and the drift stays within a frame.
TEST(Audio, AudioClockPacesVideo) {
    scripted_host h(k_slots_playback, 2);
    h.mode = clock_mode::played;  // the device plays in step with h.clock
    h.clock = 0;
    player_ptr ref = h.open("clip.mkv", "{\"drop_ms\":120}");  // frames more than 120 ms late are dropped
    tavo_player *p = ref.get();
    ASSERT_TRUE(p);
    for (int i = 0; i < 300; i++) {  // 3 s, 10 ms per step
        h.clock = int64_t(i) * 100000;
        ASSERT_GE(tavo_pump(p, 0), 0);
        if (h.written_end >= 0) {
            // the audio stays about 0.3 s ahead of the clock
            EXPECT_LE(h.written_end, h.clock_answer() + 3000000 + 300000) << "step " << i;
        }
    }
    ASSERT_GE(h.presents.size(), 74u);
    ASSERT_LE(h.presents.size(), 77u);
    for (size_t i = 0; i < h.presents.size(); i++) {
        const auto &pr = h.presents[i];
        EXPECT_EQ(pr.pts, 210000 + int64_t(i) * 400000) << "frame " << i;
        if (pr.clock >= 0) {
            EXPECT_GE(pr.pts - pr.clock, -1200000) << "frame " << i;
            EXPECT_LE(pr.pts - pr.clock, 400000) << "frame " << i;
        }
    }
    const char *status = tavo_status_json(p);
    EXPECT_TRUE(has_members(status, R"({"dropped":0})"));
    EXPECT_LE(json_real(status, "max_drift_ms"), 40.0) << status;
    EXPECT_GE(json_real(status, "mean_abs_drift_ms"), 0.0) << status;
    EXPECT_EQ(tavo_clock_now(p), h.clock_answer());
}

// A backend without audio_write still gets the stream decoded (and dropped) to the end; it is told
// the format on every step, since no frame is ever converted for it.
TEST(Audio, BackendWithoutAudioWrite) {
    tavo_player *p = tavo_open_path(fixture("audio_only.mkv").c_str(), nullptr);
    ASSERT_TRUE(p);
    scripted_host h;
    h.mode = clock_mode::written;  // the clock is the end of the written audio
    h.fill(k_slots_playback, 2);
    tavo_backend &be = h.table;
    be.audio_write = nullptr;
    be.audio_clock = nullptr;
    ASSERT_EQ(tavo_install_backend(p, &be), 0);
    ASSERT_EQ(pump_until_end(p), 2);
    const size_t frames = probe_audio(fixture("audio_only.mkv"), 0).size();
    EXPECT_GE(h.configures.size(), frames);
    for (const auto &c : h.configures) {
        EXPECT_EQ(c.rate, 48000);
        EXPECT_EQ(c.channels, 2);
        EXPECT_EQ(c.format, 3);
    }
    EXPECT_TRUE(h.writes.empty());
    tavo_close(p);
}

// A stream whose channel count drops in mid-stream (stereo, then mono) keeps its stereo output:
// every frame is converted and written, the mono part on both channels.
TEST(Audio, ChannelCountChangeInMidStream) {
    tavo_player *p = tavo_open_path(fixture("aac_channels.aac").c_str(), nullptr);
    ASSERT_TRUE(p);
    scripted_host h;
    h.mode = clock_mode::written;  // the clock is the end of the written audio
    h.valid_bytes_per_frame = 8;
    h.fill(k_slots_playback, 2);
    tavo_backend &be = h.table;
    ASSERT_EQ(tavo_install_backend(p, &be), 0);
    ASSERT_EQ(pump_until_end(p), 2);
    ASSERT_EQ(h.writes.size(), 96u);
    for (const auto &c : h.configures) EXPECT_EQ(c.channels, 2);
    size_t frames = 0;
    for (const auto &w : h.writes) frames += size_t(w.frames);
    ASSERT_EQ(h.data.size(), frames * 8);
    // the last 40 frames come from the mono part
    const auto *f = reinterpret_cast<const float *>(h.data.data());
    float peak = 0;
    for (size_t i = (frames - 40 * 1024) * 2; i < frames * 2; i += 2) {
        ASSERT_EQ(f[i], f[i + 1]) << i;
        peak = std::max(peak, std::fabs(f[i]));
    }
    EXPECT_GT(peak, 0.05f);
    tavo_close(p);
}
