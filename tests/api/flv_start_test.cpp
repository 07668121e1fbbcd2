// An FLV whose index holds no entry at or before its start (no key-frame index, video beginning
// 0.5 s after the audio): a seek by time to the start, or to any time before the first video
// key frame, fails in the demuxer, and the way back is by bytes. Playback, the frame grab and
// the checksums start at its first frame, as FFmpeg's programs do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "api/probe_frames.hpp"
#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

constexpr int64_t kSec = 10000000;
const char *kFile = "late_video.flv";

double mean_abs_diff(const std::vector<uint8_t> &a, const std::string &b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += std::abs(int(a[i]) - int(static_cast<uint8_t>(b[i])));
    return sum / double(a.size());
}

// The RGBA picture of FFmpeg's first frame, or of its first at or after `seconds`.
std::string ffmpeg_frame(const std::string &file, double seconds) {
    char ss[64] = "";
    if (seconds > 0) snprintf(ss, sizeof ss, "-ss %.3f ", seconds);
    return run_capture(std::string("ffmpeg -v error ") + ss + "-i '" + file +
                       "' -frames:v 1 -sws_flags bilinear -pix_fmt rgba -f rawvideo -");
}

}  // namespace

TEST(FlvWithoutIndex, Framemd5ListsEveryFrameAsFfmpegDoes) {
    const std::string file = fixture(kFile);
    player_ptr p = open_player(kFile);
    ASSERT_TRUE(p);
    const int32_t video = tavo_selected(p.get(), TAVO_SELECTED_VIDEO);  // behind the audio
    ASSERT_EQ(tavo_framemd5(p.get(), video, nullptr), 0) << tavo_last_error(p.get());
    const std::string ref =
        run_capture("ffmpeg -v error -threads 1 -i '" + file + "' -map 0:v -fps_mode passthrough -f framemd5 -");
    const std::vector<std::string> ours = frame_lines(tavo_framemd5_text(p.get())), theirs = frame_lines(ref);
    ASSERT_EQ(theirs.size(), 100u);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); i++) EXPECT_EQ(ours[i], theirs[i]) << "frame " << i;
    // a second walk goes back to the start again
    ASSERT_EQ(tavo_framemd5(p.get(), video, nullptr), 0) << tavo_last_error(p.get());
    EXPECT_EQ(frame_lines(tavo_framemd5_text(p.get())), ours);
}

TEST(FlvWithoutIndex, GrabBeforeAndAfterTheFirstKeyFrame) {
    const std::string file = fixture(kFile);
    player_ptr p = open_player(kFile);
    ASSERT_TRUE(p);
    struct row {
        double seconds;  // grabbed time
        double ref;      // FFmpeg's frame: 0 = its first
    };
    // the video starts at 0.5 s: 0 and 0.3 s give the first frame; 0.3 s after playing on
    for (row r : {row{0, 0}, row{0.3, 0}, row{2.0, 2.0}, row{0.3, 0}}) {
        SCOPED_TRACE(r.seconds);
        std::vector<uint8_t> buf(320 * 240 * 4);
        const int64_t t = static_cast<int64_t>(r.seconds * kSec);
        ASSERT_EQ(tavo_grab_frame(p.get(), t, 0, 0, buf.data(), int32_t(buf.size())), int32_t(buf.size()))
            << tavo_last_error(p.get());
        const std::string ref = ffmpeg_frame(file, r.ref);
        ASSERT_EQ(ref.size(), buf.size());
        EXPECT_LT(mean_abs_diff(buf, ref), 2.0);
    }
}

TEST(FlvWithoutIndex, SeekToTheStartPlaysEveryFrame) {
    for (int64_t target : {int64_t{0}, 3 * kSec / 10}) {
        SCOPED_TRACE(target);
        player_ptr p = open_player(kFile);
        ASSERT_TRUE(p);
        ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
        // played on for a while first, so that the seek has to go back
        ASSERT_EQ(tavo_play(p.get()), 0);
        for (int i = 0; i < 200 && tavo_clock_now(p.get()) < 2 * kSec; i++) ASSERT_GE(tavo_pump(p.get(), 0), 0);
        json_doc before(tavo_status_json(p.get()));
        ASSERT_EQ(tavo_seek(p.get(), target, 0), 0) << tavo_last_error(p.get());
        const int64_t first = probe_frames(fixture(kFile), tavo_start_time_ticks(p.get())).front().ticks;
        EXPECT_EQ(tavo_last_seek_landed_ticks(p.get()), first);
        ASSERT_EQ(pump_until_end(p.get()), 2) << tavo_last_error(p.get());
        json_doc st(tavo_status_json(p.get()));
        EXPECT_EQ(st.num("presented") + st.num("dropped") - before.num("presented") - before.num("dropped"), 100);
    }
}
