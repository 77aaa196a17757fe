// A fixed set of worker threads whose follow-ups run on the thread that owns the state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quarn {

class WorkPool {
public:
    using Task = std::function<void()>;

    // Starts max(thread_count, 1) workers at once.
    WorkPool(int thread_count, uint64_t max_pending);
    // Stops and joins the workers; queued jobs and undrained completions are dropped unrun.
    ~WorkPool();

    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Queues the pair, or refuses it (false) when queued + running + undrained reach the limit.
    // A refused pair is left untouched for the caller.
    bool submit(Task job, Task completion);
    // Runs, on the calling thread, the completions waiting at the time of the call.
    void drain();
    // Blocks until no job is queued or running; completions may still wait.
    void wait_idle();
    uint64_t in_flight();

private:
    void worker_loop();

    uint64_t max_pending;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable idle_cv;
    std::deque<std::pair<Task, Task>> queue;
    std::vector<Task> completions;
    uint64_t running = 0;
    std::vector<std::thread> workers;
};

}  // namespace quarn
