/*
 * Relays loopback connections to a server port through one background thread, with a failure mode
 * a test can switch while it runs. The constructor binds a listener to a free port and starts
 * serve(), which alone owns every client/server socket pair; the test thread touches only the
 * atomics mode_, cuts_ and stopping_. serve() polls the listener and, unless silent, both ends of
 * each pair every 50 ms, meets each accepted client with a fresh connection to the server and
 * copies bytes between them. cut() bumps cuts_ and waits until serve() confirms through cutsDone_.
 * The destructor sets stopping_, joins the thread, then closes the listener.
 */
#include "tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Writes all of `length` bytes; false when the peer has gone.
bool writeAll(int socket, const char* bytes, ssize_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE, which would end the whole test process.
        const ssize_t written = send(socket, bytes, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (written <= 0) return false;
        bytes += written;
        length -= written;
    }
    return true;
}

struct Pair {
    int client;
    int server;
};

}  // namespace

TcpRelay::TcpRelay(int serverPort) : serverPort_(serverPort) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    // On any failure the constructor returns with port_ still 0 and no thread, so cut() returns at
    // once and the destructor has nothing to join.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

TcpRelay::~TcpRelay() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
}

void TcpRelay::cut() {
    const int wanted = ++cuts_;
    // Waits at most 200 × 10 ms, two seconds, for serve() to report the cut.
    for (int i = 0; i < 200 && cutsDone_ < wanted && thread_.joinable(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TcpRelay::serve() {
    std::vector<Pair> pairs;
    int cutsSeen = 0;
    const auto closePair = [](const Pair& pair) {
        close(pair.client);
        close(pair.server);
    };
    char buffer[16384];
    while (!stopping_) {
        if (cuts_ != cutsSeen) {
            cutsSeen = cuts_;
            for (const Pair& pair : pairs) closePair(pair);
            pairs.clear();
            cutsDone_ = cutsSeen;
        }
        const Mode mode = mode_;
        std::vector<pollfd> polled = {{listener_, POLLIN, 0}};
        if (mode != silent) {
            for (const Pair& pair : pairs) {
                polled.push_back({pair.client, POLLIN, 0});
                polled.push_back({pair.server, POLLIN, 0});
            }
        }
        // On a timeout or error the loop goes round again, so stopping_ and cuts_ are seen within
        // about 50 ms.
        if (poll(polled.data(), polled.size(), 50) <= 0) continue;
        // A test that changes the mode and then sends expects the new mode
        // for what it sends, also while this poll was waiting.
        const Mode now = mode_;
        if (polled[0].revents & POLLIN) {
            const int client = accept(listener_, nullptr, nullptr);
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = loopback(serverPort_);
            if (client >= 0 && server >= 0 &&
                connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                pairs.push_back({client, server});
            } else {
                if (client >= 0) close(client);
                if (server >= 0) close(server);
            }
        }
        if (now == silent) continue;
        // The pairs polled are the first ones of `pairs`, in order; one
        // closed is taken out after the walk.
        std::vector<bool> gone(pairs.size(), false);
        // Entries 1 and 2 of polled belong to pair 0, 3 and 4 to pair 1, hence p = (i - 1) / 2; a
        // pair accepted in this round was not polled, keeps gone false and stays.
        for (size_t i = 1; i + 1 < polled.size(); i += 2) {
            const size_t p = (i - 1) / 2;
            const Pair& pair = pairs[p];
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(pair.client, buffer, sizeof buffer, 0);
                gone[p] = n <= 0 || !writeAll(pair.server, buffer, n);
            }
            if (!gone[p] && (polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = recv(pair.server, buffer, sizeof buffer, 0);
                // In deaf mode the server's bytes are read and dropped, so the pair ends only when
                // one side closes or fails.
                gone[p] = n <= 0 || (now == passing && !writeAll(pair.client, buffer, n));
            }
        }
        std::vector<Pair> kept;
        for (size_t p = 0; p < pairs.size(); ++p) {
            if (p < gone.size() && gone[p]) {
                closePair(pairs[p]);
            } else {
                kept.push_back(pairs[p]);
            }
        }
        pairs = kept;
    }
    for (const Pair& pair : pairs) closePair(pair);
}
