#include "odbc_link.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// What the caller and the link's thread share. The thread holds a share of
// it until it ends, so a caller that has given up on it may go.
struct OdbcLink::Worker {
    std::mutex lock;
    std::condition_variable changed;
    std::function<void(OdbcSession&)> job;  // the work waiting for the thread
    bool busy = false;                      // a job is waiting or running
    bool givenUp = false;                   // end after the job at hand
    bool ended = false;
    OdbcSession session;                    // used on the thread alone
};

namespace {

// How long the link waits for an idle thread to close its connection when
// the link goes; a thread still stuck in a call is left behind.
const auto closingTime = std::chrono::seconds(2);

}  // namespace

void OdbcLink::serve(std::shared_ptr<Worker> worker) {
    std::unique_lock<std::mutex> hold(worker->lock);
    for (;;) {
        worker->changed.wait(hold, [&] { return worker->job || worker->givenUp; });
        if (!worker->job) break;
        std::function<void(OdbcSession&)> job = std::move(worker->job);
        worker->job = nullptr;
        hold.unlock();
        job(worker->session);
        hold.lock();
        worker->busy = false;
        worker->changed.notify_all();
    }
    hold.unlock();
    worker->session.disconnect();
    hold.lock();
    worker->ended = true;
    worker->changed.notify_all();
}

OdbcLink::~OdbcLink() {
    if (!worker_) return;
    std::unique_lock<std::mutex> hold(worker_->lock);
    worker_->givenUp = true;
    worker_->changed.notify_all();
    const bool ended = worker_->changed.wait_for(hold, closingTime, [&] { return worker_->ended; });
    hold.unlock();
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

LinkOutcome OdbcLink::run(std::function<void(OdbcSession&)> work, Clock::time_point deadline) {
    if (!worker_) {
        worker_ = std::make_shared<Worker>();
        thread_ = std::thread(serve, worker_);
    }
    // The outcome is read once the job has ended; `begun` also while it runs.
    struct Shared {
        LinkOutcome outcome;
        std::atomic<bool> begun{false};
    };
    auto shared = std::make_shared<Shared>();
    // The driver's own login time-out, the time left rounded up: it ends a
    // connect to a server that doesn't answer at all, which frees the thread.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count() + 1;
    const int loginSeconds = static_cast<int>(left < 1 ? 1 : left);
    std::function<void(OdbcSession&)> job = [work, shared, connection = connectionString_,
                                             loginSeconds](OdbcSession& session) {
        LinkOutcome& outcome = shared->outcome;
        if (!session.connected()) {
            outcome.freshConnection = true;
            if (!session.connect(connection, loginSeconds, &outcome.error)) {
                outcome.what = LinkOutcome::unreachable;
                return;
            }
        }
        shared->begun = true;
        work(session);
        outcome.what = LinkOutcome::ran;
    };

    std::unique_lock<std::mutex> hold(worker_->lock);
    worker_->job = std::move(job);
    worker_->busy = true;
    worker_->changed.notify_all();
    if (!worker_->changed.wait_until(hold, deadline, [&] { return !worker_->busy; })) {
        worker_->givenUp = true;
        worker_->changed.notify_all();
        hold.unlock();
        thread_.detach();
        worker_.reset();
        LinkOutcome late;
        late.error = {"HYT00", "no answer"};
        late.workBegun = shared->begun;
        return late;
    }
    return shared->outcome;
}
