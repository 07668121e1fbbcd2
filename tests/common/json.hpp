// Reading the JSON texts of the library, of ffprobe and of the CLI in the tests.
#pragma once
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// Whether `have` holds every member of `want`, recursively: an object needs the members `want`
// names (others may be there, in any order), an array the same length with each element
// matching, a number the same value, anything else an equal value. `why` names the first
// difference.
inline bool json_subset(yyjson_val *have, yyjson_val *want, const std::string &path, std::string *why) {
    if (yyjson_is_obj(want)) {
        if (!yyjson_is_obj(have)) return *why = path + " is not an object", false;
        size_t i, n;
        yyjson_val *k, *v;
        yyjson_obj_foreach(want, i, n, k, v) {
            const std::string at = path + "." + yyjson_get_str(k);
            yyjson_val *h = yyjson_obj_get(have, yyjson_get_str(k));
            if (!h) return *why = at + " is missing", false;
            if (!json_subset(h, v, at, why)) return false;
        }
        return true;
    }
    if (yyjson_is_arr(want)) {
        if (!yyjson_is_arr(have) || yyjson_arr_size(have) != yyjson_arr_size(want))
            return *why = path + " is not an array of " + std::to_string(yyjson_arr_size(want)), false;
        for (size_t i = 0; i < yyjson_arr_size(want); i++)
            if (!json_subset(yyjson_arr_get(have, i), yyjson_arr_get(want, i), path + "[" + std::to_string(i) + "]", why))
                return false;
        return true;
    }
    bool same;
    if (yyjson_is_int(want)) same = yyjson_is_int(have) && jnum(have) == jnum(want);
    else if (yyjson_is_real(want)) same = yyjson_is_real(have) && yyjson_get_real(have) == yyjson_get_real(want);
    else same = yyjson_equals(have, want);
    if (!same) {
        char *h = yyjson_val_write(have, 0, nullptr), *w = yyjson_val_write(want, 0, nullptr);
        *why = path + " is " + (h ? h : "?") + ", not " + (w ? w : "?");
        free(h);
        free(w);
    }
    return same;
}

// The members of a JSON text, compared with those that `want` (a JSON object text) names; the
// text may hold further members and in any order. For tests where the order is not the point:
//     EXPECT_TRUE(has_members(tavo_status_json(p), R"({"presented":3,"selected":{"video":0}})"));
inline ::testing::AssertionResult has_members(yyjson_val *have, const std::string &want) {
    doc_ptr w = parse_json(want);
    if (!w) return ::testing::AssertionFailure() << "the expected members are not JSON: " << want;
    std::string why;
    if (json_subset(have, yyjson_doc_get_root(w.get()), "", &why)) return ::testing::AssertionSuccess();
    char *h = yyjson_val_write(have, 0, nullptr);
    auto fail = ::testing::AssertionFailure() << why << " in " << (h ? h : "null");
    free(h);
    return fail;
}
inline ::testing::AssertionResult has_members(const std::string &text, const std::string &want) {
    doc_ptr have = parse_json(text);
    if (!have) return ::testing::AssertionFailure() << "not JSON: " << text;
    return has_members(yyjson_doc_get_root(have.get()), want);
}
inline ::testing::AssertionResult has_members(const char *text, const std::string &want) {
    return has_members(std::string(text ? text : ""), want);
}

// The element of array `arr` whose integer member `key` is `value`; null when there is none.
inline yyjson_val *element_with(yyjson_val *arr, const char *key, int64_t value) {
    size_t i, n;
    yyjson_val *v;
    yyjson_arr_foreach(arr, i, n, v) {
        yyjson_val *k = yyjson_obj_get(v, key);
        if (yyjson_is_int(k) && jnum(k) == value) return v;
    }
    return nullptr;
}

// Member `key` of a JSON text against `want` (a JSON text) both ways: the same members at every
// depth, in any order, and no others.
inline ::testing::AssertionResult member_is(const std::string &text, const char *key, const std::string &want) {
    doc_ptr have = parse_json(text), w = parse_json(want);
    if (!w) return ::testing::AssertionFailure() << "the expected member is not JSON: " << want;
    yyjson_val *m = yyjson_obj_get(yyjson_doc_get_root(have.get()), key);
    if (!m) return ::testing::AssertionFailure() << "no \"" << key << "\" in " << text;
    std::string why;
    if (json_subset(m, yyjson_doc_get_root(w.get()), key, &why) && json_subset(yyjson_doc_get_root(w.get()), m, key, &why))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why << " in " << text;
}

// Whether the root object of a JSON text has every one of `keys` (in any order, among others).
inline ::testing::AssertionResult has_keys(const std::string &text, const std::vector<std::string> &keys) {
    doc_ptr d = parse_json(text);
    if (!yyjson_is_obj(yyjson_doc_get_root(d.get()))) return ::testing::AssertionFailure() << "not a JSON object: " << text;
    for (const auto &k : keys)
        if (!yyjson_obj_get(yyjson_doc_get_root(d.get()), k.c_str()))
            return ::testing::AssertionFailure() << "no \"" << k << "\" in " << text;
    return ::testing::AssertionSuccess();
}

// ffprobe's description (format, streams, chapters) of the file at path; a failed run or an
// output that is not JSON is a test failure.
doc_ptr ffprobe_json(const std::string &path);
