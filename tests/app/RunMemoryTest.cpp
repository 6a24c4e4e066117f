// Memory and threads running out in a run: a thread of the run that cannot start, and one
// allocation failing on the update thread. Both come from replacements in this binary of its
// own: a global operator new armed to fail one allocation on the threads of one role, and
// std::thread's start, which can be told to fail (as the system does when it has no thread to
// give) and which marks each DetachedThreads thread with its role (1: the scan, 2: the update).
// Each run is a forked child: a termination or a hang (alarm) shows as a signal.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

#include "app/CommandLine.h"
#include "app/Unattended.h"
#include "platform/ui/DetachedThreads.h"
#include "tests/fixtures/FontDiff.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/TempDir.h"

namespace {

std::atomic<int> g_failRole{0};  // the role whose threads fail an allocation (0: none)
std::atomic<long> g_left{0};     // that many allocations on them until the one that fails
std::atomic<long> g_counted{0};  // allocations on them so far
std::atomic<bool> g_fired{false};
std::atomic<int> g_failStart{0};  // the role whose thread does not start (0: none)
std::atomic<int> g_detachedStarts{0};
thread_local int t_role = 0;

void* allocate(size_t n, size_t align = 0) {
  if (t_role != 0 && t_role == g_failRole.load()) {
    g_counted.fetch_add(1);
    if (g_left.fetch_sub(1) == 1) {
      g_failRole = 0;
      g_fired = true;
      return nullptr;
    }
  }
  if (n == 0) n = 1;
  if (align > alignof(std::max_align_t)) return std::aligned_alloc(align, (n + align - 1) / align * align);
  return std::malloc(n);
}

void* allocateOrThrow(size_t n, size_t align = 0) {
  if (void* p = allocate(n, align)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) { return allocateOrThrow(n); }
void* operator new[](size_t n) { return allocateOrThrow(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new(size_t n, std::align_val_t a) { return allocateOrThrow(n, static_cast<size_t>(a)); }
void* operator new[](size_t n, std::align_val_t a) { return allocateOrThrow(n, static_cast<size_t>(a)); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<size_t>(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(n, static_cast<size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// The body of a DetachedThreads thread, run under its role.
struct RoleState final : std::thread::_State {
  RoleState(std::thread::_State_ptr inner, int role) : m_inner(std::move(inner)), m_role(role) {}
  void _M_run() override {
    t_role = m_role;
    m_inner->_M_run();
  }
  std::thread::_State_ptr m_inner;
  int m_role;
};

}  // namespace

// Every std::thread starts here (the library's own start, found past this binary, does the rest).
void std::thread::_M_start_thread(_State_ptr state, void (*depend)()) {
  using Real = void (*)(std::thread*, _State_ptr, void (*)());
  static const Real real = reinterpret_cast<Real>(
      ::dlsym(RTLD_NEXT, "_ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateESt14default_deleteIS1_EEPFvvE"));
  if (std::strstr(typeid(*state).name(), "DetachedThreads") != nullptr) {
    const int role = g_detachedStarts.fetch_add(1) + 1;
    if (role == g_failStart.load()) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    state = std::make_unique<RoleState>(std::move(state), role);
  }
  real(this, std::move(state), depend);
}

namespace {

constexpr int kScanThread = 1;
constexpr int kUpdateThread = 2;

using Bytes = std::vector<uint8_t>;

Bytes readBytes(const std::string& path) { return fixtures::readFile(path).value_or(Bytes{}); }

struct ChildEnd {
  bool signalled = false;
  int signal = 0;
  int status = -1;
  std::string describe() const {
    return signalled ? std::string("ended by signal ") + strsignal(signal) : "exit status " + std::to_string(status);
  }
};

// Runs `body` in a child that an alarm ends after `seconds`; the child exits with its answer.
ChildEnd inChild(const std::function<int()>& body, unsigned seconds = 60) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(seconds);
    ::_exit(body());
  }
  int raw = 0;
  ChildEnd end;
  if (pid < 0 || ::waitpid(pid, &raw, 0) != pid) return end;
  end.signalled = WIFSIGNALED(raw);
  end.signal = end.signalled ? WTERMSIG(raw) : 0;
  end.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return end;
}

// A thread that cannot start is not counted: waitAll returns, the caller is told and the body
// never runs; the next start is counted and waited for again.
TEST(RunMemory, AThreadThatCannotStartIsAnsweredAndNotWaitedFor) {
  const ChildEnd end = inChild(
      [] {
        platform::ui::DetachedThreads threads;
        std::atomic<int> ran{0};
        g_failStart = 1;
        const bool first = threads.start([&] { ++ran; });
        threads.waitAll();
        const bool second = threads.start([&] { ++ran; });
        threads.waitAll();
        return !first && second && ran == 1 ? 0 : 10;
      },
      10);
  EXPECT_FALSE(end.signalled) << end.describe();
  EXPECT_EQ(0, end.status) << end.describe();
}

// A demo sandbox: two installed weights, the diffs among the resources, and the run's folders.
class UnattendedSandbox {
 public:
  static inline const std::vector<std::string> kWeights = {"Reg", "Med"};
  UnattendedSandbox() {
    for (const std::string& w : fixtures::weights())
      m_resources.writeFile("VT-KoruminaTQzw5-" + w + ".pa",
                            fixtures::diffBetween(oldBytes(w), newBytes(w), fixtures::fullName(w)).build());
    for (const std::string& w : kWeights) m_volume.writeFile("Library/Fonts/" + fixtures::fontFileName(w), oldBytes(w));
    m_state.makeDirectory("state");
    m_state.makeDirectory("run");
    ::chmod(m_state.at("run").c_str(), 0700);
  }
  std::string fontPath(const std::string& w) const { return m_volume.at("Library/Fonts/" + fixtures::fontFileName(w)); }
  static const Bytes& oldBytes(const std::string& w) {
    static std::map<std::string, Bytes> cache;
    if (!cache.count(w)) cache[w] = readBytes(fixtures::oldFont(w));
    return cache[w];
  }
  static const Bytes& newBytes(const std::string& w) {
    static std::map<std::string, Bytes> cache;
    if (!cache.count(w)) cache[w] = readBytes(fixtures::newFont(w));
    return cache[w];
  }

  // The whole unattended run, in this process (call it in a child); its exit status.
  int run() {
    ::setenv("XDG_RUNTIME_DIR", m_state.at("run").c_str(), 1);
    ::setenv("XDG_STATE_HOME", m_state.at("state").c_str(), 1);
    const int console = ::open(m_state.at("console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(console, STDERR_FILENO);
    app_cli::Options options;
    options.volumes = {m_volume.path()};
    options.resources = m_resources.path();
    options.unattended = true;
    options.quiet = true;
    return app_run::runUnattended(options);
  }
  std::string stateAt(const std::string& relative) const { return m_state.at(relative); }
  std::string console() const {
    const std::optional<Bytes> bytes = fixtures::readFile(m_state.at("console.txt"));
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }

 private:
  test_support::TempDir m_resources, m_volume, m_state;
};

// The scan's or the update's thread cannot start: the run ends as failed (exit status 1) with
// the fonts as they were, instead of waiting at its end for a thread that never ran.
TEST(RunMemory, AnUnattendedRunWhoseThreadCannotStartFails) {
  struct Case {
    const char* what;
    int role;
  };
  for (const Case& c : {Case{"the scan", kScanThread}, Case{"the update", kUpdateThread}}) {
    UnattendedSandbox sandbox;
    const ChildEnd end = inChild([&] {
      g_failStart = c.role;
      return sandbox.run();
    });
    EXPECT_FALSE(end.signalled) << c.what << ": " << end.describe() << "\n" << sandbox.console();
    EXPECT_EQ(1, end.status) << c.what << ": " << end.describe() << "\n" << sandbox.console();
    for (const std::string& w : UnattendedSandbox::kWeights)
      EXPECT_EQ(UnattendedSandbox::oldBytes(w), readBytes(sandbox.fontPath(w))) << c.what << ": " << w;
  }
}

// One allocation fails on the update thread, at points through the run (the engine's work,
// the recorder, the console's lines, the end): the process neither ends nor hangs, the run
// ends as failed (exit status 1), and each installed font is the old or the revised font.
TEST(RunMemory, AnUnattendedRunWhoseUpdateRanOutOfMemoryFails) {
  // How many allocations the update thread makes in a whole run.
  long total = 0;
  {
    UnattendedSandbox sandbox;
    test_support::TempDir out;
    const std::string countFile = out.at("count");
    const ChildEnd end = inChild([&] {
      g_left = 1L << 40;
      g_failRole = kUpdateThread;
      const int status = sandbox.run();
      const std::string text = std::to_string(g_counted.load());
      out.writeFile("count", text);
      return status;
    });
    ASSERT_EQ(0, end.status) << end.describe() << "\n" << sandbox.console();
    const std::optional<Bytes> text = fixtures::readFile(countFile);
    ASSERT_TRUE(text.has_value());
    total = std::stol(std::string(text->begin(), text->end()));
    ASSERT_GT(total, 20);
  }
  std::string statuses;
  for (const long n : {1L, total / 4, total / 2, total * 3 / 4, total - 8, total - 2}) {
    UnattendedSandbox sandbox;
    const ChildEnd end = inChild([&] {
      g_left = n;
      g_failRole = kUpdateThread;
      const int status = sandbox.run();
      return g_fired ? status : 100 + status;
    });
    ASSERT_FALSE(end.signalled) << "N = " << n << " of " << total << ": " << end.describe() << "\n"
                                << sandbox.console();
    statuses += " " + std::to_string(end.status);
    // A failure the engine answers itself by another way to the same font is no failure.
    bool allRevised = true;
    for (const std::string& w : UnattendedSandbox::kWeights) {
      const Bytes now = readBytes(sandbox.fontPath(w));
      const bool revised = fixtures::fontRevision(now) == fixtures::kNewFontRevision;
      allRevised = allRevised && revised;
      EXPECT_TRUE(now == UnattendedSandbox::oldBytes(w) || revised)
          << "N = " << n << ": " << w << " is neither the old nor the revised font";
    }
    EXPECT_TRUE(end.status == 1 || (end.status == 0 && allRevised))
        << "N = " << n << " of " << total << ": " << end.describe() << "\n" << sandbox.console();
  }
  std::printf("exit statuses:%s\n", statuses.c_str());
  EXPECT_NE(std::string::npos, statuses.find('1')) << "no point of the run failed it";
}


// Memory running out on the update thread after a font was revised and verified (between
// the fonts, the cache files, the font cache, the end window) fails the run, never that
// font: the report keeps what its update answered.
TEST(RunMemory, AFontRevisedIsNotReportedFailedByMemoryRunningOutLater) {
  long total = 0;
  {
    UnattendedSandbox sandbox;
    test_support::TempDir out;
    const ChildEnd end = inChild([&] {
      g_left = 1L << 40;
      g_failRole = kUpdateThread;
      const int status = sandbox.run();
      out.writeFile("count", std::to_string(g_counted.load()));
      return status;
    });
    ASSERT_EQ(0, end.status);
    const std::optional<Bytes> text = fixtures::readFile(out.at("count"));
    ASSERT_TRUE(text.has_value());
    total = std::stol(std::string(text->begin(), text->end()));
  }
  int wrong = 0;
  // Every third of the last 60 allocations: the font's clean-up, the report, the cache files
  // and the end window.
  for (long n = total - 60; n < total && wrong < 3; n += 3) {
    UnattendedSandbox sandbox;
    const ChildEnd end = inChild([&] {
      g_left = n;
      g_failRole = kUpdateThread;
      return sandbox.run();
    });
    EXPECT_FALSE(end.signalled) << "N = " << n << ": " << end.describe();
    bool allRevised = true;
    for (const std::string& w : UnattendedSandbox::kWeights)
      allRevised = allRevised && fixtures::fontRevision(readBytes(sandbox.fontPath(w))) == fixtures::kNewFontRevision;
    const Bytes report = readBytes(sandbox.stateAt("state/font-reviser/last-run.json"));
    const std::string json(report.begin(), report.end());
    if (allRevised && json.find("\"value\": 8}") != std::string::npos) {
      ++wrong;
      ADD_FAILURE() << "N = " << n << " of " << total << ": every font revised on disk, but the report says:\n" << json;
    }
  }
}

}  // namespace
