#pragma once
// The contract between the volume scan and whoever watches it.

#include <string>

// Called by the scan before it enters a subdirectory: `text` is that folder's absolute path
// as found on disk, `context` is handed back unchanged. Answers true when the scan is to stop.
using SearchProgressFunc = bool (*)(const std::string& text, void* context);
