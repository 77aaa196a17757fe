// WorkPool under ThreadSanitizer: real worker threads, the queue bound, completions on the owner.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/work_pool.h"

using namespace std::chrono_literals;
using quarn::WorkPool;

namespace {

// A gate a job can wait on until the test opens it.
class Gate {
public:
    // The flag changes under the mutex, so a waiter cannot miss the wake-up between testing it and
    // going to sleep. The gate never closes again.
    void open() {
        std::lock_guard<std::mutex> l(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> l(m_);
        // The predicate covers spurious wake-ups and a gate opened before the wait began, which
        // returns at once.
        cv_.wait(l, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Polls about once a millisecond and gives up with false after the limit. The condition is tested
// before the clock, so it runs at least once, and it may have side effects, such as draining a
// pool.
template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(WorkPool, ThreadCountBelowOneStillStartsExactlyOneWorker) {
    for (int count : {0, -3}) {
        WorkPool pool(count, 10);
        Gate gate;
        std::atomic<bool> first_started{false}, second_ran{false};
        // Holds one worker at the gate, so the second job can run early only if another worker
        // exists.
        ASSERT_TRUE(pool.submit([&] { first_started = true; gate.wait(); }, nullptr));
        ASSERT_TRUE(pool.submit([&] { second_ran = true; }, nullptr));
        ASSERT_TRUE(eventually([&] { return first_started.load(); })) << count;
        // Gives a surplus worker time to pick up the second job; without the pause the check below
        // could pass too soon.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(second_ran) << "a second worker exists for count " << count;
        gate.open();
        pool.wait_idle();
        EXPECT_TRUE(second_ran);
    }
}

TEST(WorkPool, ZeroLimitRefusesEverySubmit) {
    WorkPool pool(2, 0);
    bool ran = false;
    EXPECT_FALSE(pool.submit([&] { ran = true; }, [&] { ran = true; }));
    pool.wait_idle();
    pool.drain();
    EXPECT_FALSE(ran);
    EXPECT_EQ(pool.in_flight(), 0u);
}

// With a limit of 1, the single slot stays taken while the job is queued, running and finished,
// and comes free only in drain.
TEST(WorkPool, FinishedJobCountsAgainstLimitUntilDrained) {
    WorkPool pool(1, 1);
    Gate gate;
    std::atomic<bool> started{false};
    bool completed = false;
    ASSERT_TRUE(pool.submit([&] { started = true; gate.wait(); }, [&] { completed = true; }));
    EXPECT_FALSE(pool.submit(nullptr, nullptr));  // queued or running
    // From here the job is known to be running, held at the gate, so the next refusal tests that
    // state and not a queued job.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    EXPECT_FALSE(pool.submit(nullptr, nullptr));  // running
    EXPECT_EQ(pool.in_flight(), 1u);
    gate.open();
    pool.wait_idle();
    EXPECT_EQ(pool.in_flight(), 1u);  // finished, completion waiting
    EXPECT_FALSE(pool.submit(nullptr, nullptr));
    EXPECT_FALSE(completed);
    pool.drain();
    EXPECT_TRUE(completed);
    EXPECT_EQ(pool.in_flight(), 0u);
    EXPECT_TRUE(pool.submit(nullptr, nullptr));
}

TEST(WorkPool, CompletionsRunOnlyInDrainOnTheDrainingThread) {
    WorkPool pool(4, 64);
    const auto owner = std::this_thread::get_id();
    std::atomic<int> jobs{0};
    int completions = 0;  // touched by the owner only: TSAN reports any other access
    bool wrong_thread = false;
    constexpr int kProducers = 4, kPerProducer = 500;
    std::atomic<int> accepted{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&] {
            for (int i = 0; i < kPerProducer; ++i) {
                // A refused job is the caller's again; here it simply tries later.
                while (!pool.submit([&] { jobs.fetch_add(1); },
                                    [&] {
                                        if (std::this_thread::get_id() != owner) wrong_thread = true;
                                        ++completions;
                                    }))
                    std::this_thread::yield();
                accepted.fetch_add(1);
                EXPECT_LE(pool.in_flight(), 64u);
            }
        });
    // Draining has to go on while the producers run: 2000 jobs pass through 64 slots, and refused
    // producers spin until a drain frees some. Joining them first would hang.
    while (completions < kProducers * kPerProducer) {
        int before = completions;
        pool.drain();
        ASSERT_GE(completions, before);
        std::this_thread::sleep_for(100us);
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(jobs.load(), kProducers * kPerProducer);
    EXPECT_EQ(accepted.load(), kProducers * kPerProducer);
    EXPECT_FALSE(wrong_thread);
    EXPECT_EQ(pool.in_flight(), 0u);
}

// A pool that held a non-recursive lock while running a job would deadlock on the inner submit.
TEST(WorkPool, JobMaySubmitToItsOwnPool) {
    WorkPool pool(2, 8);
    std::atomic<bool> inner_ran{false};
    ASSERT_TRUE(pool.submit([&] { EXPECT_TRUE(pool.submit([&] { inner_ran = true; }, nullptr)); }, nullptr));
    ASSERT_TRUE(eventually([&] { return inner_ran.load(); }));
    pool.wait_idle();
    pool.drain();
    EXPECT_EQ(pool.in_flight(), 0u);
}

TEST(WorkPool, ThrowingJobIsReportedAndItsCompletionStillRuns) {
    WorkPool pool(1, 8);
    int completions = 0;
    // Capture starts before the first submit, since the worker may report at any moment, and is
    // read after wait_idle, when both messages have been written.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("disk on fire"); }, [&] { ++completions; }));
    // An int is not a std::exception and has no what() text, hence the separate message expected
    // below.
    ASSERT_TRUE(pool.submit([] { throw 42; }, [&] { ++completions; }));
    ASSERT_TRUE(pool.submit(nullptr, [&] { ++completions; }));  // empty job, real completion
    pool.wait_idle();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[WorkPool] Job threw: disk on fire\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[WorkPool] Job threw an unknown exception\n"), std::string::npos) << err;
    EXPECT_EQ(completions, 0);
    pool.drain();
    EXPECT_EQ(completions, 3);
    // The worker survived both throws.
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.submit([&] { ran = true; }, nullptr));
    pool.wait_idle();
    EXPECT_TRUE(ran);
}

TEST(WorkPool, CompletionsRunInFinishOrderNotSubmitOrder) {
    // Two workers are needed: one sits at the gate while the other finishes the second job.
    WorkPool pool(2, 8);
    Gate slow;
    std::vector<int> order;
    ASSERT_TRUE(pool.submit([&] { slow.wait(); }, [&] { order.push_back(1); }));
    ASSERT_TRUE(pool.submit([] {}, [&] { order.push_back(2); }));
    // Wait until the quick job has finished while the slow one still runs.
    ASSERT_TRUE(eventually([&] {
        // The predicate drains by itself, so it turns true once the quick job's completion has put
        // 2 in the list.
        pool.drain();
        return !order.empty();
    }));
    // The first job can finish only now, so its 1 lands behind the 2.
    slow.open();
    pool.wait_idle();
    pool.drain();
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    pool.drain();  // nothing waiting: nothing happens
    EXPECT_EQ(order.size(), 2u);
}

TEST(WorkPool, ThrowingCompletionLeavesDrainAndDropsTheRestOfItsBatch) {
    // A single worker finishes the jobs in submit order, which makes the batch predictable: push
    // 1, throw, push 3.
    WorkPool pool(1, 8);
    std::vector<int> ran;
    ASSERT_TRUE(pool.submit(nullptr, [&] { ran.push_back(1); }));
    ASSERT_TRUE(pool.submit(nullptr, [&] { throw std::runtime_error("bad"); }));
    ASSERT_TRUE(pool.submit(nullptr, [&] { ran.push_back(3); }));
    pool.wait_idle();
    EXPECT_THROW(pool.drain(), std::runtime_error);
    EXPECT_EQ(ran, (std::vector<int>{1}));
    // The throw must not leak slots: all three jobs stop counting, including the one whose
    // completion was dropped.
    EXPECT_EQ(pool.in_flight(), 0u);
    // A second drain shows that the third completion is gone and not merely postponed.
    pool.drain();
    EXPECT_EQ(ran, (std::vector<int>{1}));
}

// Destroys a pool holding work in three states: one job finished with its completion undrained,
// one running, and 100 queued behind it.
TEST(WorkPool, DestructionWithQueuedJobsRunsNoneOfThem) {
    std::atomic<int> queued_ran{0};
    std::atomic<bool> any_completion{false};
    std::atomic<bool> running_finished{false};
    auto token = std::make_shared<int>(0);  // carried by every dropped callable
    std::thread opener;
    // The gate and the flags checked at the end are declared outside the block because the running
    // job still uses them while the pool is being destroyed.
    Gate gate;
    {
        WorkPool pool(1, 1000);
        ASSERT_TRUE(pool.submit([] {}, [&, token] { any_completion = true; }));
        pool.wait_idle();  // its completion now waits undrained
        std::atomic<bool> started{false};
        ASSERT_TRUE(pool.submit(
            [&] {
                started = true;
                gate.wait();
                running_finished = true;
            },
            [&] { any_completion = true; }));
        // The only worker must be held at the gate before the 100 jobs are added, so that they
        // stay queued.
        ASSERT_TRUE(eventually([&] { return started.load(); }));
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(pool.submit([&, token] { queued_ran.fetch_add(1); }, [&, token] { any_completion = true; }));
        // Leaving the block destroys the pool, which waits for the running job, so another thread
        // has to open the gate. The delay lets destruction begin first; an earlier opening could
        // free the worker to start on the queued jobs.
        opener = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            gate.open();
        });
    }
    opener.join();
    EXPECT_TRUE(running_finished) << "the running job finishes before the pool goes";
    EXPECT_EQ(queued_ran.load(), 0);
    EXPECT_FALSE(any_completion);
    // Each callable that captured the token held its own reference, so a count of 1 means only the
    // local one is left.
    EXPECT_EQ(token.use_count(), 1) << "dropped callables were not destroyed";
}
