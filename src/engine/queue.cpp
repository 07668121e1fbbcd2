/*
 * Keeps clones of pushed packets in a fixed array, live between head and end. Pushing appends at
 * end and popping advances head, passing ownership to the caller. A push that finds end at cap
 * with room in front slides the entries down first.
 */
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
}

#include "core/core.hpp"
#include "engine/queue.hpp"

int32_t tavo_q_init(tavo_queue *q, int32_t capacity) {
    memset(q, 0, sizeof *q);
    q->cap = capacity > 0 ? capacity : 32;
    if (q->cap > k_max_video_queue) return -1;
    q->items = static_cast<AVPacket **>(calloc(static_cast<size_t>(q->cap), sizeof(AVPacket *)));
    return q->items ? 0 : -1;
}

int32_t tavo_q_depth(const tavo_queue *q) { return q->items ? q->end - q->head : 0; }

int32_t tavo_q_push(tavo_queue *q, const AVPacket *pkt) {
    if (!q->items) return -1;
    if (q->end - q->head >= q->cap) return -1;
    if (q->end == q->cap) {
        // the write position reached the end: move the live entries to the front
        int32_t live = q->end - q->head;
        memmove(q->items, q->items + q->head, static_cast<size_t>(live) * sizeof(AVPacket *));
        // With cap 4, head 3 and end 4, the one entry moves to slot 0 and slots 1 to 3 are nulled,
        // leaving no second pointer to it.
        for (int32_t i = live; i < q->end; i++) q->items[i] = nullptr;
        q->end = live;
        q->head = 0;
    }
    AVPacket *copy = av_packet_clone(pkt);
    if (!copy) return -1;
    q->items[q->end++] = copy;
    return 0;
}

AVPacket *tavo_q_pop(tavo_queue *q) {
    if (!q->items || q->end <= q->head) return nullptr;
    AVPacket *pkt = q->items[q->head];
    q->items[q->head++] = nullptr;
    if (q->head == q->end) q->head = q->end = 0;
    return pkt;
}

void tavo_q_clear(tavo_queue *q) {
    if (!q->items) return;
    for (int32_t i = q->head; i < q->end; i++) av_packet_free(&q->items[i]);
    q->head = q->end = 0;
}

void tavo_q_free(tavo_queue *q) {
    if (!q) return;
    if (q->items) {
        tavo_q_clear(q);
        free(q->items);
    }
    // With items null, later pushes fail and pops return null.
    q->items = nullptr;
    q->cap = 0;
}
