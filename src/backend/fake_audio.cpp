// The fake's audio sink: PCM and S/PDIF configuration, burst checks, and a device that plays
// what it is given in real time and reports the position being heard as its audio clock.
#include <cstring>

#include "backend/backend.hpp"
#include "player/player.hpp"

namespace {

constexpr int32_t k_sample_fmt_bitstream = 1;  // IEC 61937 carried as 16-bit PCM frames
constexpr int32_t k_default_rate = 48000;

void enter_pcm(tavo_fake *f, int32_t rate, int32_t channels, int32_t sample_format, const char *layout) {
    tavo_buf_printf(&f->log, "audio_configure %d %d %d %s\n", rate, channels, sample_format,
                    layout ? layout : "");
    f->bitstream_codec[0] = '\0';
    f->pcm_rate = rate;
    f->pcm_configures++;
}

// What is still queued at now_ns: the device has played the wall time since the last write.
int64_t still_queued(const tavo_fake *f, int64_t now_ns) {
    const int64_t played = (now_ns - f->queued_at_ns) / 100;
    return played >= f->queued_ticks ? 0 : f->queued_ticks - played;
}

// Is codec among the comma- or space-separated names of the accepted list ("all" takes any)?
bool accepts(const char *accept, const char *codec) {
    const char *c = accept;
    while (*c) {
        size_t n = strcspn(c, ", ");
        if (n > 0) {
            if ((n == 3 && memcmp(c, "all", 3) == 0) || (strlen(codec) == n && memcmp(c, codec, n) == 0))
                return true;
        }
        c += n;
        if (*c) c++;
    }
    return false;
}

}  // namespace

int32_t tavo_fake_audio_configure(void *user, int32_t sample_rate, int32_t channels, int32_t sample_format,
                             const char *layout) {
    auto *f = static_cast<tavo_fake *>(user);
    if (f) enter_pcm(f, sample_rate, channels, sample_format, layout);
    return 0;
}

int32_t tavo_fake_audio_configure_ex(void *user, int32_t transport_rate, int32_t transport_channels,
                                int32_t sample_format, const char *layout, const char *codec,
                                const uint8_t *, int32_t) {
    auto *f = static_cast<tavo_fake *>(user);
    if (!f) return TAVO_ERR_UNSUPPORTED;
    f->configure_ex++;
    if (!codec) {
        enter_pcm(f, transport_rate, transport_channels, sample_format, layout);
        return 0;
    }
    if (f->spdif_accept[0] && sample_format == k_sample_fmt_bitstream && accepts(f->spdif_accept, codec)) {
        size_t n = strnlen(codec, sizeof f->bitstream_codec - 1);
        memcpy(f->bitstream_codec, codec, n);
        f->bitstream_codec[n] = '\0';
        f->transport_rate = transport_rate;
        f->transport_channels = transport_channels;
        tavo_buf_printf(&f->log, "audio_configure_ex %d %d %d %s %s\n", transport_rate,
                        transport_channels, k_sample_fmt_bitstream, layout ? layout : "", codec);
        return 0;
    }
    f->refused++;
    return TAVO_ERR_UNSUPPORTED;
}

int32_t tavo_fake_audio_write(void *user, uint8_t *const *data, const int32_t *bytes, int32_t frames, int64_t pts_ticks) {
    auto *f = static_cast<tavo_fake *>(user);
    if (!f) return 0;
    f->audio_writes++;
    int32_t rate = f->pcm_rate > 0 ? f->pcm_rate : k_default_rate;
    if (f->bitstream_codec[0]) {
        const uint8_t *d = data ? data[0] : nullptr;
        int32_t size = bytes ? *bytes : 0;
        // IEC 61937 sync words Pa = 0xF872, Pb = 0x4E1F, low byte first.
        if (d && size >= 8 && d[0] == 0x72 && d[1] == 0xF8 && d[2] == 0x1F && d[3] == 0x4E)
            f->preamble_ok++;
        else
            f->preamble_bad++;
        f->bursts++;
        f->burst_bytes += size;
        rate = f->transport_rate > 0 ? f->transport_rate : k_default_rate;
    }
    const int64_t duration = frames > 0 ? static_cast<int64_t>(frames) * k_ticks_per_second / rate : 0;
    tavo_fake_audio_queue(f, duration, pts_ticks, tavo_now_ns());
    return 0;
}

void tavo_fake_audio_queue(tavo_fake *f, int64_t duration_ticks, int64_t pts_ticks, int64_t now_ns) {
    // A device that had run dry (or was flushed) starts again with this audio.
    f->queued_ticks = f->clock_valid == 1 ? still_queued(f, now_ns) : 0;
    f->queued_at_ns = now_ns;
    // A time rebases the end of the audio, as a device that keeps the time of its last write does.
    if (pts_ticks < 0) f->clock_ticks += duration_ticks;
    else f->clock_ticks = pts_ticks + duration_ticks;
    f->queued_ticks += duration_ticks;
    f->clock_valid = 1;
}

int64_t tavo_fake_audio_heard(const tavo_fake *f, int64_t now_ns) {
    if (f->clock_valid != 1) return -1;
    const int64_t heard = f->clock_ticks - still_queued(f, now_ns);
    return heard > 0 ? heard : 0;
}

int64_t tavo_fake_audio_clock(void *user) {
    auto *f = static_cast<tavo_fake *>(user);
    return f ? tavo_fake_audio_heard(f, tavo_now_ns()) : -1;
}

int32_t tavo_fake_audio_flush(void *user) {
    auto *f = static_cast<tavo_fake *>(user);
    if (f) {
        f->clock_valid = 0;
        f->queued_ticks = 0;
    }
    return 0;
}

int32_t tavo_fake_audio_discontinuity(void *user, int64_t) {
    auto *f = static_cast<tavo_fake *>(user);
    if (f) f->discontinuities++;
    return 0;
}
