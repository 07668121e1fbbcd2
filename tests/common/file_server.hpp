// A loopback HTTP server for the files of one directory, counting the requests for each path.
// One thread per connection; byte ranges ("bytes=N-" and "bytes=N-M") are answered with 206;
// bytes_per_second, when set, throttles every answer to that rate.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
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

struct file_server {
    std::string dir;
    int fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> bytes_per_second{0};
    std::mutex lock;
    std::map<std::string, int> requests;  // path -> number of requests
    std::vector<std::thread> workers;
    std::thread thread;

    int count(const std::string &path) {
        std::lock_guard<std::mutex> g(lock);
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
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && !stop) {
            pollfd pfd{c, POLLIN, 0};
            if (poll(&pfd, 1, 2000) <= 0 || read(c, &ch, 1) != 1) return;
            head += ch;
        }
        const size_t a = head.find(' '), b = head.find(' ', a + 1);
        if (a == std::string::npos || b == std::string::npos) return;
        std::string path = head.substr(a + 1, b - a - 1);
        const size_t q = path.find('?');
        if (q != std::string::npos) path.resize(q);
        {
            std::lock_guard<std::mutex> g(lock);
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
        size_t from = 0, to = body.size() ? body.size() - 1 : 0;
        bool ranged = false;
        const size_t r = head.find("Range: bytes=");
        if (r != std::string::npos) {
            char *end = nullptr;
            from = strtoull(head.c_str() + r + 13, &end, 10);
            if (end && *end == '-' && end[1] >= '0' && end[1] <= '9') to = std::min<size_t>(strtoull(end + 1, nullptr, 10), to);
            ranged = true;
        }
        std::string out;
        if (ranged && from >= body.size()) {
            out = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\nContent-Range: bytes */" +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
            send_all(c, out.data(), out.size());
            return;
        }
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

    explicit file_server(std::string directory) : dir(std::move(directory)) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || listen(fd, 16) < 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
            close(fd);
            fd = -1;
            return;
        }
        port = ntohs(addr.sin_port);
        thread = std::thread([this] {
            while (!stop) {
                pollfd pfd{fd, POLLIN, 0};
                if (poll(&pfd, 1, 20) <= 0) continue;
                int c = accept(fd, nullptr, nullptr);
                if (c < 0) continue;
                std::lock_guard<std::mutex> g(lock);
                workers.emplace_back([this, c] {
                    answer(c);
                    close(c);
                });
            }
        });
    }
    ~file_server() {
        stop = true;
        if (thread.joinable()) thread.join();
        for (auto &t : workers) t.join();
        if (fd >= 0) close(fd);
    }
    std::string url(const char *path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};
