#include "platform/ui/Console.h"

#include <unistd.h>

#include <cerrno>

namespace platform::ui {
namespace {

// Back to the start of the line and clear it.
constexpr const char* kRedraw = "\r\033[K";

}  // namespace

Console::Console(int fd, bool quiet, bool terminal) : m_fd(fd), m_quiet(quiet), m_terminal(terminal) {}

Console::~Console() { finish(); }

void Console::message(const std::string& text) {
  std::lock_guard lock(m_mutex);
  endProgressLine();
  write(text.empty() || text.back() != '\n' ? text + "\n" : text);
}

void Console::line(const std::string& text) {
  if (m_quiet) return;
  message(text);
}

void Console::progress(const std::string& line) {
  if (m_quiet) return;
  std::lock_guard lock(m_mutex);
  if (m_terminal) {
    write(kRedraw + line);
    m_lineInPlace = true;
  } else {
    write(line + "\n");
  }
}

void Console::finish() {
  std::lock_guard lock(m_mutex);
  endProgressLine();
}

void Console::endProgressLine() {
  if (!m_lineInPlace) return;
  write("\n");
  m_lineInPlace = false;
}

void Console::write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // standard error gone: nothing more to say
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform::ui
