// The probe gives every stream a packet queue; a queue that cannot be made fails the open with
// TAVO_ERR_NOMEM and a message naming it, instead of a player that silently plays nothing.
#include <gtest/gtest.h>

#include <string>

#include "common/fixtures.hpp"
#include "player/player.hpp"
#include "session/session.hpp"

namespace {

// The first steps of tavo_open_path, with the queue capacity set behind the configuration's
// back, then the common end of every open.
tavo_player *open_with_queue(const std::string &path, int32_t capacity) {
    tavo_player *p = tavo_player_new(nullptr);
    if (!p) return nullptr;
    p->cfg.video_queue = capacity;
    p->src.fmt = avformat_alloc_context();
    p->src.fmt->interrupt_callback.callback = tavo_interrupt_cb;
    p->src.fmt->interrupt_callback.opaque = p;
    int e = avformat_open_input(&p->src.fmt, path.c_str(), nullptr, nullptr);
    return tavo_open_finish(p, e, "avformat_open_input");
}

TEST(ProbeQueue, AQueueThatCannotBeMadeFailsTheOpen) {
    const std::string path = fixture("clip.mkv");
    // the largest capacity the configuration allows is made
    tavo_player *p = open_with_queue(path, k_max_video_queue);
    ASSERT_NE(p, nullptr) << tavo_last_open_error();
    for (int i = 0; i < p->nb_streams; i++) {
        EXPECT_NE(p->streams[i].queue.items, nullptr) << i;
        EXPECT_EQ(p->streams[i].queue.cap, k_max_video_queue);
    }
    tavo_close(p);
    // one above it is refused like an allocation that failed
    EXPECT_EQ(open_with_queue(path, k_max_video_queue + 1), nullptr);
    EXPECT_EQ(tavo_last_open_error_code(), TAVO_ERR_NOMEM);
    EXPECT_STREQ(tavo_last_open_error(), "probe: no memory for a queue of 4097 packets");
}

}  // namespace
