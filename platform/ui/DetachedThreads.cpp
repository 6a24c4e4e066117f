/*
 * Counts each worker before its detached thread begins, so a wait that follows start cannot miss
 * it.
 */
#include "platform/ui/DetachedThreads.h"

#include <thread>

namespace platform::ui {

void DetachedThreads::start(std::function<void()> body) {
  {
    std::lock_guard lock(m_mutex);
    ++m_running;
  }
  std::thread([this, body = std::move(body)]() mutable {
    {
      // Moved into this scope so the captures are destroyed before the count drops and a waiter
      // goes on.
      auto run = std::move(body);
      run();
    }
    std::lock_guard lock(m_mutex);
    --m_running;
    m_done.notify_all();
  }).detach();
}

void DetachedThreads::waitAll() {
  std::unique_lock lock(m_mutex);
  m_done.wait(lock, [this] { return m_running == 0; });
}

bool DetachedThreads::waitAllFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_done.wait_for(lock, timeout, [this] { return m_running == 0; });
}

}  // namespace platform::ui
