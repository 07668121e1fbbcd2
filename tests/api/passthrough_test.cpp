/*
 * Plays compressed audio fixtures under the passthrough setting and checks what reaches the
 * backend's audio slots. A test opens a player, installs a scripted host or the fake backend, then
 * pumps; the recorded configure, write, flush and discontinuity calls are compared with the
 * expected transport, FFmpeg's output and the player's status JSON. The backend goes in before the
 * first pump, so the record covers the whole run. Bursts or PCM come out depending on the setting,
 * the table's ABI number and the host's answer to audio_configure_ex.
 */
#include <gtest/gtest.h>
#include <yyjson.h>

#include <string>
#include <vector>

#include "common/scripted_host.hpp"
#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "tavo.h"

namespace {

// rate and channels describe the transport, not the sound inside it, while layout is checked
// separately: the TrueHD row has 8 transport channels but the six-channel layout 5.1(side).
struct pt_case {
    const char *file;
    const char *codec;
    int32_t rate;
    int32_t channels;
    const char *layout;
};

// The transport rate can be a multiple of the audio's own: pt_eac3.mkv decodes to 48000 Hz PCM in
// OtherwiseDecodesToPcm, but its bursts are carried at 192000 Hz, four times as fast.
const pt_case k_cases[] = {
    {"pt_ac3.mkv", "ac3", 48000, 2, "stereo"},
    {"pt_eac3.mkv", "eac3", 192000, 2, "stereo"},
    {"pt_dts.mkv", "dts", 48000, 2, "stereo"},
    {"pt_truehd.mkv", "truehd", 192000, 8, "5.1(side)"},
};

// Copies the packets into bursts without decoding, so the result depends on the muxer alone. The
// raw bytes, zeros included, come back in the string; status starts at -1 so that only a reported
// exit code of 0 passes.
std::string spdif_of(const std::string &path) {
    int status = -1;
    std::string out = run_capture("ffmpeg -nostdin -v quiet -i '" + path + "' -map 0:a -c copy -f spdif -", &status);
    EXPECT_EQ(status, 0);
    return out;
}

// A missing key or a value that is not an integer reads as 0.
int64_t json_int(yyjson_val *obj, const char *key) { return yyjson_get_sint(yyjson_obj_get(obj, key)); }

}  // namespace

// Each codec asks for its transport; every write is a whole burst that starts with the IEC 61937
// preamble, and the bytes equal FFmpeg's own spdif muxer output for the same packets.
TEST(Passthrough, BurstsMatchFfmpegSpdifMuxer) {
    for (const pt_case &c : k_cases) {
        SCOPED_TRACE(c.file);
        const std::string path = fixture(c.file);
        tavo_player *p = tavo_open_path(path.c_str(), R"({"passthrough":"all"})");
        ASSERT_TRUE(p);
        scripted_host h;
        h.mode = clock_mode::written;  // the clock is the end of the written audio
        h.fill(k_slots_playback, 2);
        tavo_backend &be = h.table;
        ASSERT_EQ(tavo_install_backend(p, &be), 0);
        ASSERT_EQ(pump_until_end(p), 2);

        // Exactly one call: the transport is settled once and kept to the end of the stream.
        ASSERT_EQ(h.configure_ex.size(), 1u);
        EXPECT_EQ(h.configure_ex[0].rate, c.rate);
        EXPECT_EQ(h.configure_ex[0].channels, c.channels);
        EXPECT_EQ(h.configure_ex[0].format, 1);
        EXPECT_EQ(h.configure_ex[0].codec, c.codec);
        EXPECT_EQ(h.configure_ex[0].layout, c.layout);
        EXPECT_TRUE(h.configures.empty()) << "no PCM configuration in bitstream mode";

        ASSERT_FALSE(h.writes.empty());
        // The transport carries 16-bit samples, so a frame takes 4 bytes with 2 channels and 16
        // bytes with the 8 of TrueHD.
        const int32_t frame_bytes = 2 * c.channels;
        // Starts below zero so that the first burst, expected at 0, passes the strictly increasing
        // check.
        int64_t last_pts = -1;
        for (size_t i = 0; i < h.writes.size(); i++) {
            const auto &w = h.writes[i];
            // The preamble words 0xF872 and 0x4E1F in little-endian order, hence 72 F8 1F 4E in
            // memory.
            ASSERT_EQ(w.head[0], 0x72) << "burst " << i;
            ASSERT_EQ(w.head[1], 0xF8) << "burst " << i;
            ASSERT_EQ(w.head[2], 0x1F) << "burst " << i;
            ASSERT_EQ(w.head[3], 0x4E) << "burst " << i;
            ASSERT_EQ(w.bytes, w.frames * frame_bytes) << "burst " << i;
            ASSERT_GT(w.pts, last_pts) << "burst " << i;
            last_pts = w.pts;
        }
        EXPECT_EQ(h.writes[0].pts, 0);
        const std::string out = spdif_of(path);
        // char may be signed, in which case 0xF8 would compare as -8 instead of 248; the copy
        // makes both sides unsigned bytes.
        const std::vector<uint8_t> ref(out.begin(), out.end());
        // This must come before std::mismatch, which takes no end for the second range and would
        // read past ref if it were shorter.
        ASSERT_EQ(h.data.size(), ref.size());
        auto diff = std::mismatch(h.data.begin(), h.data.end(), ref.begin());
        EXPECT_TRUE(diff.first == h.data.end()) << "first difference at byte " << (diff.first - h.data.begin());

        yyjson_doc *doc = yyjson_read(tavo_status_json(p), strlen(tavo_status_json(p)), 0);
        ASSERT_TRUE(doc);
        yyjson_val *root = yyjson_doc_get_root(doc);
        EXPECT_EQ(std::string(yyjson_get_str(yyjson_obj_get(root, "audio_out"))), std::string("bitstream:") + c.codec);
        yyjson_val *tr = yyjson_obj_get(root, "audio_transport");
        ASSERT_TRUE(tr);
        EXPECT_EQ(json_int(tr, "rate"), c.rate);
        EXPECT_EQ(json_int(tr, "channels"), c.channels);
        // The player's own counters have to match the host's record: one burst for each write
        // call, and no byte counted that was not written.
        EXPECT_EQ(json_int(tr, "bursts"), int64_t(h.writes.size()));
        EXPECT_EQ(json_int(tr, "bytes"), int64_t(h.data.size()));
        yyjson_doc_free(doc);
        tavo_close(p);
    }
}

// The built-in fake backend sees the same bursts and finds the preamble in every one.
TEST(Passthrough, FakeBackendCountsPreambles) {
    for (const pt_case &c : k_cases) {
        SCOPED_TRACE(c.file);
        tavo_player *p = tavo_open_path(fixture(c.file).c_str(), R"({"passthrough":"all"})");
        ASSERT_TRUE(p);
        // The fake backend is told to accept every codec here, so the player stays in bitstream
        // mode.
        ASSERT_EQ(tavo_install_fake_backend(p, R"({"spdif":"all"})"), 0);
        ASSERT_EQ(pump_until_end(p), 2);
        const char *log = tavo_fake_log_json(p);
        yyjson_doc *doc = yyjson_read(log, strlen(log), 0);
        ASSERT_TRUE(doc);
        yyjson_val *audio = yyjson_obj_get(yyjson_doc_get_root(doc), "audio");
        ASSERT_TRUE(audio);
        EXPECT_EQ(std::string(yyjson_get_str(yyjson_obj_get(audio, "spdif"))), c.codec);
        EXPECT_EQ(json_int(audio, "transport_rate"), c.rate);
        EXPECT_EQ(json_int(audio, "transport_channels"), c.channels);
        // Without this, the comparison of the two counters below would also hold for a run that
        // wrote nothing, as 0 equals 0.
        EXPECT_GT(json_int(audio, "bursts"), 0);
        EXPECT_EQ(json_int(audio, "preamble_ok"), json_int(audio, "bursts"));
        EXPECT_EQ(json_int(audio, "preamble_bad"), 0);
        yyjson_doc_free(doc);
        tavo_close(p);
    }
}

// Refused, not wanted, or an ABI 1 table: the stream is decoded to PCM and, unless refused,
// audio_configure_ex is never called.
TEST(Passthrough, OtherwiseDecodesToPcm) {
    // accept is the host's answer if it is asked, and ex_calls is how often it should be asked.
    // With ABI 1 the host would accept, but the expected count is 0 because the question is never
    // put.
    struct row {
        const char *name;
        const char *file;
        const char *config;
        int32_t abi;
        int32_t accept;
        size_t ex_calls;
    } rows[] = {
        {"refused", "pt_ac3.mkv", R"({"passthrough":"all"})", 2, 0, 1},
        {"abi 1", "pt_ac3.mkv", R"({"passthrough":"all"})", 1, 1, 0},
        {"empty list", "pt_ac3.mkv", R"({"passthrough":""})", 2, 1, 0},
        {"not listed", "pt_eac3.mkv", R"({"passthrough":"ac3, dts"})", 2, 1, 0},
        {"listed with comma and space", "pt_dts.mkv", R"({"passthrough":"ac3, dts"})", 2, 0, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        tavo_player *p = tavo_open_path(fixture(r.file).c_str(), r.config);
        ASSERT_TRUE(p);
        scripted_host h;
        h.mode = clock_mode::written;  // the clock is the end of the written audio
        h.accept_configure_ex = r.accept;
        h.fill(k_slots_playback, r.abi);
        tavo_backend &be = h.table;
        ASSERT_EQ(tavo_install_backend(p, &be), 0);
        // Five writes are enough to judge the output; the limit of 200 pumps ends the loop if
        // audio never arrives.
        for (int i = 0; i < 200 && h.writes.size() < 5; i++) ASSERT_GE(tavo_pump(p, 0), 0);
        EXPECT_EQ(h.configure_ex.size(), r.ex_calls);
        ASSERT_FALSE(h.configures.empty());
        EXPECT_EQ(h.configures[0].rate, 48000);
        EXPECT_EQ(h.configures[0].channels, 2);
        EXPECT_EQ(h.configures[0].format, 3);
        ASSERT_GE(h.writes.size(), 5u);
        for (const auto &w : h.writes) {
            EXPECT_GE(w.bytes, w.frames * 2 * 4);  // interleaved float, two channels
            EXPECT_FALSE(w.head[0] == 0x72 && w.head[1] == 0xF8);
        }
        EXPECT_EQ(tavo_last_error_code(p), 0);
        const char *status = tavo_status_json(p);
        EXPECT_TRUE(has_members(status, R"({"audio_out":"pcm"})"));
        tavo_close(p);
    }
}

// A seek in bitstream mode drops the partial burst: the next burst carries the time of the first
// packet after the seek, and the counters go on across the seek.
TEST(Passthrough, SeekStartsNewBurstAtNewPosition) {
    tavo_player *p = tavo_open_path(fixture("pt_truehd.mkv").c_str(), R"({"passthrough":"truehd"})");
    ASSERT_TRUE(p);
    scripted_host h;
    h.mode = clock_mode::written;  // the clock is the end of the written audio
    h.fill(k_slots_playback, 2);
    tavo_backend &be = h.table;
    ASSERT_EQ(tavo_install_backend(p, &be), 0);
    for (int i = 0; i < 400 && h.writes.size() < 10; i++) ASSERT_GE(tavo_pump(p, 0), 0);
    ASSERT_GE(h.writes.size(), 10u);
    // The host's record is not cleared by a flush, so this count is also the index of the first
    // burst written after the seek.
    const size_t before = h.writes.size();
    // Ticks are 100 ns, so the target is 1 s. The discontinuity must carry exactly this value,
    // while the burst below may be 100000 ticks, or 10 ms, to either side because packets do not
    // start exactly there.
    ASSERT_EQ(tavo_seek(p, 10000000, 0), 0);
    EXPECT_EQ(h.flushes, 1);
    ASSERT_EQ(h.discontinuities.size(), 1u);
    EXPECT_EQ(h.discontinuities[0], 10000000);
    for (int i = 0; i < 400 && h.writes.size() < before + 3; i++) ASSERT_GE(tavo_pump(p, 0), 0);
    ASSERT_GE(h.writes.size(), before + 3);
    const auto &w = h.writes[before];
    EXPECT_EQ(w.head[0], 0x72);
    EXPECT_GE(w.pts, 9900000);
    EXPECT_LE(w.pts, 10100000);
    EXPECT_EQ(h.configure_ex.size(), 1u);  // the stream stays in bitstream mode
    const char *status = tavo_status_json(p);
    // h.writes holds the bursts from before and after the seek, so a counter restarted by the seek
    // would fall short by the earlier ones.
    EXPECT_TRUE(has_members(status, "{\"audio_transport\":{\"bursts\":" + std::to_string(h.writes.size()) + "}}"));
    tavo_close(p);
}
