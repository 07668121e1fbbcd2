/*
 * Checks the player's base layer by calling its functions and then reading the player's own
 * fields. The pure helpers come first: time conversion, stream kinds and error text. The read and
 * seek shims then run on an in-memory host attached to a bare player, so no container takes part.
 * The last tests open fixtures through a host or by path and compare the source, stream and media
 * fields with FFmpeg's own. Host objects are passed by address and have to outlive the player that
 * uses them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/fixtures.hpp"
#include "common/mem_host.hpp"
#include "player/player.hpp"
#include "session/session.hpp"

namespace {

// --- ticks and kinds ---------------------------------------------------------------------------

TEST(Ticks, Conversion) {
    // A tick is 100 ns, so 1500 units of 1/1000 s are 1.5 s, or 15000000 ticks.
    EXPECT_EQ(tavo_ts(AVRational{1, 1000}, 1500), 15000000);
    EXPECT_EQ(tavo_ts(AVRational{1, 90000}, 126000), 14000000);
    // A missing timestamp and a time base with a zero denominator both give 0, so a caller can't
    // tell them from a real time of 0.
    EXPECT_EQ(tavo_ts(AVRational{1, 1000}, AV_NOPTS_VALUE), 0);
    EXPECT_EQ(tavo_ts(AVRational{1, 0}, 1500), 0);
    EXPECT_EQ(tavo_ts(AVRational{1, 3}, 1), 3333333);    // truncated toward zero
    // Rounding down would give -3333334 here; truncation keeps negative times the mirror image of
    // positive ones.
    EXPECT_EQ(tavo_ts(AVRational{1, 3}, -1), -3333333);
    EXPECT_EQ(tavo_ts(AVRational{1001, 30000}, 30), 10010000);
}

TEST(Ticks, PlayerTimelineSubtractsOnlyAPositiveStart) {
    tavo_player *p = tavo_player_new(nullptr);
    ASSERT_NE(p, nullptr);
    p->media.start_time_ticks = 14000000;  // 1.4 s
    EXPECT_EQ(tavo_pts_ticks(p, 14000000), 0);
    // 1500 ms is 15000000 ticks, and taking off the start of 14000000 leaves 1000000.
    EXPECT_EQ(tavo_pts(p, AVRational{1, 1000}, 1500), 1000000);
    // The missing timestamp turns into 0 before the start is subtracted, so the result is an
    // ordinary negative time and no longer recognisable as missing.
    EXPECT_EQ(tavo_pts(p, AVRational{1, 1000}, AV_NOPTS_VALUE), -14000000);
    // With a zero or negative start the times stay as the container gives them; subtracting
    // -420000 would move them later.
    for (int64_t start : {int64_t{0}, int64_t{-420000}}) {
        p->media.start_time_ticks = start;
        EXPECT_EQ(tavo_pts(p, AVRational{1, 1000}, 1500), tavo_ts(AVRational{1, 1000}, 1500));
        EXPECT_EQ(tavo_pts_ticks(p, 777), 777);
    }
    // Without a player there is no start to subtract, so the result is the plain conversion.
    EXPECT_EQ(tavo_pts(nullptr, AVRational{1, 1000}, 1500), 15000000);
    EXPECT_EQ(tavo_pts_ticks(nullptr, 123), 123);
    tavo_close(p);
}

TEST(Ticks, MonotonicClockMoves) {
    int64_t a = tavo_now_ns();
    int64_t b = tavo_now_ns();
    EXPECT_GT(a, 0);
    // Two readings in a row may be equal, so only a step backwards fails.
    EXPECT_GE(b, a);
}

TEST(Kinds, MediaTypesAndNames) {
    // The kinds are not FFmpeg's media type values: video is 0 in FFmpeg but 1 here, and 0 stands
    // for unknown. A cast in place of the mapping would therefore mislabel streams. Attachments
    // and out-of-range types also end as 0.
    const struct { int32_t type, kind; } types[] = {
        {AVMEDIA_TYPE_VIDEO, 1}, {AVMEDIA_TYPE_AUDIO, 2}, {AVMEDIA_TYPE_DATA, 4},
        {AVMEDIA_TYPE_SUBTITLE, 3}, {AVMEDIA_TYPE_ATTACHMENT, 0}, {AVMEDIA_TYPE_UNKNOWN, 0},
        {AVMEDIA_TYPE_NB, 0}, {1000, 0},
    };
    for (const auto &t : types) EXPECT_EQ(tavo_kind_of(t.type), t.kind) << t.type;
    const char *names[] = {"unknown", "video", "audio", "subtitle", "data", "unknown"};
    // Kind 5 lies one past the last named kind and -1 below the first; both must give "unknown"
    // rather than index outside a name table.
    for (int k = 0; k <= 5; k++) EXPECT_STREQ(tavo_kind_name(k), names[k]) << k;
    EXPECT_STREQ(tavo_kind_name(-1), "unknown");
}

// --- error records -----------------------------------------------------------------------------

TEST(Errors, PlayerMessageIsCutAt1023Characters) {
    tavo_player *p = tavo_player_new(nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tavo_last_error_code(p), 0);
    EXPECT_STREQ(tavo_last_error(p), "");

    // The setter returns the code it was given, so a failing function can record the message and
    // return the error in one statement.
    EXPECT_EQ(tavo_set_err(p, TAVO_ERR_RANGE, "stream %d is not %s", 3, "video"), TAVO_ERR_RANGE);
    EXPECT_EQ(p->err.last_err, TAVO_ERR_RANGE);
    EXPECT_STREQ(tavo_last_error(p), "stream 3 is not video");

    std::string longer(2000, 'x');
    EXPECT_EQ(tavo_set_err(p, TAVO_ERR_IO, "%s", longer.c_str()), TAVO_ERR_IO);
    EXPECT_EQ(std::string(tavo_last_error(p)), std::string(1023, 'x'));
    EXPECT_EQ(tavo_last_error_code(p), TAVO_ERR_IO);

    // a shorter message afterwards replaces the long one completely
    tavo_set_err(p, TAVO_ERR_ARG, "short");
    EXPECT_STREQ(tavo_last_error(p), "short");

    // The FFmpeg variant records the player's own code, while the FFmpeg error survives only as
    // text after the label and a colon.
    EXPECT_EQ(tavo_set_err_av(p, TAVO_ERR_OPEN, AVERROR(ENOENT), "avformat_open_input"), TAVO_ERR_OPEN);
    char text[64] = {0};
    av_strerror(AVERROR(ENOENT), text, sizeof text);
    EXPECT_EQ(std::string(tavo_last_error(p)), std::string("avformat_open_input: ") + text);

    // A null player has nowhere to keep the message, but the code still comes back for the caller
    // to return.
    EXPECT_EQ(tavo_set_err(nullptr, TAVO_ERR_SEEK, "nobody hears %d", 1), TAVO_ERR_SEEK);
    tavo_close(p);
}

// A failed open leaves no player to ask, so this record is read without one. An FFmpeg error of 0
// means the label stands alone; any other value tested adds a colon and FFmpeg's text.
TEST(Errors, OpenErrorIsCutAt511Characters) {
    std::string label(700, 'L');
    tavo_set_open_err(TAVO_ERR_NOMEM, label.c_str(), 0);
    EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_NOMEM);
    EXPECT_EQ(std::string(tavo_last_open_error()), std::string(511, 'L'));

    // The 700-character label already fills the 511 characters kept, so nothing of FFmpeg's text
    // fits after it.
    tavo_set_open_err(TAVO_ERR_OPEN, label.c_str(), AVERROR_EOF);
    EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
    EXPECT_EQ(std::string(tavo_last_open_error()), std::string(511, 'L'));

    tavo_set_open_err(TAVO_ERR_OPEN, "avformat_open_input(io)", AVERROR_EXIT);
    char text[64] = {0};
    av_strerror(AVERROR_EXIT, text, sizeof text);
    EXPECT_EQ(std::string(tavo_last_open_error()), std::string("avformat_open_input(io): ") + text);
    tavo_set_open_err(TAVO_ERR_OPEN, "probe failed", 0);
    EXPECT_STREQ(tavo_last_open_error(), "probe failed");
}

// --- the I/O shims -----------------------------------------------------------------------------

struct shim_player {
    mem_host host;
    tavo_player *p = tavo_player_new(nullptr);
    // Byte i holds i modulo 256, so the first byte of a read shows the position it came from. The
    // callbacks are given the address of host, so the object must stay where it was built; a copy
    // would also close the same player twice.
    shim_player(size_t bytes, bool with_seek, bool with_size = true) {
        host.data.resize(bytes);
        for (size_t i = 0; i < bytes; i++) host.data[i] = static_cast<uint8_t>(i);
        p->src.io = mem_io(&host, with_seek, with_size);
    }
    // The destructor body runs before the members are destroyed, so host is still alive while the
    // player closes.
    ~shim_player() { tavo_close(p); }
    // Returns the shim's result unchanged, a byte count or an FFmpeg error. The contents of buf
    // last until the next call.
    int read(int n) {
        buf.resize(static_cast<size_t>(n));
        return tavo_io_read(p, buf.data(), n);
    }
    std::vector<uint8_t> buf;
};

TEST(IoShim, EndOfInputIsLatchedUntilASeekGoesBack) {
    shim_player s(100, true);
    EXPECT_EQ(s.read(60), 60);
    EXPECT_EQ(s.read(60), 40);
    EXPECT_EQ(s.p->src.bytes_read, 100);
    EXPECT_EQ(s.read(60), AVERROR_EOF);  // the host's 0: the end, latched at position 100
    EXPECT_EQ(s.p->src.eof_latched, 1);
    EXPECT_EQ(s.p->src.eof_pos, 100);
    const int host_reads = s.host.reads;
    for (int i = 0; i < 3; i++) EXPECT_EQ(s.read(60), AVERROR_EOF);
    // The count covers reads only; a latched shim may still ask the host for its position, which
    // the later part of this test depends on.
    EXPECT_EQ(s.host.reads, host_reads);  // answered without asking the host

    // a seek to the latched position keeps the latch, a seek before it lifts it
    EXPECT_EQ(tavo_io_seek(s.p, 100, SEEK_SET), 100);
    EXPECT_EQ(s.p->src.eof_latched, 1);
    EXPECT_EQ(tavo_io_seek(s.p, 10, SEEK_SET), 10);
    EXPECT_EQ(s.p->src.eof_latched, 0);
    EXPECT_EQ(s.read(60), 60);
    EXPECT_EQ(s.buf[0], 10);
    // The total counts bytes delivered, not distinct ones: 100 from the first pass plus 60 read
    // again after the seek.
    EXPECT_EQ(s.p->src.bytes_read, 160);

    // the host moved back on its own (not through the shim): the read asks where it is
    EXPECT_EQ(s.read(60), 30);
    EXPECT_EQ(s.read(60), AVERROR_EOF);
    EXPECT_EQ(s.p->src.eof_latched, 1);
    s.host.pos = 50;
    // The host now stands at 50, before the latched end at 100, so the latch gives way and the
    // remaining 50 bytes arrive. The total becomes 160 + 30 + 50 = 240.
    EXPECT_EQ(s.read(60), 50);
    EXPECT_EQ(s.p->src.eof_latched, 0);
    EXPECT_EQ(s.p->src.bytes_read, 240);
    EXPECT_EQ(s.p->src.bytes_read, s.host.delivered);
}

TEST(IoShim, WithoutSeekNothingIsLatchedAndSeeksFail) {
    shim_player s(10, false);
    EXPECT_EQ(s.read(64), 10);
    EXPECT_EQ(s.read(64), AVERROR_EOF);
    EXPECT_EQ(s.p->src.eof_latched, 0);
    EXPECT_EQ(s.read(64), AVERROR_EOF);
    EXPECT_EQ(s.host.reads, 3);  // every read reaches the host
    EXPECT_EQ(tavo_io_seek(s.p, 0, SEEK_SET), -1);
    EXPECT_EQ(tavo_io_seek(s.p, 0, AVSEEK_SIZE), -1);  // even with a size callback
    // The missing seek callback decides the answer first, so the size callback isn't called at
    // all.
    EXPECT_EQ(s.host.size_calls, 0);
}

TEST(IoShim, SizeQueriesAndSeekWhence) {
    shim_player s(1000, true);
    EXPECT_EQ(tavo_io_seek(s.p, 0, AVSEEK_SIZE), 1000);
    // The steps build on one another: 1000 - 10 is 990, and 5 further on is 995.
    EXPECT_EQ(tavo_io_seek(s.p, -10, SEEK_END), 990);
    EXPECT_EQ(tavo_io_seek(s.p, 5, SEEK_CUR), 995);
    // AVSEEK_FORCE is a flag added to the whence value and must not stop it being taken as
    // SEEK_SET.
    EXPECT_EQ(tavo_io_seek(s.p, 7, SEEK_SET | AVSEEK_FORCE), 7);
    EXPECT_EQ(tavo_io_seek(s.p, -1, SEEK_SET), -1);  // the host's failure is passed on

    shim_player nosize(1000, true, false);
    EXPECT_EQ(tavo_io_seek(nosize.p, 0, AVSEEK_SIZE), -1);
    EXPECT_EQ(tavo_io_seek(nullptr, 0, SEEK_SET), -1);
    uint8_t b[4];
    // Without a player a read reports the end of input, so a reading loop stops instead of
    // retrying.
    EXPECT_EQ(tavo_io_read(nullptr, b, 4), AVERROR_EOF);
}

TEST(IoShim, FailuresInterruptsAndDeadlines) {
    {
        shim_player s(100, true);
        // Reads count from 0, so the first succeeds and the second fails. The error reaches the
        // caller as EIO, not as an end of input, and adds nothing to bytes_read.
        s.host.fail_reads_from = 1;
        EXPECT_EQ(s.read(10), 10);
        EXPECT_EQ(s.read(10), AVERROR(EIO));
        EXPECT_EQ(s.p->src.bytes_read, 10);
    }
    {
        shim_player s(100, true);
        s.p->src.io.interrupt = mem_interrupt;
        s.host.interrupt_after_reads = 1;
        EXPECT_EQ(s.read(10), 10);
        EXPECT_EQ(s.read(10), AVERROR_EXIT);
        // The interrupt is checked before the host is asked, so the refused read never reaches it.
        EXPECT_EQ(s.host.reads, 1);
    }
    for (int which = 0; which < 2; which++) {
        shim_player s(100, true);
        // A reference to the player's own field, so the assignments below arm the deadline itself;
        // either of the two must stop a read on its own.
        int64_t &deadline = which == 0 ? s.p->src.read_deadline_ns : s.p->src.open_deadline_ns;
        deadline = tavo_now_ns() + 60LL * 1000000000LL;
        EXPECT_EQ(s.read(10), 10);
        // One nanosecond in the past is enough to count as expired.
        deadline = tavo_now_ns() - 1;
        EXPECT_EQ(s.read(10), AVERROR_EXIT) << which;
        EXPECT_EQ(s.host.reads, 1);
    }
}

// The limit is 16 times the size, but at least 67108864: 4194304 * 16 is exactly that floor, and
// one byte more gives 67108880. An unknown or zero size gives 0, and a product beyond int64 stops
// at INT64_MAX.
TEST(IoShim, ByteLimit) {
    const struct { int64_t size, limit; } cases[] = {
        {-1, 0}, {0, 0}, {1, 67108864}, {1000, 67108864}, {4194304, 67108864},
        {4194305, 67108880}, {10000000, 160000000}, {INT64_MAX, INT64_MAX},
    };
    for (const auto &c : cases) EXPECT_EQ(tavo_io_byte_limit(c.size), c.limit) << c.size;
}

// --- opening through the host, seen from inside ------------------------------------------------

TEST(OpenIoUnit, SourceSizeAndByteLimitOfALoopingHost) {
    av_log_set_level(AV_LOG_QUIET);
    const std::vector<uint8_t> ts = read_whole_file(fixture("sdr_bt709.ts"));
    ASSERT_FALSE(ts.empty());
    // The limit follows the size the host claims, not the bytes it holds: 1000 gets the floor,
    // 10000000 gets 16 times itself.
    const struct { int64_t claimed, limit; } cases[] = {{1000, 67108864}, {10000000, 160000000}};
    for (const auto &c : cases) {
        mem_host h;
        h.data = ts;
        h.loop = true;  // the container comes round again and again, there is no end
        h.claimed_size = c.claimed;
        tavo_io io = mem_io(&h, true, true);
        tavo_player *p = tavo_open_io(&io, "loop.ts", nullptr);
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        EXPECT_EQ(p->src.source_size, c.claimed);
        EXPECT_EQ(p->src.byte_limit, c.limit);
        EXPECT_EQ(p->src.bytes_read, h.delivered);
        EXPECT_EQ(p->src.open_deadline_ns, 0);
        tavo_close(p);
    }
    {
        mem_host h;
        h.data = ts;
        tavo_io io = mem_io(&h, true, false);
        tavo_player *p = tavo_open_io(&io, nullptr, "{\"open_timeout_ms\":5000}");
        ASSERT_NE(p, nullptr);
        // A host that can't tell its size is recorded as -1, while a path open further down leaves
        // 0; both end with a byte limit of 0.
        EXPECT_EQ(p->src.source_size, -1);
        EXPECT_EQ(p->src.byte_limit, 0);
        EXPECT_EQ(p->src.open_deadline_ns, 0);  // disarmed once the open is done
        EXPECT_NE(p->src.avio, nullptr);
        // The player keeps the host's pointer, so h must stay alive until tavo_close.
        EXPECT_EQ(p->src.io.user, &h);
        tavo_close(p);
    }
    {
        tavo_player *p = tavo_open_path(fixture("sdr_bt709.ts").c_str(), nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->src.source_size, 0);
        EXPECT_EQ(p->src.byte_limit, 0);
        EXPECT_EQ(p->src.avio, nullptr);
        tavo_close(p);
    }
}

// --- probe: stream table and default selection -------------------------------------------------

TEST(ProbeUnit, StreamTableAndSelection) {
    av_log_set_level(AV_LOG_QUIET);
    const struct {
        const char *name;
        int32_t nb, video, audio;
    } cases[] = {
        {"clip.mkv", 2, 0, 1},
        {"audio_first.mkv", 2, 1, 0},
        {"audio_only.mkv", 1, -1, 0},
        {"video_only.mkv", 1, 0, -1},
        {"many_streams.mkv", 64, 0, 1},  // 70 streams in the file
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tavo_player *p = tavo_open_path(fixture(c.name).c_str(), "{\"video_queue\":16}");
        ASSERT_NE(p, nullptr) << tavo_last_open_error();
        EXPECT_EQ(p->nb_streams, c.nb);
        EXPECT_EQ(p->eng.sel_video, c.video);
        EXPECT_EQ(p->eng.sel_audio, c.audio);
        EXPECT_EQ(p->eng.sel_sub_primary, -1);
        EXPECT_EQ(p->eng.sel_sub_secondary, -1);
        for (int i = 0; i < p->nb_streams; i++) {
            const tavo_stream &s = p->streams[i];
            EXPECT_EQ(s.index, i);
            // The entry points into the format context's stream array, so it is valid only as long
            // as that context.
            EXPECT_EQ(s.st, p->src.fmt->streams[i]);
            EXPECT_EQ(s.kind, tavo_kind_of(s.st->codecpar->codec_type));
            // The "video_queue" setting sizes the queues of audio streams too.
            EXPECT_EQ(s.queue.cap, 16);
            EXPECT_NE(s.queue.items, nullptr);
            EXPECT_EQ(tavo_q_depth(&s.queue), 0);
        }
        tavo_close(p);
    }
}

TEST(ProbeUnit, MediaFacts) {
    av_log_set_level(AV_LOG_QUIET);
    {  // a raw elementary stream has neither duration nor start time
        tavo_player *p = tavo_open_path(fixture("hdr_pq_sei.hevc").c_str(), nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->src.fmt->duration, AV_NOPTS_VALUE);
        // FFmpeg's missing value is a huge negative number; it must become 0 here rather than be
        // scaled into ticks.
        EXPECT_EQ(p->media.duration_ticks, 0);
        EXPECT_EQ(p->media.start_time_ticks, 0);
        EXPECT_EQ(p->media.start_time_us, 0);
        tavo_close(p);
    }
    {
        tavo_player *p = tavo_open_path(fixture("sdr_bt709.ts").c_str(), nullptr);
        ASSERT_NE(p, nullptr);
        // A positive start makes the comparisons below meaningful, since 0 would also pass if the
        // field were never filled.
        EXPECT_GT(p->src.fmt->start_time, 0);
        EXPECT_EQ(p->media.start_time_us, p->src.fmt->start_time);
        // FFmpeg gives container times in microseconds, and one microsecond is ten ticks.
        EXPECT_EQ(p->media.start_time_ticks, p->src.fmt->start_time * 10);
        EXPECT_EQ(p->media.duration_ticks, p->src.fmt->duration * 10);
        tavo_close(p);
    }
}

}  // namespace
