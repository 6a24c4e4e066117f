#include "app/FontUpdater.h"

#include "discovery/FontCheckCtrl.h"
#include "opentype/OpenTypeManager.h"

UpdateResult EngineFontUpdater::updateFont(const FontInfo& target, UpdateProgressFunc progress,
                                           void* context, int32_t total, int32_t index) {
  OpenTypeManager manager(m_fs, m_fontCheck.get(), m_system);
  return manager.updateOpenTypeDiff(target, progress, context, total, index);
}
