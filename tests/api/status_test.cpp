// The status and buffer reports and the source epoch, through the public interface.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/player.hpp"
#include "common/scripted_host.hpp"
#include "tavo.h"

namespace {

// Puts players into known states and checks their JSON reports by whole text, by selected members
// or by single parsed numbers. The tests start from an open player, some install a backend or
// pump, and then read the reports back; one feeds the player from a stdio file through callbacks.
// Report pointers lead into buffers that later calls rewrite, so a text needed across such calls
// is copied into a std::string first. The last test pins down which reports share a buffer.
long long member(const char *text, const char *key) { return jint(json_doc(text).root(), key); }

// The keys expected in the status of a playing player. audio_gain_db stands only here; the
// fresh-player text below does not list it.
const std::vector<std::string> kStatusKeys = {
    "playing", "eof", "rate", "clock_ticks", "audio_delay_ticks", "duration_ticks", "presented", "dropped",
    "repeated", "hw_frames", "sw_frames", "max_drift_ms", "mean_abs_drift_ms", "last_seek_landed_ticks",
    "bytes_read", "demux_guard_tripped", "backend", "selected", "fallbacks", "audio_out", "backend_abi", "decoders", "ended", "end_reason",
    "skipped", "decode_errors", "audio_gain_db"};

// The expected entry of a decoder slot before anything is decoded, so all its flags are 0:
// decoder(1) gives index 1, software 0, open 0, fallback_reason 0.
std::string decoder(int index) {
    return "{\"index\":" + std::to_string(index) + ",\"software\":0,\"open\":0,\"fallback_reason\":0}";
}

// The order test of the buffer text: every member in its place. The status text of a fresh
// player is read member by member (its order test is the unit test on a hand-filled record).
TEST(Status, FreshPlayerTexts) {
    player_ptr p = open_player("clip.mkv");
    ASSERT_TRUE(p);
    // The duration is taken from the player and spliced in, so the expected text does not depend
    // on the exact length of the clip.
    EXPECT_TRUE(has_members(
        tavo_status_json(p.get()),
        R"({"playing":0,"eof":0,"rate":1.0,"clock_ticks":0,"audio_delay_ticks":0,"duration_ticks":)" +
            std::to_string(tavo_duration_ticks(p.get())) +
            R"(,"presented":0,"dropped":0,"repeated":0,"hw_frames":0,"sw_frames":0,"max_drift_ms":0.0,)"
            R"("mean_abs_drift_ms":0.0,"last_seek_landed_ticks":0,"bytes_read":0,"demux_guard_tripped":0,"backend":"",)"
            R"("selected":{"video":0,"audio":1,"sub_primary":-1,"sub_secondary":-1},"fallbacks":[],"audio_out":"pcm",)"
            R"("backend_abi":0,"decoders":[)" +
            decoder(0) + "," + decoder(1) + R"(],"ended":0,"end_reason":"","skipped":0,"decode_errors":0})"));
    // Compared as a whole string, so a member that is added, renamed or moved fails here. Both
    // capacities are 64 when no video_queue option is given.
    EXPECT_STREQ(tavo_buffer_status(p.get()),
                 "{\"video_packets\":0,\"video_capacity\":64,\"audio_packets\":0,\"audio_capacity\":64,\"ahead_ticks\":0,"
                 "\"bytes_read\":0,\"source_size\":0,\"eof\":0,\"demux_guard_tripped\":0,\"epoch\":0,"
                 "\"audio_written_ahead_ticks\":0}");
    EXPECT_EQ(tavo_source_epoch(p.get()), 0);

    // The video_queue option sizes the audio queue as well: with 8 and no video stream, the audio
    // capacity is 8 and the video capacity 0.
    player_ptr small = open_player("audio_only.mkv", "{\"video_queue\":8}");
    ASSERT_TRUE(small);
    EXPECT_TRUE(has_members(tavo_buffer_status(small.get()),
                            R"({"video_packets":0,"video_capacity":0,"audio_packets":0,"audio_capacity":8,"ahead_ticks":0,)"
                            R"("bytes_read":0,"source_size":0,"eof":0,"demux_guard_tripped":0,"epoch":0})"));
    EXPECT_TRUE(has_members(tavo_status_json(small.get()), R"({"selected":{"video":-1,"audio":0}})"));

    // Without a player the texts are an empty object rather than a null pointer, so a caller can
    // still parse them.
    EXPECT_STREQ(tavo_status_json(nullptr), "{}");
    EXPECT_STREQ(tavo_buffer_status(nullptr), "{}");
    EXPECT_EQ(tavo_source_epoch(nullptr), 0);
}

TEST(Status, DecodersListVideoAndAudioSlotsOnly) {
    struct dec_case {
        const char *file;
        std::string decoders;
    } cases[] = {
        {"data_stream.mov", "[" + decoder(0) + "]"},  // the data stream in slot 1 is left out
        {"reports.mkv", "[" + decoder(0) + "," + decoder(1) + "]"},
        {"audio_first.mkv", "[" + decoder(0) + "," + decoder(1) + "]"},
    };
    for (const auto &c : cases) {
        player_ptr p = open_player(c.file);
        ASSERT_TRUE(p);
        EXPECT_TRUE(has_members(tavo_status_json(p.get()), "{\"decoders\":" + c.decoders + ",\"ended\":0}")) << c.file;
    }
    player_ptr many = open_player("many_streams.mkv");
    ASSERT_TRUE(many);
    std::string all;
    // Builds entries 0 to 63 with a comma before each but the first. The ended member checked
    // after them shows that the text goes on correctly behind a long list.
    for (int i = 0; i < 64; i++) all += (i ? "," : "") + decoder(i);
    EXPECT_TRUE(has_members(tavo_status_json(many.get()), "{\"decoders\":[" + all + "],\"ended\":0}"));
}

TEST(Status, BackendNameAndAbi) {
    player_ptr p = open_player("clip.mkv");
    ASSERT_TRUE(p);
    tavo_backend host;
    // Every callback stays null; a table with only an abi and a name is still accepted.
    memset(&host, 0, sizeof host);
    host.abi = 1;
    // The name holds quotes and a backslash, which the report has to escape to remain valid JSON.
    host.name = "host \"one\"\\";
    ASSERT_EQ(tavo_install_backend(p.get(), &host), 0);
    std::string text = tavo_status_json(p.get());
    EXPECT_TRUE(has_members(text, R"({"backend":"host \"one\"\\","backend_abi":1})"));
    // The table is changed in place without a second install, and the report follows: the player
    // reads the host's own table, not a copy made at installation. A null name is reported as an
    // empty string.
    host.abi = 2;
    host.name = nullptr;
    text = tavo_status_json(p.get());
    EXPECT_TRUE(has_members(text, R"({"backend":"","backend_abi":2})"));

    struct fake_case {
        const char *options;
        const char *members;
    } fakes[] = {{nullptr, R"({"backend":"fake","backend_abi":2})"}, {"{\"abi\":1}", R"({"backend":"fake","backend_abi":1})"}};
    for (const auto &f : fakes) {
        player_ptr q = open_player("clip.mkv");
        ASSERT_TRUE(q);
        ASSERT_EQ(tavo_install_fake_backend(q.get(), f.options), 0);
        text = tavo_status_json(q.get());
        EXPECT_TRUE(has_members(text, f.members));
    }
}

TEST(Status, ReportsFollowPlayback) {
    // the scripted host's audio clock stands at 0: frames stay early and the queues fill up
    scripted_host host(k_slot_audio | k_slot_clock | k_slot_present, 1, "stalled");
    host.table.audio_flush = nullptr;
    host.clock = 0;
    host.keep_audio = false;
    player_ptr p = host.open("clip.mkv", "{\"video_queue\":16}");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_play(p.get()), 0);
    for (int i = 0; i < 10; i++) ASSERT_GE(tavo_pump(p.get(), 10), 0);

    const char *status = tavo_status_json(p.get());
    EXPECT_TRUE(has_keys(status, kStatusKeys));
    EXPECT_EQ(member(status, "playing"), 1);
    EXPECT_EQ(member(status, "clock_ticks"), 0);
    std::string buffer = tavo_buffer_status(p.get());
    EXPECT_TRUE(has_keys(buffer, {"video_packets", "video_capacity", "audio_packets", "audio_capacity", "ahead_ticks",
                                  "bytes_read", "source_size", "eof", "demux_guard_tripped", "epoch",
                                  "audio_written_ahead_ticks"}));
    EXPECT_EQ(member(buffer.c_str(), "video_capacity"), 16);
    EXPECT_EQ(member(buffer.c_str(), "audio_capacity"), 16);
    // Only the sum has to be positive, as either queue alone may be empty at this moment; each is
    // still bound by its capacity of 16.
    long long video = member(buffer.c_str(), "video_packets");
    long long audio = member(buffer.c_str(), "audio_packets");
    EXPECT_GT(video + audio, 0) << buffer;
    EXPECT_LE(video, 16);
    EXPECT_LE(audio, 16);
    EXPECT_EQ(member(buffer.c_str(), "eof"), 0);
    long long ahead = member(buffer.c_str(), "ahead_ticks");
    if (video > 0) {
        // the newest queued video packet lies ahead of the standing clock, within the source
        EXPECT_GT(ahead, 0) << buffer;
        EXPECT_LE(ahead, tavo_duration_ticks(p.get()));
    } else {
        EXPECT_EQ(ahead, 0);
    }

    // With video deselected neither queue counts as "ahead".
    ASSERT_EQ(tavo_select(p.get(), -2, -1, -1, -1), 0);
    // Here -2 deselects video and -1 keeps the audio. Audio packets may still be queued, but
    // ahead_ticks is 0 without video, and the video capacity drops to 0 as well.
    buffer = tavo_buffer_status(p.get());
    EXPECT_TRUE(has_members(buffer, R"({"video_packets":0,"video_capacity":0})"));
    EXPECT_EQ(member(buffer.c_str(), "ahead_ticks"), 0);
}

TEST(Status, EpochCountsFlushesAndSeeks) {
    player_ptr p = open_player("clip.mkv");
    ASSERT_TRUE(p);
    ASSERT_EQ(tavo_flush(p.get()), 0);
    EXPECT_EQ(tavo_source_epoch(p.get()), 1);
    // The target is 4 s, at 10,000,000 ticks a second. A seek adds one to the epoch just as a
    // flush does, so flush, seek, flush gives 1, 2, 3.
    ASSERT_EQ(tavo_seek(p.get(), 40000000, 1), 0);
    EXPECT_EQ(tavo_source_epoch(p.get()), 2);
    ASSERT_EQ(tavo_flush(p.get()), 0);
    EXPECT_EQ(tavo_source_epoch(p.get()), 3);
    EXPECT_TRUE(has_members(tavo_buffer_status(p.get()), R"({"epoch":3})"));
    // A refused seek on a null player must leave this player's epoch at 3.
    EXPECT_LT(tavo_seek(nullptr, 0, 1), 0);
    EXPECT_EQ(tavo_source_epoch(p.get()), 3);
}

// A file read through the host's callbacks.
struct file_io {
    // Opened and closed by the test; the callbacks only borrow it.
    FILE *f = nullptr;
};
// A short read returns its count, and only a read of nothing gives -1, for end of file and read
// error alike. With 100 bytes left, a request for 4096 returns 100 and the next one -1.
int32_t io_read(void *user, uint8_t *dst, int32_t size) {
    auto *io = static_cast<file_io *>(user);
    size_t n = fread(dst, 1, size_t(size), io->f);
    return n == 0 ? -1 : int32_t(n);
}
// Returns the new absolute position, or -1 on failure. The whence value goes straight to fseeko,
// so it has to use the SEEK_ numbering.
int64_t io_seek(void *user, int64_t offset, int32_t whence) {
    auto *io = static_cast<file_io *>(user);
    if (fseeko(io->f, offset, whence) != 0) return -1;
    return ftello(io->f);
}
// Finds the size by seeking to the end, then restores the old position, so that a query between
// two reads does not shift the next read.
int64_t io_size(void *user) {
    auto *io = static_cast<file_io *>(user);
    off_t here = ftello(io->f);
    fseeko(io->f, 0, SEEK_END);
    off_t size = ftello(io->f);
    fseeko(io->f, here, SEEK_SET);
    return size;
}

TEST(Status, CustomSourceSizeAndBytesRead) {
    std::string path = fixture("clip.mkv");
    for (bool with_size : {true, false}) {
        SCOPED_TRACE(with_size ? "size callback" : "no size callback");
        file_io state;
        state.f = fopen(path.c_str(), "rb");
        ASSERT_TRUE(state.f);
        tavo_io io;
        memset(&io, 0, sizeof io);
        io.user = &state;
        io.read = io_read;
        io.seek = io_seek;
        io.size = with_size ? io_size : nullptr;
        // Measured directly, so the expected size is known in both rounds; without the callback
        // the player reports -1 instead.
        long long file_size = io_size(&state);
        {
            // The inner block closes the player before fclose, because its callbacks read through
            // state.f for as long as it lives.
            player_ptr p(tavo_open_io(&io, "clip.mkv", nullptr));
            ASSERT_TRUE(p) << tavo_last_open_error();
            std::string buffer = tavo_buffer_status(p.get());
            EXPECT_EQ(member(buffer.c_str(), "source_size"), with_size ? file_size : -1);
            // Opening alone already reads through the callbacks. Nothing is pumped afterwards, so
            // the buffer, status and info reports must all give this same count.
            long long read = tavo_bytes_read(p.get());
            EXPECT_GT(read, 0);
            EXPECT_EQ(member(buffer.c_str(), "bytes_read"), read);
            EXPECT_EQ(member(tavo_status_json(p.get()), "bytes_read"), read);
            EXPECT_TRUE(has_members(tavo_info_json(p.get()), "{\"bytes_read\":" + std::to_string(read) + "}"));

        }
        fclose(state.f);
    }
}

TEST(Status, SharedBuffers) {
    player_ptr p = open_player("clip.mkv");
    ASSERT_TRUE(p);
    const char *status = tavo_status_json(p.get());
    const char *stream = tavo_stream_json(p.get(), 0);
    // Equal pointers mean that the stream text has replaced the status text, so the old pointer
    // now reads index 0. A caller needing both must copy the first before asking for the second.
    EXPECT_EQ(stream, status);
    EXPECT_TRUE(has_members(status, R"({"index":0})"));  // the stream text
    const char *buffer = tavo_buffer_status(p.get());
    const char *config = tavo_get_config(p.get());
    // The buffer status and the configuration share a second buffer in the same way.
    EXPECT_EQ(config, buffer);
    EXPECT_TRUE(has_keys(buffer, {"read_size"}));  // the configuration text
}

}  // namespace
