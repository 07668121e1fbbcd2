// Bounded FIFO of owned packet copies, one per stream slot.
#pragma once
#include <cstdint>

struct AVPacket;

struct tavo_queue {
    AVPacket **items;  // cap entries, owned; null when the allocation failed
    int32_t end;       // one past the last stored packet
    int32_t cap;
    int32_t head;      // next packet to take out
};

// 0, or -1 when the array cannot be allocated (the queue then has no storage). A capacity above
// the largest that the configuration allows is refused the same way.
int32_t tavo_q_init(tavo_queue *q, int32_t capacity);
int32_t tavo_q_depth(const tavo_queue *q);
int32_t tavo_q_push(tavo_queue *q, const AVPacket *pkt);
AVPacket *tavo_q_pop(tavo_queue *q);
void tavo_q_clear(tavo_queue *q);
void tavo_q_free(tavo_queue *q);
