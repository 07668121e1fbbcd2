// The readable summary of `tavo info`, written from the library's info JSON: the container,
// one line per stream, then the chapters and the attachments.
#include <yyjson.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli.hpp"
#include "json.hpp"

namespace {

// A missing member reads as 0 or as an empty string, so the tests for > 0, != 0 and empty() below
// also cover members the JSON leaves out.
long long num(yyjson_val *obj, const char *key) { return cli_json_int(obj, key); }
std::string str(yyjson_val *obj, const char *key) { return cli_json_str(obj, key); }

// A title between quotes, with control characters shown as escapes.
std::string quoted(const std::string &s) {
    std::string out = "\"";
    // Bytes are taken as unsigned: where char is signed, the UTF-8 bytes from 0x80 up would be
    // negative and fall among the control characters. As it is, an accented letter passes
    // unchanged.
    for (unsigned char ch : s) {
        // The backslash is escaped too, so an escape stays distinct from title text: a newline
        // prints as \x0a, a title holding those four characters as \\x0a.
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", ch);
            out += esc;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

std::string pix_fmt_name(long long v) {
    // JSON integers can be 64 bits wide, so the range is tested before the cast; a value cut to 32
    // bits could land on the number of a real format. An out-of-range value and an empty name both
    // end in the fallback words.
    const char *n = v >= INT32_MIN && v <= INT32_MAX ? tavo_pix_fmt_name(static_cast<int32_t>(v)) : "";
    return *n ? n : "unknown pixel format";
}

std::string sample_fmt_name(long long v) {
    const char *n = v >= INT32_MIN && v <= INT32_MAX ? tavo_sample_fmt_name(static_cast<int32_t>(v)) : "";
    return *n ? n : "unknown sample format";
}

// "25/1" as "25 fps", "30000/1001" as "29.97 fps"; empty for "0/0".
std::string fps_text(const std::string &fps) {
    long long a = 0, b = 0;
    // Requiring both parts to be above 0 keeps a zero divisor out of the division below. Text that
    // does not start with two numbers around a slash gives no rate either.
    if (sscanf(fps.c_str(), "%lld/%lld", &a, &b) != 2 || a <= 0 || b <= 0) return "";
    char buf[32];
    snprintf(buf, sizeof buf, "%.4g fps", static_cast<double>(a) / static_cast<double>(b));
    return buf;
}

std::string stream_line(yyjson_val *s) {
    std::string kind = str(s, "kind");
    if (kind == "unknown") kind = "other";
    std::string line = "stream " + std::to_string(num(s, "index")) + ": " + kind + ", " + str(s, "codec");
    // Empty parts are dropped here, so optional values can be passed untested. The title needs its
    // own test because quoted() turns an empty one into a pair of quotes, which is no longer
    // empty.
    auto add = [&line](const std::string &part) {
        if (!part.empty()) line += ", " + part;
    };
    add(str(s, "language"));
    if (!str(s, "title").empty()) add(quoted(str(s, "title")));
    if (kind == "video") {
        add(std::to_string(num(s, "width")) + "x" + std::to_string(num(s, "height")));
        add(pix_fmt_name(num(s, "pix_fmt")));
        if (num(s, "bit_depth") > 8) add(std::to_string(num(s, "bit_depth")) + " bit");
        add(fps_text(str(s, "fps")));
        const std::string sar = str(s, "sar");
        // Square pixels (1/1) and an unknown ratio (0/1) add nothing; 16/15 is shown as SAR 16/15.
        if (!sar.empty() && sar != "1/1" && sar != "0/1") add("SAR " + sar);
        // degrees counter-clockwise, as ffprobe gives them: -90 is shown turned a quarter clockwise
        if (num(s, "rotation") != 0) add("rotation " + std::to_string(num(s, "rotation")));
        yyjson_val *hdr = yyjson_obj_get(s, "hdr");
        if (yyjson_is_obj(hdr)) {
            std::string t = str(hdr, "transfer");
            // toupper is defined for unsigned char values and EOF only, hence the inner cast.
            for (auto &ch : t) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            add("HDR " + t);
        }
    } else if (kind == "audio") {
        add(std::to_string(num(s, "sample_rate")) + " Hz");
        const std::string layout = str(s, "layout");
        add(layout.empty() ? std::to_string(num(s, "channels")) + " channels" : layout);
        add(sample_fmt_name(num(s, "sample_fmt")));
    } else if (kind == "subtitle") {
        if (num(s, "image_subtitle")) add("pictures");
        if (num(s, "external")) add("external " + str(s, "file"));
    }
    if (num(s, "bit_rate") > 0) add(std::to_string(num(s, "bit_rate") / 1000) + " kb/s");
    if (num(s, "forced")) add("forced");
    return line;
}

void print_stream_line(yyjson_val *s, yyjson_val *selected) {
    std::string line = stream_line(s);
    const long long index = num(s, "index");
    const char *slots[] = {"video", "audio", "sub_primary", "sub_secondary"};
    for (const char *slot : slots)
        if (yyjson_obj_get(selected, slot) && num(selected, slot) == index) line += " [selected]";
    printf("  %s\n", line.c_str());
}

}  // namespace

int info_print_summary(tavo_player *p, const std::string &file) {
    cli_json info(tavo_info_json(p));
    yyjson_val *root = info.root();
    // yyjson lookups accept a null value, so a section the JSON lacks needs no test: its members
    // read as 0 or empty and its loop runs zero times.
    yyjson_val *format = yyjson_obj_get(root, "format");
    printf("%s: %s", file.c_str(), str(format, "format_name").c_str());
    if (!str(format, "title").empty()) printf(", title %s", quoted(str(format, "title")).c_str());
    printf("\n  duration %s", cli_clock_text(num(format, "duration_ticks")).c_str());
    if (num(format, "start_time_ticks") > 0) printf(", starts at %s", cli_clock_text(num(format, "start_time_ticks")).c_str());
    if (num(format, "bitrate") > 0) printf(", %lld kb/s", num(format, "bitrate") / 1000);
    printf("\n");
    // the common tags of music and film files (Matroska writes its keys in upper case)
    yyjson_val *tags = yyjson_obj_get(root, "tags");
    std::string common;
    for (const char *key : {"artist", "album", "date"}) {
        std::string value = str(tags, key);
        // The lower-case key wins; the upper-case one is tried when it gives nothing, so artist is
        // followed by ARTIST. A mixed spelling such as Artist is not found.
        if (value.empty()) {
            std::string upper = key;
            for (char &c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            value = str(tags, upper.c_str());
        }
        if (!value.empty()) common += std::string(common.empty() ? "  " : ", ") + key + " " + quoted(value);
    }
    if (!common.empty()) printf("%s\n", common.c_str());
    yyjson_val *selected = yyjson_obj_get(root, "selected");
    size_t i, n;
    yyjson_val *v;
    yyjson_arr_foreach(yyjson_obj_get(root, "streams"), i, n, v) print_stream_line(v, selected);
    yyjson_val *chapters = yyjson_obj_get(root, "chapters");
    if (yyjson_arr_size(chapters) > 0) printf("chapters:\n");
    yyjson_arr_foreach(chapters, i, n, v) {
        printf("  %zu: %s - %s %s\n", i, cli_clock_text(num(v, "start_ticks")).c_str(),
               cli_clock_text(num(v, "end_ticks")).c_str(), quoted(str(v, "title")).c_str());
    }
    yyjson_val *attachments = yyjson_obj_get(root, "attachments");
    if (yyjson_arr_size(attachments) > 0) printf("attachments:\n");
    yyjson_arr_foreach(attachments, i, n, v) {
        // The leading number is the position in the attachments array, counted from 0; the one in
        // brackets is the stream index, a separate numbering.
        printf("  %zu: %s, %s, %lld bytes (stream %lld)\n", i, str(v, "filename").c_str(), str(v, "mimetype").c_str(),
               num(v, "bytes"), num(v, "index"));
    }
    return CLI_OK;
}

int info_print_stream(tavo_player *p, int32_t index) {
    cli_json info(tavo_info_json(p));
    // Each text is parsed into its own copy, so this second library call cannot disturb the first.
    // Both objects must live until the line is printed, because the values passed on belong to
    // them.
    cli_json stream(tavo_stream_json(p, index));
    print_stream_line(stream.root(), yyjson_obj_get(info.root(), "selected"));
    return CLI_OK;
}
