#pragma once
// What the privileged helper does with each path it is handed: check it, identify the font
// itself against the update sources of its own Resources folder, and revise it with the
// engine's update transaction.

#include <string>
#include <vector>

#include "discovery/FontCheckCtrl.h"
#include "update/UpdateTypes.h"
#include "platform/FileSystem.h"
#include "platform/SystemServices.h"

namespace sysfonts {

struct HelperAnswer {
  UpdateResult result = UPDATE_ERR_ACCESS;
  std::string reason;  // empty on success
};

class HelperRun {
 public:
  // `fs` gives the Resources folder (its own; never one named by the caller); the inventory
  // is taken here. `caller`: the user who asked (fonts of other users are refused).
  HelperRun(platform::FileSystem& fs, platform::SystemServices& system, std::vector<std::string> folders,
            uid_t caller);

  // The answer for one requested path: UPDATE_ERR_ACCESS for a path refused, and
  // UPDATE_ERR_READ_FONT for a file that is no copy of a target; else the engine's result.
  HelperAnswer revise(const std::string& path);

  uint32_t sourceCount() const { return m_sources.getUpdateSrcFileCount(); }

 private:
  platform::FileSystem& m_fs;
  platform::SystemServices& m_system;
  std::vector<std::string> m_folders;
  uid_t m_caller;
  FontCheckCtrl m_sources;
};

// Empty when the Resources folder at `dir` and what it holds may be trusted by a process of
// user `owner`: it belongs to that user or root, and no one else may change it.
std::string refuseResourceFolder(const std::string& dir, uid_t owner);

}  // namespace sysfonts
