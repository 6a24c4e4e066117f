// Building the revised font of a large font (tens of MB): throughput in MB/s of installed
// font, and the peak of heap memory the build holds, against the font's size (the build
// must stay within three times the font).
//
// The installed font is derived once from Debian's fonts-noto-cjk (bench/make_large_font.py,
// cached in the build folder); without that package it is the fixture font with its CFF
// table grown to the same size. The new version changes 16 bytes of the CFF table every
// `stride` bytes and the head fontRevision, so the diff holds about 2 * size / stride
// records.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <string>

#include "opentype/OpenTypeManager.h"
#include "tests/fixtures/DiffBuilder.h"
#include "tests/fixtures/FontDiff.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/LargeFont.h"
#include "platform/MemoryFileSystem.h"

// ---- Heap accounting: every operator new of the process, by usable size. ----------------
namespace {
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* countedAlloc(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const int64_t live = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                       static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}
void countedFree(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return countedAlloc(n); }
void* operator new[](size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }

namespace {

constexpr const char* kInstalled = "/Library/Fonts/VT-KoruminaTQzw5-Reg.otf";
constexpr const char* kDiff = "/Resources/VT-KoruminaTQzw5-Reg.pa";
constexpr const char* kOutput = "/tmp/125";
constexpr size_t kSyntheticSize = 24u << 20;

// Whole files in memory; what the build writes is only counted, not kept, so the heap
// measured is the engine's own.
class BenchFileSystem : public platform::MemoryFileSystem {
 public:
  bool writeFile(const std::string&, std::span<const uint8_t> data, platform::WriteMode) override {
    m_written = data.size();
    return true;
  }
  size_t written() const { return m_written; }

 private:
  size_t m_written = 0;
};

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

using fixtures::tablesOf;
std::vector<uint8_t> assemble(const std::vector<uint8_t>& offsetTable, const fixtures::NamedTables& tables) {
  return fixtures::assembleFont(offsetTable, tables);
}
std::vector<uint8_t> syntheticLargeFont() { return fixtures::grownFont(kSyntheticSize); }

// The installed font: derived from fonts-noto-cjk when it is installed.
const std::vector<uint8_t>& installedFont(std::string* source) {
  static std::string from;
  static const std::vector<uint8_t> font = [] {
    const std::string noto = FR_NOTO_SOURCE;
    const std::string cached = std::string(FR_BENCH_WORK_DIR) + "/large-old.otf";
    if (std::filesystem::exists(noto)) {
      std::filesystem::create_directories(FR_BENCH_WORK_DIR);
      if (!std::filesystem::exists(cached)) {
        const std::string cmd = std::string(FR_PYTHON_PATH) + " '" + FR_MAKE_LARGE_FONT + "' '" + noto + "' '" + cached + "'";
        if (std::system(cmd.c_str()) != 0) std::filesystem::remove(cached);
      }
      if (auto bytes = fixtures::readFile(cached)) {
        from = noto;
        return *bytes;
      }
    }
    from = "synthetic (fixture font, CFF grown)";
    return syntheticLargeFont();
  }();
  *source = from;
  return font;
}

// The new version: 16 bytes of the CFF table changed every `stride` bytes, fontRevision 1.1.
std::vector<uint8_t> revisedVersion(const std::vector<uint8_t>& font, size_t stride) {
  auto tables = tablesOf(font);
  for (auto& [tag, data] : tables) {
    if (tag == "CFF ")
      for (size_t at = stride / 2; at + 16 <= data.size(); at += stride)
        for (size_t k = 0; k < 16; ++k) data[at + k] ^= 0x5A;
    if (tag == "head") put32(data, 4, 0x0001199A);
  }
  return assemble(font, tables);
}

// A diff of tables of equal length by position: runs of equal bytes are copied, runs of
// other bytes inserted. Tables of other lengths go through the fixtures' diff.
std::vector<uint8_t> positionalDiff(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to,
                                    size_t* records) {
  fixtures::DiffBuilder d = fixtures::diffBetween(from, to, "VT-KoruminaTQzw5-Reg");
  *records = 0;
  for (auto& e : d.entries) {
    if (!e.changed) continue;
    const auto before = fixtures::tableBytes(from, e.tag);
    const auto after = fixtures::tableBytes(to, e.tag);
    if (before.size() == after.size()) {
      e.copies.clear();
      e.inserts.clear();
      size_t i = 0;
      while (i < after.size()) {
        size_t j = i;
        const bool same = before[i] == after[i];
        while (j < after.size() && (before[j] == after[j]) == same) ++j;
        if (same)
          e.copies.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(j - i), static_cast<uint32_t>(i)});
        else
          e.inserts.push_back(fixtures::insertOf(static_cast<uint32_t>(i),
                                                 std::vector<uint8_t>(after.begin() + i, after.begin() + j)));
        i = j;
      }
    }
    *records += e.copies.size() + e.inserts.size();
  }
  return d.build();
}

void BM_BuildRevisedFont(benchmark::State& state) {
  const size_t stride = static_cast<size_t>(state.range(0));
  std::string source;
  const std::vector<uint8_t>& font = installedFont(&source);
  const std::vector<uint8_t> next = revisedVersion(font, stride);
  size_t records = 0;
  const std::vector<uint8_t> diff = positionalDiff(font, next, &records);

  BenchFileSystem fs;
  fs.setFile(kInstalled, font);
  fs.setFile(kDiff, diff);
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t before = g_live.load();
    g_peak.store(before);
    OpenTypeManager m(fs);
    UpdateResult r = m.loadOpenTypeDiff(kInstalled, nullptr, nullptr, 1, 0);
    if (r == UPDATE_SUCCESS && !m.takeSerialNumber()) r = UPDATE_ERR_READ_FONT;
    if (r == UPDATE_SUCCESS) r = m.creatFontFileDiff(kInstalled, kDiff, kOutput, nullptr, nullptr, 1, 0);
    if (r != UPDATE_SUCCESS || fs.written() != next.size()) {
      state.SkipWithError(updateResultName(r));
      break;
    }
    benchmark::DoNotOptimize(m.verifyCheckSum());
    peak = std::max(peak, g_peak.load() - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(font.size()));
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  const double mb = 1024.0 * 1024.0;
  state.counters["font_MB"] = static_cast<double>(font.size()) / mb;
  state.counters["diff_KB"] = static_cast<double>(diff.size()) / 1024.0;
  state.counters["records"] = static_cast<double>(records);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / mb;
  state.counters["peak_per_font"] = static_cast<double>(peak) / static_cast<double>(font.size());
  state.counters["maxrss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.SetLabel(source);
  if (static_cast<double>(peak) > 3.0 * static_cast<double>(font.size()))
    state.SkipWithError("peak heap above three times the font size");
}

// From a few records to one change every 256 bytes (about 190 000 records for 24 MB):
// the time per MB must not grow with the number of records.
BENCHMARK(BM_BuildRevisedFont)->Arg(1 << 20)->Arg(1 << 14)->Arg(1 << 8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
