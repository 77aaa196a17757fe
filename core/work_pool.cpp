/*
 * Runs jobs on worker threads and keeps each job's completion for the thread that calls drain. An
 * accepted pair goes from the queue to the running count to the completions list, each move under
 * the one mutex, so the sum that submit and in_flight take never misses it. A job that throws
 * still delivers its completion.
 */
#include "core/work_pool.h"

#include <cstdio>
#include <exception>
#include <system_error>

namespace quarn {

WorkPool::WorkPool(int thread_count, uint64_t max_pending_jobs) : max_pending(max_pending_jobs) {
    int n = thread_count < 1 ? 1 : thread_count;
    workers.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        try {
            workers.emplace_back([this] { worker_loop(); });
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "[WorkPool] Could not start a worker thread: %s\n", e.what());
            // Keeps the workers already started; letting the exception out would destroy joinable
            // threads, which terminates the process.
            break;
        }
    }
    // Without any worker an accepted job would never run: refuse them all so that
    // owners fall back to doing the work themselves.
    if (workers.empty()) max_pending = 0;
}

WorkPool::~WorkPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex so that a worker between testing its condition and going to sleep
        // cannot miss the notification.
        stop.store(true);
    }
    work_cv.notify_all();
    for (auto& t : workers) t.join();
    // Queued jobs and undrained completions are destroyed with their containers, unrun.
}

bool WorkPool::submit(Task job, Task completion) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Undrained completions count too: with a limit of 2, one running job and one waiting
        // completion refuse the next pair.
        if (queue.size() + running + completions.size() >= max_pending) return false;
        queue.emplace_back(std::move(job), std::move(completion));
    }
    work_cv.notify_one();
    return true;
}

void WorkPool::worker_loop() {
    for (;;) {
        std::pair<Task, Task> entry;
        {
            std::unique_lock<std::mutex> lock(mutex);
            work_cv.wait(lock, [this] { return stop.load() || !queue.empty(); });
            if (stop.load()) return;
            entry = std::move(queue.front());
            queue.pop_front();
            ++running;
        }
        if (entry.first) {
            try {
                entry.first();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "[WorkPool] Job threw: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "[WorkPool] Job threw an unknown exception\n");
            }
        }
        // The job's captures go here, on the worker, not later on the draining thread.
        entry.first = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Both changes share one lock, so once wait_idle returns, the completions of finished
            // jobs are already there for drain.
            --running;
            completions.push_back(std::move(entry.second));
        }
        idle_cv.notify_all();
    }
}

void WorkPool::drain() {
    std::vector<Task> batch;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The swap lets completions run without the mutex, so they may call submit; completions
        // that arrive meanwhile wait for the next drain.
        batch.swap(completions);
    }
    for (auto& c : batch)
        if (c) c();
}

void WorkPool::wait_idle() {
    std::unique_lock<std::mutex> lock(mutex);
    idle_cv.wait(lock, [this] { return queue.empty() && running == 0; });
}

uint64_t WorkPool::in_flight() {
    std::lock_guard<std::mutex> lock(mutex);
    return queue.size() + running + completions.size();
}

}  // namespace quarn
