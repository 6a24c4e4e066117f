/*
 * Fills a format by plain text search, so a "%@" inside the argument stays literal.
 */
#include "platform/TextFormat.h"

namespace platform {

std::string formatWithString(const char* format, const std::string& argument) {
  std::string text(format);
  const size_t at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

}  // namespace platform
