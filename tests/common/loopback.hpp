// What the loopback test servers share: a listening socket on 127.0.0.1 on a port the system
// chose, an accept loop on its own thread that ends when `stop` is set, and reading a request
// head. A server derives from loopback_listener, starts the loop with accept_loop() and calls
// finish() first in its destructor, before it joins the threads it started for its clients.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

struct loopback_listener {
    int fd = -1;  // -1 when the socket could not be set up
    int port = 0;
    std::atomic<bool> stop{false};

    explicit loopback_listener(int backlog) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0 || listen(fd, backlog) < 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) < 0) {
            close(fd);
            fd = -1;
            return;
        }
        port = ntohs(addr.sin_port);
    }
    loopback_listener(const loopback_listener &) = delete;
    loopback_listener &operator=(const loopback_listener &) = delete;
    ~loopback_listener() {
        finish();
        if (fd >= 0) close(fd);
    }

    // Hands every accepted connection to on_client, on the accept thread, until stop is set.
    void accept_loop(std::function<void(int)> on_client) {
        if (fd < 0) return;
        acceptor = std::thread([this, on_client = std::move(on_client)] {
            while (!stop) {
                pollfd pfd{fd, POLLIN, 0};
                if (poll(&pfd, 1, 20) <= 0) continue;
                const int c = accept(fd, nullptr, nullptr);
                if (c >= 0) on_client(c);
            }
        });
    }
    // Stops accepting and waits for the accept thread.
    void finish() {
        stop = true;
        if (acceptor.joinable()) acceptor.join();
    }

    std::string base_url(const char *scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
    }

private:
    std::thread acceptor;
};

// Reads a request head up to its blank line into *head. False when the peer closes, when it is
// silent for quiet_ms (-1: wait until stop), or when stop is set; *head keeps what came.
inline bool loopback_read_head(int c, std::string *head, int quiet_ms, const std::atomic<bool> &stop) {
    char ch;
    int waited = 0;
    while (head->find("\r\n\r\n") == std::string::npos) {
        if (stop) return false;
        pollfd pfd{c, POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0) {
            waited += 20;
            if (quiet_ms >= 0 && waited >= quiet_ms) return false;
            continue;
        }
        if (read(c, &ch, 1) != 1) return false;
        *head += ch;
        waited = 0;
    }
    return true;
}

// The path of a request head's first line ("GET /path HTTP/1.1"), or "" when it has none.
inline std::string loopback_request_path(const std::string &head) {
    const size_t a = head.find(' '), b = head.find(' ', a + 1);
    if (a == std::string::npos || b == std::string::npos) return std::string();
    return head.substr(a + 1, b - a - 1);
}
