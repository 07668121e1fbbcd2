#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/buffer.h>
}

#include "engine/queue.hpp"

namespace {

// A reference-counted packet whose first payload byte and pts tell it apart.
AVPacket *make_packet(int tag) {
    AVPacket *pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, 16) < 0) return pkt;
    pkt->data[0] = static_cast<uint8_t>(tag);
    pkt->pts = tag;
    return pkt;
}

int push_tag(tavo_queue *q, int tag) {
    AVPacket *pkt = make_packet(tag);
    int r = tavo_q_push(q, pkt);
    av_packet_free(&pkt);
    return r;
}

int pop_tag(tavo_queue *q) {
    AVPacket *pkt = tavo_q_pop(q);
    if (!pkt) return -1;
    int tag = static_cast<int>(pkt->pts);
    av_packet_free(&pkt);
    return tag;
}

// Entries outside head..end-1 are null, entries inside are not.
void expect_invariants(const tavo_queue &q) {
    ASSERT_LE(0, q.head);
    ASSERT_LE(q.head, q.end);
    ASSERT_LE(q.end, q.cap);
    for (int i = 0; i < q.cap; i++) {
        bool live = i >= q.head && i < q.end;
        EXPECT_EQ(live, q.items[i] != nullptr) << "entry " << i;
    }
}

TEST(Queue, InitCapacity) {
    const struct { int32_t asked, cap; } cases[] = {{0, 32}, {-5, 32}, {1, 1}, {64, 64}};
    for (const auto &c : cases) {
        tavo_queue q;
        tavo_q_init(&q, c.asked);
        EXPECT_EQ(q.cap, c.cap) << c.asked;
        ASSERT_NE(q.items, nullptr);
        EXPECT_EQ(q.head, 0);
        EXPECT_EQ(q.end, 0);
        EXPECT_EQ(tavo_q_depth(&q), 0);
        expect_invariants(q);
        tavo_q_free(&q);
    }
}

TEST(Queue, FullQueueCompactsWhenTheWritePositionReachesTheEnd) {
    tavo_queue q;
    tavo_q_init(&q, 4);
    for (int i = 1; i <= 4; i++) EXPECT_EQ(push_tag(&q, i), 0);
    EXPECT_EQ(tavo_q_depth(&q), 4);
    EXPECT_EQ(push_tag(&q, 5), -1);  // full
    EXPECT_EQ(tavo_q_depth(&q), 4);

    EXPECT_EQ(pop_tag(&q), 1);
    EXPECT_EQ(q.head, 1);
    EXPECT_EQ(q.end, 4);
    expect_invariants(q);

    // the three remaining packets move to the front, the new one lands at position 3
    EXPECT_EQ(push_tag(&q, 6), 0);
    EXPECT_EQ(q.head, 0);
    EXPECT_EQ(q.end, 4);
    expect_invariants(q);
    EXPECT_EQ(q.items[0]->pts, 2);
    EXPECT_EQ(q.items[3]->pts, 6);

    for (int want : {2, 3, 4, 6}) EXPECT_EQ(pop_tag(&q), want);
    EXPECT_EQ(pop_tag(&q), -1);
    tavo_q_free(&q);
}

TEST(Queue, PoppingTheLastPacketResetsBothPositions) {
    tavo_queue q;
    tavo_q_init(&q, 4);
    ASSERT_EQ(push_tag(&q, 1), 0);
    ASSERT_EQ(push_tag(&q, 2), 0);
    EXPECT_EQ(pop_tag(&q), 1);
    EXPECT_EQ(pop_tag(&q), 2);
    EXPECT_EQ(q.head, 0);
    EXPECT_EQ(q.end, 0);
    ASSERT_EQ(push_tag(&q, 3), 0);
    EXPECT_EQ(q.items[0]->pts, 3);  // stored at position 0, nothing moved
    expect_invariants(q);
    tavo_q_free(&q);
}

TEST(Queue, FifoOrderAcrossManyCompactions) {
    tavo_queue q;
    tavo_q_init(&q, 8);
    int next_in = 0, next_out = 0;
    // keep the queue between 3 and 8 deep for a few hundred packets
    for (int round = 0; round < 200; round++) {
        while (tavo_q_depth(&q) < 8) ASSERT_EQ(push_tag(&q, next_in++), 0);
        while (tavo_q_depth(&q) > 3) ASSERT_EQ(pop_tag(&q), next_out++);
        expect_invariants(q);
    }
    while (tavo_q_depth(&q) > 0) ASSERT_EQ(pop_tag(&q), next_out++);
    EXPECT_EQ(next_in, next_out);
    tavo_q_free(&q);
}

TEST(Queue, QueueWithoutStorage) {
    tavo_queue q;
    tavo_q_init(&q, 4);
    tavo_q_free(&q);  // the same state as a failed allocation: no array
    EXPECT_EQ(q.items, nullptr);
    EXPECT_EQ(q.cap, 0);
    EXPECT_EQ(tavo_q_depth(&q), 0);
    EXPECT_EQ(push_tag(&q, 1), -1);
    EXPECT_EQ(tavo_q_pop(&q), nullptr);
    tavo_q_clear(&q);  // harmless
    tavo_q_free(&q);   // twice is harmless too
    tavo_q_free(nullptr);

    // a record whose positions claim packets but whose array is missing reads as empty
    tavo_queue broken{};
    broken.end = 3;
    broken.cap = 4;
    EXPECT_EQ(tavo_q_depth(&broken), 0);
    EXPECT_EQ(tavo_q_pop(&broken), nullptr);
}

TEST(Queue, ClearEmptiesAndKeepsTheArray) {
    tavo_queue q;
    tavo_q_init(&q, 4);
    for (int i = 0; i < 3; i++) ASSERT_EQ(push_tag(&q, i), 0);
    ASSERT_EQ(pop_tag(&q), 0);
    AVPacket **array = q.items;
    tavo_q_clear(&q);
    EXPECT_EQ(tavo_q_depth(&q), 0);
    EXPECT_EQ(q.head, 0);
    EXPECT_EQ(q.end, 0);
    EXPECT_EQ(q.items, array);
    expect_invariants(q);
    for (int i = 0; i < 4; i++) EXPECT_EQ(push_tag(&q, 10 + i), 0);
    EXPECT_EQ(pop_tag(&q), 10);
    tavo_q_free(&q);  // frees the three packets still stored
    EXPECT_EQ(push_tag(&q, 1), -1);
}

TEST(Queue, PushStoresAReferenceAndLeavesTheCallersPacketAlone) {
    tavo_queue q;
    tavo_q_init(&q, 2);
    AVPacket *mine = make_packet(7);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(mine->buf, nullptr);
    uint8_t *data = mine->data;
    ASSERT_EQ(tavo_q_push(&q, mine), 0);
    // the caller's packet is unchanged and shares its buffer with the copy
    EXPECT_EQ(mine->data, data);
    EXPECT_EQ(mine->size, 16);
    EXPECT_EQ(mine->pts, 7);
    EXPECT_EQ(av_buffer_get_ref_count(mine->buf), 2);

    ASSERT_EQ(tavo_q_push(&q, mine), 0);
    EXPECT_EQ(tavo_q_push(&q, mine), -1);  // full: the caller still owns its packet
    EXPECT_EQ(av_buffer_get_ref_count(mine->buf), 3);

    AVPacket *out = tavo_q_pop(&q);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, mine);
    EXPECT_EQ(out->data[0], 7);
    av_packet_free(&out);
    EXPECT_EQ(av_buffer_get_ref_count(mine->buf), 2);
    tavo_q_free(&q);
    EXPECT_EQ(av_buffer_get_ref_count(mine->buf), 1);
    av_packet_free(&mine);
}

TEST(Queue, PacketWithoutBufferIsCopied) {
    tavo_queue q;
    tavo_q_init(&q, 2);
    uint8_t payload[4] = {1, 2, 3, 4};
    AVPacket *pkt = av_packet_alloc();
    pkt->data = payload;  // not reference counted: the queue must copy the bytes
    pkt->size = 4;
    ASSERT_EQ(tavo_q_push(&q, pkt), 0);
    payload[0] = 9;
    AVPacket *out = tavo_q_pop(&q);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out->data, payload);
    EXPECT_EQ(out->data[0], 1);
    av_packet_free(&out);
    pkt->data = nullptr;
    pkt->size = 0;
    av_packet_free(&pkt);
    tavo_q_free(&q);
}

}  // namespace
