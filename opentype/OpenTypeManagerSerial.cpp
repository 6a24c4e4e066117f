// Serial carry-over, checksum adjustment and verification of the written file.
#include "opentype/OpenTypeManager.h"

bool OpenTypeManager::getSerialNumber(SerialField&, SerialField&) { return false; }
UpdateResult OpenTypeManager::changeSerialNumber(const std::string&, _sfntHeader, UpdateProgressFunc, void*,
                                                 int32_t, int32_t) {
  return UPDATE_ERR_READ_FONT;
}
UpdateResult OpenTypeManager::setCheckSumAdjustment(const std::string&, _sfntHeader, UpdateProgressFunc, void*,
                                                    int32_t, int32_t) {
  return UPDATE_ERR_READ_FONT;
}
bool OpenTypeManager::compareFontData(const std::string&, uint32_t) { return false; }
