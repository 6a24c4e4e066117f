#pragma once
// The one "%@" formatter of the user-facing texts: "%@" in a format stands for a string.

#include <string>

namespace platform {

// The format with its first "%@" replaced by the argument; a format without one as it is.
std::string formatWithString(const char* format, const std::string& argument);

}  // namespace platform
