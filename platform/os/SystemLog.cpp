#include "platform/os/SystemLog.h"

#include <syslog.h>

#include <mutex>

namespace platform {

void logToSystem(bool failure, const std::string& line) {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog(kSystemLogIdentifier, LOG_PID, LOG_USER); });
  // The line is data, never a format.
  ::syslog(failure ? LOG_ERR : LOG_NOTICE, "%s", line.c_str());
}

}  // namespace platform
