// FFmpeg's log routed to the host: tavo_set_log installs one process-wide callback in FFmpeg,
// which cuts the messages into whole lines and hands each to the host's function at one of the
// TAVO_LOG_ levels. FFmpeg logs from any thread that runs its code (its decoder threads too), so
// the installed function is read and called under one lock.
#include <atomic>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "core/core.hpp"

namespace {

constexpr int k_line_size = 1024;

std::recursive_mutex g_log_lock;  // recursive: the host's function may install another
tavo_log_fn g_log_fn = nullptr;
void *g_log_user = nullptr;
std::atomic<int32_t> g_log_max{TAVO_LOG_INFO};  // read before the lock: most messages stop here

int32_t level_of(int av_level) {
    if (av_level <= AV_LOG_QUIET) return TAVO_LOG_NONE;
    if (av_level <= AV_LOG_ERROR) return TAVO_LOG_ERROR;
    if (av_level <= AV_LOG_WARNING) return TAVO_LOG_WARNING;
    if (av_level <= AV_LOG_INFO) return TAVO_LOG_INFO;
    if (av_level <= AV_LOG_VERBOSE) return TAVO_LOG_VERBOSE;
    return TAVO_LOG_DEBUG;
}

int av_level_of(int32_t level) {
    switch (level) {
    case TAVO_LOG_ERROR: return AV_LOG_ERROR;
    case TAVO_LOG_WARNING: return AV_LOG_WARNING;
    case TAVO_LOG_INFO: return AV_LOG_INFO;
    case TAVO_LOG_VERBOSE: return AV_LOG_VERBOSE;
    case TAVO_LOG_DEBUG: return AV_LOG_TRACE;
    default: return AV_LOG_QUIET;
    }
}

// A line FFmpeg writes in several calls is gathered per thread until its newline.
struct line_state {
    char text[k_line_size];
    int len;
    int print_prefix = 1;
};
thread_local line_state t_line;

void ff_log(void *avcl, int av_level, const char *fmt, va_list vl) {
    const int32_t level = level_of(av_level);
    if (level == TAVO_LOG_NONE || level > g_log_max.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::recursive_mutex> hold(g_log_lock);
    if (level > g_log_max.load(std::memory_order_relaxed)) return;  // changed meanwhile
    if (!g_log_fn) {
        av_log_default_callback(avcl, av_level, fmt, vl);
        return;
    }
    line_state &ls = t_line;
    char piece[k_line_size];
    av_log_format_line2(avcl, av_level, fmt, vl, piece, sizeof piece, &ls.print_prefix);
    int n = static_cast<int>(strnlen(piece, sizeof piece));
    if (n > k_line_size - 1 - ls.len) n = k_line_size - 1 - ls.len;
    memcpy(ls.text + ls.len, piece, static_cast<size_t>(n));
    ls.len += n;
    ls.text[ls.len] = '\0';
    // Every whole line goes out (a message may hold several); the rest waits for its newline,
    // unless it fills the buffer.
    int start = 0;
    for (int i = 0; i < ls.len; i++) {
        if (ls.text[i] != '\n') continue;
        ls.text[i] = '\0';
        if (i > start && ls.text[i - 1] == '\r') ls.text[i - 1] = '\0';
        g_log_fn(g_log_user, level, ls.text + start);
        start = i + 1;
    }
    if (start == 0 && ls.len >= k_line_size - 1) {
        g_log_fn(g_log_user, level, ls.text);
        start = ls.len;
    }
    memmove(ls.text, ls.text + start, static_cast<size_t>(ls.len - start));
    ls.len -= start;
    ls.text[ls.len] = '\0';
}

}  // namespace

extern "C" {

TAVO_API int32_t tavo_set_log(tavo_log_fn fn, void *user, int32_t max_level) {
    if (max_level < TAVO_LOG_NONE || max_level > TAVO_LOG_DEBUG) return TAVO_ERR_ARG;
    std::lock_guard<std::recursive_mutex> hold(g_log_lock);
    g_log_fn = fn;
    g_log_user = user;
    g_log_max.store(max_level, std::memory_order_relaxed);
    av_log_set_level(av_level_of(max_level));
    av_log_set_callback(ff_log);
    return 0;
}

}  // extern "C"
