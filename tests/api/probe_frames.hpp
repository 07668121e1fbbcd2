// Video frame times as ffprobe lists them, where a seek to a time must land among them, and the
// frame lines of framemd5 texts.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixtures.hpp"

struct vframe {
    int64_t ticks;
    bool key;
};

// Frames of the first video stream, in ticks on the player timeline, in presentation order.
inline std::vector<vframe> probe_frames(const std::string &path, int64_t start_ticks) {
    std::string tb = run_capture("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 '" +
                                 path + "'");
    long long num = 0, den = 0;
    EXPECT_EQ(sscanf(tb.c_str(), "%lld/%lld", &num, &den), 2);
    std::string out = run_capture("ffprobe -v error -select_streams v:0 -show_frames -show_entries "
                                  "frame=key_frame,best_effort_timestamp -of compact=p=0:nk=1 '" + path + "'");
    std::vector<vframe> frames;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        int key = 0;
        long long ts = 0;
        if (end > pos && sscanf(out.c_str() + pos, "%d|%lld", &key, &ts) == 2) {
            int64_t ticks = int64_t(double(num) * double(ts) * 10000000.0 / double(den)) - start_ticks;
            frames.push_back({ticks, key == 1});
        }
        pos = end + 1;
    }
    std::sort(frames.begin(), frames.end(), [](const vframe &a, const vframe &b) { return a.ticks < b.ticks; });
    return frames;
}

// The first frame at or after target less half a frame; target itself when there is none.
inline int64_t accurate_landing(const std::vector<vframe> &frames, int64_t target, int64_t half) {
    for (const vframe &f : frames)
        if (f.ticks >= target - half) return f.ticks;
    return target;
}

// The last key frame at or before target, or the first key frame.
inline int64_t key_landing(const std::vector<vframe> &frames, int64_t target) {
    int64_t best = -1;
    for (const vframe &f : frames) {
        if (!f.key) continue;
        if (best < 0 || f.ticks <= target) best = f.ticks;
        if (f.ticks > target) break;
    }
    return best;
}

// The frame lines of a framemd5 text (every line but the "#" header).
inline std::vector<std::string> frame_lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') out.push_back(line);
    return out;
}

// "size, hash": the columns of a framemd5 line that do not depend on timestamps.
inline std::string size_and_hash(const std::string &line) {
    size_t c = 0;
    for (int i = 0; i < 4; i++) c = line.find(',', c) + 1;
    std::string rest = line.substr(c);
    return rest.substr(rest.find_first_not_of(' '));
}
