#pragma once
// Lines for the system log: syslog(3), facility LOG_USER, identifier "font-reviser", so that
// `journalctl -t font-reviser` shows what the runs changed.

#include <string>

namespace platform {

inline constexpr const char* kSystemLogIdentifier = "font-reviser";

// One line, at LOG_ERR when `failure`, else LOG_NOTICE. Any thread.
void logToSystem(bool failure, const std::string& line);

}  // namespace platform
