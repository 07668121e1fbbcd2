// Reading the library's JSON texts in the program: a parsed copy of one text and typed member
// access that gives 0 or "" for a member that is missing or of another type.
#pragma once
#include <yyjson.h>

#include <cstring>
#include <string>

// A parsed copy: the library's text may be overwritten by its next call, the copy stays.
class cli_json {
public:
    explicit cli_json(const char *text) : doc_(yyjson_read(text, strlen(text), 0)) {}
    ~cli_json() { yyjson_doc_free(doc_); }
    cli_json(const cli_json &) = delete;
    cli_json &operator=(const cli_json &) = delete;
    yyjson_val *root() const { return yyjson_doc_get_root(doc_); }

private:
    yyjson_doc *doc_;
};

inline long long cli_json_int(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    if (yyjson_is_uint(v)) return static_cast<long long>(yyjson_get_uint(v));
    return yyjson_is_int(v) ? yyjson_get_sint(v) : 0;
}

inline std::string cli_json_str(yyjson_val *obj, const char *key) {
    const char *s = yyjson_get_str(yyjson_obj_get(obj, key));
    return s ? s : "";
}
