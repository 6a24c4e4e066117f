// font-diff: makes, applies and inspects the diff files (".pa") that revise installed copies
// of the family's fonts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "manifest/Manifest.h"
#include "platform/FileSystem.h"
#include "tools/DiffApply.h"
#include "tools/DiffInspect.h"
#include "tools/DiffMaker.h"
#include "tools/DiffVerify.h"
#include "tools/OutputFile.h"

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 64;

const char kUsage[] =
    "usage: font-diff make OLD.otf NEW.otf OUT.pa\n"
    "       font-diff apply INSTALLED.otf DIFF.pa OUT.otf\n"
    "       font-diff inspect [--json] DIFF.pa\n"
    "       font-diff verify [--json] FONT.otf MANIFEST\n"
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

const char kVerifyHelp[] =
    "usage: font-diff verify [--json] FONT.otf MANIFEST\n"
    "\n"
    "Tells, by the manifest that make writes beside a diff (OUT.pa.sums), whether FONT is exactly\n"
    "the foundry's old or new version apart from the licensee's serial: prints \"old\" or \"new\",\n"
    "or lists the tables that match neither (and the tables FONT lacks or mixes). Each table is\n"
    "compared by length and SHA-256 with the serial strings (name ID 13) and\n"
    "head.checkSumAdjustment taken as zero. Exits 0 for new, 1 otherwise (old, neither, an\n"
    "unreadable font or manifest); 64 for a usage error. With --json the answer is one JSON object.\n";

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

// The options of `inspect` and `verify`: --json and the file arguments.
bool jsonAndFiles(const std::vector<std::string>& args, bool* json, std::vector<std::string>* files,
                  std::string* unknown) {
  for (const std::string& a : args) {
    if (a == "--json") {
      *json = true;
    } else if (a.size() > 1 && a[0] == '-') {
      *unknown = a;
      return false;
    } else {
      files->push_back(a);
    }
  }
  return true;
}

int runMake(const std::vector<std::string>& args) {
  if (wantsHelp(args)) return std::fputs(kMakeHelp, stdout), 0;
  if (args.size() != 3) return usage("make", kMakeHelp, "expects OLD.otf NEW.otf OUT.pa");
  const std::string &oldPath = args[0], &newPath = args[1], &outPath = args[2];
  for (const std::string& out : {outPath, manifest::manifestPathFor(outPath)}) {
    if (out == oldPath || out == newPath || tools::sameFile(out, oldPath) || tools::sameFile(out, newPath)) {
      return usage("make", kMakeHelp, out + ": is one of the fonts");
    }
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
  // The manifest first: should the diff then fail to land, its manifest goes again, and
  // whatever diff stood at OUT stays without one rather than beside a manifest of another.
  const std::string sumsPath = manifest::manifestPathFor(outPath);
  const std::span<const uint8_t> sums(reinterpret_cast<const uint8_t*>(outcome.manifest.data()),
                                      outcome.manifest.size());
  std::string error;
  if (!tools::writeFileAtomically(sumsPath, sums, &error)) {
    std::fprintf(stderr, "font-diff make: %s\n", error.c_str());
    return kExitRefused;
  }
  if (!tools::writeFileAtomically(outPath, outcome.diff, &error)) {
    std::fprintf(stderr, "font-diff make: %s\n", error.c_str());
    std::remove(sumsPath.c_str());
    return kExitRefused;
  }
  std::printf("%s: %zu bytes\n%s: %zu bytes\n", outPath.c_str(), outcome.diff.size(), sumsPath.c_str(),
              outcome.manifest.size());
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
  std::string unknown;
  if (!jsonAndFiles(args, &json, &files, &unknown)) return usage("inspect", kInspectHelp, "unknown option " + unknown);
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

int runVerify(const std::vector<std::string>& args) {
  if (wantsHelp(args)) return std::fputs(kVerifyHelp, stdout), 0;
  bool json = false;
  std::vector<std::string> files;
  std::string unknown;
  if (!jsonAndFiles(args, &json, &files, &unknown)) return usage("verify", kVerifyHelp, "unknown option " + unknown);
  if (files.size() != 2) return usage("verify", kVerifyHelp, "expects FONT.otf MANIFEST");
  platform::FileSystem& fs = platform::systemFileSystem();
  auto font = fs.readFile(files[0]);
  if (!font || font->empty()) {
    std::fprintf(stderr, "font-diff verify: %s: cannot read: %s\n", files[0].c_str(), readError(fs).c_str());
    return kExitRefused;
  }
  auto text = fs.readFile(files[1]);
  if (!text) {
    std::fprintf(stderr, "font-diff verify: %s: cannot read: %s\n", files[1].c_str(), readError(fs).c_str());
    return kExitRefused;
  }
  std::string error;
  std::optional<manifest::Manifest> sums = manifest::parseManifest(*text, &error);
  if (!sums) {
    std::fprintf(stderr, "font-diff verify: %s: %s\n", files[1].c_str(), error.c_str());
    return kExitRefused;
  }
  tools::VerifyReport report;
  if (!tools::verifyFont(files[0], *font, *sums, json, &report, &error)) {
    std::fprintf(stderr, "font-diff verify: %s\n", error.c_str());
    return kExitRefused;
  }
  std::fputs(report.text.c_str(), stdout);
  return report.verdict == tools::VerifyReport::New ? 0 : kExitRefused;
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
  if (command == "verify") return runVerify(args);
  std::fprintf(stderr, "font-diff: unknown command '%s'\n%s", command.c_str(), kUsage);
  return kExitUsage;
}
