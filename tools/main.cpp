// font-diff: makes, applies and inspects the diff files (".pa") that revise installed copies
// of the family's fonts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "tools/DiffApply.h"
#include "tools/DiffInspect.h"
#include "tools/DiffMaker.h"
#include "tools/OutputFile.h"

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 64;

const char kUsage[] =
    "usage: font-diff make OLD.otf NEW.otf OUT.pa\n"
    "       font-diff apply INSTALLED.otf DIFF.pa OUT.otf\n"
    "       font-diff inspect [--json] DIFF.pa\n"
    "       font-diff COMMAND --help\n";

const char kMakeHelp[] =
    "usage: font-diff make OLD.otf NEW.otf OUT.pa\n"
    "\n"
    "Writes the diff that turns OLD into NEW, table by table: copy records for the runs NEW\n"
    "shares with OLD's table of the same tag, insert records for the rest. Before writing, the\n"
    "diff is applied in memory to OLD by the application's engine and must reproduce NEW byte\n"
    "for byte, apart from the serial strings (name ID 13) and the checksums that depend on them.\n"
    "\n"
    "Refused (exit 1, nothing written) when the format cannot express the revision: OLD or NEW\n"
    "is not an \"OTTO\" font, holds a table outside the 17 known tags, the table sets or the\n"
    "offset tables differ, or OLD's Macintosh full name (1, 0, 0, 4) is missing, longer than 32\n"
    "bytes, holds a NUL or is not UTF-8. A serial record of NEW shorter than OLD's is a warning.\n"
    "\n"
    "The header's createtime is SOURCE_DATE_EPOCH when it is set, else the current time; the\n"
    "same inputs and SOURCE_DATE_EPOCH give the same bytes.\n";

const char kApplyHelp[] =
    "usage: font-diff apply INSTALLED.otf DIFF.pa OUT.otf\n"
    "\n"
    "Builds the revised font exactly as the application does (load INSTALLED, take its serial,\n"
    "load DIFF, build with the serial carried over, recompute the checksums) and writes it to\n"
    "OUT. INSTALLED is only read. Prints the result by name (UPDATE_SUCCESS, ...) and exits with\n"
    "its value; 64 for a usage error.\n";

const char kInspectHelp[] =
    "usage: font-diff inspect [--json] DIFF.pa\n"
    "\n"
    "Prints the diff's header (font name, version as hex and as 16.16, length of the revised\n"
    "font, table count, creation time) and its tag table with each entry's record counts and\n"
    "bytes inserted; with --json the same as one JSON object. Exits 1 when the application's\n"
    "loader refuses the file or the diff contradicts itself (a position twice, an unknown tag, a\n"
    "record or table outside the revised font, tables overlapping, an empty or misaligned table);\n"
    "the problems are listed.\n";

bool wantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

int usage(const char* command, const char* help, const std::string& problem) {
  std::fprintf(stderr, "font-diff %s: %s\n%s", command, problem.c_str(), help);
  return kExitUsage;
}

std::string readError(platform::FileSystem& fs) {
  int err = fs.lastError();
  return err != 0 ? std::strerror(err) : "empty or unreadable";
}

int runMake(const std::vector<std::string>& args) {
  if (wantsHelp(args)) return std::fputs(kMakeHelp, stdout), 0;
  if (args.size() != 3) return usage("make", kMakeHelp, "expects OLD.otf NEW.otf OUT.pa");
  const std::string &oldPath = args[0], &newPath = args[1], &outPath = args[2];
  if (outPath == oldPath || outPath == newPath || tools::sameFile(outPath, oldPath) ||
      tools::sameFile(outPath, newPath)) {
    return usage("make", kMakeHelp, outPath + ": is one of the fonts");
  }
  std::string refused;
  if (!tools::acceptableOutputPath(outPath, &refused)) {
    std::fprintf(stderr, "font-diff make: %s\n", refused.c_str());
    return kExitRefused;
  }
  platform::FileSystem& fs = platform::systemFileSystem();
  auto oldBytes = fs.readFile(oldPath);
  if (!oldBytes || oldBytes->empty()) {
    std::fprintf(stderr, "font-diff make: %s: cannot read: %s\n", oldPath.c_str(), readError(fs).c_str());
    return kExitRefused;
  }
  auto newBytes = fs.readFile(newPath);
  if (!newBytes || newBytes->empty()) {
    std::fprintf(stderr, "font-diff make: %s: cannot read: %s\n", newPath.c_str(), readError(fs).c_str());
    return kExitRefused;
  }
  tools::MakeInput input;
  input.oldName = oldPath;
  input.newName = newPath;
  input.oldBytes = *oldBytes;
  input.newBytes = *newBytes;
  if (!tools::creationTime(std::getenv("SOURCE_DATE_EPOCH"), static_cast<int64_t>(std::time(nullptr)),
                           &input.createTime)) {
    std::fprintf(stderr, "font-diff make: SOURCE_DATE_EPOCH is not a number of seconds since 1970\n");
    return kExitRefused;
  }
  tools::MakeOutcome outcome = tools::makeDiff(input);
  for (const std::string& w : outcome.warnings) std::fprintf(stderr, "font-diff make: warning: %s\n", w.c_str());
  if (!outcome.ok) {
    std::fprintf(stderr, "font-diff make: %s\n", outcome.error.c_str());
    return kExitRefused;
  }
  std::string error;
  if (!tools::writeFileAtomically(outPath, outcome.diff, &error)) {
    std::fprintf(stderr, "font-diff make: %s\n", error.c_str());
    return kExitRefused;
  }
  std::printf("%s: %zu bytes\n", outPath.c_str(), outcome.diff.size());
  return 0;
}

int runApply(const std::vector<std::string>& args) {
  if (wantsHelp(args)) return std::fputs(kApplyHelp, stdout), 0;
  if (args.size() != 3) return usage("apply", kApplyHelp, "expects INSTALLED.otf DIFF.pa OUT.otf");
  const std::string &installed = args[0], &diff = args[1], &out = args[2];
  if (out == installed || out == diff || tools::sameFile(out, installed) || tools::sameFile(out, diff)) {
    return usage("apply", kApplyHelp, out + ": would overwrite an input; INSTALLED stays untouched");
  }
  tools::ApplyOutcome outcome = tools::applyDiff(installed, diff, out);
  for (const std::string& w : outcome.warnings) std::fprintf(stderr, "font-diff apply: warning: %s\n", w.c_str());
  if (!outcome.error.empty()) std::fprintf(stderr, "font-diff apply: %s\n", outcome.error.c_str());
  std::printf("%s\n", updateResultName(outcome.result));
  return outcome.result;
}

int runInspect(const std::vector<std::string>& args) {
  if (wantsHelp(args)) return std::fputs(kInspectHelp, stdout), 0;
  bool json = false;
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage("inspect", kInspectHelp, "unknown option " + a);
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 1) return usage("inspect", kInspectHelp, "expects one DIFF.pa");
  platform::FileSystem& fs = platform::systemFileSystem();
  auto bytes = fs.readFile(files[0]);
  if (!bytes || bytes->empty()) {
    std::fprintf(stderr, "font-diff inspect: %s: cannot read: %s\n", files[0].c_str(), readError(fs).c_str());
    return kExitRefused;
  }
  tools::InspectReport report;
  std::string error;
  if (!tools::inspectDiff(files[0], *bytes, json, &report, &error)) {
    std::fprintf(stderr, "font-diff inspect: %s\n", error.c_str());
    return kExitRefused;
  }
  std::fputs(report.text.c_str(), stdout);
  for (const std::string& p : report.problems) {
    std::fprintf(stderr, "font-diff inspect: %s: %s\n", files[0].c_str(), p.c_str());
  }
  return report.problems.empty() ? 0 : kExitRefused;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return std::fputs(kUsage, stderr), kExitUsage;
  const std::string command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "--help" || command == "-h" || command == "help") return std::fputs(kUsage, stdout), 0;
  if (command == "make") return runMake(args);
  if (command == "apply") return runApply(args);
  if (command == "inspect") return runInspect(args);
  std::fprintf(stderr, "font-diff: unknown command '%s'\n%s", command.c_str(), kUsage);
  return kExitUsage;
}
