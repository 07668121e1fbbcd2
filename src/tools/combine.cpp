/*
 * Copies the best video stream of one file and the best audio stream of another into a new
 * container without re-encoding. Both inputs are opened and checked before the muxer is set up,
 * then their packets are merged in decoding order, one held back per side. Video is output stream
 * 0 and audio is stream 1, and the merge loop uses the same numbers for its sides. A failure
 * leaves its text in a per-thread buffer, which the last-error call returns.
 */
#include <cstdarg>
#include <cstdio>

#include "player/player.hpp"
#include "tools/tools.hpp"
#include "util/text.hpp"

namespace {

// Per thread, like the open error: concurrent combines each read their own message.
thread_local char g_combine_err[256] = "";

// Returns the code it was given, so a caller can record the message and leave in one statement.
int32_t combine_fail(int32_t code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int32_t combine_fail(int32_t code, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the full length the text needed: 255 bytes still fit beside the
    // terminator, 256 or more mean it was cut.
    const int n = vsnprintf(g_combine_err, sizeof g_combine_err, fmt, ap);
    va_end(ap);
    // a message cut to fit (a long path) ends before a split character
    if (n >= static_cast<int>(sizeof g_combine_err)) g_combine_err[tavo_utf8_whole(g_combine_err, sizeof g_combine_err - 1)] = '\0';
    return code;
}

// The output muxer with its file, closed in the right order on every exit.
struct combine_output {
    AVFormatContext *ctx = nullptr;
    ~combine_output() {
        if (!ctx) return;
        // The file handle lives in the context, so it is closed before the context is freed.
        if (!(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};

tavo_input_ptr open_input(const char *path) {
    AVFormatContext *f = nullptr;
    if (avformat_open_input(&f, path, nullptr, nullptr) < 0) return nullptr;
    // Owned only from here: a failed avformat_open_input has already freed the context.
    tavo_input_ptr in(f);
    if (avformat_find_stream_info(f, nullptr) < 0) return nullptr;
    return in;
}

bool add_stream(AVFormatContext *out, const AVStream *src) {
    AVStream *st = avformat_new_stream(out, nullptr);
    if (!st) return false;
    if (avcodec_parameters_copy(st->codecpar, src->codecpar) < 0) return false;
    // The source container's tag may be invalid in the output container; 0 lets the muxer choose
    // its own.
    st->codecpar->codec_tag = 0;
    // Only a hint: writing the header may replace it.
    st->time_base = src->time_base;
    return true;
}

// One input side of the interleave: its chosen stream and the packet waiting to be written.
struct combine_side {
    AVFormatContext *in;
    int stream;
    AVPacket *pkt;
    bool pending = false;
    bool exhausted = false;

    // Reads until one packet of the chosen stream waits or the input ends, and does nothing while
    // one is waiting. A read error counts as the end.
    void fill() {
        while (!pending && !exhausted) {
            if (av_read_frame(in, pkt) < 0) {
                exhausted = true;
            } else if (pkt->stream_index == stream) {
                pending = true;
            } else {
                av_packet_unref(pkt);
            }
        }
    }
};

}  // namespace

extern "C" {

TAVO_API int32_t tavo_combine(const char *video_path, const char *audio_path, const char *out_path,
                              const char *format_name) {
    g_combine_err[0] = '\0';
    if (!video_path || !audio_path || !out_path) return combine_fail(TAVO_ERR_ARG, "null path");
    tavo_input_ptr vin = open_input(video_path);
    if (!vin) return combine_fail(TAVO_ERR_OPEN, "open %s", video_path);
    tavo_input_ptr ain = open_input(audio_path);
    if (!ain) return combine_fail(TAVO_ERR_OPEN, "open %s", audio_path);
    int vs = av_find_best_stream(vin.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs < 0) return combine_fail(TAVO_ERR_RANGE, "no video in %s", video_path);
    int as = av_find_best_stream(ain.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (as < 0) return combine_fail(TAVO_ERR_RANGE, "no audio in %s", audio_path);

    combine_output out;
    int e = avformat_alloc_output_context2(&out.ctx, nullptr, format_name, out_path);
    // An unknown format name is not fatal: the muxer is then guessed from the output path.
    if ((e < 0 || !out.ctx) && format_name) {
        out.ctx = nullptr;
        e = avformat_alloc_output_context2(&out.ctx, nullptr, nullptr, out_path);
    }
    if (e < 0 || !out.ctx) {
        out.ctx = nullptr;
        return combine_fail(TAVO_ERR_OPEN, "no muxer for %s", out_path);
    }
    if (!add_stream(out.ctx, vin->streams[vs]) || !add_stream(out.ctx, ain->streams[as]))
        return combine_fail(TAVO_ERR_NOMEM, "stream copy");
    // Opened this late so that a bad input or missing muxer leaves an existing file at that path
    // untouched.
    if (!(out.ctx->oformat->flags & AVFMT_NOFILE) && avio_open(&out.ctx->pb, out_path, AVIO_FLAG_WRITE) < 0)
        return combine_fail(TAVO_ERR_IO, "cannot write %s", out_path);
    if (avformat_write_header(out.ctx, nullptr) < 0) return combine_fail(TAVO_ERR_OPEN, "write_header");

    tavo_packet_ptr vpkt(av_packet_alloc()), apkt(av_packet_alloc());
    if (!vpkt || !apkt) {
        // Nothing can be copied: the output is finished empty, and the call says why.
        av_write_trailer(out.ctx);
        return combine_fail(TAVO_ERR_NOMEM, "packet allocation");
    }
    combine_side sides[2] = {{vin.get(), vs, vpkt.get()}, {ain.get(), as, apkt.get()}};
    int32_t result = 0;
    for (;;) {
        sides[0].fill();
        sides[1].fill();
        int pick;
        if (sides[0].pending && sides[1].pending) {
            const AVStream *v = vin->streams[vs], *a = ain->streams[as];
            // The earlier dts goes first, and video wins a tie. Video at 3000 in 1/90000 (33 ms)
            // against audio at 1024 in 1/48000 (21 ms) picks audio.
            pick = av_compare_ts(vpkt->dts, v->time_base, apkt->dts, a->time_base) > 0 ? 1 : 0;
        } else if (sides[0].pending) {
            pick = 0;
        } else if (sides[1].pending) {
            pick = 1;
        } else {
            break;
        }
        combine_side &s = sides[pick];
        // The output time base is read after the header was written, since the muxer may have
        // changed it. A dts of 40 in 1/1000 becomes 3600 in 1/90000.
        av_packet_rescale_ts(s.pkt, s.in->streams[s.stream]->time_base, out.ctx->streams[pick]->time_base);
        s.pkt->stream_index = pick;
        // The byte position belonged to the input file.
        s.pkt->pos = -1;
        s.pending = false;
        if (av_interleaved_write_frame(out.ctx, s.pkt) < 0) {  // takes the packet's reference
            result = combine_fail(TAVO_ERR_IO, "write_frame");
            break;
        }
    }
    vpkt.reset();
    apkt.reset();
    av_write_trailer(out.ctx);
    return result;
}

// The text is empty after a success and is overwritten by the next combine on the same thread.
TAVO_API const char *tavo_combine_last_error(void) { return g_combine_err; }

}  // extern "C"
