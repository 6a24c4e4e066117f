#include "app/FontUpdater.h"

#include <cstdio>

#include "discovery/FontCheckCtrl.h"
#include "opentype/OpenTypeManager.h"
#include "platform/Unicode.h"

UpdateResult EngineFontUpdater::updateFont(const FontInfo& target, UpdateProgressFunc progress,
                                           void* context, int32_t total, int32_t index) {
  OpenTypeManager manager(m_fs, m_fontCheck.get(), m_system);
  const UpdateResult result = manager.updateOpenTypeDiff(target, progress, context, total, index);
  m_last = {manager.usedManifest(), result != UPDATE_SUCCESS ? manager.refusal() : std::nullopt};
  // The user sees the designed message; why the engine refused goes to the log, the path
  // without its control characters and line breaks (it may reach a terminal).
  if (result != UPDATE_SUCCESS && manager.refusal()) {
    const std::string line = platform::terminalLine(target.getString(FontInfo::kFullPath).value_or("") + ": " +
                                                    diff::describe(*manager.refusal()));
    std::fprintf(stderr, "font-reviser: %s\n", line.c_str());
  }
  return result;
}
