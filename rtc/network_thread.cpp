/*
 * Runs a GLib main loop on a thread of its own and gives other code two ways onto it: a task queue
 * and one-shot timers. post() appends under the mutex and attaches one source per batch;
 * run_tasks() takes the batch out and runs it in posting order. A Timer attaches a timeout source
 * to the same context, so its callback runs on that thread too.
 */
#include "rtc/network_thread.h"

#include <condition_variable>

namespace quarn::rtc {

NetworkThread& NetworkThread::instance() {
    // Never destroyed: callbacks may still run while the process exits.
    static NetworkThread* thread = new NetworkThread();
    return *thread;
}

NetworkThread::NetworkThread() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    std::thread t([&] {
        g_main_context_push_thread_default(context_);
        {
            // Notify under the lock: the constructor may return, and end cv, the moment it can.
            std::lock_guard lock(m);
            thread_id_ = std::this_thread::get_id();
            started = true;
            cv.notify_one();
        }
        g_main_loop_run(loop_);
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started; });
    t.detach();
}

void NetworkThread::post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // The source already pending takes this task along, so a burst of posts wakes the loop once.
    if (scheduled_) return;
    scheduled_ = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &NetworkThread::run_tasks, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
}

gboolean NetworkThread::run_tasks(gpointer self_ptr) {
    auto* self = static_cast<NetworkThread*>(self_ptr);
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(self->mutex_);
        tasks.swap(self->tasks_);
        // Cleared with the swap, under one lock: a task posted while this batch runs gets a new
        // source.
        self->scheduled_ = false;
    }
    for (auto& task : tasks) task();
    return G_SOURCE_REMOVE;
}

void Timer::start(unsigned milliseconds, std::function<void()> callback) {
    cancel();
    callback_ = std::move(callback);
    source_ = g_timeout_source_new(milliseconds);
    g_source_set_callback(source_, &Timer::fire, this, nullptr);
    g_source_attach(source_, NetworkThread::instance().context());
}

void Timer::cancel() {
    if (!source_) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
}

gboolean Timer::fire(gpointer self_ptr) {
    auto* self = static_cast<Timer*>(self_ptr);
    // Released before the callback runs, so that a start() inside it finds no old source to
    // cancel.
    g_source_unref(self->source_);
    self->source_ = nullptr;
    // The callback may restart or destroy this timer.
    auto callback = std::move(self->callback_);
    callback();
    return G_SOURCE_REMOVE;
}

}  // namespace quarn::rtc
