// A source that keeps its index behind its media data (an MP4 with the moov atom last) read
// through custom input: with a seek callback the demuxer goes back to the data and it plays;
// without one the data is out of reach once the index is read, and the open says so instead
// of "playing" nothing. An MP4 with its index in front needs no seek.
#include <gtest/gtest.h>

#include <string>

#include "common/fixtures.hpp"
#include "common/json.hpp"
#include "common/mem_host.hpp"
#include "common/player.hpp"
#include "tavo.h"

TEST(IndexAtTheEnd, PlaysWhenTheInputSeeksAndFailsTheOpenWhenItCannot) {
    struct row {
        const char *file;
        bool seek;
        bool opens;
    };
    for (row r : {row{"clip.mp4", false, false}, row{"clip.mp4", true, true}, row{"clip_faststart.mp4", false, true},
                  row{"clip_faststart.mp4", true, true}}) {
        SCOPED_TRACE(std::string(r.file) + (r.seek ? " with seek" : " without seek"));
        mem_host h;
        h.data = read_whole_file(fixture(r.file));
        tavo_io io = mem_io(&h, r.seek, r.seek);
        player_ptr p(tavo_open_io(&io, r.file, nullptr));
        if (!r.opens) {
            EXPECT_FALSE(p);
            EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_OPEN);
            EXPECT_NE(std::string(tavo_last_open_error()).find("index is at the end of the source and the input cannot seek"),
                      std::string::npos)
                << tavo_last_open_error();
            continue;
        }
        ASSERT_TRUE(p) << tavo_last_open_error();
        ASSERT_EQ(tavo_install_fake_backend(p.get(), "{}"), 0);
        ASSERT_EQ(tavo_play(p.get()), 0);
        ASSERT_EQ(pump_until_end(p.get()), 2) << tavo_last_error(p.get());
        json_doc st(tavo_status_json(p.get()));
        EXPECT_EQ(st.num("presented") + st.num("dropped"), 250);
    }
}
