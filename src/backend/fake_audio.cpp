// The fake's audio sink: PCM and S/PDIF configuration, burst checks and the audio clock.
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
    f->pcm_configures++;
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
    int32_t rate = k_default_rate;  // PCM: 48 kHz whatever was configured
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
        if (f->transport_rate > 0) rate = f->transport_rate;
    }
    int64_t duration = static_cast<int64_t>(frames) * k_ticks_per_second / rate;
    if (pts_ticks < 0) f->clock_ticks += duration;
    else f->clock_ticks = pts_ticks + duration;
    f->clock_valid = 1;
    return 0;
}

int64_t tavo_fake_audio_clock(void *user) {
    auto *f = static_cast<tavo_fake *>(user);
    return (f && f->clock_valid == 1) ? f->clock_ticks : -1;
}

int32_t tavo_fake_audio_flush(void *user) {
    auto *f = static_cast<tavo_fake *>(user);
    if (f) f->clock_valid = 0;
    return 0;
}

int32_t tavo_fake_audio_discontinuity(void *user, int64_t) {
    auto *f = static_cast<tavo_fake *>(user);
    if (f) f->discontinuities++;
    return 0;
}
