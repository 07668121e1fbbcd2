// A custom input host serving bytes from memory, with counters and switchable faults, for the
// tests of tavo_open_io, of the I/O shims and of external subtitles read through callbacks.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tavo.h"

struct mem_host {
    std::vector<uint8_t> data;
    int64_t pos = 0;
    bool loop = false;              // serve the data again and again: the input never ends
    int64_t claimed_size = 0;       // what size() answers; 0 = the size of data
    int64_t delivered = 0;          // sum of the positive results of read
    int reads = 0;                  // calls of read
    int seeks = 0;                  // calls of seek that move the position (not SEEK_CUR 0 queries)
    int size_calls = 0;
    int fail_reads_from = -1;       // read number (0-based) from which read fails
    int fail_reads = -1;            // ... that many times (-1: every read from then on)
    int interrupt_after_reads = -1; // interrupt answers 1 once this many reads happened
    std::vector<int32_t> read_sizes;
    std::vector<int64_t> seek_targets;  // absolute targets of the seeks that move the position
    int64_t stall_after = -1;           // once this many more bytes were delivered, one read sleeps
    int stall_ms = 0;                   // how long that read sleeps
};

inline int32_t mem_read(void *user, uint8_t *dst, int32_t size) {
    auto *h = static_cast<mem_host *>(user);
    int n = h->reads++;
    h->read_sizes.push_back(size);
    if (h->fail_reads_from >= 0 && n >= h->fail_reads_from && (h->fail_reads < 0 || n < h->fail_reads_from + h->fail_reads))
        return -1;
    const int64_t total = static_cast<int64_t>(h->data.size());
    if (total == 0) return 0;
    int64_t off = h->loop ? h->pos % total : h->pos;
    if (off >= total || off < 0) return 0;
    int64_t take = total - off;
    if (take > size) take = size;
    if (h->stall_after == 0) {
        h->stall_after = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(h->stall_ms));
    } else if (h->stall_after > 0) {
        h->stall_after = take < h->stall_after ? h->stall_after - take : 0;
    }
    memcpy(dst, h->data.data() + off, static_cast<size_t>(take));
    h->pos += take;
    h->delivered += take;
    return static_cast<int32_t>(take);
}

inline int64_t mem_seek(void *user, int64_t offset, int32_t whence) {
    auto *h = static_cast<mem_host *>(user);
    whence &= ~0x20000;  // FFmpeg's "force" bit
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        if (offset == 0) return h->pos;
        base = h->pos;
    } else if (whence == SEEK_END) {
        base = static_cast<int64_t>(h->data.size());
    } else if (whence != SEEK_SET) {
        return -1;
    }
    int64_t to = base + offset;
    if (to < 0) return -1;
    h->seeks++;
    h->seek_targets.push_back(to);
    h->pos = to;
    return to;
}

inline int64_t mem_size(void *user) {
    auto *h = static_cast<mem_host *>(user);
    h->size_calls++;
    return h->claimed_size ? h->claimed_size : static_cast<int64_t>(h->data.size());
}

inline int32_t mem_interrupt(void *user) {
    auto *h = static_cast<mem_host *>(user);
    return (h->interrupt_after_reads >= 0 && h->reads >= h->interrupt_after_reads) ? 1 : 0;
}

inline tavo_io mem_io(mem_host *h, bool with_seek = true, bool with_size = true, bool with_interrupt = false) {
    tavo_io io;
    memset(&io, 0, sizeof io);
    io.user = h;
    io.read = mem_read;
    io.seek = with_seek ? mem_seek : nullptr;
    io.size = with_size ? mem_size : nullptr;
    io.interrupt = with_interrupt ? mem_interrupt : nullptr;
    return io;
}

inline std::vector<uint8_t> read_whole_file(const std::string &path) {
    std::vector<uint8_t> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}
