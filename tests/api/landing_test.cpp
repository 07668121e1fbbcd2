// Where a seek, the frame grab and the frame checksums put the decoder, on containers whose
// demuxers seek differently: MPEG-TS (by timestamp, with a start offset), Matroska, MP4 and a
// raw H.264 stream without timestamps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/scripted_host.hpp"
#include "api/probe_frames.hpp"
#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

constexpr int64_t kHalf = 200000;  // half a frame at 25 fps

// Seeks and returns the time of the first frame presented afterwards, INT64_MIN when none is.
int64_t seek_and_present(tavo_player *p, scripted_host &h, int64_t target, int32_t keyframe) {
    EXPECT_EQ(tavo_seek(p, target, keyframe), 0);
    const size_t before = h.presents.size();
    for (int i = 0; i < 50 && h.presents.size() == before; i++) EXPECT_GE(tavo_pump(p, 0), 0);
    return h.presents.size() > before ? h.presents[before].pts : INT64_MIN;
}

}  // namespace

// Accurate seeks land on the first frame at or after the target less half a frame, key-frame
// seeks on the key frame at or before the target, and the frame landed on is the first one
// shown, on every container: at the start and inside the first group of pictures (where MPEG-TS
// used to land on the second key frame), between key frames, and at the last frames, which only
// leave the decoder once it is drained. A target after the last frame shows nothing earlier.
TEST(Landing, SeekLandsOnTheFrameAtTheTarget) {
    for (const char *name : {"clip.ts", "clip.mkv", "clip.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        player_ptr owner(tavo_open_path(path.c_str(), nullptr));
        tavo_player *p = owner.get();
        ASSERT_TRUE(p);
        scripted_host h;
        h.mode = clock_mode::fixed;  // no answer: the clock stands where the seek put it
        h.fill(k_slots_playback, 2);
        tavo_backend &be = h.table;
        ASSERT_EQ(tavo_install_backend(p, &be), 0);
        const std::vector<vframe> frames = probe_frames(path, tavo_start_time_ticks(p));
        ASSERT_EQ(frames.size(), 250u);
        const int64_t first = frames.front().ticks, last = frames.back().ticks;
        const int64_t targets[] = {0,        1,        first,    5000000,  19990000, 20300000, 41000000,
                                   50000000, 61000000, last - 400000, last - 1, last, last + kHalf, last + kHalf + 1};
        for (int64_t t : targets) {
            SCOPED_TRACE(testing::Message() << "target " << t);
            const int64_t want = accurate_landing(frames, t, kHalf);
            const bool has_frame = want != t || (frames.back().ticks >= t - kHalf);
            EXPECT_EQ(seek_and_present(p, h, t, 0), has_frame ? want : INT64_MIN);
            EXPECT_EQ(tavo_last_seek_landed_ticks(p), want);
            if (t > last) continue;
            const int64_t key = key_landing(frames, t);
            EXPECT_EQ(seek_and_present(p, h, t, 1), key);
            EXPECT_EQ(tavo_last_seek_landed_ticks(p), key);
        }
    }
}

// With a hardware decoder there is no landing: the frames before the target are passed over, so
// the first frame shown is the one a software landing takes, and the clock that follows video
// never goes back from the target.
TEST(Landing, HardwareDecodingShowsNothingBeforeTheTarget) {
    const std::string path = fixture("clip.mkv");
    player_ptr owner(tavo_open_path(path.c_str(), nullptr));
    tavo_player *p = owner.get();
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_install_fake_backend(p, "{\"hw\":\"h264\"}"), 0);
    ASSERT_EQ(tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_NONE, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED), 0);
    const std::vector<vframe> frames = probe_frames(path, tavo_start_time_ticks(p));
    for (int32_t keyframe : {0, 1}) {
        SCOPED_TRACE(keyframe);
        for (int64_t t : {50000000LL, 73000000LL}) {
            ASSERT_EQ(tavo_seek(p, t, keyframe), 0);
            ASSERT_EQ(tavo_install_fake_backend(p, "{\"hw\":\"h264\"}"), 0);  // a fresh log
            int64_t clock = tavo_clock_now(p);
            for (int i = 0; i < 40; i++) {
                ASSERT_GE(tavo_pump(p, 0), 0);
                const int64_t now = tavo_clock_now(p);
                EXPECT_GE(now, clock) << "the clock went back at pump " << i;
                clock = now;
            }
            json_doc log(tavo_fake_log_json(p));
            yyjson_val *shown = yyjson_obj_get(log.root(), "frames");
            ASSERT_GT(yyjson_arr_size(shown), 5u);
            EXPECT_EQ(yyjson_get_sint(yyjson_arr_get(shown, 0)), accurate_landing(frames, t, kHalf)) << t;
        }
    }
    json_doc st(tavo_status_json(p));
    EXPECT_EQ(jint(st.root(), "dropped"), 0);  // frames passed over are not late frames
}

// framemd5 lists every frame FFmpeg's framemd5 lists, with the same sizes and hashes, on every
// container kind; where FFmpeg's timestamps start at 0 as ours do, the whole lines agree.
TEST(Landing, Framemd5MatchesFfmpegOnEveryContainer) {
    struct row {
        const char *name;
        size_t frames;
        bool same_times;  // MPEG-TS: FFmpeg shifts its times by the start offset, we do not
    } rows[] = {{"clip.ts", 250, false}, {"clip.mkv", 250, true}, {"clip.mp4", 250, true}, {"seek_raw.h264", 25, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = fixture(r.name);
        player_ptr p(tavo_open_path(path.c_str(), nullptr));
        ASSERT_TRUE(p) << tavo_last_open_error();
        const int32_t video = tavo_selected(p.get(), TAVO_SELECTED_VIDEO);
        ASSERT_GE(video, 0);
        for (int pass = 0; pass < 2; pass++) {  // the second walk starts from the end of the first
            ASSERT_EQ(tavo_framemd5(p.get(), video, nullptr), 0) << tavo_last_error(p.get());
            const std::vector<std::string> ours = frame_lines(tavo_framemd5_text(p.get()));
            const std::vector<std::string> theirs = frame_lines(
                run_capture("ffmpeg -v error -threads 1 -i '" + path + "' -map 0:v -fps_mode passthrough -f framemd5 -"));
            ASSERT_EQ(theirs.size(), r.frames);
            ASSERT_EQ(ours.size(), theirs.size());
            for (size_t i = 0; i < ours.size(); i++) {
                EXPECT_EQ(size_and_hash(ours[i]), size_and_hash(theirs[i])) << "frame " << i;
                if (r.same_times) {
                    EXPECT_EQ(ours[i], theirs[i]) << "frame " << i;
                }
            }
        }
    }
}

// A grab at a time before the first frame returns the first frame, on every container.
TEST(Landing, GrabBeforeTheFirstFrameReturnsIt) {
    for (const char *name : {"clip.ts", "clip.mkv", "clip.mp4", "seek_raw.h264"}) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        player_ptr p(tavo_open_path(path.c_str(), nullptr));
        ASSERT_TRUE(p);
        std::vector<uint8_t> buf(320 * 240 * 4);
        ASSERT_EQ(tavo_grab_frame(p.get(), 0, 0, 0, buf.data(), int32_t(buf.size())), int32_t(buf.size()))
            << tavo_last_error(p.get());
        const std::string ref =
            run_capture("ffmpeg -v error -i '" + path + "' -frames:v 1 -sws_flags bilinear -pix_fmt rgba -f rawvideo -");
        ASSERT_EQ(ref.size(), buf.size());
        double sum = 0;
        for (size_t i = 0; i < buf.size(); i++) sum += std::abs(int(buf[i]) - int(uint8_t(ref[i])));
        EXPECT_LT(sum / double(buf.size()), 2.0);
    }
}

namespace {

struct unseekable {
    std::string data;
    int64_t pos = 0;
};

int32_t us_read(void *u, uint8_t *dst, int32_t size) {
    auto *m = static_cast<unseekable *>(u);
    const int64_t left = int64_t(m->data.size()) - m->pos;
    const int32_t n = int32_t(left < size ? left : size);
    if (n <= 0) return 0;
    memcpy(dst, m->data.data() + m->pos, size_t(n));
    m->pos += n;
    return n;
}

}  // namespace

// When the grab cannot position the demuxer, its own error stays the last one, although the
// seek back to the clock fails too.
TEST(Landing, GrabSeekFailureKeepsItsMessage) {
    unseekable m;
    m.data = run_capture("cat '" + fixture("clip.mkv") + "'");
    tavo_io io;
    memset(&io, 0, sizeof io);
    io.user = &m;
    io.read = us_read;
    player_ptr p(tavo_open_io(&io, "clip.mkv", nullptr));
    ASSERT_TRUE(p) << tavo_last_open_error();
    std::vector<uint8_t> buf(320 * 240 * 4);
    EXPECT_EQ(tavo_grab_frame(p.get(), 20000000, 0, 0, buf.data(), int32_t(buf.size())), TAVO_ERR_SEEK);
    EXPECT_EQ(tavo_last_error_code(p.get()), TAVO_ERR_SEEK);
    EXPECT_STREQ(tavo_last_error(p.get()), "grab: seek failed");
}
