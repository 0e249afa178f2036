// The task runtime of the window program: a fixed set of workers that run the
// asynchronous commands, a pool for blocking work that grows on demand, and
// a bounded lane for long work apart from it.
//
// Long work (extracting, compressing, hashing a large file, a benchmark)
// goes to its own lane of at most one thread per processor: however many
// long commands run, the processors are shared by that many threads at most
// (and the helpers they start), and the commands that draw the window
// (listing a folder, an archive's metadata) still get a thread of their own
// at once. Long work beyond the lane's threads waits for one in the order it
// came. The lane runs at the process's priority: a lower one would let a
// long task that holds a lock others wait for (the allocator's, an event
// queue's) sit preempted while the window waits behind it.
//
// Tasks are plain callables; a task that needs long blocking work hands it to
// the blocking pool and returns, so that the workers stay free for other
// commands (CommandContext::run_blocking does this for command bodies). A
// task must not wait on the future of spawn_blocking: that holds its worker
// for the whole of the blocking work. Neither pool is ever waited on by the
// event loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace morvane::app {

class TaskRuntime {
 public:
  // workers == 0 picks the number of processors (at least 2).
  // long_threads == 0 picks the number of processors (at least 2).
  explicit TaskRuntime(unsigned workers = 0, unsigned max_blocking_threads = 512, unsigned long_threads = 0);
  // Stops both pools: running tasks finish, queued ones are dropped (their
  // destructors run, so a dropped command still answers its call).
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  void spawn(std::function<void()> task);

  // Runs `task` on the pool for blocking work; nobody waits for it.
  void spawn_detached_blocking(std::function<void()> task) { blocking_.push(std::move(task)); }

  // Runs `task` on the lane for long work; nobody waits for it.
  void spawn_long(std::function<void()> task) { long_.push(std::move(task)); }

  template <class F>
  auto spawn_blocking(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto result = job->get_future();
    blocking_.push([job] { (*job)(); });
    return result;
  }

 private:
  class Pool {
   public:
    Pool(unsigned min_threads, unsigned max_threads);
    ~Pool();
    void push(std::function<void()> task);

   private:
    void run();
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    unsigned max_threads_;
    unsigned idle_ = 0;
    bool stopping_ = false;
  };

  Pool workers_;
  Pool blocking_;
  Pool long_;
};

}  // namespace morvane::app
