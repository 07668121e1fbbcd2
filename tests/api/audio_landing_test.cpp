// Sound written from the landing: the first write after the open or a seek carries the time the
// clock restarts from, and its samples are those FFmpeg's decode of the whole file has at that
// time, to the sample (the decoder has run for a while before it, so nothing of a decoder's
// start after a flush shows).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/player.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

constexpr size_t k_compared = 4096;  // sample frames compared after each landing
// The noise substitution of AAC and the dither of AC-3 draw from a random state that runs on from
// the decoder's start, so after a seek those parts of the sound differ by about 1e-5; a sound off
// by a sample, or decoded without its preroll, differs by far more than this.
constexpr float k_noise = 5e-4f;

struct decoded {
    int32_t rate = 0, channels = 0;
    std::vector<float> pcm;  // interleaved
};

decoded ffmpeg_decode(const std::string &path) {
    decoded d;
    const std::string probe = "ffprobe -v error -select_streams a:0 -show_entries stream=";
    d.rate = std::stoi(run_capture(probe + "sample_rate -of csv=p=0 '" + path + "'"));
    d.channels = std::stoi(run_capture(probe + "channels -of csv=p=0 '" + path + "'"));
    const std::string raw = run_capture("ffmpeg -nostdin -v error -i '" + path + "' -map 0:a:0 -f f32le -");
    d.pcm.resize(raw.size() / 4);
    memcpy(d.pcm.data(), raw.data(), d.pcm.size() * 4);
    return d;
}

// The writes since write number `from`, as one run of samples, and where each began.
struct sound {
    std::vector<scripted_host::write_call> writes;
    std::vector<size_t> at;  // sample frame where each write begins
    std::vector<float> pcm;
};

sound since(const scripted_host &h, size_t from_write, size_t from_byte) {
    sound s;
    size_t frames = 0;
    for (size_t i = from_write; i < h.writes.size(); i++) {
        s.writes.push_back(h.writes[i]);
        s.at.push_back(frames);
        frames += size_t(h.writes[i].frames);
    }
    s.pcm.resize((h.data.size() - from_byte) / 4);
    memcpy(s.pcm.data(), h.data.data() + from_byte, s.pcm.size() * 4);
    return s;
}

// The sample frame of the whole-file decode at time t: in the frame that holds t, counted from
// that frame's own time, as a decoder's frames are placed on the timeline.
size_t frame_at(const sound &whole, int32_t rate, int64_t t) {
    size_t i = 0;
    while (i + 1 < whole.writes.size() && whole.writes[i + 1].pts <= t) i++;
    return whole.at[i] + size_t(std::llround(double(t - whole.writes[i].pts) * rate / 1e7));
}

int differing(const float *a, const float *b, size_t n, size_t *first) {
    int d = 0;
    for (size_t i = 0; i < n; i++)
        if (std::fabs(a[i] - b[i]) > k_noise && d++ == 0) *first = i;
    return d;
}

enum class picture { none, software, hardware };

struct landing_case {
    const char *name;
    int64_t target;    // ticks
    int32_t keyframe;  // TAVO_SEEK_KEYFRAME
    picture video;     // the video stays selected (so the picture decides the landing in software)
};

struct file_case {
    const char *file;
    std::vector<landing_case> seeks;
};

}  // namespace

TEST(AudioLanding, FirstSoundIsTheLandingToTheSample) {
    constexpr picture none = picture::none, sw = picture::software, hw = picture::hardware;
    const file_case files[] = {
        {"audio_only.mkv",
         {{"1 s", 10000000, 0, none}, {"1.7371 s", 17371000, 0, none}, {"within the preroll", 500000, 0, none},
          {"near the end", 35000000, 0, none}}},
        {"clip.mkv", {{"6.5 s", 65000000, 0, sw}, {"on a key frame", 60000000, 0, sw}, {"key frame mode", 51000000, 1, sw}}},
        {"clip.mp4",
         {{"on a key frame", 20000000, 0, sw}, {"3.33 s", 33300000, 0, sw}, {"back to 0.77 s", 7700000, 0, sw},
          {"key frame mode", 51000000, 1, sw}, {"hardware video", 43210000, 0, hw},
          {"without the picture", 51234500, 0, none}}},
        {"mp3_audio.mka", {{"1.3 s", 13000000, 0, none}, {"2.9001 s", 29001000, 0, none}}},
        {"ac3_av.ts",
         {{"1 s", 10000000, 0, sw}, {"2.37 s", 23700000, 0, sw}, {"key frame mode", 23700000, 1, sw},
          {"without the picture", 15000000, 0, none}}},
    };
    for (const file_case &fc : files) {
        SCOPED_TRACE(fc.file);
        const std::string path = fixture(fc.file);
        const decoded ref = ffmpeg_decode(path);
        ASSERT_GT(ref.channels, 0);
        const size_t ch = size_t(ref.channels);

        // The whole file from the open, the sound alone: it starts at 0 on the timeline and is
        // FFmpeg's decode sample for sample.
        scripted_host whole_host;
        whole_host.mode = clock_mode::written;
        whole_host.valid_bytes_per_frame = ref.channels * 4;
        whole_host.fill(k_slots_playback);
        player_ptr w = whole_host.open(fc.file, "{\"drop_ms\":10000,\"clock_system\":false}");
        ASSERT_TRUE(w);
        ASSERT_EQ(tavo_select(w.get(), TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED,
                              TAVO_SELECT_UNCHANGED), 0);
        ASSERT_EQ(pump_until_end(w.get()), TAVO_PUMP_ENDED);
        const sound whole = since(whole_host, 0, 0);
        ASSERT_FALSE(whole.writes.empty());
        EXPECT_EQ(whole.writes[0].pts, 0) << "the first write begins the timeline";
        ASSERT_GE(whole.pcm.size(), ref.pcm.size() / 2);
        size_t first = 0;
        const size_t n = std::min(whole.pcm.size(), ref.pcm.size());
        EXPECT_EQ(differing(whole.pcm.data(), ref.pcm.data(), n, &first), 0) << "from sample " << first / ch;

        for (const landing_case &c : fc.seeks) {
            SCOPED_TRACE(c.name);
            scripted_host h;
            h.mode = clock_mode::written;
            h.valid_bytes_per_frame = ref.channels * 4;
            h.fill(k_slots_playback | (c.video == hw ? k_slot_hw : 0u));
            h.hw_times_from_packets = true;
            player_ptr p = h.open(fc.file, "{\"drop_ms\":10000,\"clock_system\":false}");
            ASSERT_TRUE(p);
            if (c.video == none) {
                ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED,
                                      TAVO_SELECT_UNCHANGED), 0);
            }
            for (int i = 0; i < 20; i++) ASSERT_GE(tavo_pump(p.get(), 0), 0);  // some sound from the start first
            ASSERT_FALSE(h.writes.empty());
            EXPECT_EQ(h.writes[0].pts, 0);
            const size_t writes_before = h.writes.size(), bytes_before = h.data.size();
            ASSERT_EQ(tavo_seek(p.get(), c.target, c.keyframe), 0);
            const int64_t landed = tavo_last_seek_landed_ticks(p.get());
            if (c.video != sw) {
                EXPECT_EQ(landed, c.target);
            }
            ASSERT_EQ(h.discontinuities.back(), c.target);
            for (int i = 0; i < 5000 && h.data.size() - bytes_before < k_compared * ch * 4; i++)
                ASSERT_GE(tavo_pump(p.get(), 0), 0);
            if (c.video == hw) {
                EXPECT_GT(h.hw_submits, 0);
            }
            const sound after = since(h, writes_before, bytes_before);
            ASSERT_FALSE(after.writes.empty());
            EXPECT_EQ(after.writes[0].pts, landed);
            ASSERT_GE(after.pcm.size(), k_compared * ch);
            const size_t at = frame_at(whole, ref.rate, landed) * ch;
            ASSERT_LE(at + k_compared * ch, whole.pcm.size());
            EXPECT_EQ(differing(after.pcm.data(), whole.pcm.data() + at, k_compared * ch, &first), 0)
                << "landed at " << landed << ", from sample " << first / ch;
        }
    }
}

// Another audio stream selected during playback begins at the clock, where audio_discontinuity
// says, with the sound that stream's own decode from the start has there.
TEST(AudioLanding, NewlySelectedStreamBeginsAtTheClock) {
    const char *file = "player_two_audio.mkv";
    scripted_host whole_host;
    whole_host.mode = clock_mode::written;
    whole_host.valid_bytes_per_frame = 8;
    whole_host.fill(k_slots_playback);
    player_ptr w = whole_host.open(file, "{\"drop_ms\":10000,\"clock_system\":false}");
    ASSERT_TRUE(w);
    ASSERT_EQ(tavo_select(w.get(), TAVO_SELECT_NONE, 2, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    ASSERT_EQ(pump_until_end(w.get()), TAVO_PUMP_ENDED);
    const sound whole = since(whole_host, 0, 0);
    ASSERT_FALSE(whole.writes.empty());

    struct switch_case {
        int writes;    // writes of the first stream before the switch
        bool picture;  // the video plays on
    } cases[] = {{30, true}, {90, true}, {30, false}, {77, false}};
    for (const switch_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.writes << " writes, picture " << c.picture);
        scripted_host h;
        h.mode = clock_mode::written;
        h.valid_bytes_per_frame = 8;
        h.fill(k_slots_playback);
        player_ptr p = h.open(file, "{\"drop_ms\":10000,\"clock_system\":false}");
        ASSERT_TRUE(p);
        if (!c.picture) {
            ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED,
                                  TAVO_SELECT_UNCHANGED), 0);
        }
        for (int i = 0; i < 5000 && h.writes.size() < size_t(c.writes); i++) ASSERT_GE(tavo_pump(p.get(), 0), 0);
        const size_t writes_before = h.writes.size(), bytes_before = h.data.size();
        ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_UNCHANGED, 2, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
        ASSERT_FALSE(h.discontinuities.empty());
        const int64_t at_clock = h.discontinuities.back();
        for (int i = 0; i < 5000 && h.data.size() - bytes_before < k_compared * 8; i++) ASSERT_GE(tavo_pump(p.get(), 0), 0);
        const sound after = since(h, writes_before, bytes_before);
        ASSERT_FALSE(after.writes.empty());
        EXPECT_EQ(after.writes[0].pts, at_clock);
        ASSERT_GE(after.pcm.size(), k_compared * 2);
        const size_t at = frame_at(whole, 48000, at_clock) * 2;
        ASSERT_LE(at + k_compared * 2, whole.pcm.size());
        size_t first = 0;
        EXPECT_EQ(differing(after.pcm.data(), whole.pcm.data() + at, k_compared * 2, &first), 0)
            << "selected at " << at_clock << ", from sample " << first / 2;
    }
}
