#pragma once
// What a person would have read on screen, as plain lines for standard error: messages whole,
// progress one line a report, or on a terminal one line redrawn in place. Any thread.

#include <mutex>
#include <string>

namespace platform::ui {

class Console {
 public:
  // `quiet`: messages only. `terminal`: the progress line is redrawn in place.
  Console(int fd, bool quiet, bool terminal);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Printed even with `quiet`.
  void message(const std::string& text);
  // What a window shows (the list of fonts); not with `quiet`.
  void line(const std::string& text);
  // One progress report; not with `quiet`.
  void progress(const std::string& line);
  // Ends a progress line left in place.
  void finish();

  // `line` cut to at most `columns` terminal cells (East Asian characters take two), with "…"
  // where it was cut; a line redrawn in place must not wrap.
  static std::string fitToColumns(const std::string& line, int columns);

 private:
  void endProgressLine();
  void write(const std::string& text);

  std::mutex m_mutex;
  int m_fd;
  bool m_quiet;
  bool m_terminal;
  bool m_lineInPlace = false;
};

}  // namespace platform::ui
