// Character sets of text subtitles: the configured name goes to FFmpeg's decoder; "auto" keeps
// UTF-8 and reads anything else as CP1252.
#include <cstdlib>
#include <cstring>
#include <iconv.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "subtitle/subtitle.hpp"

namespace {

// CP1252's 0x80..0x9F; the rest of the upper half is Latin-1. 0 marks the five unused codes.
const uint16_t k_cp1252_high[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

size_t put_utf8(uint8_t *out, uint32_t cp) {
    if (cp < 0x80) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
}

// Codecs whose packets are text in the file's character set (mov_text is binary around UTF-8).
bool plain_text_codec(AVCodecID id) {
    const AVCodecDescriptor *d = avcodec_descriptor_get(id);
    return d && (d->props & AV_CODEC_PROP_TEXT_SUB) && id != AV_CODEC_ID_MOV_TEXT;
}

}  // namespace

bool tavo_utf8_valid(const uint8_t *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        const uint8_t c = s[i];
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            i++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; k++) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // overlong forms, surrogates and code points beyond Unicode are not UTF-8
        static const uint32_t k_min[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < k_min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

int32_t tavo_sub_charenc_options(int32_t codec_id, const char *charenc, AVDictionary **opts) {
    if (!plain_text_codec(static_cast<AVCodecID>(codec_id))) return 0;
    if (!charenc || !*charenc || !strcmp(charenc, "auto")) return 1;
    av_dict_set(opts, "sub_charenc", charenc, 0);
    return 0;
}

int32_t tavo_sub_recode(const AVPacket *in, AVPacket *out) {
    if (!in->data || in->size <= 0 || tavo_utf8_valid(in->data, static_cast<size_t>(in->size))) return 0;
    size_t len = 0;
    for (int i = 0; i < in->size; i++) len += in->data[i] < 0x80 ? 1 : 3;
    av_packet_unref(out);  // a packet reused from an earlier call
    if (len > INT32_MAX / 2 || av_new_packet(out, static_cast<int>(len)) < 0) return -1;
    size_t k = 0;
    for (int i = 0; i < in->size; i++) {
        const uint8_t c = in->data[i];
        uint32_t cp = c;
        if (c >= 0x80 && c < 0xA0) cp = k_cp1252_high[c - 0x80] ? k_cp1252_high[c - 0x80] : 0xFFFD;
        k += put_utf8(out->data + k, cp);
    }
    av_shrink_packet(out, static_cast<int>(k));
    if (av_packet_copy_props(out, in) < 0) return -1;
    return 1;
}

char *tavo_sub_text_copy(const AVPacket *pkt, const char *charenc) {
    const size_t n = pkt->data && pkt->size > 0 ? static_cast<size_t>(pkt->size) : 0;
    if (n == 0 || tavo_utf8_valid(pkt->data, n) || !charenc || !*charenc || !strcmp(charenc, "auto"))
        return tavo_copy_bytes(pkt->data, pkt->size);
    // the decoder reads the named character set; the stored text is made UTF-8 the same way
    iconv_t cd = iconv_open("UTF-8", charenc);
    if (cd == reinterpret_cast<iconv_t>(-1)) return tavo_copy_bytes(pkt->data, pkt->size);
    size_t room = n * 4 + 1;
    char *out = static_cast<char *>(malloc(room));
    if (out) {
        char *in = reinterpret_cast<char *>(pkt->data), *to = out;
        size_t in_left = n, out_left = room - 1;
        if (iconv(cd, &in, &in_left, &to, &out_left) == static_cast<size_t>(-1)) {
            free(out);
            out = tavo_copy_bytes(pkt->data, pkt->size);
        } else {
            *to = '\0';
        }
    }
    iconv_close(cd);
    return out;
}
