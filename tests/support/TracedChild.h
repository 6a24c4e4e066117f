#pragma once
// A child process stopped at each of its system calls, on entry and on exit (ptrace), so that
// a test can act between two of its calls and make a race between processes deterministic.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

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

}  // namespace test_support
