#pragma once
// How far one thread's work has gone, for the threads that follow it: a mark that only grows,
// published by its one writer and waited on by any number of readers, or stopped when the
// work ended short. What the writer wrote before a publish is visible to a reader that saw it.
// A mark may be a byte count, or (at) a table's position with the bytes of it that are done,
// so that a finished table reads as the next one's start.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform {

class Watermark {
 public:
  static constexpr uint64_t kStopped = UINT64_MAX;
  static constexpr int kPositionShift = 40;  // tables are at most 4 GiB
  static constexpr uint64_t at(size_t position, uint64_t bytes) {
    return uint64_t{position} << kPositionShift | bytes;
  }
  void publish(uint64_t mark) {
    m_mark.store(mark, std::memory_order_release);
    m_mark.notify_all();
  }
  void stop() { publish(kStopped); }
  // Waits until the mark is beyond `seen`; the new mark, or kStopped.
  uint64_t waitBeyond(uint64_t seen) const {
    uint64_t mark = m_mark.load(std::memory_order_acquire);
    while (mark != kStopped && mark <= seen) {
      m_mark.wait(mark, std::memory_order_acquire);
      mark = m_mark.load(std::memory_order_acquire);
    }
    return mark;
  }
  // Waits until the mark reaches `wanted` or the work stopped: false when it stopped.
  bool waitFor(uint64_t wanted) const {
    uint64_t mark = m_mark.load(std::memory_order_acquire);
    for (; mark < wanted; mark = m_mark.load(std::memory_order_acquire)) m_mark.wait(mark, std::memory_order_acquire);
    return mark != kStopped;
  }
  uint64_t current() const { return m_mark.load(std::memory_order_acquire); }

 private:
  std::atomic<uint64_t> m_mark{0};
};

}  // namespace platform
