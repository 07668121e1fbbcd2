// HDR record of a video slot: built from the codec parameters, completed from decoded frames.
#include <cstring>

extern "C" {
#include <libavutil/dovi_meta.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mathematics.h>
}

#include "backend/callback.hpp"
#include "core/compat.hpp"
#include "engine/engine.hpp"
#include "player/player.hpp"
#include "util/ff.hpp"

// Mastering display values are kept in the units of the ST 2086 message: chromaticity in
// 1/50000, luminance in 1/10000 cd/m2. The HEVC/AV1 parsers and MP4 already deliver those
// denominators (the numerator is taken as it is); other sources, Matroska's floating-point
// elements for one, come as reduced fractions and are brought to the same units.
static int64_t in_units(AVRational q, int64_t unit) {
    if (q.den == unit) return q.num;
    if (q.den <= 0) return 0;
    return av_rescale(q.num, unit, q.den);
}

static void take_mastering(tavo_hdr *h, const uint8_t *data, size_t size) {
    if (!data || size < sizeof(AVMasteringDisplayMetadata)) return;
    AVMasteringDisplayMetadata m;
    memcpy(&m, data, sizeof m);
    h->has_mastering = 1;
    if (m.has_primaries) {
        for (int i = 0; i < 3; i++) {
            h->prim_x[i] = static_cast<int32_t>(in_units(m.display_primaries[i][0], 50000));
            h->prim_y[i] = static_cast<int32_t>(in_units(m.display_primaries[i][1], 50000));
        }
        h->wp_x = static_cast<int32_t>(in_units(m.white_point[0], 50000));
        h->wp_y = static_cast<int32_t>(in_units(m.white_point[1], 50000));
    }
    if (m.has_luminance) {
        h->min_lum = in_units(m.min_luminance, 10000);
        h->max_lum = in_units(m.max_luminance, 10000);
    }
}

static void take_cll(tavo_hdr *h, const uint8_t *data, size_t size) {
    if (!data || size < sizeof(AVContentLightMetadata)) return;
    AVContentLightMetadata c;
    memcpy(&c, data, sizeof c);
    h->has_cll = 1;
    h->max_cll = c.MaxCLL;
    h->max_fall = c.MaxFALL;
}

// The record's size differs between FFmpeg releases (8 bytes in 5.1, 9 since 6.1); the fields
// read here are in the first 8 of every release, and the size of the release we run on is required.
static void take_dovi_conf(tavo_hdr *h, const uint8_t *data, size_t size) {
    if (!data || size < sizeof(AVDOVIDecoderConfigurationRecord)) return;
    AVDOVIDecoderConfigurationRecord d;
    memcpy(&d, data, sizeof d);
    h->has_dovi = 1;
    h->dovi_profile = d.dv_profile;
    h->dovi_level = d.dv_level;
    h->dovi_bl_compatibility_id = d.dv_bl_signal_compatibility_id;
    h->dovi_rpu_present = d.rpu_present_flag;
}

static int32_t hdr_present(const tavo_hdr *h) {
    return (h->transfer != 0 || h->has_mastering || h->has_cll || h->has_dovi) ? 1 : 0;
}

void tavo_hdr_from_params(tavo_player *, tavo_stream *s) {
    tavo_hdr *h = &s->hdr;
    memset(h, 0, sizeof *h);
    if (!s->st || !s->st->codecpar || s->st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return;
    const AVCodecParameters *par = s->st->codecpar;
    h->primaries = tavo_color_primaries(&par->color_primaries);
    h->matrix = tavo_color_matrix(&par->color_space);
    h->full_range = tavo_color_range(&par->color_range) == AVCOL_RANGE_JPEG ? 1 : 0;
    const int32_t trc = tavo_color_transfer(&par->color_trc);
    if (trc == AVCOL_TRC_SMPTE2084) h->transfer = k_transfer_pq;
    else if (trc == AVCOL_TRC_ARIB_STD_B67) h->transfer = k_transfer_hlg;
    size_t size = 0;
    const uint8_t *data = tavo_stream_side_data(s->st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
    take_mastering(h, data, size);
    data = tavo_stream_side_data(s->st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
    take_cll(h, data, size);
    data = tavo_stream_side_data(s->st, AV_PKT_DATA_DOVI_CONF, &size);
    take_dovi_conf(h, data, size);
    h->present = hdr_present(h);
    s->hdr10plus = 0;
}

void tavo_hdr_from_frame(tavo_player *p, tavo_stream *s, const AVFrame *frame) {
    if (!s || !frame || !frame->side_data || frame->nb_side_data < 1) return;
    tavo_hdr *h = &s->hdr;
    for (int i = 0; i < frame->nb_side_data; i++) {
        const AVFrameSideData *sd = frame->side_data[i];
        if (!sd) continue;
        switch (sd->type) {
        case AV_FRAME_DATA_DOVI_RPU_BUFFER:
        case AV_FRAME_DATA_DOVI_METADATA:
            h->has_dovi = 1;
            h->dovi_rpu_present = 1;
            break;
        case AV_FRAME_DATA_CONTENT_LIGHT_LEVEL: take_cll(h, sd->data, sd->size); break;
        case AV_FRAME_DATA_MASTERING_DISPLAY_METADATA: take_mastering(h, sd->data, sd->size); break;
        case AV_FRAME_DATA_DYNAMIC_HDR_PLUS: s->hdr10plus = 1; break;
        default: break;
        }
    }
    h->present = hdr_present(h);
    if (p && p->backend && p->backend->video_set_hdr) tavo_be_call(p, p->backend->video_set_hdr, p->backend->user, h);
}

