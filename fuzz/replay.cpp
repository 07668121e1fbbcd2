// Runs the fuzz target on deterministic mutations (bit flips, byte runs, truncations, splices)
// of the given files, so hostile-input handling is exercised in every test build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static std::vector<uint8_t> load(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s ROUNDS FILE...\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_QUIET);
    int rounds = atoi(argv[1]);
    std::mt19937 rng(12345);
    int runs = 0;
    for (int f = 2; f < argc; f++) {
        std::vector<uint8_t> base = load(argv[f]);
        if (base.empty()) {
            fprintf(stderr, "cannot read %s\n", argv[f]);
            return 1;
        }
        LLVMFuzzerTestOneInput(base.data(), base.size());
        for (int r = 0; r < rounds; r++) {
            std::vector<uint8_t> d = base;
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
            LLVMFuzzerTestOneInput(d.data(), d.size());
            runs++;
        }
    }
    printf("%d mutated inputs ran without a crash\n", runs);
    return 0;
}
