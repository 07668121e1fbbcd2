// Audio that starts late or pauses: the engine writes silence before the first sound, in its
// holes and while the demuxer is held up by the picture, so that a device's clock runs on with
// the timeline. Every frame is shown on time and the sound after a hole stays on its time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/json.hpp"
#include "common/scripted_host.hpp"

namespace {

constexpr int64_t k_sec = 10000000;
constexpr int64_t k_sample = k_sec / 48000 + 1;  // one sample at 48 kHz, rounded up
// Matroska keeps milliseconds, and the frames of a laced block get the block's time plus whole
// milliseconds each: eight 21.33 ms frames drift by up to 3 ms from their sample count.
constexpr int64_t k_container_slack = 40000;

int64_t status_int(tavo_player *p, const char *key) {
    doc_ptr d = parse_json(tavo_status_json(p));
    return jint(yyjson_doc_get_root(d.get()), key);
}

struct run_result {
    int64_t presented = 0, dropped = 0;
    bool ended = false;
};

// Plays to the end with a device that plays in step with a simulated clock, 10 ms per step,
// from `from` on; the picture is paced by that clock alone.
run_result play_simulated(scripted_host &h, tavo_player *p, int64_t from) {
    run_result r;
    for (int i = 0; i < 3000 && !r.ended; i++) {  // 30 s of simulated time at most
        h.clock = from + int64_t(i) * 100000;
        const int32_t e = tavo_pump(p, 0);
        EXPECT_GE(e, 0) << tavo_last_error(p);
        if (e < 0) break;
        r.ended = e == TAVO_PUMP_ENDED;
    }
    r.presented = status_int(p, "presented");
    r.dropped = status_int(p, "dropped");
    return r;
}

// The writes from `first` on follow each other without a hole or an overlap, and their sample
// count matches their times (within the container's precision): a device that counts samples
// stays on the timeline.
void expect_contiguous(const scripted_host &h, size_t first) {
    ASSERT_LT(first, h.writes.size());
    const int64_t start = h.writes[first].pts;
    int64_t frames = 0;
    for (size_t i = first; i < h.writes.size(); i++) {
        const auto &w = h.writes[i];
        ASSERT_GE(w.pts, 0) << "write " << i;
        EXPECT_LE(std::llabs(w.pts - (start + frames * k_sec / 48000)), k_container_slack) << "write " << i;
        frames += w.frames;
    }
}

// The first write that carries sound (a sample not zero), or writes.size().
size_t first_sound(const scripted_host &h, size_t from = 0) {
    size_t byte = 0;
    for (size_t i = 0; i < h.writes.size(); i++) {
        const size_t n = static_cast<size_t>(h.writes[i].frames) * 4;  // the fixtures' tone is mono
        bool sound = false;
        for (size_t b = byte; b < byte + n && b < h.data.size(); b++) sound = sound || h.data[b] != 0;
        byte += n;
        if (i >= from && sound) return i;
    }
    return h.writes.size();
}

const char *k_settings = R"({"drop_ms":120,"video_queue":64,"clock_system":false})";

struct gap_case {
    const char *file;
    int64_t frames;
    int64_t sound_at;     // time of the first sound, ticks
    int64_t resumes_at;   // time of the first sound after the hole (its first packet); 0 = no hole
};

class AudioGap : public testing::TestWithParam<gap_case> {};

TEST_P(AudioGap, EveryFrameOnTimeAndTheSoundOnItsTime) {
    const gap_case &c = GetParam();
    scripted_host h(k_slots_playback, 2);
    h.mode = clock_mode::played;
    h.clock = 0;
    h.valid_bytes_per_frame = 4;  // mono float
    player_ptr ref = h.open(c.file, k_settings);
    tavo_player *p = ref.get();
    ASSERT_TRUE(p);
    const run_result r = play_simulated(h, p, 0);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.presented, c.frames);
    EXPECT_EQ(r.dropped, 0);
    for (size_t i = 0; i < h.presents.size(); i++) {
        const auto &pr = h.presents[i];
        if (pr.clock >= 0) {
            EXPECT_LE(std::llabs(pr.pts - pr.clock), 400000) << "frame " << i;
        }
    }
    ASSERT_FALSE(h.writes.empty());
    EXPECT_EQ(h.writes[0].pts, 0);  // silence from the first frame's time on
    expect_contiguous(h, 0);
    const size_t sound = first_sound(h);
    ASSERT_LT(sound, h.writes.size());
    EXPECT_LE(std::llabs(h.writes[sound].pts - c.sound_at), 250000);
    if (c.resumes_at) {
        size_t after = sound;
        while (after < h.writes.size() && h.writes[after].pts < c.resumes_at - k_sec) after++;
        after = first_sound(h, after);
        ASSERT_LT(after, h.writes.size());
        EXPECT_LE(std::llabs(h.writes[after].pts - c.resumes_at), 250000);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AudioGap,
                         testing::Values(gap_case{"late_audio.mkv", 125, 2 * k_sec, 0},
                                         gap_case{"audio_hole.mkv", 150, 0, 50340000}),
                         [](const testing::TestParamInfo<gap_case> &i) {
                             std::string n = i.param.file;
                             return n.substr(0, n.find('.'));
                         });

// After a seek the sound starts where the picture landed: when the first audio block after the
// landing comes later (Matroska as mkvmerge writes it), silence fills the time before it.
TEST(AudioGap, SeekStartsTheSoundAtTheLanding) {
    for (const int64_t target : {12000000LL, 20000000LL, 27000000LL}) {
        SCOPED_TRACE(target);
        scripted_host h(k_slots_playback, 2);
        h.mode = clock_mode::played;
        player_ptr ref = h.open("mkvmerge_av.mkv", k_settings);
        tavo_player *p = ref.get();
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_seek(p, target, 0), 0);
        const int64_t landed = status_int(p, "last_seek_landed_ticks");
        const run_result r = play_simulated(h, p, landed);
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.dropped, 0);
        ASSERT_FALSE(h.writes.empty());
        EXPECT_LE(std::llabs(h.writes[0].pts - landed), k_sample);
        expect_contiguous(h, 0);
    }
}

}  // namespace
