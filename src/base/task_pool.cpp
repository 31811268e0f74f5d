/*
 * Runs submitted closures on a fixed set of threads that share one locked queue. submit() appends
 * and wakes one worker, which pops from the front and runs the task with the lock released, so
 * tasks may submit more.
 */
#include "base/task_pool.hpp"

#include <pthread.h>

#include "zuvo/core/log.hpp"

namespace zuvo::app {

TaskPool::TaskPool(std::string name, std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { work(); });
    // Linux limits a thread name to 15 characters plus the terminator.
    pthread_setname_np(threads_.back().native_handle(), name.substr(0, 15).c_str());
  }
}

TaskPool::~TaskPool() {
  {
    std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::submit(std::function<void()> task) {
  {
    std::scoped_lock lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      // Stopping alone ends no worker: tasks queued before destruction still run.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      zuvo::log::get("zuvo_lib")->error("Task failed: {}", e.what());
    } catch (...) {
      zuvo::log::get("zuvo_lib")->error("Task failed");
    }
  }
}

}  // namespace zuvo::app
