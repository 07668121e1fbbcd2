// Running tavo-player in a virtual X server and measuring what it showed and played, against
// what FFmpeg's programs decode from the same file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Starts one Xvfb for the test process (once) and points DISPLAY at it; false with the reason
// when no X server can be started.
bool start_x_server(std::string *why);

struct player_run {
    int status = -1;
    std::string out;                  // what the player printed on stdout
    std::vector<float> audio;         // what SDL's disk audio driver captured, interleaved
    int device_frames = 0;            // the device buffer, from the player's "audio" line
    double wall_seconds = 0;
};

// Runs tavo-player FILE ARGS with SDL's disk audio driver writing into the test's scratch dir.
player_run run_player(const std::string &file, const std::string &args, const std::string &dir);

// An RGB24 picture.
struct rgb_image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// A PNG read back through the ffmpeg program.
rgb_image load_png(const std::string &path);
// The frame of file whose time span covers t (seconds), decoded by the ffmpeg program as RGB
// at width x height.
rgb_image ffmpeg_frame(const std::string &file, double t, int width, int height);
// Presentation times (seconds) of the video frames of a file, from ffprobe.
std::vector<double> frame_times(const std::string &file);
// The start of the frame covering t.
double frame_covering(const std::vector<double> &times, double t);
// The decoded audio of a file as interleaved float, through the ffmpeg program.
std::vector<float> ffmpeg_audio(const std::string &file);

// Mean absolute difference per channel between a region of a (x, y, w, h) and b, which has the
// region's size; a negative value when the sizes do not fit.
struct mad3 {
    double c[3] = {-1, -1, -1};
    double max() const { return c[0] > c[1] ? (c[0] > c[2] ? c[0] : c[2]) : (c[1] > c[2] ? c[1] : c[2]); }
};
mad3 mean_abs_diff(const rgb_image &a, int x, int y, int w, int h, const rgb_image &b);
// Pixels of a region whose three channels are all at least `level`.
int bright_pixels(const rgb_image &img, int x, int y, int w, int h, int level);

// The audio with every run of at least min_frames frames of exact silence removed (SDL plays
// exact zeros while the device is paused or starved); the number of frames removed in the
// longest run goes to longest_gap.
std::vector<float> without_silence(const std::vector<float> &pcm, int channels, int min_frames, int *longest_gap);

// Zero crossings per second of the first channel of interleaved stereo frames [from, to) at
// 48000 Hz, halved: the frequency of a tone.
double frequency(const std::vector<float> &pcm, size_t from, size_t to);

// Value of "word NUMBER" in the player's output ("pause 1.234"), or -1.
double printed_value(const std::string &out, const std::string &word);
