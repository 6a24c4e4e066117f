#pragma once
// Detached worker threads, counted so that the user-interface services can wait at exit
// until every worker has returned (a worker is never cut off mid-write).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform::ui {

class DetachedThreads {
 public:
  // Runs `body` on a new detached thread; it counts as running until `body` returns. When
  // `body` ends by memory running out, `outOfMemory` runs on that thread after it (an
  // exception must not end the process). False when no thread could start (memory, or the
  // system's limit on threads): neither runs and nothing is counted.
  [[nodiscard]] bool start(std::function<void()> body, std::function<void()> outOfMemory = {});
  // Blocks until no counted thread is running.
  void waitAll();
  // Waits at most `timeout`; true when no counted thread is running any more.
  bool waitAllFor(std::chrono::milliseconds timeout);

 private:
  void finished();

  std::mutex m_mutex;
  std::condition_variable m_done;
  int m_running = 0;
};

}  // namespace platform::ui
