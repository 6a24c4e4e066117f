#pragma once
// A thread started before it has work, so that its start is paid while the process is still
// quiet: a thread started while another faults in a font-sized buffer waits a millisecond or
// more for the address space. run() hands it its one job; wait() returns once the job is done.
// Where no thread could be started, started() is false and the caller does the job itself.

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace platform {

class StandbyThread {
 public:
  StandbyThread() {
    try {
      m_thread = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  ~StandbyThread() {
    if (!m_thread.joinable()) return;
    if (m_state.load() == kIdle) set(kRetired);
    m_thread.join();
  }
  StandbyThread(const StandbyThread&) = delete;
  StandbyThread& operator=(const StandbyThread&) = delete;

  bool started() const { return m_thread.joinable(); }
  // Hands the job over: only once, and only when started().
  void run(std::function<void()> job) {
    m_job = std::move(job);
    set(kGiven);
  }
  // Whether a job was handed over (and so whether wait() has something to wait for).
  bool busy() const { return m_state.load() != kIdle; }
  void wait() const {
    for (int s = m_state.load(); s == kGiven; s = m_state.load()) m_state.wait(s);
  }

 private:
  enum State : int { kIdle, kGiven, kDone, kRetired };
  void set(State s) {
    m_state.store(s);
    m_state.notify_all();
  }
  void serve() {
    for (int s = m_state.load(); s == kIdle; s = m_state.load()) m_state.wait(s);
    if (m_state.load() != kGiven) return;
    // A job answers its own failures; memory running out in one ends it, not the process.
    try {
      m_job();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    m_job = nullptr;
    set(kDone);
  }

  std::atomic<int> m_state{kIdle};
  std::function<void()> m_job;  // written before kGiven is published, read after it is seen
  std::thread m_thread;         // last: started once the rest is ready
};

}  // namespace platform
