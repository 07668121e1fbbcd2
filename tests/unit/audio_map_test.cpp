// The map from the device timeline of the written audio to the media timeline: the times handed
// to audio_write, and the media time the clock makes of what the device answers.
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "common/fixtures.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"

namespace {

constexpr int64_t k_sec = 10000000;

struct map_rig {
    tavo_player *p = nullptr;
    map_rig() {
        av_log_set_level(AV_LOG_QUIET);
        p = tavo_open_path(fixture("music.flac").c_str(), nullptr);
    }
    ~map_rig() { tavo_close(p); }
    // Writes [media, media + len) of media in pieces of 0.1 s at speed; the device times given.
    std::vector<int64_t> write(int64_t media, int64_t len, double speed = 1.0) {
        std::vector<int64_t> devs;
        const int64_t piece = k_sec / 10;
        for (int64_t t = 0; t < len; t += piece)
            devs.push_back(tavo_audio_map_write(p, media + t, static_cast<int64_t>(piece / speed), speed));
        return devs;
    }
};

}  // namespace

// At rate 1 without jumps the device is told the media times themselves, also for writes
// without a time, and the clock reads the device's answer as it is.
TEST(AudioMap, RateOneIsTheMediaTimeline) {
    map_rig r;
    ASSERT_TRUE(r.p);
    EXPECT_EQ(r.write(2 * k_sec, 3 * k_sec / 10), (std::vector<int64_t>{2 * k_sec, 2 * k_sec + k_sec / 10, 2 * k_sec + k_sec / 5}));
    EXPECT_EQ(tavo_audio_map_write(r.p, -1, k_sec / 10, 1.0), -1);
    EXPECT_EQ(tavo_audio_media_at(r.p, 2 * k_sec + k_sec / 4), 2 * k_sec + k_sec / 4);
    EXPECT_EQ(r.p->clock.audio_map.count, 0);
}

// Jumps and speeds put the writes one after the other on the device; each device instant maps
// back to the media time written there. Table: the media written, in order, then device
// instants and the media time they read as.
TEST(AudioMap, JumpsAndSpeedsMapBack) {
    struct piece {
        bool jump;  // a jump to media (at speed) before the write
        int64_t media, len;
        double speed;
    };
    struct reading {
        int64_t dev, media;
    };
    struct map_case {
        const char *name;
        std::vector<piece> pieces;
        std::vector<reading> readings;
        int64_t next_dev;  // where the next write begins on the device
    };
    const map_case cases[] = {
        {"loop back at rate 1",
         {{false, 0, k_sec, 1.0}, {true, k_sec / 5, k_sec, 1.0}},
         {{k_sec / 2, k_sec / 2}, {k_sec + k_sec / 10, k_sec / 5 + k_sec / 10}, {0, 0}},
         2 * k_sec},
        {"twice as fast from 1 s",
         {{false, 0, k_sec, 1.0}, {false, k_sec, 2 * k_sec, 2.0}},
         {{k_sec / 2, k_sec / 2}, {k_sec + k_sec / 2, 2 * k_sec}, {2 * k_sec, 3 * k_sec}},
         2 * k_sec},
        {"half as fast from the start after a seek to 5 s",
         {{false, 5 * k_sec, k_sec, 0.5}},
         {{5 * k_sec, 5 * k_sec}, {6 * k_sec, 5 * k_sec + k_sec / 2}},
         7 * k_sec},
        {"a jump at speed 2 to another source's start",
         {{false, 0, k_sec, 1.0}, {true, 0, 2 * k_sec, 2.0}},
         {{k_sec - 1, k_sec - 1}, {k_sec, 0}, {k_sec + k_sec / 2, k_sec}},
         2 * k_sec},
        {"media that does not follow on starts its own segment",
         {{false, 0, k_sec, 2.0}, {false, 3 * k_sec, k_sec, 2.0}},
         {{k_sec / 4, k_sec / 2}, {k_sec / 2, 3 * k_sec}, {k_sec / 2 + k_sec / 4, 3 * k_sec + k_sec / 2}},
         k_sec},
    };
    for (const map_case &c : cases) {
        SCOPED_TRACE(c.name);
        map_rig r;
        ASSERT_TRUE(r.p);
        for (const piece &w : c.pieces) {
            if (w.jump) tavo_audio_map_jump(r.p, w.media, w.speed);
            r.write(w.media, w.len, w.speed);
        }
        for (const reading &x : c.readings) EXPECT_NEAR(tavo_audio_media_at(r.p, x.dev), x.media, 2) << "device " << x.dev;
        EXPECT_NEAR(r.p->clock.audio_map.dev_end, c.next_dev, 2);
        // a seek or flush: the device starts afresh, its times are media times again
        tavo_clock_forget_audio(r.p);
        EXPECT_EQ(tavo_audio_map_write(r.p, 9 * k_sec, k_sec / 10, 1.0), 9 * k_sec);
        EXPECT_EQ(tavo_audio_media_at(r.p, 9 * k_sec), 9 * k_sec);
    }
}

// Loops for ever: the ring keeps the newest segments, so the device's present still maps right.
TEST(AudioMap, ManyJumpsKeepTheNewest) {
    map_rig r;
    ASSERT_TRUE(r.p);
    for (int i = 0; i < 3 * k_audio_segments; i++) {
        tavo_audio_map_jump(r.p, k_sec, 1.0);
        r.write(k_sec, k_sec / 2);
    }
    const int64_t end = r.p->clock.audio_map.dev_end;
    EXPECT_EQ(end, k_sec + 3 * k_audio_segments * k_sec / 2);  // the first jump starts the device at its media
    EXPECT_EQ(tavo_audio_media_at(r.p, end - k_sec / 10), k_sec + 4 * k_sec / 10);
    EXPECT_EQ(tavo_audio_media_at(r.p, end - k_sec / 2 - k_sec / 10), k_sec + 4 * k_sec / 10);
}
