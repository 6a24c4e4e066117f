#include "platform/ui/DetachedThreads.h"

#include <new>
#include <system_error>
#include <thread>

#include "platform/NoMemory.h"

namespace platform::ui {
namespace {

// False when `call` ended by memory running out. It is gone on return, before the thread
// counts as finished.
bool runGuarded(std::function<void()> call) {
  return platform::ranWithMemory([&] {
    if (call) call();
  });
}

}  // namespace

bool DetachedThreads::start(std::function<void()> body, std::function<void()> outOfMemory) {
  {
    std::lock_guard lock(m_mutex);
    ++m_running;
  }
  try {
    std::thread([this, body = std::move(body), outOfMemory = std::move(outOfMemory)]() mutable {
      if (!runGuarded(std::move(body))) runGuarded(std::move(outOfMemory));
      finished();
    }).detach();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::system_error&) {
  }
  // Counted before the start so that waitAll never misses a thread that did start.
  finished();
  return false;
}

void DetachedThreads::finished() {
  std::lock_guard lock(m_mutex);
  --m_running;
  m_done.notify_all();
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
