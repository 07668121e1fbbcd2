// libass setup: library and renderer of a player, the fonts they are given, and their release.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "player/player.hpp"
#include "subtitle/render.hpp"
#include "subtitle/runtime.hpp"
#include "subtitle/subtitle.hpp"

namespace {

constexpr long k_max_font_bytes = 32L * 1024 * 1024;
constexpr unsigned k_max_font_depth = 3;
// Where DejaVu Sans lies on the common systems; when none holds it the family is left to
// fontconfig's "sans-serif".
const char *const k_dejavu_sans[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                     "/usr/share/fonts/dejavu/DejaVuSans.ttf",
                                     "/usr/share/fonts/TTF/DejaVuSans.ttf",
                                     "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf",
                                     "/usr/local/share/fonts/DejaVuSans.ttf",
                                     "/Library/Fonts/DejaVuSans.ttf"};

// libass would print its messages on stderr; the library writes no log.
void quiet(int, const char *, va_list, void *) {}

struct close_dir { void operator()(DIR *d) const { closedir(d); } };
struct close_file { void operator()(FILE *f) const { fclose(f); } };

// Reads one font file whole and hands it to libass; false when it was skipped.
bool add_font_file(tavo_player *p, const char *path, const char *name) {
    std::unique_ptr<FILE, close_file> f(fopen(path, "rb"));
    if (!f) return false;
    if (fseek(f.get(), 0, SEEK_END) != 0) return false;
    long size = ftell(f.get());
    if (size < 1 || size > k_max_font_bytes) return false;
    if (fseek(f.get(), 0, SEEK_SET) != 0) return false;
    std::unique_ptr<char, decltype(&free)> data(static_cast<char *>(malloc(size)), free);
    if (!data) return false;
    if (fread(data.get(), 1, size, f.get()) != static_cast<size_t>(size)) return false;
    ass_add_font(p->subs.ass_lib, name, data.get(), static_cast<int>(size));  // libass keeps a copy
    if (!p->subs.default_font[0]) snprintf(p->subs.default_font, sizeof p->subs.default_font, "%.500s", path);
    return true;
}

}  // namespace

bool tavo_font_name(const char *name) {
    const char *dot = name ? strrchr(name, '.') : nullptr;
    if (!dot) return false;
    return !strcasecmp(dot, ".ttf") || !strcasecmp(dot, ".otf") || !strcasecmp(dot, ".ttc") ||
           !strcasecmp(dot, ".otc");
}

int32_t tavo_font_dir_load(tavo_player *p, const char *path, unsigned depth) {
    if (!p || !path || depth > k_max_font_depth) return 0;
    std::unique_ptr<DIR, close_dir> dir(opendir(path));
    if (!dir) return 0;
    int32_t count = 0;
    char full[1024];
    while (const dirent *e = readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;  // ".", ".." and hidden entries
        int n = snprintf(full, sizeof full, "%s/%s", path, e->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof full) continue;  // a cut path names another file
        struct stat st;
        if (stat(full, &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            count += tavo_font_dir_load(p, full, depth + 1);
            continue;
        }
        if (!tavo_font_name(e->d_name)) continue;
        if (add_font_file(p, full, e->d_name)) count++;
    }
    return count;
}

int32_t tavo_font_attachments_load(tavo_player *p) {
    int32_t count = 0;
    for (int i = 0; i < p->nb_streams; i++) {
        const AVStream *st = p->streams[i].st;
        if (!st || !st->codecpar) continue;
        const AVCodecParameters *cp = st->codecpar;
        if (cp->codec_type != AVMEDIA_TYPE_ATTACHMENT || !cp->extradata || cp->extradata_size <= 0) continue;
        const AVDictionaryEntry *fn = av_dict_get(st->metadata, "filename", nullptr, 0);
        char name[256];
        snprintf(name, sizeof name, "%s", fn && fn->value ? fn->value : "attachment");
        if (!tavo_font_name(name)) continue;
        ass_add_font(p->subs.ass_lib, name, reinterpret_cast<const char *>(cp->extradata), cp->extradata_size);
        count++;
    }
    return count;
}

const char *tavo_font_default_family() {
    static const char *family = [] {
        for (const char *path : k_dejavu_sans)
            if (access(path, R_OK) == 0) return "DejaVu Sans";
        return "sans-serif";
    }();
    return family;
}

namespace {

// Frame, margins and fonts of a renderer for w x h. System fonts come through fontconfig, which
// opens a font file only when a script asks for its family; attachments and the configured
// directory are memory fonts of the library.
void configure(tavo_player *p, ASS_Renderer *r, int32_t w, int32_t h) {
    ass_set_frame_size(r, w, h);
    ass_set_storage_size(r, w, h);
    ass_set_pixel_aspect(r, 1.0);
    ass_set_margins(r, 0, 0, 0, 0);
    ass_set_use_margins(r, 0);
    ass_set_fonts(r, p->subs.default_font[0] ? p->subs.default_font : nullptr, tavo_font_default_family(),
                  ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
}

}  // namespace

ASS_Renderer *tavo_libass_renderer_for(tavo_player *p, int32_t which, int32_t w, int32_t h) {
    if (which == 0) return p->subs.ass_renderer;
    tavo_subs_rt *rt = tavo_subs_rt_get(p);
    if (!rt || !p->subs.ass_lib) return nullptr;
    if (!rt->renderer2) {
        rt->renderer2 = ass_renderer_init(p->subs.ass_lib);
        if (!rt->renderer2) return nullptr;
        // the secondary stream is laid out at the top, where the primary never goes
        ASS_Style top{};
        char name[] = "Top", font[] = "sans-serif";  // copied by libass; only the alignment is applied
        top.Name = name;
        top.FontName = font;
        top.Alignment = VALIGN_TOP | HALIGN_CENTER;
        ass_set_selective_style_override_enabled(rt->renderer2, ASS_OVERRIDE_BIT_ALIGNMENT);
        ass_set_selective_style_override(rt->renderer2, &top);
        rt->renderer2_w = rt->renderer2_h = 0;
    }
    if (rt->renderer2_w != w || rt->renderer2_h != h) {
        configure(p, rt->renderer2, w, h);
        rt->renderer2_w = w;
        rt->renderer2_h = h;
    }
    return rt->renderer2;
}

int32_t tavo_libass_init(tavo_player *p, int32_t w, int32_t h) {
    if (!p) return TAVO_ERR_ARG;
    if (p->subs.ass_ready && w == p->subs.ass_w && h == p->subs.ass_h) return 0;
    if (!p->subs.ass_ready) {
        tavo_ass_library_ptr lib(ass_library_init());
        if (!lib) return tavo_set_err(p, TAVO_ERR_DECODE, "ass_library_init");
        ass_set_message_cb(lib.get(), quiet, nullptr);
        tavo_ass_renderer_ptr renderer(ass_renderer_init(lib.get()));
        if (!renderer) return tavo_set_err(p, TAVO_ERR_DECODE, "ass_renderer_init");
        p->subs.ass_lib = lib.release();
        p->subs.ass_renderer = renderer.release();
        p->subs.ass_ready = 1;
        tavo_font_attachments_load(p);
        if (p->cfg.fonts_dir[0] && access(p->cfg.fonts_dir, R_OK) == 0) tavo_font_dir_load(p, p->cfg.fonts_dir, 0);
    }
    configure(p, p->subs.ass_renderer, w, h);
    p->subs.ass_w = w;
    p->subs.ass_h = h;
    return 0;
}

void tavo_libass_close(tavo_player *p) {
    if (!p) return;
    for (int i = 0; i < 2; i++) {
        if (p->subs.ass_track[i]) ass_free_track(p->subs.ass_track[i]);
        p->subs.ass_track[i] = nullptr;
        p->subs.ass_track_stream[i] = -1;
    }
    if (p->subs.rt && p->subs.rt->renderer2) {
        ass_renderer_done(p->subs.rt->renderer2);
        p->subs.rt->renderer2 = nullptr;
    }
    if (p->subs.ass_renderer) ass_renderer_done(p->subs.ass_renderer);
    if (p->subs.ass_lib) ass_library_done(p->subs.ass_lib);
    p->subs.ass_renderer = nullptr;
    p->subs.ass_lib = nullptr;
    p->subs.ass_ready = 0;
}
