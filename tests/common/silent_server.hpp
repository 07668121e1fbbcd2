// A loopback TCP server that accepts connections and never says a word, counting them. Paths
// given to serve() are answered over HTTP instead; a request for any other path meets silence.
#pragma once
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "loopback.hpp"

struct silent_server : loopback_listener {
    std::atomic<int> accepted{0};
    std::mutex lock;
    std::vector<int> clients;
    std::map<std::string, std::string> bodies;  // path -> body answered with 200

    void serve(const std::string &path, const std::string &body) {
        std::lock_guard<std::mutex> g(lock);
        bodies[path] = body;
    }

    // Reads the request head and answers it when its path is served.
    void answer(int c) {
        std::string head;
        if (!loopback_read_head(c, &head, 1000, stop)) return;
        std::string body;
        {
            std::lock_guard<std::mutex> g(lock);
            auto it = bodies.find(loopback_request_path(head));
            if (it == bodies.end()) return;
            body = it->second;
        }
        const std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
        for (size_t done = 0; done < out.size();) {
            ssize_t n = write(c, out.data() + done, out.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

    silent_server() : loopback_listener(8) {
        accept_loop([this](int c) {
            bool http = false;
            {
                std::lock_guard<std::mutex> g(lock);
                clients.push_back(c);
                accepted++;
                http = !bodies.empty();
            }
            if (http) answer(c);
        });
    }
    ~silent_server() {
        finish();
        for (int c : clients) close(c);
    }
    std::string url(const char *scheme, const char *path = "") const {
        return base_url(scheme) + path;
    }
};
