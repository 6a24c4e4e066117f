#pragma once
// Result codes and the progress contract of one font's update.

#include <cstdint>
#include <string>

enum UpdateResult : int32_t {
  UPDATE_SUCCESS = 0,
  UPDATE_ERR_READ_FONT = 2,
  UPDATE_ABORTED = 6,
  UPDATE_ERR_READ_DIFF = 7,
  UPDATE_ERR_WRITE_FONT = 8,
  UPDATE_ERR_ACCESS = 10,
  UPDATE_ERR_COPY_FONT = 11,
  UPDATE_ERR_DELETE_TEMP = 12,
};

// The symbolic name of a result ("UPDATE_SUCCESS", ...), "UNKNOWN" for other values.
const char* updateResultName(int32_t result);

// Called between the steps of an update; answers true when the update is to stop.
// overall: index * 100 / total + step / total; current: the step (10 ... 100).
using UpdateProgressFunc = bool (*)(int32_t overall, int32_t current, const std::string& firstText,
                                    const std::string& secondText, void* context);

