// The colours of the picture: which conversion SDL can do, and the libavfilter graph for what
// it cannot (see picture.hpp).
#include "picture.hpp"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>

namespace {

// The scale filter's name of a matrix; BT.601 for those it has no name for (YCgCo, ...).
const char *matrix_name(int matrix) {
    switch (matrix) {
    case AVCOL_SPC_BT709: return "bt709";
    case AVCOL_SPC_FCC: return "fcc";
    case AVCOL_SPC_SMPTE240M: return "smpte240m";
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return "bt2020";
    default: return "bt601";
    }
}

// The JPEG formats are the plain ones with full range implied; the graph is told the range
// itself, and the scaler warns about the JPEG names.
int plain_format(int format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

bool is_bt601(int matrix) { return matrix == AVCOL_SPC_BT470BG || matrix == AVCOL_SPC_SMPTE170M; }

// Frames carry the stream's colour description into the graph: zscale and scale read it there.
void describe(const picture_colours &c, AVFrame *f) {
    f->color_range = c.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    f->colorspace = static_cast<AVColorSpace>(c.matrix);
    f->color_primaries = static_cast<AVColorPrimaries>(c.primaries);
    f->color_trc = c.transfer == TAVO_TRANSFER_PQ    ? AVCOL_TRC_SMPTE2084
                   : c.transfer == TAVO_TRANSFER_HLG ? AVCOL_TRC_ARIB_STD_B67
                                                     : AVCOL_TRC_UNSPECIFIED;
}

// The light levels the tone mapping reads from a frame, as a decoder attaches them.
bool attach_light_levels(const tavo_hdr &h, AVFrame *f) {
    if (h.has_cll) {
        AVContentLightMetadata *cll = av_content_light_metadata_create_side_data(f);
        if (!cll) return false;
        cll->MaxCLL = h.max_cll;
        cll->MaxFALL = h.max_fall;
    }
    if (h.has_mastering) {
        AVMasteringDisplayMetadata *m = av_mastering_display_metadata_create_side_data(f);
        if (!m) return false;
        for (int i = 0; i < 3; i++) {
            m->display_primaries[i][0] = AVRational{h.prim_x[i], 50000};
            m->display_primaries[i][1] = AVRational{h.prim_y[i], 50000};
        }
        m->white_point[0] = AVRational{h.wp_x, 50000};
        m->white_point[1] = AVRational{h.wp_y, 50000};
        m->min_luminance = AVRational{static_cast<int>(h.min_lum), 10000};
        m->max_luminance = AVRational{static_cast<int>(h.max_lum), 10000};
        m->has_primaries = m->has_luminance = 1;
    }
    return true;
}

void close_graph(picture_path *p) {
    avfilter_graph_free(&p->graph);
    av_frame_free(&p->out);
    p->source = p->sink = nullptr;
    p->width = p->height = 0;
    p->format = -1;
}

bool build_graph(picture_path *p, int width, int height, int format) {
    close_graph(p);
    p->graph = avfilter_graph_alloc();
    p->out = av_frame_alloc();
    if (!p->graph || !p->out) return false;
    char args[160];
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/10000000:pixel_aspect=1/1", width, height,
             format);
    if (avfilter_graph_create_filter(&p->source, avfilter_get_by_name("buffer"), "in", args, nullptr, p->graph) < 0 ||
        avfilter_graph_create_filter(&p->sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                     p->graph) < 0)
        return false;
    AVFilterInOut *outputs = avfilter_inout_alloc(), *inputs = avfilter_inout_alloc();
    bool ok = outputs && inputs;
    if (ok) {
        outputs->name = av_strdup("in");
        outputs->filter_ctx = p->source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = p->sink;
        ok = avfilter_graph_parse_ptr(p->graph, p->filters.c_str(), &inputs, &outputs, nullptr) >= 0 &&
             avfilter_graph_config(p->graph, nullptr) >= 0;
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (!ok) return false;
    p->width = width;
    p->height = height;
    p->format = format;
    return true;
}

}  // namespace

void picture_plan(picture_path *path, const picture_colours &c) {
    picture_close(path);
    *path = picture_path{};
    path->colours = c;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(c.pix_fmt));
    const bool has_chroma = d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
    if (c.transfer == TAVO_TRANSFER_PQ || c.transfer == TAVO_TRANSFER_HLG) {
        // to linear light at 100 cd/m2 for SDR white, BT.709 primaries, Hable's curve, BT.709
        // limited range as an SDR file would hold it, then to BGRA as FFmpeg's programs convert
        // such a file for a picture
        if (path->colours.primaries == AVCOL_PRI_UNSPECIFIED) path->colours.primaries = AVCOL_PRI_BT2020;
        if (path->colours.matrix == AVCOL_SPC_UNSPECIFIED) path->colours.matrix = AVCOL_SPC_BT2020_NCL;
        path->route = picture_route::tone_map;
        path->filters = "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable,"
                        "zscale=t=bt709:m=bt709:r=tv,format=yuv420p,format=bgra";
        return;
    }
    if (!has_chroma) return;  // RGB and grey: no matrix to apply
    // Untagged video is read as SDL and other players read it: BT.601 up to 576 lines, BT.709 above.
    int matrix = c.matrix;
    if (matrix == AVCOL_SPC_UNSPECIFIED) matrix = c.height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    // SDL's own conversions: BT.601 and BT.709 in limited range, BT.601 in full range ("JPEG")
    if (is_bt601(matrix)) {
        path->yuv_mode = c.full_range ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_BT601;
    } else if (matrix == AVCOL_SPC_BT709 && !c.full_range) {
        path->yuv_mode = SDL_YUV_CONVERSION_BT709;
    } else {
        path->route = picture_route::to_bgra;
        path->filters = std::string("scale=in_color_matrix=") + matrix_name(matrix) + ":in_range=" +
                        (c.full_range ? "pc" : "tv") + ":flags=bicubic+full_chroma_int+accurate_rnd,format=bgra";
    }
}

bool picture_convert(picture_path *path, const tavo_video_frame *in, tavo_video_frame *out) {
    *out = *in;
    if (path->route == picture_route::as_decoded || path->failed) return !path->failed;
    const int format = plain_format(in->format);
    const bool same = path->graph && path->width == in->width && path->height == in->height &&
                      path->format == format;
    if (!same && !build_graph(path, in->width, in->height, format)) {
        fprintf(stderr, "tavo-player: cannot set up the colour conversion '%s' for pixel format %d\n",
                path->filters.c_str(), static_cast<int>(in->format));
        close_graph(path);
        path->failed = true;
        return false;
    }
    AVFrame *f = av_frame_alloc();
    if (!f) return false;
    f->format = format;
    f->width = in->width;
    f->height = in->height;
    for (int i = 0; i < 4; i++) {
        f->data[i] = const_cast<uint8_t *>(in->planes[i]);
        f->linesize[i] = in->strides[i];
    }
    f->pts = 0;
    describe(path->colours, f);
    if (path->route == picture_route::tone_map && !attach_light_levels(path->hdr, f)) {
        av_frame_free(&f);
        return false;
    }
    // the pixels are valid only during video_present: the source keeps a copy of its own
    int e = av_buffersrc_add_frame_flags(path->source, f, AV_BUFFERSRC_FLAG_KEEP_REF);
    av_frame_free(&f);
    av_frame_unref(path->out);
    if (e >= 0) e = av_buffersink_get_frame(path->sink, path->out);
    if (e < 0) return false;
    out->width = path->out->width;
    out->height = path->out->height;
    out->format = path->out->format;
    for (int i = 0; i < 4; i++) {
        out->planes[i] = path->out->data[i];
        out->strides[i] = path->out->linesize[i];
    }
    return true;
}

void picture_close(picture_path *path) { close_graph(path); }

void picture_set_hdr(picture_path *path, const tavo_hdr *hdr) { path->hdr = *hdr; }
