/*
 * Maps numeric update results to their enumerators' spellings; the answers are string literals,
 * valid for the whole run and never to be freed.
 */
#include "update/UpdateTypes.h"

const char* updateResultName(int32_t result) {
  switch (result) {
    case UPDATE_SUCCESS: return "UPDATE_SUCCESS";
    case UPDATE_ERR_READ_FONT: return "UPDATE_ERR_READ_FONT";
    case UPDATE_ABORTED: return "UPDATE_ABORTED";
    case UPDATE_ERR_READ_DIFF: return "UPDATE_ERR_READ_DIFF";
    case UPDATE_ERR_WRITE_FONT: return "UPDATE_ERR_WRITE_FONT";
    case UPDATE_ERR_ACCESS: return "UPDATE_ERR_ACCESS";
    case UPDATE_ERR_COPY_FONT: return "UPDATE_ERR_COPY_FONT";
    case UPDATE_ERR_DELETE_TEMP: return "UPDATE_ERR_DELETE_TEMP";
    // The codes have gaps, so 1 or 9 lands here and the answer is never null.
    default: return "UNKNOWN";
  }
}
