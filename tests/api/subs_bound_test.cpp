// A 4 KB Matroska file whose DVB subtitle region asks for 44963 x 36481 pixels, played through
// custom input inside a child process whose resident memory may grow by at most 100 MB: with no
// subtitle selected its packets are not decoded at all, and when one is selected (and queried
// and rendered) the decoder refuses the region instead of allocating 1.6 GB. An address space
// limit alone would not show the fault (the decoder copes with a failed allocation), so it is
// only a safety net of 2 GB; the bound is the child's high-water mark (reset by the fork).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/mem_host.hpp"
#include "tavo.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVO_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVO_SANITIZED 1
#endif

namespace {

const std::string k_file = std::string(TAVO_SOURCE_DIR) + "/fuzz/crashes/open_io/dvb_huge_region.mkv";

long vm_bytes() {
    long pages = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f) return -1;
    if (fscanf(f, "%ld", &pages) != 1) pages = -1;
    fclose(f);
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

// A "Vm...:  N kB" line of /proc/self/status in bytes, -1 when missing.
long status_bytes(const char *key) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof line, f))
        if (!strncmp(line, key, n) && line[n] == ':') kb = strtol(line + n + 1, nullptr, 10);
    fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

// In the child: 0 when the file played to its end (and, with a subtitle, was queried and
// rendered) with its resident memory grown by less than 100 MB; 1 when it did not open or
// play; 2 when the limit could not be set or read; 3 when it took more.
[[maybe_unused]] int play_bounded(const std::vector<uint8_t> &data, bool with_subtitle) {
    mem_host h;
    h.data = data;
    tavo_io io = mem_io(&h);
    const long now = vm_bytes(), resident = status_bytes("VmRSS");
    if (now <= 0 || resident <= 0) return 2;
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(now) + (2048L << 20);
    if (setrlimit(RLIMIT_AS, &lim) != 0) return 2;
    tavo_player *p = tavo_open_io(&io, "dvb.mkv", nullptr);
    if (!p) return 1;
    if (tavo_install_fake_backend(p, nullptr) != 0) return 1;
    if (with_subtitle && tavo_select(p, 0, -1, 1, -1) != 0) return 1;
    tavo_play(p);
    int32_t r = 0;
    for (int i = 0; i < 1000 && r >= 0 && r != TAVO_PUMP_ENDED; i++) r = tavo_pump(p, 0);
    const bool ended = r == TAVO_PUMP_ENDED && tavo_fake_video_frames(p) >= 1;
    if (with_subtitle) {
        tavo_sub_count(p);
        tavo_render_subtitle(p, 0);
        tavo_seek(p, 0, 1);
        for (int i = 0; i < 100 && tavo_pump(p, 0) >= 0; i++) continue;
    }
    tavo_close(p);
    const long peak = status_bytes("VmHWM");
    if (peak <= 0) return 2;
    if (peak - resident >= (100L << 20)) return 3;
    return ended ? 0 : 1;
}

TEST(SubsBound, HugeDvbRegionPlaysInUnder100MB) {
#ifdef TAVO_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#else
    const std::vector<uint8_t> data = read_whole_file(k_file);
    ASSERT_EQ(data.size(), 4112u) << k_file;
    for (bool with_subtitle : {false, true}) {
        SCOPED_TRACE(with_subtitle ? "subtitle selected" : "no subtitle selected");
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(play_bounded(data, with_subtitle));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
#endif
}

}  // namespace
