// An ODBC session kept on a thread of its own, so that a call the server
// never answers (a pulled cable, a server that accepts and then hangs) is
// given up at a deadline and the station goes on. Driver time-outs don't
// cover that case: a socket that stays open but silent blocks the driver's
// read for as long as the system keeps the connection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "odbc.h"

using Clock = std::chrono::steady_clock;

// How a call on the link ended.
struct LinkOutcome {
    enum What {
        ran,          // the work ran on a connected session
        unreachable,  // no connection could be made; `error` says why
        noAnswer,     // the deadline passed first; the connection was given up
    } what = noAnswer;
    OdbcError error;
    bool freshConnection = false;  // the connection was made for this call
    bool workBegun = false;        // the work had begun (with noAnswer: it may have done what it asked)
};

class OdbcLink {
public:
    explicit OdbcLink(std::string connectionString) : connectionString_(std::move(connectionString)) {}
    ~OdbcLink();
    OdbcLink(const OdbcLink&) = delete;
    OdbcLink& operator=(const OdbcLink&) = delete;

    // Runs `work` on the link's thread with its session, connected first
    // where it isn't, and waits for it until `deadline`. When the deadline
    // passes first, the thread is left to end by itself with its connection,
    // and the next call starts a new one: so `work` must own everything it
    // touches (capture by value) and leave its results in something it owns
    // a share of.
    LinkOutcome run(std::function<void(OdbcSession&)> work, Clock::time_point deadline);

private:
    struct Worker;
    static void serve(std::shared_ptr<Worker> worker);  // the thread's loop
    std::string connectionString_;
    std::shared_ptr<Worker> worker_;
    // The worker's thread: joined when the link goes, so no thread is still
    // ending while the process exits and its libraries are taken down;
    // detached only when it is stuck in a call past its deadline.
    std::thread thread_;
};
