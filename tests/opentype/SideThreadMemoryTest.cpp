// Memory running out on the build's side threads (the builder beside the read, the
// manifest's two sides), where an answer left unset would read as "built" or "nothing
// found". One allocation fails, by a replaced operator new armed for the threads other than
// the test's own: a binary of its own.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <numeric>

#include "manifest/Manifest.h"
#include "opentype/RevisionBuild.h"
#include "platform/StandbyThread.h"
#include "tests/fixtures/LargeFont.h"
#include "tests/opentype/EngineTestSupport.h"
#include "tests/opentype/ManifestTestSupport.h"

namespace {

std::atomic<bool> g_armed{false};
std::atomic<const volatile uint8_t*> g_probe{nullptr};  // fail once this byte reads zero (null: at once)
pthread_t g_main;

void* allocate(size_t n) {
  if (g_armed.load() && !pthread_equal(pthread_self(), g_main)) {
    const volatile uint8_t* probe = g_probe.load();
    if ((probe == nullptr || *probe == 0) && g_armed.exchange(false)) throw std::bad_alloc();
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
// The library's temporary buffers (stable_sort) come from these: with them replaced too, every
// block freed here was taken here.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace engine_test;

manifest::ManifestFile fileOf(const manifest::Manifest& m) { return manifest::manifestFileOf(textOf(m)); }

std::string reasonOf(const revision::Outcome& o) { return o.refusal ? diff::describe(*o.refusal) : ""; }

// The builder beside the read runs out of memory after it handed part of the installed font
// back: nothing may be built again from the bytes handed back (zeros).
TEST(SideThreadMemory, ABuilderThatRanOutOfMemoryIsNotRebuiltFromTheBytesItHandedBack) {
  // A 12 MB CFF table laid last in the file, one stretch of it revised in the middle: once
  // it is built, the builder's next allocation (the padding's list) is the one that fails.
  const std::vector<uint8_t> grown = fixtures::grownFont(size_t{12} << 20);
  fixtures::NamedTables tables = fixtures::tablesOf(grown);
  const std::vector<uint8_t> installed = fixtures::assembleFont(grown, tables, {"CFF "});
  for (auto& [tag, data] : tables)
    if (tag == "CFF ")
      for (size_t k = 0; k < 4096; ++k) data[data.size() / 2 + k] ^= 0x5A;
  const std::vector<uint8_t> revisedVersion = fixtures::assembleFont(grown, tables, {"CFF "});
  MakeSabunData diff;
  ASSERT_TRUE(diff.loadSabunBytes(diffFor(installed, revisedVersion)));
  const size_t cff = tableAt(installed, "CFF ");
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));

  struct Case {
    const char* what;
    manifest::ManifestFile sums;
  };
  const std::vector<Case> cases = {{"without a manifest", {}},
                                   {"with the foundry's manifest", fileOf(manifestBetween(installed, revisedVersion))}};
  for (const Case& c : cases) {
    const revision::Outcome kept = revision::buildRevisedFont(installed, &diff, true, c.sums);
    ASSERT_EQ(UPDATE_SUCCESS, kept.result) << c.what << ": " << reasonOf(kept);

    revision::BuildThreads threads;
    revision::BuildBesideRead beside(threads, &diff, c.sums);
    platform::ByteBuffer read(installed.begin(), installed.end());
    // A non-zero byte in a whole page 4 MB into the CFF table: it reads zero once handed back.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(read.data() + cff + (size_t{4} << 20)) + page - 1) & ~(page - 1);
    const uint8_t* probe = reinterpret_cast<const uint8_t*>(at);
    while (*probe == 0) ++probe;
    g_main = pthread_self();
    g_probe = probe;
    g_armed = true;
    beside.begin(read);
    beside.filled(read.size());
    const revision::Outcome built =
        revision::buildRevisedFont(read, &diff, true, c.sums, revision::InstalledBytes::Released, &beside);
    const bool failed = !g_armed.exchange(false);
    g_probe = nullptr;
    ASSERT_TRUE(failed) << c.what << ": no allocation of the builder failed";
    // Out of memory, or the font built right: never a font of zeros, nor a genuine copy refused.
    if (built.result == UPDATE_SUCCESS)
      EXPECT_TRUE(std::ranges::equal(kept.image, built.image))
          << c.what << ": a revised font with wrong bytes ("
          << std::inner_product(kept.image.begin(), kept.image.end(), built.image.begin(), size_t{0}, std::plus<>(),
                                std::not_equal_to<>())
          << " of " << kept.image.size() << " differ)";
    else
      EXPECT_EQ(UPDATE_ERR_WRITE_FONT, built.result) << c.what << ": " << reasonOf(built);
  }
}

// The manifest's old side runs out of memory on its standby thread (at the head table's
// masked parts): the copy, whose CFF table is not the foundry's, is not passed unchecked.
TEST(SideThreadMemory, AnOldSideThatRanOutOfMemoryDoesNotPassTheCopy) {
  const std::vector<uint8_t> genuine = oldFont();
  const std::vector<uint8_t> revised = newFont();
  MakeSabunData diff;
  ASSERT_TRUE(diff.loadSabunBytes(diffFor(genuine, revised)));
  const manifest::Manifest sums = manifestBetween(genuine, revised);
  std::vector<uint8_t> changed = genuine;
  changed[tableAt(changed, "CFF ") + 40] ^= 1;
  sfnt::Directory installed;
  ASSERT_TRUE(revision::readInstalledFont(changed, &installed));

  const revision::CheckedImage reference = revision::assembleChecked(installed, diff, &sums);
  ASSERT_TRUE(reference.refusal);
  ASSERT_EQ(diff::Rule::ManifestOldVersion, reference.refusal->rule);

  // As BuildBesideRead gives them: the two sides on standby threads. The build itself is on
  // this thread, so the only allocations armed are the sides' (the old side's at name and head).
  platform::StandbyThread oldSide, newSide;
  ASSERT_TRUE(oldSide.started() && newSide.started());
  revision::SideThreads sides{&oldSide, &newSide};
  g_main = pthread_self();
  g_armed = true;
  const revision::CheckedImage checked =
      revision::assembleChecked(installed, diff, &sums, revision::InstalledBytes::Kept, nullptr, &sides);
  const bool failed = !g_armed.exchange(false);
  ASSERT_TRUE(failed) << "no allocation of a side failed";
  EXPECT_NE(UPDATE_SUCCESS, checked.result) << "a copy whose CFF table is not the foundry's passed";
  EXPECT_TRUE(checked.refusal.has_value() || checked.result == UPDATE_ERR_WRITE_FONT);
}

// Without standby threads (the application's update) the old side runs on a thread of its
// own: the same allocation failure there is answered, and does not end the process. Run in a
// child.
TEST(SideThreadMemory, AnOldSideOnAThreadOfItsOwnThatRanOutOfMemoryDoesNotEndTheProcess) {
  const std::vector<uint8_t> genuine = oldFont();
  MakeSabunData diff;
  ASSERT_TRUE(diff.loadSabunBytes(diffFor(genuine, newFont())));
  const manifest::Manifest sums = manifestBetween(genuine, newFont());
  sfnt::Directory installed;
  ASSERT_TRUE(revision::readInstalledFont(genuine, &installed));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_main = pthread_self();
    g_armed = true;
    const revision::CheckedImage checked =
        revision::assembleChecked(installed, diff, &sums, revision::InstalledBytes::Released);
    ::_exit(g_armed ? 3 : checked.result == UPDATE_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "no allocation of a side failed";
  EXPECT_TRUE(WIFEXITED(status)) << "the process ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace
