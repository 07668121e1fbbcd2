// The sound at other playback rates: time-stretched with its pitch kept, placed on the device's
// timeline so that a host's audio clock (the end of what it was given, less what it still
// holds) paces the picture at the rate.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

constexpr int64_t k_sec = 10000000;
constexpr int64_t k_frame = 400000;  // one video frame of the clip, 40 ms
constexpr int64_t k_step = 50000;    // the simulated device advances 5 ms per pump call

std::vector<float> floats(const std::vector<uint8_t> &bytes) {
    std::vector<float> f(bytes.size() / 4);
    if (!f.empty()) memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

// Zero crossings per second of the first channel of interleaved stereo frames [from, to).
double frequency(const std::vector<float> &pcm, size_t from, size_t to, int rate) {
    int crossings = 0;
    for (size_t i = from + 1; i < to && 2 * i < pcm.size(); i++)
        if ((pcm[2 * (i - 1)] < 0) != (pcm[2 * i] < 0)) crossings++;
    return crossings / 2.0 / (static_cast<double>(to - from) / rate);
}

// The clock at device time dev, interpolated between the readings (device time, clock).
double clock_at(const std::vector<std::pair<int64_t, int64_t>> &readings, int64_t dev) {
    size_t k = 1;
    while (k < readings.size() && readings[k].first < dev) k++;
    if (k >= readings.size()) return double(readings.back().second);
    const auto &a = readings[k - 1], &b = readings[k];
    return a.second + double(b.second - a.second) * double(dev - a.first) / double(b.first - a.first);
}

}  // namespace

// A 440 Hz tone played faster or slower is still 440 Hz and lasts 1/rate as long; chains of
// several stages (rates beyond 0.5..2) too, also slow ones whose filters hold back more of the
// start than the lead.
TEST(Tempo, ToneKeepsItsPitch) {
    for (double rate : {2.0, 0.5, 1.5, 4.0, 0.25, 0.125}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        scripted_host h;
        h.mode = clock_mode::written;
        h.valid_bytes_per_frame = 8;
        player_ptr p = h.open("music.flac", "{\"audio_tempo\":true}");
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_set_rate(p.get(), rate), 0);
        ASSERT_EQ(pump_until_end(p.get()), 2);
        const std::vector<float> pcm = floats(h.data);
        const double frames = pcm.size() / 2.0, want = 2.0 * 44100 / rate;
        EXPECT_NEAR(frames, want, 0.02 * want + 2048);
        EXPECT_NEAR(frequency(pcm, size_t(frames * 0.1), size_t(frames * 0.9), 44100), 440.0, 4.4);
        // every write continues the one before on the device timeline
        for (size_t i = 1; i < h.writes.size(); i++)
            ASSERT_NEAR(h.writes[i].pts, h.writes[i - 1].pts + int64_t(h.writes[i - 1].frames) * k_sec / 44100, 2) << i;
    }
}

// A host whose device plays in step with its own time (5 ms per pump call): at each rate the
// picture follows the sound within a frame over the whole clip, each click is heard when the
// clock says its media time, and the end comes at duration / rate. A change of rate takes
// effect once the device has played what it held (0.3 s).
TEST(Tempo, PictureFollowsTheSoundAtEveryRate) {
    struct rate_case {
        const char *name;
        std::vector<std::pair<int64_t, double>> schedule;  // from this clock value on, this rate
    };
    const rate_case cases[] = {
        {"0.5", {{0, 0.5}}},
        {"1.5", {{0, 1.5}}},
        {"2", {{0, 2.0}}},
        {"1 then 2 then 0.5 then 1", {{0, 1.0}, {k_sec, 2.0}, {26000000, 0.5}, {44000000, 1.0}}},
    };
    // device time after a change that may still play at the old rate: the lead of 0.3 s, the
    // last piece written (a decoded frame of 96 ms at rate 0.5) and what the filters held
    constexpr int64_t k_held = 6500000;
    for (const rate_case &c : cases) {
        SCOPED_TRACE(std::string("rates ") + c.name);
        scripted_host h(k_slots_playback, 2);
        h.mode = clock_mode::played;
        h.clock = 0;
        h.valid_bytes_per_frame = 8;
        player_ptr ref = h.open("tempo_clicks.mkv", "{\"drop_ms\":120,\"audio_tempo\":true}");
        tavo_player *p = ref.get();
        ASSERT_TRUE(p);
        size_t next = 0;
        double rate = 1.0, old_rate = 1.0;
        int64_t changed_at = -k_sec;     // device time of the last change
        std::vector<int64_t> changes;    // device time of each change after the first
        std::vector<std::pair<int64_t, int64_t>> readings;  // (device time, clock) after each call
        int64_t last = -1, end_dev = -1;
        size_t seen = 0;
        for (int step = 0; step < 4000; step++) {
            h.clock = int64_t(step) * k_step;
            const int64_t now = tavo_clock_now(p);
            while (next < c.schedule.size() && now >= c.schedule[next].first) {
                old_rate = rate;
                rate = c.schedule[next++].second;
                changed_at = h.clock;
                if (next > 1) changes.push_back(h.clock);
                ASSERT_EQ(tavo_set_rate(p, rate), 0);
            }
            const int32_t r = tavo_pump(p, 0);
            ASSERT_GE(r, 0);
            const int64_t clock = tavo_clock_now(p);
            readings.push_back({h.clock, clock});
            // a new chain of filters at a change leaves out the start of its first window
            const bool settling = h.clock - changed_at <= k_held;
            const int64_t skip = settling ? 2 * k_frame : 10000;
            if (last >= 0) {
                const double fastest = settling ? std::max(rate, old_rate) : rate;
                EXPECT_GE(clock, last) << "step " << step;
                EXPECT_LE(clock - last, int64_t(k_step * fastest) + skip) << "step " << step;
            }
            last = clock;
            for (; seen < h.presents.size(); seen++) {
                const int64_t pts = h.presents[seen].pts;
                EXPECT_LE(pts, clock + 10000) << "frame " << seen;
                EXPECT_GE(pts, clock - k_frame - int64_t(k_step * std::max(rate, old_rate)) - skip) << "frame " << seen;
            }
            if (r == 2) {
                end_dev = h.clock;
                break;
            }
        }
        ASSERT_GE(end_dev, 0) << "played to the end";
        EXPECT_GE(last, 6 * k_sec - k_frame);
        EXPECT_GE(h.presents.size(), 148u);
        EXPECT_TRUE(has_members(tavo_status_json(p), R"({"dropped":0})")) << tavo_status_json(p);
        if (changes.empty()) {  // the last picture is presented at its time
            EXPECT_NEAR(double(end_dev), (6 * k_sec - k_frame) / rate, k_frame) << "the end at duration / rate";
        }
        // after each change, once the device has played what it held, the clock runs at the new rate
        for (size_t i = 0; i < changes.size(); i++) {
            const int64_t from = changes[i] + k_held, to = from + 2000000;
            if (i + 1 < changes.size()) {
                ASSERT_LE(to, changes[i + 1]);
            }
            const double speed = (clock_at(readings, to) - clock_at(readings, from)) / double(to - from);
            EXPECT_NEAR(speed, c.schedule[i + 1].second, 0.05) << "change " << i;
        }

        // the clicks: the clock when the device plays the start of each
        const std::vector<float> pcm = floats(h.data);
        int clicks = 0;
        size_t quiet = 48000;
        size_t w = 0, w_first = 0;
        for (size_t i = 0; 2 * i < pcm.size(); i++) {
            while (w < h.writes.size() && i >= w_first + size_t(h.writes[w].frames)) w_first += h.writes[w++].frames;
            if (w >= h.writes.size()) break;
            if (std::fabs(pcm[2 * i]) < 0.05f) {
                quiet++;
                continue;
            }
            if (quiet >= 14400) {  // 0.3 s of quiet before: a click starts
                const int64_t dev = h.writes[w].pts + int64_t(i - w_first) * k_sec / 48000;
                EXPECT_NEAR(clock_at(readings, dev), (clicks + 0.5) * k_sec, k_frame) << "click " << clicks;
                clicks++;
            }
            quiet = 0;
        }
        EXPECT_EQ(clicks, 6);
    }
}

// Where nothing is written at another rate ("audio_tempo" off; S/PDIF bursts, which cannot be
// stretched), the clock runs by itself at the rate and the input plays to its end.
TEST(Tempo, SilentWhereNotStretched) {
    struct silent_case {
        const char *file, *settings;
    } const cases[] = {
        {"music.flac", R"({"audio_tempo":false})"},
        {"pt_ac3.mkv", R"({"audio_tempo":true,"passthrough":"all"})"},
    };
    for (const silent_case &c : cases) {
        SCOPED_TRACE(c.file);
        scripted_host h(k_slots_playback, 2);
        h.mode = clock_mode::played;
        h.clock = 0;
        player_ptr p = h.open(c.file, c.settings);
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_set_rate(p.get(), 2.0), 0);
        ASSERT_EQ(tavo_play(p.get()), 0);
        const auto t0 = std::chrono::steady_clock::now();
        int32_t r = 0;
        for (int i = 0; i < 2000 && r != 2; i++) r = tavo_pump(p.get(), 10);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r, 2);
        EXPECT_TRUE(h.writes.empty());
        // the input ends with the lead of 0.3 s still ahead of the clock
        EXPECT_GE(tavo_clock_now(p.get()), 2 * k_sec - 4000000);
        EXPECT_GE(wall, 0.6) << "the clock ran at 2x, not at once";
    }
}
