#include "app/CommandLine.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#ifndef FR_VERSION
// Used when the build defines no FR_VERSION. A definition must be a string literal, since
// programVersion() turns it into a std::string.
#define FR_VERSION "0"
#endif

namespace app_cli {
namespace {

// Qt's standard options that take a value; the toolkit parses them from its own vector.
constexpr const char* kQtValueOptions[] = {"-platform", "-display", "-style"};
// Qt also takes the style as one word.
constexpr const char* kQtStylePrefix = "-style=";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// An existing folder as an absolute path with every link resolved, or the reason why not.
bool resolveFolder(const std::string& option, const std::string& path, std::string* folder, std::string* error) {
  struct stat st {};
  // An option written as --volume= arrives here with an empty value. stat() would fail it with
  // ENOENT, and the message would then name no folder.
  if (path.empty()) {
    *error = option + " needs a folder, not an empty word";
    return false;
  }
  if (::stat(path.c_str(), &st) != 0) {
    // Copied at once, because building the message can change errno.
    const int err = errno;
    if (err == ENOENT) {
      *error = option + " " + path + ": no such folder";
    } else if (err == ENOTDIR) {
      *error = option + " " + path + ": not a folder (a part of the path is a file)";
    } else {
      *error = option + " " + path + ": cannot be reached (" + std::strerror(err) + ")";
    }
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = option + " " + path + ": not a folder";
    return false;
  }
  char resolved[PATH_MAX];
  // A relative path is resolved against the working directory of this moment: fonts given in /srv
  // becomes /srv/fonts, and a later change of directory cannot shift it. realpath() needs a buffer
  // of PATH_MAX bytes.
  if (::realpath(path.c_str(), resolved) == nullptr) {
    *error = option + " " + path + ": cannot be reached (" + std::strerror(errno) + ")";
    return false;
  }
  *folder = resolved;
  return true;
}

// The report goes to a file in an existing folder, or to standard output.
bool checkReportPath(const std::string& path, std::string* error) {
  if (path.empty()) {
    *error = "--report needs a file name or -, not an empty word";
    return false;
  }
  if (path == "-") return true;
  struct stat st {};
  // The report file need not exist yet, so a failed stat() is no error here; only an existing
  // folder is turned down.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = "--report " + path + ": is a folder, not a file";
    return false;
  }
  const size_t slash = path.rfind('/');
  // out.json gives ".", /out.json gives "/" and logs/out.json gives "logs". The root needs its own
  // case because substr(0, 0) would leave an empty name.
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "--report " + path + ": no such folder " + folder;
    return false;
  }
  return true;
}

enum class Kind { flag, value };
struct OptionSpec {
  const char* name;
  Kind kind;
  // Needs --unattended.
  bool unattendedOnly;
};
// A new option needs an entry here, a branch in apply() and its lines in usageText(); nothing ties
// the three together.
constexpr OptionSpec kOptions[] = {
    {"--help", Kind::flag, false},      {"--version", Kind::flag, false}, {"--volume", Kind::value, false},
    {"--resources", Kind::value, false}, {"--unattended", Kind::flag, false}, {"--check", Kind::flag, true},
    {"--report", Kind::value, true},     {"--restart", Kind::value, true}, {"--quiet", Kind::flag, true},
};

const OptionSpec* findOption(const std::string& name) {
  // Names must match in full, so --vol is not taken for --volume. The pointer returned leads into
  // the static table and stays valid.
  for (const OptionSpec& spec : kOptions)
    if (name == spec.name) return &spec;
  return nullptr;
}

// Stores one option; `value` is empty for a flag. On false, `options` still holds what earlier
// words set, so the caller passes a record it can drop.
bool apply(const OptionSpec& spec, const std::string& value, Options* options, std::string* error) {
  const std::string name = spec.name;
  if (name == "--help") {
    options->help = true;
  } else if (name == "--version") {
    options->version = true;
  } else if (name == "--unattended") {
    options->unattended = true;
  } else if (name == "--check") {
    options->check = true;
  } else if (name == "--quiet") {
    options->quiet = true;
  } else if (name == "--volume" || name == "--resources") {
    std::string folder;
    if (!resolveFolder(name, value, &folder, error)) return false;
    if (name == "--volume") {
      // Volumes add up, a folder given twice included. For --resources, --report and --restart the
      // last value wins, though the earlier ones must pass their checks too.
      options->volumes.push_back(folder);
    } else {
      options->resources = folder;
    }
  } else if (name == "--report") {
    if (!checkReportPath(value, error)) return false;
    options->report = value;
  } else if (name == "--restart") {
    if (value == "never") {
      options->restart = RestartMode::never;
    } else if (value == "request") {
      options->restart = RestartMode::request;
    } else {
      *error = "--restart takes never or request, not " + quoted(value);
      return false;
    }
  }
  // A name that is in kOptions but has no branch above also ends here: it is accepted and has no
  // effect.
  return true;
}

}  // namespace

bool parseCommandLine(const std::vector<std::string>& arguments, Options* options, std::string* error) {
  Options parsed;
  // Collected during the walk and judged after it, so --check may stand before --unattended.
  std::vector<std::string> unattendedOnly;
  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // After "--" every further word is refused here, a second "--" included. The "-" of "--report
    // -" does not get here, because the option has already taken it as its value.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      *error = "unexpected argument " + quoted(arg) + " (the program takes options only)";
      return false;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h") {
      parsed.help = true;
      continue;
    }
    // Qt's options: one dash, the toolkit's names.
    bool qtOption = false;
    for (const char* qt : kQtValueOptions) {
      if (arg != qt) continue;
      if (i + 1 >= arguments.size()) {
        *error = arg + " needs a value";
        return false;
      }
      // The next word is the value whatever it looks like, and moving `i` keeps the outer loop
      // from reading it again as an option.
      const std::string& value = arguments[++i];
      parsed.qtArguments.push_back(arg);
      parsed.qtArguments.push_back(value);
      if (arg == "-platform") parsed.qtPlatform = value;
      if (arg == "-display") parsed.qtDisplay = value;
      qtOption = true;
    }
    if (qtOption) continue;
    // Only the style has this one-word form: -platform=xcb falls through to the lookup and is
    // reported as unknown option '-platform'.
    if (arg.rfind(kQtStylePrefix, 0) == 0) {
      parsed.qtArguments.push_back(arg);
      continue;
    }

    const size_t equals = arg.find('=');
    // Without an equals sign substr() gives the whole word. Only the first sign splits, so
    // --report=a=b.json has the value a=b.json.
    const std::string name = arg.substr(0, equals);
    const OptionSpec* spec = arg.rfind("--", 0) == 0 ? findOption(name) : nullptr;
    if (spec == nullptr) {
      *error = "unknown option " + quoted(name);
      return false;
    }
    std::string value;
    if (spec->kind == Kind::flag) {
      // Even --quiet= is refused, with nothing behind the sign.
      if (equals != std::string::npos) {
        *error = "option " + name + " takes no value";
        return false;
      }
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // A leading dash does not matter here: --report - gets its "-" this way, and --volume
      // --check looks for a folder named --check.
      value = arguments[++i];
    } else {
      *error = name + (name == "--report" ? " needs a file name or -" : name == "--restart" ? " needs never or request"
                                                                                             : " needs a folder");
      return false;
    }
    if (spec->unattendedOnly) unattendedOnly.push_back(name);
    if (!apply(*spec, value, &parsed, error)) return false;
  }
  // With --help or --version the rule is waived, but the errors found during the walk still count:
  // --help --bogus fails. The message names the first such option given.
  if (!parsed.unattended && !unattendedOnly.empty() && !parsed.help && !parsed.version) {
    *error = unattendedOnly.front() + " goes with --unattended";
    return false;
  }
  *options = std::move(parsed);
  return true;
}

std::string usageText() {
  return "Usage: font-reviser [OPTION]...\n"
         "Finds the installed copies of the VELTRANO fonts and revises them with the diff files\n"
         "among the program's resources: led by a wizard, or unattended with --unattended.\n"
         "\n"
         "  --volume DIR         search DIR instead of this machine's volumes (repeatable); the\n"
         "                       run is then a sandbox: a restart request is printed, not sent\n"
         "  --resources DIR      take the diff files (VT-KoruminaTQzw5-<weight>.pa) from DIR\n"
         "  --unattended         run the whole revision without a display and without questions;\n"
         "                       what the wizard would show goes to standard error\n"
         "  --check              with --unattended: a dry run (start-up checks, inventory, search);\n"
         "                       the report lists what would be revised; only the lock is written\n"
         "  --report FILE        with --unattended: write the run's JSON report to FILE (- for\n"
         "                       standard output)\n"
         "  --restart never|request\n"
         "                       with --unattended: after a run that revised fonts without a\n"
         "                       failure, ask the system to restart (request) or not (never, the\n"
         "                       default)\n"
         "  --quiet              with --unattended: print the messages only, not the progress\n"
         "  -h, --help           print this help and exit\n"
         "  --version            print the program's version and exit\n"
         "  --                   end of the options\n"
         "\n"
         "Qt's standard options (-platform NAME, -display NAME, -style NAME) go to the toolkit.\n"
         "\n"
         "One run at a time: a run locks this machine (a --volume run only the folders named);\n"
         "a second one says which process holds the lock. SIGINT and SIGTERM stop an unattended\n"
         "run at its next step, as a confirmed Cancel does in the wizard. Every run but a dry run\n"
         "(--check) writes its report to $XDG_STATE_HOME/font-reviser/last-run.json\n"
         "(~/.local/state/font-reviser/; /var/lib/font-reviser/ for root) and logs each revised\n"
         "or failed font to syslog (journalctl -t font-reviser). The licensee's serial is never\n"
         "printed or logged.\n"
         "\n"
         "Exit status:\n"
         "  0   revised, or nothing to revise\n"
         "  1   failed (a font could not be revised, or no diff files)\n"
         "  2   refused (a start-up check said no)\n"
         "  3   stopped (Cancel, SIGINT or SIGTERM)\n"
         "  64  usage error\n"
         "  75  another run holds the lock\n";
}

std::string programVersion() { return FR_VERSION; }

// Ends its own line, unlike the text parseCommandLine puts in `error`.
std::string versionText() { return std::string(kProgramName) + " " + programVersion() + "\n"; }

std::string tryHelpText() { return std::string("Try '") + kProgramName + " --help' for more information.\n"; }

}  // namespace app_cli
