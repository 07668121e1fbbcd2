// Command line of tavo-player.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct timed_shot {
    int64_t at;  // ticks: playback time, or wall time since the start
    std::string path;
    bool done = false;
};

struct timed_key {
    int64_t at_ms;  // wall time since the start
    std::string key;
    bool done = false;
};

struct options {
    std::vector<std::string> files;  // played one after the other
    std::string config;
    std::string sub_file;
    std::string alang, slang;  // preferred languages, comma-separated ("" = the file's flags)
    int64_t seek = -1;  // ticks
    double rate = 1.0;
    int threads = -1;
    std::vector<timed_shot> shots;       // at playback time
    std::vector<timed_shot> wall_shots;  // at wall time (ticks since the start)
    std::vector<timed_key> keys;
    int64_t quit_at = -1;  // ticks of playback time
    int width = 0, height = 0;
    bool verbose = false;  // FFmpeg's messages on standard error
    std::string screenshot_dir = ".";  // where the S key writes its pictures
};

extern const char *const k_usage;
// Fills opts from argv; false with a message in err when an option is wrong.
bool parse_options(int argc, char **argv, options *opts, std::string *err);
// The open's configuration text: --config with --alang and --slang put in front (so that they
// win over the same keys inside --config, as the first occurrence of a key counts).
std::string open_config(const options &opts);
// True for the names --key accepts (the keys of keys.cpp).
bool is_key_name(const std::string &name);
