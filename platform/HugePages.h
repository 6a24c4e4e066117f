#pragma once
// Large buffers that are written at random or all at once (a matcher's hash index, a whole
// font) fault far less on transparent huge pages. Where the kernel offers them on request
// (/sys/kernel/mm/transparent_hugepage/enabled "madvise"), asking costs nothing; elsewhere
// the advice is ignored.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// Below this a buffer is not worth a huge page.
constexpr size_t kHugePageSize = size_t{2} << 20;

// Advises huge pages for the whole 2 MB pages inside [data, data + bytes).
inline void adviseHugePages(const void* data, size_t bytes) {
  if (bytes < kHugePageSize) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePageSize - 1) & ~(kHugePageSize - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHugePageSize - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Hands the whole units of `unit` bytes (a power of two) inside [data, data + bytes) of an
// anonymous buffer back to the system (MADV_DONTNEED), for a buffer whose bytes there are no
// longer needed: they read as zero afterwards. Whole 2 MB units release a huge page whole;
// smaller ones split it.
inline void releaseWholeUnits(const void* data, size_t bytes, size_t unit = kHugePageSize) {
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + unit - 1) & ~(unit - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(unit - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}
// The smallest unit the system releases.
inline size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Gives `v` room for n elements, advised onto huge pages before any of it is touched.
template <class T, class Allocator>
void reserveOnHugePages(std::vector<T, Allocator>& v, size_t n) {
  v.reserve(n);
  adviseHugePages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace platform
