/*
 * Runs the player and FFmpeg's command-line programs as child processes and turns what they leave
 * behind into numbers a test can compare. start_x_server comes first, because it sets the DISPLAY
 * that later children inherit; run_player then collects the printed text, the captured sound and
 * the wall time of one run. load_png, ffmpeg_frame and ffmpeg_audio decode through ffmpeg into
 * plain buffers, which the measuring functions at the end read without starting anything. The only
 * state kept between calls is the X server's process id and the remembered outcome of starting it.
 */
#include "player/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/fixtures.hpp"

namespace {

pid_t g_xvfb = 0;

void stop_x_server() {
    // A pid of 0 would make kill() signal the whole process group, the test program included, so 0
    // stands for "no server" and a second call does nothing.
    if (g_xvfb > 0) {
        kill(g_xvfb, SIGTERM);
        waitpid(g_xvfb, nullptr, 0);
    }
    g_xvfb = 0;
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

const char *k_sws = "-sws_flags bicubic+full_chroma_int+accurate_rnd";

// The output must be exactly width * height * 3 bytes, e.g. 230400 for 320x240. A failed command
// or any other length gives an empty picture of width 0, which callers test for.
rgb_image raw_rgb(const std::string &cmd, int width, int height) {
    rgb_image img;
    int status = -1;
    std::string out = run_capture(cmd, &status);
    if (status != 0 || out.size() != static_cast<size_t>(width) * height * 3) return img;
    img.width = width;
    img.height = height;
    img.rgb.assign(out.begin(), out.end());
    return img;
}

}  // namespace

bool start_x_server(std::string *why) {
    static int state = 0;  // 0 not tried, 1 running, -1 failed
    static std::string reason;
    if (state) {
        *why = reason;
        return state > 0;
    }
    // Set before the first step that can fail, so each early return leaves the failure remembered
    // and later calls repeat the reason instead of trying again.
    state = -1;
    int fds[2];
    if (pipe(fds) != 0) {
        reason = "no pipe for Xvfb";
        *why = reason;
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(fds[0]);
        // Xvfb picks a free display itself and writes its number to this descriptor, which stays
        // open across exec because pipe() does not mark it close-on-exec.
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char *>(nullptr));
        // Reached only when exec fails; _exit keeps the child from running the atexit handlers and
        // flushing the stdio buffers it inherited from the test process.
        _exit(127);
    }
    // With the parent's copy of the write end closed, the read below sees end of file as soon as
    // Xvfb dies, instead of waiting for the timeout.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        reason = "cannot fork for Xvfb";
        *why = reason;
        return false;
    }
    g_xvfb = pid;
    atexit(stop_x_server);
    std::string display;
    // Each byte may take up to 10 s. Reading stops at the newline, so "99\n" becomes DISPLAY
    // ":99".
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    close(fds[0]);
    if (display.empty()) {
        stop_x_server();
        reason = "no X server could be started (is Xvfb installed?)";
        *why = reason;
        return false;
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
    state = 1;
    return true;
}

player_run run_player(const std::string &file, const std::string &args, const std::string &dir) {
    player_run r;
    const std::string audio = dir + "/audio.raw";
    // Without this, a run that writes no sound would be measured on the capture of the run before
    // it.
    std::remove(audio.c_str());
    // Under AddressSanitizer the display stack (D-Bus, the GL driver SDL unloads at exit) leaves
    // allocations behind that no suppression can name; leaks of the library itself are checked
    // by the other suites, so the player process runs without leak detection.
    const char *asan = getenv("ASAN_OPTIONS");
    // Appended last because the later of two settings of one option wins, while the caller's other
    // options stay in force.
    const std::string asan_env = " ASAN_OPTIONS=" + quoted(std::string(asan ? asan : "") + ":detect_leaks=0");
    // The cd makes relative screenshot names land in dir. args is pasted unquoted so that it
    // splits into words, which is why a test quotes keys such as ']' itself.
    const std::string cmd = "cd " + quoted(dir) + " && env" + asan_env + " SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + quoted(audio) +
                            " timeout 60 " + quoted(TAVO_PLAYER_PATH) + " " + quoted(file) + " " + args + " 2>" +
                            quoted(dir + "/stderr.txt");
    const auto t0 = std::chrono::steady_clock::now();
    r.out = run_capture(cmd, &r.status);
    r.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string pcm = slurp_file(audio);
    r.audio.resize(pcm.size() / sizeof(float));
    if (!r.audio.empty()) memcpy(r.audio.data(), pcm.data(), r.audio.size() * sizeof(float));
    const double frames = printed_value(r.out, "buffer");
    r.device_frames = frames > 0 ? static_cast<int>(frames) : 0;
    return r;
}

rgb_image load_png(const std::string &path) {
    int status = -1;
    std::string size = run_capture("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " +
                                       quoted(path), &status);
    int w = 0, h = 0;
    if (status != 0 || sscanf(size.c_str(), "%d,%d", &w, &h) != 2) return {};
    return raw_rgb("ffmpeg -v error -i " + quoted(path) + " -f rawvideo -pix_fmt rgb24 -", w, h);
}

rgb_image ffmpeg_frame(const std::string &file, double t, int width, int height) {
    char ss[32];
    snprintf(ss, sizeof ss, "%.6f", t);
    // With -ss ahead of -i, ffmpeg drops decoded frames earlier than t, so callers get the frame
    // on screen at t by first passing it through frame_covering.
    return raw_rgb(std::string("ffmpeg -v error -ss ") + ss + " -i " + quoted(file) + " -frames:v 1 -s " +
                       std::to_string(width) + "x" + std::to_string(height) + " " + k_sws +
                       " -f rawvideo -pix_fmt rgb24 -",
                   width, height);
}

std::vector<double> frame_times(const std::string &file) {
    std::vector<double> times;
    std::stringstream lines(
        run_capture("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 " + quoted(file)));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty()) times.push_back(strtod(line.c_str(), nullptr));
    return times;
}

double frame_covering(const std::vector<double> &times, double t) {
    // The last time not after t wins, so times must ascend: with 0, 0.04 and 0.08, t = 0.05 gives
    // 0.04. A t before the first frame gives the first, and an empty list gives t back.
    double best = times.empty() ? t : times[0];
    for (double v : times)
        if (v <= t + 1e-9) best = v;
    return best;
}

std::vector<float> ffmpeg_audio(const std::string &file) {
    std::string out = run_capture("ffmpeg -v error -i " + quoted(file) + " -vn -f f32le -");
    std::vector<float> pcm(out.size() / sizeof(float));
    if (!pcm.empty()) memcpy(pcm.data(), out.data(), pcm.size() * sizeof(float));
    return pcm;
}

mad3 mean_abs_diff(const rgb_image &a, int x, int y, int w, int h, const rgb_image &b) {
    mad3 m;
    if (b.width != w || b.height != h || x < 0 || y < 0 || x + w > a.width || y + h > a.height || w <= 0 || h <= 0)
        return m;
    double sum[3] = {0, 0, 0};
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++)
            for (int c = 0; c < 3; c++) {
                // a is indexed from the region's corner and b from its own: with x = 0, y = 22 and
                // a width of 320, the first pixel of b meets byte 21120 of a.
                const int va = a.rgb[((static_cast<size_t>(y) + row) * a.width + x + col) * 3 + c];
                const int vb = b.rgb[(static_cast<size_t>(row) * w + col) * 3 + c];
                sum[c] += std::abs(va - vb);
            }
    for (int c = 0; c < 3; c++) m.c[c] = sum[c] / (static_cast<double>(w) * h);
    return m;
}

// The region is clipped at the right and bottom edges only, so x and y must not be negative.
int bright_pixels(const rgb_image &img, int x, int y, int w, int h, int level) {
    int n = 0;
    for (int row = y; row < y + h && row < img.height; row++)
        for (int col = x; col < x + w && col < img.width; col++) {
            const uint8_t *px = &img.rgb[(static_cast<size_t>(row) * img.width + col) * 3];
            if (px[0] >= level && px[1] >= level && px[2] >= level) n++;
        }
    return n;
}

std::vector<float> without_silence(const std::vector<float> &pcm, int channels, int min_frames, int *longest_gap) {
    std::vector<float> out;
    *longest_gap = 0;
    const size_t frames = pcm.size() / channels;
    size_t i = 0;
    // Each pass takes a run of silent frames and the sounding frame that ends it. In mono with
    // min_frames 3, the samples 5 0 0 7 0 0 0 8 become 5 0 0 7 8 with a longest gap of 3.
    while (i < frames) {
        size_t j = i;
        auto silent = [&](size_t f) {
            for (int c = 0; c < channels; c++)
                if (pcm[f * channels + c] != 0.0f) return false;
            return true;
        };
        while (j < frames && silent(j)) j++;
        if (j - i >= static_cast<size_t>(min_frames)) {
            if (static_cast<int>(j - i) > *longest_gap) *longest_gap = static_cast<int>(j - i);
        } else {
            out.insert(out.end(), pcm.begin() + i * channels, pcm.begin() + j * channels);
        }
        // When silence reaches the end of the recording, j equals frames and there is no sounding
        // frame to copy.
        if (j < frames) out.insert(out.end(), pcm.begin() + j * channels, pcm.begin() + (j + 1) * channels);
        i = j + 1;
    }
    return out;
}

double frequency(const std::vector<float> &pcm, size_t from, size_t to) {
    int crossings = 0;
    // Index 2 * i picks the first channel, and starting at from + 1 gives each sample a
    // predecessor in the range. A 440 Hz tone changes sign 880 times in 48000 frames, and half of
    // that per second is 440.
    for (size_t i = from + 1; i < to && 2 * i < pcm.size(); i++)
        if ((pcm[2 * (i - 1)] < 0) != (pcm[2 * i] < 0)) crossings++;
    return crossings / 2.0 / (static_cast<double>(to - from) / 48000);
}

// The word must match whole but may stand anywhere in a line, and the first match in the output
// wins, so a caller after a later line passes just that line.
double printed_value(const std::string &out, const std::string &word) {
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream words(line);
        std::string w, next;
        while (words >> w)
            if (w == word && words >> next) return strtod(next.c_str(), nullptr);
    }
    return -1;
}
