#pragma once
// A child process stopped at each of its system calls, on entry and on exit (ptrace), so that
// a test can act between two of its calls and make a race between processes deterministic.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class TracedChild {
 public:
  // Forks a child that stops before `work`, whose answer is its exit status.
  explicit TracedChild(const std::function<int()>& work) : m_pid(::fork()) {
    if (m_pid == 0) {
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(99);
      ::raise(SIGSTOP);
      ::_exit(work());
    }
    int status = 0;
    m_traced = m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid && WIFSTOPPED(status) &&
               ::ptrace(PTRACE_SETOPTIONS, m_pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
    if (!m_traced) m_ended = true;
  }
  ~TracedChild() {
    if (m_pid > 0 && !m_status) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  TracedChild(const TracedChild&) = delete;
  TracedChild& operator=(const TracedChild&) = delete;

  // False where processes cannot be traced here.
  bool traced() const { return m_traced; }

  // Runs to its next system call's stop (a signal on the way is passed on); false once it
  // has ended, or was lost.
  bool toNextStop() {
    while (!m_ended) {
      int status = 0;
      if (::ptrace(PTRACE_SYSCALL, m_pid, nullptr, m_signal) != 0 || ::waitpid(m_pid, &status, 0) != m_pid) {
        m_ended = true;
        break;
      }
      if (!WIFSTOPPED(status)) {
        m_ended = true;
        m_status = status;
        break;
      }
      m_signal = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
      if (m_signal == 0) return true;
    }
    return false;
  }

  // The system call of the stop it is at: on entry its number and arguments, on exit its
  // value; none where that cannot be told.
  std::optional<__ptrace_syscall_info> syscallInfo() const {
    __ptrace_syscall_info info {};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, m_pid, sizeof info, &info) <= 0) return std::nullopt;
    return info;
  }

  pid_t pid() const { return m_pid; }

  // Runs to the end of its next flock(2); false once it has ended instead.
  bool toNextFlock() {
    bool inFlock = false;
    while (toNextStop()) {
      const std::optional<__ptrace_syscall_info> info = syscallInfo();
      if (!info) continue;
      if (info->op == PTRACE_SYSCALL_INFO_ENTRY) inFlock = info->entry.nr == SYS_flock;
      else if (info->op == PTRACE_SYSCALL_INFO_EXIT && inFlock) return true;
    }
    return false;
  }

  // Runs to its end: its wait status, none when it was lost.
  std::optional<int> waitStatus() {
    while (toNextStop()) {
    }
    return m_status;
  }

  // Runs to its end: its exit status, -1 when it did not exit.
  int exitStatus() {
    const std::optional<int> status = waitStatus();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

 private:
  pid_t m_pid;
  bool m_traced = false;
  bool m_ended = false;
  int m_signal = 0;
  std::optional<int> m_status;
};

// The system calls of `work` run in a traced child, each at its exit: number, arguments and
// value, and for a descriptor it answered what that descriptor is; and whether `work` said
// it succeeded. None when processes cannot be traced here.
struct SystemCall {
  long nr = 0;
  uint64_t args[6] = {};
  int64_t value = 0;
  std::string opened;  // for openat: the file it opened
};
struct TracedCalls {
  std::vector<SystemCall> calls;
  bool succeeded = false;
};
inline std::optional<TracedCalls> systemCallsOf(const std::function<bool()>& work) {
  test_support::TracedChild child([&] { return work() ? 0 : 1; });
  if (!child.traced()) return std::nullopt;
  std::vector<SystemCall> calls;
  SystemCall pending;
  while (child.toNextStop()) {
    const std::optional<__ptrace_syscall_info> info = child.syscallInfo();
    if (!info) continue;
    if (info->op == PTRACE_SYSCALL_INFO_ENTRY) {
      pending = SystemCall{};
      pending.nr = static_cast<long>(info->entry.nr);
      std::copy(std::begin(info->entry.args), std::end(info->entry.args), pending.args);
    } else if (info->op == PTRACE_SYSCALL_INFO_EXIT) {
      pending.value = info->exit.rval;
      if (pending.nr == SYS_openat && pending.value >= 0) {
        std::error_code ec;
        pending.opened = std::filesystem::read_symlink(
            "/proc/" + std::to_string(child.pid()) + "/fd/" + std::to_string(pending.value), ec);
      }
      calls.push_back(pending);
    }
  }
  const std::optional<int> status = child.waitStatus();
  return TracedCalls{std::move(calls), status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0};
}

}  // namespace test_support
