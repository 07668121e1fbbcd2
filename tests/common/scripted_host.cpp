/*
 * Fills a backend table with callbacks that log what the player asks for and answer from settings
 * held in a scripted_host. The table's user pointer is the host itself, so every callback reaches
 * the same counters, logs and decoder state, and the host must stay alive while a player can call
 * it. Audio writes move written_end, from which clock_answer may derive the time that both
 * audio_clock and the log of presented pictures use.
 */
#include "common/scripted_host.hpp"

#include <time.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

scripted_host *H(void *u) { return static_cast<scripted_host *>(u); }

int64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void sleep_ms(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

scripted_host::hw_state &hw(void *u) { return H(u)->hw_decoder; }

int32_t hw_probe(void *u, const tavo_hw_request *r) {
    H(u)->hw_requests.push_back({r->codec ? r->codec : "(null)", r->width, r->height, r->time_base_num,
                                 r->time_base_den, r->color_primaries, r->color_trc, r->color_space, r->color_range});
    return H(u)->hw_claims ? 1 : 0;
}
void *hw_open(void *u, const tavo_hw_request *r) {
    scripted_host *h = H(u);
    // Counted before the scripted failure, so refused opens show up in the total too.
    h->hw_opens++;
    if (h->hw_open_fails) return nullptr;
    hw(u).tb_num = r->time_base_num;
    // hw_submit divides by this, so a missing or negative denominator becomes 1.
    hw(u).tb_den = r->time_base_den > 0 ? r->time_base_den : 1;
    // Any non-null handle will do: the callbacks ignore it and work on the host's single decoder
    // state.
    return u;
}
int32_t hw_submit(void *u, void *, const uint8_t *, int32_t, int64_t pts, int64_t, int32_t) {
    scripted_host *h = H(u);
    sleep_ms(h->hw_submits++ == 0 ? h->hw_first_decode_ms : h->hw_decode_ms);
    scripted_host::hw_state &s = hw(u);
    s.pending++;
    if (h->hw_times_from_packets) {
        s.ready = true;
        // Converts packet ticks to units of 100 ns: pts 3 with time base 1/30 becomes 3 * 10000000
        // / 30 = 1000000. There is one slot, so a second submit before a receive replaces the
        // waiting time.
        s.ready_pts = pts * 10000000 * s.tb_num / s.tb_den;
    }
    return 0;
}
int32_t hw_receive(void *u, void *, tavo_hw_frame *out) {
    scripted_host *h = H(u);
    scripted_host::hw_state &s = hw(u);
    int64_t pts;
    if (h->hw_times_from_packets) {
        if (!s.ready) return 1;
        s.ready = false;
        pts = s.ready_pts;
    } else {
        // Holds back hw_delay pictures: with a delay of 2 the first comes out after the third
        // submit, when pending is 3. A flush releases the rest. Times come from hw_times in order,
        // and once that list is used up the answer stays 1, no picture.
        const bool ready = s.pending > h->hw_delay || (s.flushed && s.pending > 0);
        if (!ready || s.next >= h->hw_times.size()) return 1;
        s.pending--;
        pts = h->hw_times[s.next++];
    }
    memset(out, 0, sizeof *out);
    // The handle points into the host and owns nothing, so hw_frame_free only has to count and
    // clear it.
    out->handle = &s;
    out->width = h->hw_width;
    out->height = h->hw_height;
    out->pts = pts;
    return 0;
}
int32_t hw_flush(void *u, void *) {
    H(u)->hw_flushes++;
    hw(u).flushed = true;
    return 0;
}
void hw_close(void *u, void *) { H(u)->hw_closes++; }
void hw_frame_free(void *u, tavo_hw_frame *f) {
    H(u)->hw_frees++;
    f->handle = nullptr;
}

int32_t video_present(void *u, const tavo_hw_frame *hwf, const tavo_video_frame *sw, int64_t pts, int64_t dur) {
    scripted_host *h = H(u);
    // Taken before the push, so this is the 0-based number of this call: fail_presents_from = 2
    // lets two pictures pass and fails from the third on. Failed ones are recorded as well.
    const int n = static_cast<int>(h->presents.size());
    // Asks clock_answer directly, which leaves clock_calls counting only the player's own queries.
    h->presents.push_back({pts, dur, h->clock_answer(), hwf != nullptr, mono_ns()});
    if (h->on_present) h->on_present(hwf, sw);
    sleep_ms(h->present_delay_ms);
    return h->fail_presents_from >= 0 && n >= h->fail_presents_from ? -1 : 0;
}
int32_t video_set_hdr(void *u, const tavo_hdr *hdr) {
    H(u)->hdr_calls.push_back(*hdr);
    return 0;
}

int32_t audio_configure(void *u, int32_t rate, int32_t ch, int32_t fmt, const char *layout) {
    scripted_host *h = H(u);
    // The number of writes so far places this configure among them, showing which audio came
    // before the change.
    h->configures.push_back({rate, ch, fmt, layout ? layout : "", h->writes.size()});
    if (h->configure_result != 0) return h->configure_result;
    h->out_rate = rate > 0 ? rate : 48000;
    return 0;
}
int32_t audio_configure_ex(void *u, int32_t rate, int32_t ch, int32_t fmt, const char *layout, const char *codec,
                           const uint8_t *extra, int32_t extra_size) {
    scripted_host *h = H(u);
    h->configure_ex.push_back({rate, ch, fmt, layout ? layout : "", codec ? codec : "", extra, extra_size});
    if (!h->accept_configure_ex) return -1;
    h->out_rate = rate > 0 ? rate : 48000;
    return 0;
}
int32_t audio_write(void *u, uint8_t *const *data, const int32_t *bytes, int32_t frames, int64_t pts) {
    scripted_host *h = H(u);
    scripted_host::write_call w{frames, *bytes, pts, {0, 0, 0, 0}};
    if (*bytes >= 4) memcpy(w.head, data[0], 4);
    if (h->writes.empty() && h->keep_audio) {
        const auto *f = reinterpret_cast<const float *>(data[0]);
        h->first_samples.assign(f, f + *bytes / 4);
    }
    h->writes.push_back(w);
    // When valid_bytes_per_frame is set, only that much per frame is kept: 1024 frames at 8 bytes
    // keep 8192, whatever size was passed.
    const int32_t keep = h->valid_bytes_per_frame > 0 ? frames * h->valid_bytes_per_frame : *bytes;
    if (h->keep_audio) h->data.insert(h->data.end(), data[0], data[0] + keep);
    const int64_t dur = int64_t(frames) * 10000000 / h->out_rate;
    // A timestamp restarts the end at pts + dur; a negative one continues from the previous end,
    // or from 0 when nothing was written. For example, 1024 frames at 48000 Hz add 213333 units of
    // 100 ns.
    h->written_end = pts >= 0 ? pts + dur : (h->written_end < 0 ? 0 : h->written_end) + dur;
    return 0;
}
int64_t audio_clock(void *u) {
    scripted_host *h = H(u);
    h->clock_calls++;
    if (h->clock_sleep_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(h->clock_sleep_us));
    return h->clock_answer();
}
int32_t audio_flush(void *u) {
    H(u)->flushes++;
    // Back to the "nothing written" mark, so the written and played clocks answer -1 until the
    // next write.
    H(u)->written_end = -1;
    return 0;
}
int32_t audio_discontinuity(void *u, int64_t pos) {
    H(u)->discontinuities.push_back(pos);
    return 0;
}

int32_t subtitle_overlay(void *u, const uint8_t *rgba, int32_t w, int32_t h, int32_t stride, int32_t x, int32_t y,
                         int64_t start, int64_t dur) {
    overlay_call c{'o', w, h, stride, x, y, start, dur, {}};
    // Copies the pixels during the call; a null or empty picture is still logged, with no bytes.
    if (rgba && h > 0 && stride > 0) c.rgba.assign(rgba, rgba + static_cast<size_t>(stride) * h);
    H(u)->subtitle_calls.push_back(std::move(c));
    return 0;
}
int32_t subtitle_clear(void *u) {
    H(u)->subtitle_calls.push_back(overlay_call{'c', 0, 0, 0, 0, 0, 0, 0, {}});
    return 0;
}

}  // namespace

scripted_host::scripted_host(unsigned slots, int32_t abi, const char *name) {
    // Set before fill, which takes the name from the table. Only the pointer is stored, so the
    // string must outlive the host.
    table.name = name;
    fill(slots, abi);
}

void scripted_host::fill(unsigned slots, int32_t abi) {
    // Saved across the memset, so that fill can be called again with other slots; callbacks not
    // selected this time end up null.
    const char *name = table.name;
    memset(&table, 0, sizeof table);
    table.abi = abi;
    table.name = name;
    table.user = this;
    if (slots & k_slot_hw) {
        table.hw_probe = hw_probe;
        table.hw_open = hw_open;
        table.hw_submit = hw_submit;
        table.hw_receive = hw_receive;
        table.hw_flush = hw_flush;
        table.hw_close = hw_close;
        table.hw_frame_free = hw_frame_free;
    }
    if (slots & k_slot_present) table.video_present = video_present;
    if (slots & k_slot_hdr) table.video_set_hdr = video_set_hdr;
    if (slots & k_slot_audio) {
        table.audio_configure = audio_configure;
        table.audio_write = audio_write;
        table.audio_flush = audio_flush;
    }
    if (slots & k_slot_clock) table.audio_clock = audio_clock;
    if (slots & k_slot_audio_ex) {
        table.audio_configure_ex = audio_configure_ex;
        table.audio_discontinuity = audio_discontinuity;
    }
    if (slots & k_slot_subtitles) {
        table.subtitle_overlay = subtitle_overlay;
        table.subtitle_clear = subtitle_clear;
    }
}

int32_t scripted_host::install(tavo_player *p) { return tavo_install_backend(p, &table); }

player_ptr scripted_host::open(const std::string &name, const char *settings) {
    player_ptr p = open_player(name, settings);
    // A failed open has already been reported by open_player, so the null player is just passed
    // on.
    if (p) {
        EXPECT_EQ(install(p.get()), 0) << tavo_last_error(p.get());
    }
    return p;
}

int64_t scripted_host::clock_answer() const {
    switch (mode) {
    case clock_mode::fixed: return clock;
    case clock_mode::written: return written_end;
    case clock_mode::played:
        if (written_end < 0) return -1;
        // Playback cannot run past the audio received: with clock at 500000 and written_end at
        // 213333 the answer is 213333.
        return clock < written_end ? clock : written_end;
    }
    return -1;
}

std::vector<int64_t> scripted_host::shown() const {
    std::vector<int64_t> out;
    for (const auto &c : presents) out.push_back(c.pts);
    return out;
}

int scripted_host::clears() const {
    int n = 0;
    for (const auto &c : subtitle_calls) n += c.kind == 'c';
    return n;
}

std::string scripted_host::subtitle_kinds() const {
    std::string k;
    for (const auto &c : subtitle_calls) k += c.kind;
    return k;
}
