// Building the revised font from the installed font and its diff.
#include "diff/MakeSabunData.h"
#include "opentype/OpenTypeManager.h"

UpdateResult OpenTypeManager::loadOpenTypeDiff(const std::string&, UpdateProgressFunc, void*, int32_t, int32_t) {
  return UPDATE_ERR_READ_FONT;
}
UpdateResult OpenTypeManager::creatFontFileDiff(const std::string&, const std::string&, const std::string&,
                                                UpdateProgressFunc, void*, int32_t, int32_t) {
  return UPDATE_ERR_READ_FONT;
}
TagObj* OpenTypeManager::getTagObjectName(const char*) { return nullptr; }
TagObj* OpenTypeManager::getTagObjectIndex(int32_t) { return nullptr; }
