// The floor of one font's revision on this machine: what no revision can avoid. Reads IN
// once into a fresh buffer, sums its big-endian words once, writes the buffer to a new OUT
// once and syncs it. bench/revision_bench.py times it beside `font-diff apply` and xdelta3,
// as a process like them, in the same run.
//
//     floor_bench IN OUT

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/HugePages.h"
#include "sfnt/Checksum.h"

namespace {

int failed(const char* what, const char* path) {
  std::fprintf(stderr, "floor_bench: %s: %s: %s\n", path, what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
    return 2;
  }
  const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (in < 0 || fstat(in, &st) != 0) return failed("cannot open", argv[1]);
  const size_t size = static_cast<size_t>(st.st_size);
  // Not zero-filled: the read overwrites every byte. On huge pages where the kernel gives
  // them, as the engine's buffers are: the floor is the best this machine does.
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(size + 4);
  platform::adviseHugePages(buffer.get(), size + 4);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(in, buffer.get() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("cannot read", argv[1]);
    done += static_cast<size_t>(n);
  }
  close(in);

  // The engine's own word sum (vector lanes): a scalar loop here would take about twice as
  // long and pad the floor.
  const uint32_t sum = sfnt::sumWholeWords({buffer.get(), size});

  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return failed("cannot create", argv[2]);
  for (done = 0; done < size;) {
    const ssize_t n = write(out, buffer.get() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed("cannot write", argv[2]);
    done += static_cast<size_t>(n);
  }
  if (fsync(out) != 0 || close(out) != 0) return failed("cannot sync", argv[2]);
  std::printf("%08x\n", sum);
  return 0;
}
