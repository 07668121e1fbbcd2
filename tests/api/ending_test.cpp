// The end of playback: tavo_pump says TAVO_PUMP_ENDED only once every frame has been presented
// and all the sound written, in every clock mode and at several rates; tavo_eof says only that
// the input has been read to its end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "common/scripted_host.hpp"
#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

enum class mode { video, system, audio };

struct end_case {
    const char *file;
    mode clock;
    double rate;
    int64_t frames;  // as ffprobe counts them
};

const char *mode_name(mode m) { return m == mode::video ? "video" : m == mode::system ? "system" : "audio"; }

int64_t probe_count(const std::string &path, const char *stream) {
    const std::string out = run_capture("ffprobe -v error -count_frames -select_streams " + std::string(stream) +
                                        " -show_entries stream=nb_read_frames -of csv=p=0 '" + path + "'");
    return std::stoll(out);
}

struct outcome {
    int64_t presented_before_end = -1;  // frames presented when the pump first said ENDED
    bool input_ended_first = false;     // tavo_eof was 1 while playback still went on
    int32_t ended_member = -1;          // the status "ended" member after ENDED
    int64_t audio_end = -1;             // end of the sound written, ticks
};

outcome play_to_end(const end_case &c) {
    outcome o;
    const std::string path = fixture(c.file);
    // A wide drop window: this is about where playback ends, and a machine busy with other work
    // must not turn late frames into drops.
    player_ptr owner(tavo_open_path(path.c_str(), c.clock == mode::system ? "{\"clock_system\":true,\"drop_ms\":10000}"
                                                                          : "{\"drop_ms\":10000}"));
    tavo_player *p = owner.get();
    EXPECT_TRUE(p);
    if (!p) return o;
    scripted_host h;
    h.mode = clock_mode::written;  // the clock is the end of the written audio
    h.fill(k_slots_playback, 2);
    tavo_backend &be = h.table;
    EXPECT_EQ(tavo_install_backend(p, &be), 0);
    if (c.clock == mode::video) {
        EXPECT_EQ(tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    }
    EXPECT_EQ(tavo_set_rate(p, c.rate), 0);
    EXPECT_EQ(tavo_play(p), 0);
    for (int i = 0; i < 20000; i++) {
        const int32_t r = tavo_pump(p, 10);
        EXPECT_GE(r, 0) << tavo_last_error(p);
        if (r < 0) break;
        if (r == TAVO_PUMP_ENDED) {
            o.presented_before_end = int64_t(h.presents.size());
            json_doc st(tavo_status_json(p));
            o.ended_member = int32_t(jint(st.root(), "ended"));
            break;
        }
        if (tavo_eof(p)) {
            json_doc st(tavo_status_json(p));
            if (jint(st.root(), "ended") == 0) o.input_ended_first = true;
        }
    }
    o.audio_end = h.written_end;
    return o;
}

}  // namespace

// Every frame is presented before the first ENDED: with the clock following video, with the
// system clock at rates 1, 2 and 8, and with a host's audio clock; the last frames are those
// the decoder holds until it is drained.
TEST(Ending, WholeFileBeforeTheEnd) {
    const end_case cases[] = {
        {"end_23976.mp4", mode::video, 1.0, 48},  {"end_23976.mp4", mode::system, 1.0, 48},
        {"end_23976.mp4", mode::system, 2.0, 48}, {"end_23976.mp4", mode::system, 8.0, 48},
        {"end_2997_av.mp4", mode::video, 1.0, 60}, {"end_2997_av.mp4", mode::system, 1.0, 60},
        {"end_2997_av.mp4", mode::system, 8.0, 60}, {"end_2997_av.mp4", mode::audio, 1.0, 60},
    };
    for (const end_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " clock " << mode_name(c.clock) << " rate " << c.rate);
        ASSERT_EQ(probe_count(fixture(c.file), "v:0"), c.frames);
        const outcome o = play_to_end(c);
        EXPECT_EQ(o.presented_before_end, c.frames);
        EXPECT_EQ(o.ended_member, 1);
        EXPECT_TRUE(o.input_ended_first);  // the input is read long before playback ends
        if (c.clock != mode::video && std::string(c.file) == "end_2997_av.mp4") {
            // all the sound was written: its end lies within one AAC frame of the stream's end
            // (on the device's timeline, where the sound stretched to the rate lasts 1/rate as long)
            EXPECT_GE(o.audio_end, int64_t((20020000 - 213334) / c.rate)) << o.audio_end;
        }
    }
}

// A subtitle cue that lasts long after the picture does not hold the end back.
TEST(Ending, ALongSubtitleDoesNotHoldTheEnd) {
    player_ptr p = open_player("end_long_sub.mkv");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    ASSERT_EQ(tavo_select(p.get(), TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, 1, TAVO_SELECT_UNCHANGED), 0);
    ASSERT_EQ(tavo_selected(p.get(), TAVO_SELECTED_SUB_PRIMARY), 1);
    tavo_play(p.get());
    ASSERT_EQ(pump_until_end(p.get(), 10000), TAVO_PUMP_ENDED);
    EXPECT_EQ(tavo_fake_video_frames(p.get()), 50);
    EXPECT_LT(tavo_clock_now(p.get()), 30000000);  // ended at the picture's end, long before the cue's
}

// ENDED is the end of playback, not of the input: a seek back starts playback again, and the
// status says so.
TEST(Ending, SeekAfterTheEndPlaysAgain) {
    player_ptr p = open_player("end_23976.mp4");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    ASSERT_EQ(pump_until_end(p.get()), TAVO_PUMP_ENDED);
    EXPECT_EQ(tavo_fake_video_frames(p.get()), 48);
    EXPECT_EQ(tavo_eof(p.get()), 1);
    ASSERT_EQ(tavo_seek(p.get(), 10000000, 0), 0);
    EXPECT_EQ(tavo_eof(p.get()), 0);
    json_doc st(tavo_status_json(p.get()));
    EXPECT_EQ(jint(st.root(), "ended"), 0);
    ASSERT_EQ(pump_until_end(p.get()), TAVO_PUMP_ENDED);
    EXPECT_EQ(tavo_fake_video_frames(p.get()), 48 + 24);  // from the frame at 1.001 s to the last
}

// ENDED means everything was written, not heard: the buffer status tells what the device still
// holds, and it drains to nothing as the fake's device plays on in real time.
TEST(Ending, WrittenAudioDrainsAfterTheEnd) {
    player_ptr p = open_player("aac_44k_mono.mka");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
    ASSERT_EQ(tavo_seek(p.get(), 12000000, 0), 0);  // the last 0.8 s
    ASSERT_EQ(tavo_play(p.get()), 0);
    ASSERT_EQ(pump_until_end(p.get(), 10000), TAVO_PUMP_ENDED);
    auto ahead = [&]() {
        json_doc b(tavo_buffer_status(p.get()));
        return jint(b.root(), "audio_written_ahead_ticks");
    };
    const int64_t at_end = ahead();
    EXPECT_GT(at_end, 500000) << "the pump keeps about 0.3 s written ahead of the clock";
    EXPECT_LE(at_end, 4000000);
    int64_t last = at_end;
    for (int i = 0; i < 300 && last > 0; i++) {  // 3 s at most
        usleep(10000);
        const int64_t now = ahead();
        EXPECT_LE(now, last);  // the device only plays on
        last = now;
    }
    EXPECT_EQ(last, 0);
    EXPECT_GE(tavo_clock_now(p.get()), tavo_duration_ticks(p.get()) - 300000);  // the clock reached the end
    EXPECT_EQ(tavo_pump(p.get(), 0), TAVO_PUMP_ENDED);
}
