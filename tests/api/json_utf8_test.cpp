// Text that is not UTF-8 inside a source (Latin-1 tags) or given by the host still gives JSON
// texts that a strict parser takes: every ill-formed byte comes out as U+FFFD, as ffprobe
// shows the same tags.
#include <gtest/gtest.h>

#include <string>

#include "common/json.hpp"
#include "common/mem_host.hpp"
#include "common/player.hpp"
#include "tavo.h"

namespace {

// Parses strictly (yyjson refuses invalid UTF-8); a refused text is a test failure.
doc_ptr strict(const char *text, const char *what) {
    doc_ptr d = parse_json(text ? text : "");
    EXPECT_TRUE(d) << what << " is not valid JSON: " << (text ? text : "(null)");
    return d;
}

std::string str_at(yyjson_val *obj, const char *key) {
    const char *s = yyjson_get_str(yyjson_obj_get(obj, key));
    return s ? s : "<missing>";
}

std::string tag(yyjson_val *obj, const char *key) { return str_at(yyjson_obj_get(obj, "tags"), key); }

TEST(JsonUtf8, Latin1TagsGiveValidJsonWithReplacementCharacters) {
    const std::string path = fixture("latin1_tags.mkv");
    doc_ptr probe = ffprobe_json(path);
    ASSERT_TRUE(probe);
    yyjson_val *pr = yyjson_doc_get_root(probe.get());
    yyjson_val *pstreams = yyjson_obj_get(pr, "streams");
    yyjson_val *pchapters = yyjson_obj_get(pr, "chapters");

    player_ptr p = open_player("latin1_tags.mkv");
    ASSERT_TRUE(p);
    doc_ptr info = strict(tavo_info_json(p.get()), "tavo_info_json");
    ASSERT_TRUE(info);
    yyjson_val *root = yyjson_doc_get_root(info.get());
    EXPECT_EQ(str_at(yyjson_obj_get(root, "format"), "title"), tag(yyjson_obj_get(pr, "format"), "title"));
    EXPECT_EQ(str_at(yyjson_obj_get(root, "format"), "title"), "Caf\xef\xbf\xbd \xef\xbf\xbd");

    yyjson_val *chapters = yyjson_obj_get(root, "chapters");
    ASSERT_EQ(yyjson_arr_size(chapters), 2u);
    for (size_t i = 0; i < 2; i++)
        EXPECT_EQ(str_at(yyjson_arr_get(chapters, i), "title"), tag(yyjson_arr_get(pchapters, i), "title")) << i;

    yyjson_val *att = yyjson_arr_get(yyjson_obj_get(root, "attachments"), 0);
    EXPECT_EQ(str_at(att, "filename"), "notes\xef\xbf\xbd.txt");
    EXPECT_EQ(str_at(att, "filename"), tag(yyjson_arr_get(pstreams, 1), "filename"));

    doc_ptr video = strict(tavo_stream_json(p.get(), 0), "tavo_stream_json");
    ASSERT_TRUE(video);
    EXPECT_EQ(str_at(yyjson_doc_get_root(video.get()), "title"), "\xc3\xa9t\xef\xbf\xbd");
    EXPECT_EQ(str_at(yyjson_doc_get_root(video.get()), "title"), tag(yyjson_arr_get(pstreams, 0), "title"));
}

TEST(JsonUtf8, HostTextsAndCutSettingsStayValid) {
    player_ptr p = open_player("latin1_tags.mkv");
    ASSERT_TRUE(p);
    // a backend name in Latin-1 reaches the status report
    tavo_backend be{};
    be.abi = 1;
    be.name = "Lecteur \xe9l\xe9gant";
    ASSERT_EQ(tavo_install_backend(p.get(), &be), 0);
    doc_ptr status = strict(tavo_status_json(p.get()), "tavo_status_json");
    ASSERT_TRUE(status);
    EXPECT_EQ(str_at(yyjson_doc_get_root(status.get()), "backend"), "Lecteur \xef\xbf\xbdl\xef\xbf\xbdgant");

    // settings longer than their fields are cut before the character that would not fit whole
    const std::string dir = std::string(510, 'd') + "\xc3\xa9";
    const std::string pt = std::string(61, 'p') + "\xe2\x82\xac";
    ASSERT_EQ(tavo_set_config(p.get(), ("{\"fonts_dir\":\"" + dir + "\",\"passthrough\":\"" + pt + "\"}").c_str()), 0);
    doc_ptr cfg = strict(tavo_get_config(p.get()), "tavo_get_config");
    ASSERT_TRUE(cfg);
    yyjson_val *c = yyjson_doc_get_root(cfg.get());
    EXPECT_EQ(str_at(c, "fonts_dir"), std::string(510, 'd'));
    EXPECT_EQ(str_at(c, "passthrough"), std::string(61, 'p'));
    // an external subtitle's name is cut to 255 bytes before a character that would not fit
    std::string name;
    for (int i = 0; i < 127; i++) name += "\xc3\xa9";
    name += "\xe2\x82\xac.srt";
    mem_host h;
    h.data = read_whole_file(fixture("sub.srt"));
    tavo_io io = mem_io(&h);
    const int32_t sub = tavo_add_external_subtitle_io(p.get(), &io, name.c_str());
    ASSERT_GE(sub, 0) << tavo_last_error(p.get());
    doc_ptr st = strict(tavo_stream_json(p.get(), sub), "tavo_stream_json");
    ASSERT_TRUE(st);
    EXPECT_EQ(str_at(yyjson_doc_get_root(st.get()), "file"), name.substr(0, 254));

    // and the report is read back as the same settings
    const std::string again = tavo_get_config(p.get());
    ASSERT_EQ(tavo_set_config(p.get(), again.c_str()), 0);
    EXPECT_EQ(std::string(tavo_get_config(p.get())), again);
}

}  // namespace
