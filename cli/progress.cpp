// The progress line on standard error, and the watch that feeds it from how far the process has
// read its input files while one long library call runs.
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cli.hpp"

namespace {

std::string duration_text(double seconds) {
    // Rounds to the nearest second before splitting, so 59.6 becomes 1:00 and not 0:60; 3725 gives
    // 1:02:05. The value must not be negative.
    const long long s = static_cast<long long>(seconds + 0.5);
    char buf[48];
    if (s >= 3600) snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

}  // namespace

// Nothing is drawn unless standard error is a terminal, which keeps redirected output free of
// progress text. The remaining time is reckoned from this moment.
cli_progress::cli_progress(const char *what)
    : what_(what), shown_(isatty(STDERR_FILENO) != 0), start_ms_(cli_monotonic_ms()) {}

cli_progress::~cli_progress() { finish(); }

void cli_progress::update(double fraction, const std::string &extra, bool force) {
    if (!shown_) return;
    const int64_t now = cli_monotonic_ms();
    // Draws at most once per 100 ms, except for the first line and forced calls.
    if (!force && drawn_ && now < next_ms_) return;
    next_ms_ = now + 100;
    // Written as a negated test so that NaN becomes 0 as well; fraction < 0.0 would let it through
    // to the integer cast below.
    if (!(fraction >= 0.0)) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    const double elapsed = static_cast<double>(now - start_ms_) / 1000.0;
    std::string left = "--:-- left";
    // Assumes a steady pace: 6 s spent at 0.25 gives 6 / 0.25 * 0.75 = 18 s left. The lower limits
    // hold back guesses from too little data and rule out a division by zero.
    if (fraction >= 0.01 && elapsed >= 0.2) left = duration_text(elapsed / fraction * (1.0 - fraction)) + " left";
    char pct[16];
    snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100.0));
    std::string line = "tavo: " + what_ + ": " + pct + "  " + left;
    if (!extra.empty()) line += "  " + extra;
    // A line wider than the terminal would wrap, and the next one would not draw over it.
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 && line.size() >= ws.ws_col) line.resize(ws.ws_col - 1);
    const size_t len = line.size();
    if (line.size() < width_) line.resize(width_, ' ');  // covers a longer line drawn before
    // The length before padding is kept. After lines of 60 and 50 characters the second is padded
    // by 10, and a third of 50 needs no padding.
    width_ = len;
    fprintf(stderr, "\r%s", line.c_str());
    fflush(stderr);
    drawn_ = true;
}

void cli_progress::finish() {
    // Does nothing when no line is on screen, so an explicit call followed by the destructor is
    // harmless.
    if (!drawn_) return;
    fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    fflush(stderr);
    drawn_ = false;
    width_ = 0;
}

struct cli_read_watch::state {
    cli_progress *progress;
    std::vector<std::string> paths;  // resolved
    long long total = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    // The largest read position of any open descriptor of each file, summed over the files.
    long long position() const {
        std::vector<long long> best(paths.size(), 0);
        DIR *d = opendir("/proc/self/fd");
        if (!d) return 0;
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char link[PATH_MAX + 1];
            const std::string fd_path = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = readlink(fd_path.c_str(), link, PATH_MAX);
            if (n <= 0) continue;
            // readlink does not end the text with a NUL; the buffer has one byte more than it may
            // fill, so there is room for it.
            link[n] = '\0';
            for (size_t i = 0; i < paths.size(); i++) {
                // The link holds an absolute path, which is why the constructor resolves the names
                // before storing them.
                if (paths[i] != link) continue;
                FILE *f = fopen((std::string("/proc/self/fdinfo/") + e->d_name).c_str(), "r");
                long long pos = 0;
                if (f) {
                    if (fscanf(f, "pos: %lld", &pos) != 1) pos = 0;
                    fclose(f);
                }
                // A file open through several descriptors counts once, with the furthest of them,
                // so its share of the sum is not doubled.
                if (pos > best[i]) best[i] = pos;
            }
        }
        closedir(d);
        long long sum = 0;
        for (long long b : best) sum += b;
        return sum;
    }

    void run() {
        while (!stop.load()) {
            progress->update(total > 0 ? static_cast<double>(position()) / static_cast<double>(total) : 0.0);
            // Waits 100 ms in steps of 10 ms, so the destructor's join is not held up for a whole
            // interval.
            for (int i = 0; i < 10 && !stop.load(); i++) usleep(10000);
        }
    }
};

cli_read_watch::cli_read_watch(cli_progress *progress, const std::vector<std::string> &paths, long long expected_bytes) {
    if (!progress || !progress->shown()) return;
    s_ = new state;
    s_->progress = progress;
    for (const auto &p : paths) {
        char resolved[PATH_MAX];
        struct stat st;
        // Names that cannot be resolved and anything but regular files are left out, since they
        // offer no size to measure against.
        if (!realpath(p.c_str(), resolved) || stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        bool seen = false;
        // A file given twice, say for both video and audio, must add its size once, because
        // position() would find the same descriptors for both entries.
        for (const auto &q : s_->paths) seen = seen || q == resolved;
        if (seen) continue;
        s_->paths.push_back(resolved);
        s_->total += st.st_size;
    }
    // The expected amount can only lower the total, for a call that reads just part of its input.
    if (expected_bytes > 0 && expected_bytes < s_->total) s_->total = expected_bytes;
    progress->update(0.0, "", true);
    // The thread starts last: it reads paths and total without a lock, so they must be complete.
    // From here on it also draws through progress, which has no lock, so the owner must not update
    // it while the watch lives and must keep it alive longer.
    s_->thread = std::thread([st = s_] { st->run(); });
}

cli_read_watch::~cli_read_watch() {
    if (!s_) return;
    s_->stop.store(true);
    // The thread uses the state until it ends, so it has to be joined before the delete.
    s_->thread.join();
    delete s_;
}
