// Reading the JSON texts of the library, of ffprobe and of the CLI in the tests.
#pragma once
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

struct doc_free {
    void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
using doc_ptr = std::unique_ptr<yyjson_doc, doc_free>;

inline doc_ptr parse_json(const std::string &text) { return doc_ptr(yyjson_read(text.data(), text.size(), 0)); }

// A parsed text with shortcuts for the members of its root object.
struct json_doc {
    doc_ptr doc;
    explicit json_doc(const std::string &text) : doc(parse_json(text)) {}
    explicit json_doc(const char *text) : json_doc(std::string(text ? text : "")) {}
    yyjson_val *root() const { return yyjson_doc_get_root(doc.get()); }
    yyjson_val *get(const char *key) const { return yyjson_obj_get(root(), key); }
    long long num(const char *key) const { return static_cast<long long>(yyjson_get_sint(get(key))); }
    std::string str(const char *key) const {
        const char *s = yyjson_get_str(get(key));
        return s ? s : "<missing>";
    }
};

// An integer value, signed or unsigned.
inline int64_t jnum(yyjson_val *v) {
    return yyjson_is_uint(v) ? static_cast<int64_t>(yyjson_get_uint(v)) : yyjson_get_sint(v);
}

// Integer member `key` of obj; a missing or non-integer member is a test failure.
inline int64_t jint(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    EXPECT_TRUE(yyjson_is_int(v)) << key;
    return jnum(v);
}

// Members of ffprobe's JSON, which writes many numbers as text: a string member or "";
// an integer member or the number at the start of a string member, else 0; a tag or "".
inline std::string jstr(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? yyjson_get_str(v) : "";
}
inline long long jlong(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (yyjson_is_int(v)) return yyjson_get_sint(v);
    if (yyjson_is_str(v)) return strtoll(yyjson_get_str(v), nullptr, 10);
    return 0;
}
inline std::string jtag(yyjson_val *obj, const char *key) { return jstr(yyjson_obj_get(obj, "tags"), key); }

// ffprobe's description (format, streams, chapters) of the file at path; a failed run or an
// output that is not JSON is a test failure.
doc_ptr ffprobe_json(const std::string &path);
