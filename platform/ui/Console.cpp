#include "platform/ui/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/Unicode.h"

namespace platform::ui {
namespace {

// Back to the start of the line and clear it.
constexpr const char* kRedraw = "\r\033[K";
constexpr const char* kEllipsis = "\u2026";
// From here on a character takes two cells (Hangul Jamo, CJK and the full-width forms start
// above it); a rough rule that never lets a Japanese line wrap.
constexpr uint32_t kFirstWideCodePoint = 0x1100;

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

uint32_t codePoint(const std::string& text, size_t at, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 2: return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    case 3: return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    case 4: return (byte(0) & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 | (byte(3) & 0x3Fu);
    default: return byte(0);
  }
}

int terminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

Console::Console(int fd, bool quiet, bool terminal) : m_fd(fd), m_quiet(quiet), m_terminal(terminal) {}

Console::~Console() { finish(); }

// What is shown names files and folders that anyone may have named: none of their control
// characters reaches the terminal (this class's own redraw is added after).
void Console::message(const std::string& text) {
  const std::string shown = terminalText(text);
  std::lock_guard lock(m_mutex);
  endProgressLine();
  write(shown.empty() || shown.back() != '\n' ? shown + "\n" : shown);
}

void Console::line(const std::string& text) {
  if (m_quiet) return;
  message(text);
}

std::string Console::fitToColumns(const std::string& line, int columns) {
  std::string out;
  int used = 0;
  for (size_t at = 0; at < line.size();) {
    size_t length = sequenceLength(static_cast<unsigned char>(line[at]));
    if (at + length > line.size()) length = 1;
    const int width = codePoint(line, at, length) >= kFirstWideCodePoint ? 2 : 1;
    // Room for the ellipsis unless this is the end of the line.
    const bool last = at + length == line.size();
    if (used + width > columns - (last ? 0 : 1)) return out + kEllipsis;
    out.append(line, at, length);
    used += width;
    at += length;
  }
  return out;
}

void Console::progress(const std::string& line) {
  if (m_quiet) return;
  // One line, redrawn in place on a terminal: a line break of a name in it is shown too.
  const std::string shown = terminalLine(line);
  std::lock_guard lock(m_mutex);
  if (m_terminal) {
    // One cell less than the width: a line that fills it wraps on some terminals.
    write(kRedraw + fitToColumns(shown, terminalColumns(m_fd) - 1));
    m_lineInPlace = true;
  } else {
    write(shown + "\n");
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
