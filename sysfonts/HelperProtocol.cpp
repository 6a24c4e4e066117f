#include "sysfonts/HelperProtocol.h"

#include <charconv>

namespace sysfonts {

bool readRequest(std::FILE* in, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  int c = 0;
  bool any = false;
  while ((c = std::getc(in)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line->size() < kMaxRequestLength) {
      line->push_back(static_cast<char>(c));
    } else {
      *tooLong = true;
    }
  }
  return any;
}

std::string answerLine(UpdateResult result, const std::string& reason) {
  std::string line = std::to_string(static_cast<int32_t>(result)) + " " + updateResultName(result);
  if (!reason.empty()) line += ": " + reason;
  // One line of text whatever the request held: a line break, or a NUL byte (the answer is
  // written out as a C string), from its path would end the answer early.
  for (char& c : line)
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  return line + "\n";
}

std::optional<UpdateResult> parseAnswer(std::string_view line) {
  int32_t value = -1;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (error != std::errc() || end == line.data()) return std::nullopt;
  // Refuses a number glued to other text, such as "0x".
  if (end != line.data() + line.size() && *end != ' ') return std::nullopt;
  // Listing the values keeps an unknown number from being cast to an UpdateResult.
  switch (value) {
    case UPDATE_SUCCESS:
    case UPDATE_ERR_READ_FONT:
    case UPDATE_ABORTED:
    case UPDATE_ERR_READ_DIFF:
    case UPDATE_ERR_WRITE_FONT:
    case UPDATE_ERR_ACCESS:
    case UPDATE_ERR_COPY_FONT:
    case UPDATE_ERR_DELETE_TEMP: return static_cast<UpdateResult>(value);
    default: return std::nullopt;
  }
}

}  // namespace sysfonts
