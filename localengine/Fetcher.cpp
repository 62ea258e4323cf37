/*
 * Runs queued blocking work on threads started on demand and hands the results back through a
 * second queue. Submit feeds the work queue, Run moves each result to done and calls wake, and
 * Deliver empties done on its caller's thread. One mutex guards both queues and the counters; each
 * thread holds its own reference to them, so a detached one can outlive the Fetcher.
 */
#include "localengine/Fetcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace localengine {

struct Fetcher::Shared {
  std::mutex mutex;
  std::condition_variable wanted;  // work queued or stopping
  std::condition_variable ended;   // a thread ended
  std::deque<Work> work;
  std::vector<Delivery> done;
  std::function<void()> wake;
  std::atomic<bool> stopping{false};
  bool wakePending = false;  // a wake-up is on its way and Deliver has not run since
  size_t idle = 0;
  size_t alive = 0;
};

Fetcher::Fetcher(std::function<void()> wake, size_t threads)
    : shared_(std::make_shared<Shared>()), maxThreads_(threads) {
  shared_->wake = std::move(wake);
}

Fetcher::~Fetcher() { Join(kStopWait); }

void Fetcher::Submit(Work work) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return;
  shared_->work.push_back(std::move(work));
  shared_->wanted.notify_one();
  // A notified thread counts as idle until it wakes, hence the comparison with the queue length:
  // two items and one idle thread start another.
  if (shared_->work.size() > shared_->idle && threads_.size() < maxThreads_) {
    // Counted before the thread runs, so that Join cannot see zero while a new thread still waits
    // for the lock.
    ++shared_->alive;
    threads_.emplace_back([shared = shared_] { Run(shared); });
  }
}

void Fetcher::Run(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    ++shared->idle;
    shared->wanted.wait(lock, [&] { return shared->stopping || !shared->work.empty(); });
    --shared->idle;
    if (shared->stopping) break;
    Work work = std::move(shared->work.front());
    shared->work.pop_front();
    lock.unlock();
    Delivery delivery = work(shared->stopping);
    work = nullptr;  // what the fetch captured goes on this thread
    lock.lock();
    if (shared->stopping || !delivery) continue;
    shared->done.push_back(std::move(delivery));
    if (!shared->wakePending) {
      shared->wakePending = true;
      shared->wake();
    }
  }
  --shared->alive;
  shared->ended.notify_all();
}

void Fetcher::Deliver() {
  std::vector<Delivery> done;
  {
    std::lock_guard lock(shared_->mutex);
    done.swap(shared_->done);
    shared_->wakePending = false;
  }
  // Outside the lock, since a delivery that calls Submit would otherwise deadlock.
  for (Delivery& d : done) d();
}

void Fetcher::Stop() {
  // Both outlive the lock's scope, so what the dropped items captured is destroyed with the mutex
  // free.
  std::vector<Delivery> dropped;
  std::deque<Work> notBegun;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    dropped.swap(shared_->done);
    notBegun.swap(shared_->work);
  }
  shared_->wanted.notify_all();
}

void Fetcher::Join(std::chrono::milliseconds bound) {
  Stop();
  if (threads_.empty()) return;
  bool allEnded = false;
  {
    std::unique_lock lock(shared_->mutex);
    allEnded = shared_->ended.wait_for(lock, bound, [&] { return shared_->alive == 0; });
  }
  for (std::thread& t : threads_) {
    if (allEnded) {
      t.join();
    } else {
      // Destroying a joinable std::thread would terminate the process.
      t.detach();
    }
  }
  threads_.clear();
}

}  // namespace localengine
