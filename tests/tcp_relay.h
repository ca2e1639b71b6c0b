// A relay on 127.0.0.1 between a client and a server on this machine, that a
// test switches to play a network that fails: passing everything, passing
// nothing while holding every connection open (a pulled cable, a server
// that accepts and never answers), passing the client's words but losing the
// server's answers, or closing every connection.
#pragma once

#include <atomic>
#include <thread>

class TcpRelay {
public:
    enum Mode {
        passing,    // both ways
        silent,     // nothing either way; new connections are accepted and get nothing
        deaf,       // the client's bytes reach the server, the server's answers are dropped
    };

    // Listens on a free port of 127.0.0.1 for the server at 127.0.0.1:`serverPort`.
    explicit TcpRelay(int serverPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    int port() const { return port_; }
    void set(Mode mode) { mode_ = mode; }
    // Closes every connection it holds (both ends see them closed); returns
    // once they are closed, so a connection made after it is kept.
    void cut();

private:
    void serve();

    int serverPort_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<Mode> mode_{passing};
    std::atomic<int> cuts_{0};
    std::atomic<int> cutsDone_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
