#include "opentype/UpdateProgress.h"

#include <climits>

namespace update_progress {

std::string format(const char* fmt, const std::string& argument) {
  std::string text(fmt);
  const auto at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

std::string lastPathComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::string trimmed = path.substr(0, end);
  if (trimmed == "/") return trimmed;
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

int32_t overall(int32_t step, int32_t total, int32_t index) {
  const int64_t n = total < 1 ? 1 : total;
  const int64_t value = int64_t{index} * 100 / n + int64_t{step} / n;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool report(UpdateProgressFunc progress, void* context, int32_t total, int32_t index, int32_t step,
            const std::string& installedPath, const std::string& secondText) {
  if (progress == nullptr) return false;
  return progress(overall(step, total, index), step, format(kRevising, installedPath), secondText, context);
}

}  // namespace update_progress
