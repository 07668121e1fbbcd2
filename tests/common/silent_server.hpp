// A loopback TCP server that accepts connections and never says a word, counting them. Paths
// given to serve() are answered over HTTP instead; a request for any other path meets silence.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct silent_server {
    int fd = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::mutex lock;
    std::vector<int> clients;
    std::map<std::string, std::string> bodies;  // path -> body answered with 200
    std::thread thread;

    void serve(const std::string &path, const std::string &body) {
        std::lock_guard<std::mutex> g(lock);
        bodies[path] = body;
    }

    // Reads the request head and answers it when its path is served.
    void answer(int c) {
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd pfd{c, POLLIN, 0};
            if (poll(&pfd, 1, 1000) <= 0 || read(c, &ch, 1) != 1) return;
            head += ch;
        }
        const size_t a = head.find(' '), b = head.find(' ', a + 1);
        if (a == std::string::npos || b == std::string::npos) return;
        std::string body;
        {
            std::lock_guard<std::mutex> g(lock);
            auto it = bodies.find(head.substr(a + 1, b - a - 1));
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

    silent_server() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || listen(fd, 8) < 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
            close(fd);
            fd = -1;
            return;
        }
        port = ntohs(addr.sin_port);
        thread = std::thread([this] {
            while (!stop) {
                pollfd pfd{fd, POLLIN, 0};
                if (poll(&pfd, 1, 20) > 0) {
                    int c = accept(fd, nullptr, nullptr);
                    if (c < 0) continue;
                    {
                        std::lock_guard<std::mutex> g(lock);
                        clients.push_back(c);
                        accepted++;
                    }
                    bool http = false;
                    {
                        std::lock_guard<std::mutex> g(lock);
                        http = !bodies.empty();
                    }
                    if (http) answer(c);
                }
            }
        });
    }
    ~silent_server() {
        stop = true;
        if (thread.joinable()) thread.join();
        for (int c : clients) close(c);
        if (fd >= 0) close(fd);
    }
    std::string url(const char *scheme, const char *path = "") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
    }
};
