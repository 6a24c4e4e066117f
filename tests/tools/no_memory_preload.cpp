// Preloaded into a program under test: its FR_NO_MEMORY_AT-th allocation by operator new
// fails (std::bad_alloc; null from the nothrow forms), as memory running out there would.
// Once it has failed, the file FR_NO_MEMORY_MARK is created, so that a sweep over the
// allocations knows when it has passed the last.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_left{-1};

bool failsNow() {
  long left = g_left.load();
  if (left == -1) {
    const char* at = std::getenv("FR_NO_MEMORY_AT");
    left = at != nullptr ? std::atol(at) : 0;
    g_left.store(left);
  }
  if (left <= 0 || g_left.fetch_sub(1) != 1) return false;
  if (const char* mark = std::getenv("FR_NO_MEMORY_MARK")) {
    const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  return true;
}

void* take(size_t n) { return std::malloc(n == 0 ? 1 : n); }

}  // namespace

void* operator new(size_t n) {
  if (failsNow()) throw std::bad_alloc();
  if (void* p = take(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return failsNow() ? nullptr : take(n); }
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
