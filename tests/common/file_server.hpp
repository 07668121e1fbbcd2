// A loopback HTTP server for the files of one directory, counting the requests for each path.
// One thread per connection; byte ranges ("bytes=N-" and "bytes=N-M") are answered with 206;
// bytes_per_second, when set, throttles every answer to that rate.
#pragma once
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.hpp"

struct file_server : loopback_listener {
    std::string dir;
    // 0 means no limit. send_all reads it once per call, so a change applies from the next call
    // on, not to a body already being sent.
    std::atomic<long> bytes_per_second{0};
    // Guards requests and workers, which the accept callback, the connection threads and the
    // test's own thread share.
    std::mutex lock;
    std::map<std::string, int> requests;  // path -> number of requests
    std::vector<std::thread> workers;

    int count(const std::string &path) {
        std::lock_guard<std::mutex> g(lock);
        // find() rather than [], so that asking about a path does not add it to the map.
        auto it = requests.find(path);
        return it == requests.end() ? 0 : it->second;
    }
    // Requests for paths that start with prefix.
    int count_prefix(const std::string &prefix) {
        std::lock_guard<std::mutex> g(lock);
        int n = 0;
        for (auto &[k, v] : requests)
            if (k.compare(0, prefix.size(), prefix) == 0) n += v;
        return n;
    }

    bool send_all(int c, const char *d, size_t n) {
        const long rate = bytes_per_second.load();
        // A twentieth of the rate goes out every 50 ms: 100000 bytes per second means chunks of
        // 5000. Below 20 the chunk stays at 1 byte, since a chunk of 0 would never advance.
        const size_t chunk = rate > 0 ? static_cast<size_t>(rate / 20 > 0 ? rate / 20 : 1) : n;
        for (size_t done = 0; done < n && !stop;) {
            const size_t want = std::min(chunk, n - done);
            ssize_t w = write(c, d + done, want);
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
            if (rate > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    void answer(int c) {
        std::string head;
        if (!loopback_read_head(c, &head, 2000, stop)) return;
        std::string path = loopback_request_path(head);
        if (path.empty()) return;
        const size_t q = path.find('?');
        // The query is cut off, so /a.mkv?x=1 and /a.mkv share one count and one file.
        if (q != std::string::npos) path.resize(q);
        {
            std::lock_guard<std::mutex> g(lock);
            // Counted before the file is looked up, so requests answered with 404 or 416 count
            // too.
            requests[path]++;
        }
        std::ifstream in(dir + path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        const std::string body = in ? ss.str() : std::string();
        if (!in || path.find("..") != std::string::npos) {
            const char *nf = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send_all(c, nf, strlen(nf));
            return;
        }
        // to is inclusive, as in HTTP. With 1000 bytes, "bytes=200-299" gives 200 to 299 and a
        // length of 100; "bytes=900-" keeps to at 999; an end past the file is clamped to 999.
        size_t from = 0, to = body.size() ? body.size() - 1 : 0;
        bool ranged = false;
        const size_t r = head.find("Range: bytes=");
        if (r != std::string::npos) {
            char *end = nullptr;
            // 13 is the length of "Range: bytes=".
            from = strtoull(head.c_str() + r + 13, &end, 10);
            if (end && *end == '-' && end[1] >= '0' && end[1] <= '9') to = std::min<size_t>(strtoull(end + 1, nullptr, 10), to);
            ranged = true;
        }
        std::string out;
        // Also catches every range on an empty file, and keeps body.data() + from inside the body
        // further down.
        if (ranged && from >= body.size()) {
            out = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */" +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
            send_all(c, out.data(), out.size());
            return;
        }
        // For an empty body to - from + 1 would give 1, not 0.
        const size_t len = body.empty() ? 0 : to - from + 1;
        out = std::string(ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
              "Content-Length: " + std::to_string(len) + "\r\nAccept-Ranges: bytes\r\n";
        if (ranged)
            out += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                   std::to_string(body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (write(c, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return;
        send_all(c, body.data() + from, len);
    }

    explicit file_server(std::string directory) : loopback_listener(16), dir(std::move(directory)) {
        accept_loop([this](int c) {
            std::lock_guard<std::mutex> g(lock);
            // The thread owns c and closes it here, so answer() can return early anywhere without
            // leaking it.
            workers.emplace_back([this, c] {
                answer(c);
                close(c);
            });
        });
    }
    ~file_server() {
        // Must come before the joins: the loop walks workers without the lock, so no new
        // connection may add a thread by then.
        finish();
        for (auto &t : workers) t.join();
    }
    std::string url(const char *path) const { return base_url() + path; }
};
