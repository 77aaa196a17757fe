// The one network thread of the process: a GLib main context run by poll, a task queue
// that any thread may post to, and one-shot timers for the objects that live on it.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quarn::rtc {

class NetworkThread {
public:
    // Started on first use and kept for the life of the process.
    static NetworkThread& instance();

    GMainContext* context() const { return context_; }
    bool on_thread() const { return std::this_thread::get_id() == thread_id_; }
    void post(std::function<void()> task);

private:
    NetworkThread();
    static gboolean run_tasks(gpointer self);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread::id thread_id_;
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
    bool scheduled_ = false;
};

// A one-shot timer on the network thread. Owned and used there only.
class Timer {
public:
    Timer() = default;
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void start(unsigned milliseconds, std::function<void()> callback);
    void cancel();
    bool active() const { return source_ != nullptr; }

private:
    static gboolean fire(gpointer self);
    GSource* source_ = nullptr;
    std::function<void()> callback_;
};

}  // namespace quarn::rtc
