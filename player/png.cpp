// A small PNG writer for screenshots: RGBA, 8 bits
// per channel, stored (uncompressed) deflate blocks, so it needs no library.
#include <cstdio>
#include <vector>

#include "view.hpp"

namespace {

uint32_t crc_table[256];

// Fills the table for the reflected CRC-32 that PNG uses, one entry per byte value. It has to run
// before crc(), which would otherwise read zeros; later calls return at once.
void crc_init() {
    static bool done = false;
    if (done) return;
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
    done = true;
}

// Returns the running value without the final inversion, which chunk() applies.
uint32_t crc(const uint8_t *p, size_t n, uint32_t c = 0xffffffffu) {
    for (size_t i = 0; i < n; i++) c = crc_table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return c;
}

// Most significant byte first, the order PNG and the zlib trailer want.
void put32(std::vector<uint8_t> &v, uint32_t x) {
    v.push_back(x >> 24);
    v.push_back(x >> 16);
    v.push_back(x >> 8);
    v.push_back(x);
}

// The length counts the data alone, while the CRC covers type and data but not the length, hence
// start is taken after the length is written.
void chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
    put32(out, static_cast<uint32_t>(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc(out.data() + start, out.size() - start) ^ 0xffffffffu);
}

}  // namespace

bool write_png(const std::string &path, const uint8_t *rgba, int width, int height, int stride) {
    crc_init();
    std::vector<uint8_t> raw;  // filter byte 0 before every row
    raw.reserve(static_cast<size_t>(height) * (width * 4 + 1));
    for (int y = 0; y < height; y++) {
        raw.push_back(0);
        // Only width * 4 bytes are copied, so padding up to stride stays out of the file.
        raw.insert(raw.end(), rgba + static_cast<size_t>(y) * stride, rgba + static_cast<size_t>(y) * stride + width * 4);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    // The two halves of Adler-32, taken over the unpacked rows including their filter bytes.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    // A stored block holds at most 65535 bytes, as its length has 16 bits. 100000 bytes become
    // blocks of 65535 and 34465, with the final flag set on the second. The length is followed by
    // its complement, both low byte first.
    for (size_t off = 0; off < raw.size() || off == 0; off += 65535) {
        size_t len = raw.size() - off < 65535 ? raw.size() - off : 65535;
        z.push_back(off + len >= raw.size() ? 1 : 0);
        z.push_back(len & 0xff);
        z.push_back(len >> 8);
        z.push_back(~len & 0xff);
        z.push_back((~len >> 8) & 0xff);
        z.insert(z.end(), raw.begin() + off, raw.begin() + off + len);
        if (raw.empty()) break;
    }
    put32(z, (b << 16) | a);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
    if (fclose(f) != 0) ok = false;
    return ok;
}
