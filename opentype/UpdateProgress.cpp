/*
 * Works out a percentage over several fonts and passes it, with the formatted texts, to the
 * caller's callback.
 */
#include "opentype/UpdateProgress.h"

#include <climits>

#include "platform/TextFormat.h"

namespace update_progress {

int32_t overall(int32_t step, int32_t total, int32_t index) {
  const int64_t n = total < 1 ? 1 : total;
  // Each quotient is truncated separately: step 50 of index 2 in 4 gives 200 / 4 + 50 / 4 = 50 +
  // 12 = 62.
  const int64_t value = int64_t{index} * 100 / n + int64_t{step} / n;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool report(UpdateProgressFunc progress, void* context, int32_t total, int32_t index, int32_t step,
            const std::string& installedPath, const std::string& secondText) {
  if (progress == nullptr) return false;
  return progress(overall(step, total, index), step, platform::formatWithString(kRevising, installedPath), secondText, context);
}

}  // namespace update_progress
