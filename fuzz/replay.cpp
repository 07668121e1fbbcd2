// Replay driver of a fuzz target, built in every test build: runs the target once on each given
// file (a directory gives each of its files, in name order: a seed corpus or the crash inputs
// kept so far), then on ROUNDS deterministic mutations of each (bit flips, byte runs,
// truncations, splices), so hostile-input handling is exercised without libFuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool load(const std::string &path, std::vector<uint8_t> *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

void mutate(std::vector<uint8_t> &d, std::mt19937 &rng) {
    int edits = 1 + static_cast<int>(rng() % 16);
    for (int e = 0; e < edits && !d.empty(); e++) {
        size_t at = rng() % d.size();
        switch (rng() % 4) {
        case 0: d[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: for (size_t k = at; k < d.size() && k < at + 64; k++) d[k] = static_cast<uint8_t>(rng()); break;
        case 2: d.resize(at + 1); break;
        default: {
            size_t from = rng() % d.size(), len = 1 + rng() % 512;
            for (size_t k = 0; k < len && at + k < d.size() && from + k < d.size(); k++) d[at + k] = d[from + k];
        }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s ROUNDS FILE-OR-DIRECTORY...\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_QUIET);
    const int rounds = atoi(argv[1]);
    std::vector<std::string> files;
    for (int a = 2; a < argc; a++) {
        std::error_code ec;
        if (std::filesystem::is_directory(argv[a], ec)) {
            std::vector<std::string> in_dir;
            for (const auto &e : std::filesystem::directory_iterator(argv[a]))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.') in_dir.push_back(e.path().string());
            std::sort(in_dir.begin(), in_dir.end());
            files.insert(files.end(), in_dir.begin(), in_dir.end());
        } else {
            files.push_back(argv[a]);
        }
    }
    std::mt19937 rng(12345);
    int runs = 0;
    for (const std::string &f : files) {
        std::vector<uint8_t> base;
        if (!load(f, &base)) {
            fprintf(stderr, "cannot read %s\n", f.c_str());
            return 1;
        }
        LLVMFuzzerTestOneInput(base.data(), base.size());
        runs++;
        for (int r = 0; r < rounds; r++) {
            std::vector<uint8_t> d = base;
            mutate(d, rng);
            LLVMFuzzerTestOneInput(d.data(), d.size());
            runs++;
        }
    }
    printf("%d inputs from %zu files ran without a crash\n", runs, files.size());
    return 0;
}
