// Inputs found by fuzzing, reduced to what shows the fault, checked through the public header.
// (The fuzz inputs themselves replay under the sanitizers as the fuzz_*_corpus tests.)
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "common/json.hpp"
#include "common/mem_host.hpp"
#include "common/player.hpp"
#include "tavo.h"

// A SAMI cue starting at a time that saturates the tick range ends at the end of the range too,
// instead of wrapping to a negative end (signed overflow); the player stays usable.
TEST(FuzzFinds, ExternalCueAtTheEndOfTheTickRangeDoesNotWrap) {
    player_ptr p = open_player("clip.mkv");
    ASSERT_TRUE(p);
    mem_host host;
    // 9223372036854775 ms is past the tick range: the late cue starts where the range ends.
    const std::string sami =
        "<SAMI><BODY><SYNC Start=100><P>first<SYNC Start=9223372036854775><P>late"
        "<SYNC Start=9223372036854776><P>&nbsp;</BODY></SAMI>\n";
    host.data.assign(sami.begin(), sami.end());
    tavo_io io = mem_io(&host, false);  // read forward only, as the fuzzer offered it
    const int32_t s = tavo_add_external_subtitle_io(p.get(), &io, "sub.smi");
    ASSERT_GE(s, 0) << tavo_last_error(p.get());
    const int32_t n = tavo_sub_count(p.get());
    ASSERT_GE(n, 2);
    bool saw_end = false;
    for (int32_t i = 0; i < n; i++) {
        if (tavo_sub_index_at(p.get(), i) != s) continue;
        json_doc j(tavo_sub_json(p.get(), i));
        EXPECT_GE(j.num("end_ticks"), j.num("start_ticks")) << tavo_sub_json(p.get(), i);
        saw_end = saw_end || j.num("end_ticks") == LLONG_MAX;
    }
    EXPECT_TRUE(saw_end);
    tavo_select(p.get(), TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, s, TAVO_SELECT_NONE);
    EXPECT_GE(tavo_render_subtitle(p.get(), 20000000), 0);
}
