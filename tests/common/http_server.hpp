// A loopback HTTP server for network tests: one body, served with byte ranges, and a script of
// misbehaviour per connection (stop sending after some bytes and keep the connection open, or
// drop it). Every request head is kept. Started and stopped by the test; only 127.0.0.1.
#pragma once
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"

struct http_server : loopback_listener {
    std::string body;
    // For the n-th connection (0-based, while n < size): bytes of the body sent before it
    // misbehaves; -1 serves it whole.
    std::vector<int64_t> stall_after;  // ... then sends nothing more, the connection stays open
    std::vector<int64_t> drop_after;   // ... then closes the connection
    int64_t bytes_per_second = 0;      // 0: as fast as the socket takes it

    std::atomic<int> connections{0};
    std::mutex lock;
    std::vector<std::string> requests;  // every request head, in arrival order
    std::vector<std::thread> workers;

    explicit http_server(std::string b) : loopback_listener(8), body(std::move(b)) {}
    // Call once the script is set.
    void start() {
        accept_loop([this](int c) {
            const int n = connections++;
            std::lock_guard<std::mutex> g(lock);
            workers.emplace_back([this, c, n] { serve(c, n); });
        });
    }
    ~http_server() {
        finish();
        for (auto &t : workers) t.join();
    }
    std::string url(const char *path = "/media") const { return base_url() + path; }
    std::vector<std::string> heads() {
        std::lock_guard<std::mutex> g(lock);
        return requests;
    }

private:
    bool send_all(int c, const char *p, size_t n) {
        while (n > 0 && !stop) {
            pollfd pfd{c, POLLOUT, 0};
            if (poll(&pfd, 1, 20) <= 0) continue;
            ssize_t w = write(c, p, n);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return n == 0;
    }
    void serve(int c, int n) {
        std::string head;
        loopback_read_head(c, &head, -1, stop);
        {
            std::lock_guard<std::mutex> g(lock);
            requests.push_back(head);
        }
        int64_t from = 0;
        const size_t r = head.find("Range: bytes=");
        if (r != std::string::npos) from = atoll(head.c_str() + r + 13);
        if (from > static_cast<int64_t>(body.size())) from = static_cast<int64_t>(body.size());
        const int64_t total = static_cast<int64_t>(body.size());
        std::string out = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        out += "Content-Length: " + std::to_string(total - from) + "\r\nAccept-Ranges: bytes\r\n";
        if (from > 0) out += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(total - 1) + "/" +
                             std::to_string(total) + "\r\n";
        out += "Connection: close\r\n\r\n";
        const int64_t stall = n < static_cast<int>(stall_after.size()) ? stall_after[n] : -1;
        const int64_t drop = n < static_cast<int>(drop_after.size()) ? drop_after[n] : -1;
        bool ok = send_all(c, out.data(), out.size());
        for (int64_t pos = from; ok && pos < total && !stop;) {
            int64_t chunk = std::min<int64_t>(total - pos, 16384);
            if (bytes_per_second > 0) chunk = std::min<int64_t>(chunk, bytes_per_second / 50 + 1);
            const int64_t sent = pos - from;
            if (stall >= 0 && sent + chunk > stall) chunk = stall - sent;
            if (drop >= 0 && sent + chunk > drop) chunk = drop - sent;
            if (chunk <= 0) break;
            ok = send_all(c, body.data() + pos, static_cast<size_t>(chunk));
            pos += chunk;
            if (bytes_per_second > 0) usleep(20000);
        }
        if (ok && stall >= 0)
            while (!stop) usleep(10000);  // silent, with the connection open
        close(c);
    }
};
