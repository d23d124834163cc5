// The executor's workers: tasks handed out in order, one at a time, as
// workers become free; the first failure stops them all.
#include <condition_variable>
#include <optional>
#include <thread>

#include "update/assemble/executor.h"
#include "update/assemble/file_job.h"
#include "update/assemble/packed.h"

namespace vesk {
namespace {

// A queue without capacity: the feeder waits until a worker takes each task,
// so tasks are handed out in order and only as workers become free.
class HandOver {
public:
    // False when stop() came before a worker took the task.
    bool give(Task t) {
        std::unique_lock lock(mu_);
        slot_ = std::move(t);
        offered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !offered_ || stopped_; });
        if (!offered_) return true;
        offered_ = false;
        slot_.reset();
        return false;
    }
    // Nothing once the queue is closed and empty.
    std::optional<Task> take() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return offered_ || closed_; });
        if (!offered_) return std::nullopt;
        offered_ = false;
        auto t = std::move(slot_);
        slot_.reset();
        cv_.notify_all();
        return t;
    }
    void close() { flag(closed_); }
    void stop() { flag(stopped_); }

private:
    void flag(bool& f) {
        {
            std::lock_guard lock(mu_);
            f = true;
        }
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Task> slot_;
    bool offered_ = false, closed_ = false, stopped_ = false;
};

// Every worker reports at most one error; the first one is the run's.
class ErrorQueue {
public:
    void push(Error e) {
        std::lock_guard lock(mu_);
        if (!first_) first_ = std::move(e);
    }
    Status first() {
        std::lock_guard lock(mu_);
        return first_;
    }

private:
    std::mutex mu_;
    Status first_;
};

}  // namespace

Status Executor::perform(const Cancel& ctx, Work& work, Task& t) {
    if (t.range) return runRange(ctx, work.client, work.pool, work.packed, *t.range);
    if (t.whole) {
        t.job = wholeFileJob(work.gameDir, *t.whole, work.cache);
        t.verifyOnly = t.job->left <= 0;
    }
    // A file with nothing to fetch has one task, whose end below finishes it.
    if (t.verifyOnly) t.job->left = 1;
    else if (auto err = runTask(ctx, work.client, work.pool, t.job, t.chunk)) return err;
    if (t.job->left.fetch_sub(1) - 1 > 0) {
        // While the other workers fetch, this one hashes what its chunk settled.
        t.job->hasher.advance(t.job->part);
        return std::nullopt;
    }
    if (auto err = finish(ctx, work.client, work.pool, *t.job, work.cache)) return wrap(t.job->f.path, *err);
    return std::nullopt;
}

Status Executor::execute(const Cancel& ctx, Work& work) {
    auto child = ctx->child();
    HandOver queue;
    ErrorQueue errors;
    auto wake = child->onCancel([&] { queue.stop(); });
    CancelOnExit release{child};

    std::vector<std::thread> workers;
    const int n = workerCount(work.pool.list.size(), work.tasks.size());
    for (int w = 0; w < n; ++w) {
        workers.emplace_back([&] {
            while (auto t = queue.take()) {
                if (auto err = perform(child, work, *t)) {
                    errors.push(*err);
                    child->cancel();
                    return;
                }
            }
        });
    }
    for (auto& t : work.tasks)
        if (!queue.give(t)) break;
    queue.close();
    for (auto& w : workers) w.join();

    if (errors.first() || child->err())
        if (auto err = work.packed.recordAll()) errors.push(*err);
    if (auto err = errors.first()) return err;
    if (auto err = child->err()) return err;
    return std::nullopt;
}

}  // namespace vesk
