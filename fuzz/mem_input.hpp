// Bytes in memory served through the custom input callbacks, shared by the fuzz targets.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "tavo.h"

// FFmpeg's messages about broken input only slow the fuzzer down (each target includes this once).
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

struct mem_src {
    const uint8_t *data;
    int64_t size;
    int64_t pos;
};

inline int32_t mem_read(void *u, uint8_t *dst, int32_t n) {
    auto *m = static_cast<mem_src *>(u);
    int64_t left = m->size - m->pos;
    if (left <= 0 || n <= 0) return 0;
    int32_t k = left < n ? static_cast<int32_t>(left) : n;
    memcpy(dst, m->data + m->pos, static_cast<size_t>(k));
    m->pos += k;
    return k;
}

inline int64_t mem_seek(void *u, int64_t off, int32_t whence) {
    auto *m = static_cast<mem_src *>(u);
    int64_t base = 0;
    switch (whence & ~0x20000) {  // without FFmpeg's "force" bit
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = m->pos; break;
    case SEEK_END: base = m->size; break;
    default: return -1;
    }
    if (off < -base || off > INT64_MAX - base) return -1;  // before the start, or overflow
    m->pos = base + off;
    return m->pos;
}

inline int64_t mem_size(void *u) { return static_cast<mem_src *>(u)->size; }

inline tavo_io mem_io(mem_src *src, bool seek = true, bool size = true) {
    tavo_io io;
    memset(&io, 0, sizeof io);
    io.user = src;
    io.read = mem_read;
    io.seek = seek ? mem_seek : nullptr;
    io.size = size ? mem_size : nullptr;
    return io;
}

// The small clip that the targets open as their main source (read once per process).
inline const std::vector<uint8_t> &base_media() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        if (FILE *f = fopen(TAVO_FUZZ_MEDIA, "rb")) {
            uint8_t buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
            fclose(f);
        }
        if (out.empty()) {
            fprintf(stderr, "cannot read %s\n", TAVO_FUZZ_MEDIA);
            abort();
        }
        return out;
    }();
    return bytes;
}
