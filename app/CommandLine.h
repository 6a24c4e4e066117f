#pragma once
// font-reviser's command line: our options, and Qt's own standard options, which go on to the
// toolkit untouched.
//
// Conventions: `--opt=value` and `--opt value` are the same; `--` ends the options; a problem
// is one line of words (the caller adds the pointer to --help and exits with kUsageStatus).

#include <optional>
#include <string>
#include <vector>

namespace app_cli {

inline constexpr const char* kProgramName = "font-reviser";
// sysexits' EX_USAGE.
inline constexpr int kUsageStatus = 64;

enum class RestartMode { never, request };

struct Options {
  // Absolute folders with every link resolved, in the order given.
  std::vector<std::string> volumes;
  std::string resources;
  bool unattended = false;
  bool check = false;
  // "-" for standard output.
  std::optional<std::string> report;
  RestartMode restart = RestartMode::never;
  bool quiet = false;
  bool help = false;
  bool version = false;
  // Qt's standard options as given (-platform NAME, -display NAME, -style NAME), for the
  // toolkit's own argument vector.
  std::vector<std::string> qtArguments;
  std::optional<std::string> qtPlatform;
  std::optional<std::string> qtDisplay;
};

// Parses the arguments after the program name. False with `error` set to one line (without
// the program name) on a usage error.
bool parseCommandLine(const std::vector<std::string>& arguments, Options* options, std::string* error);

// The whole --help text.
std::string usageText();
// The program's version ("0.1").
std::string programVersion();
// The one line --version prints.
std::string versionText();
// The pointer printed after a usage error's line.
std::string tryHelpText();

}  // namespace app_cli
