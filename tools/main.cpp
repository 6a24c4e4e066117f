// font-diff: makes, applies and inspects the diff files (".pa") that revise installed copies
// of the family's fonts.
//
// The command line follows the usual conventions: options may stand anywhere among a
// command's arguments, `--` ends them, `--help` and `--version` answer at once, and a usage
// error prints one line and the pointer to --help and exits 64.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "manifest/Manifest.h"
#include "platform/FileSystem.h"
#include "platform/LinuxSupport.h"
#include "platform/NoMemory.h"
#include "tools/DiffApply.h"
#include "tools/DiffInspect.h"
#include "tools/DiffMaker.h"
#include "tools/DiffVerify.h"
#include "tools/InputFile.h"
#include "tools/JsonText.h"
#include "tools/OutputFile.h"

namespace {

#ifndef FR_VERSION
// Must expand to a string literal: it is pasted between "font-diff " and "\n" by literal
// concatenation, so a bare number from the build would not compile.
#define FR_VERSION "0"
#endif

// Also the exit status when inspect lists problems and when verify finds anything but the new
// version, so 1 does not by itself mean that no report was printed.
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 64;  // EX_USAGE
// Carries its own line end, which is why the format in usageError has none after its last %s.
constexpr const char kTryHelp[] = "Try 'font-diff --help' for more information.\n";

const char kUsage[] =
    "usage: font-diff make OLD.otf NEW.otf OUT.pa\n"
    "       font-diff apply INSTALLED.otf DIFF.pa OUT.otf\n"
    "       font-diff inspect [--json] DIFF.pa\n"
    "       font-diff verify [--json] FONT.otf MANIFEST\n"
    "       font-diff COMMAND --help\n"
    "       font-diff --version\n"
    "\n"
    "Options may stand anywhere among a command's arguments; `--` ends them, so that a file\n"
    "whose name starts with '-' can be named. Exit status: 0 done, 1 refused (nothing written),\n"
    "64 usage error; apply exits with the UpdateResult's value. With --json, a failure is one\n"
    "JSON object too: {\"error\": ..., \"file\": ...}.\n";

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
    "font, table count, creation time), whether its manifest (DIFF.pa.sums) is absent, agrees\n"
    "with the tag table (the new tables' tags and lengths), disagrees or is refused, and its tag\n"
    "table with each entry's record counts and bytes inserted; with --json the same as one JSON\n"
    "object. Exits 1 when the application's loader refuses the file or the diff contradicts\n"
    "itself (a position twice, an unknown tag, a record or table outside the revised font,\n"
    "tables overlapping, an empty or misaligned table, a font_length other than the end of the\n"
    "last table) or its manifest is refused or disagrees; the problems are listed.\n";

const char kVerifyHelp[] =
    "usage: font-diff verify [--json] FONT.otf MANIFEST\n"
    "\n"
    "Tells, by the manifest that make writes beside a diff (OUT.pa.sums), whether FONT is exactly\n"
    "the foundry's old or new version apart from the licensee's serial: prints \"old\" or \"new\",\n"
    "or lists the tables that match neither (and the tables FONT lacks or mixes). Each table is\n"
    "compared by length and SHA-256 with the serial strings (name ID 13) and\n"
    "head.checkSumAdjustment taken as zero; the name table also by its content without the\n"
    "serial, so that a serial of another length is no difference. Exits 0 for new, 1 otherwise\n"
    "(old, neither, an unreadable font or manifest); 64 for a usage error. With --json the\n"
    "answer is one JSON object.\n"
    "For \"new\" FONT must also be what make requires of NEW (an 'OTTO' font, its tables on\n"
    "4-byte boundaries with zero padding and nothing after the last, every checksum right);\n"
    "where only that fails, it is neither and the rule it breaks is named.\n";

// A command's arguments: its operands and the options it was given.
struct Arguments {
  std::vector<std::string> operands;
  // Parsing sets these flags to true and does not clear them, so an option given twice is the same
  // as given once.
  bool help = false;
  bool version = false;
  bool json = false;
};

// One line naming the problem and the pointer to --help, on stderr.
int usageError(const std::string& context, const std::string& problem) {
  // Goes to stderr alone; a caller that owes its user JSON on stdout prints that itself before
  // coming here, as runCommand does.
  std::fprintf(stderr, "%s: %s\n%s", context.c_str(), problem.c_str(), kTryHelp);
  return kExitUsage;
}

// Sorts `args` into operands and options; false with `problem` for an option the command does
// not take. `--json` only where `jsonAllowed`.
bool parseArguments(const std::vector<std::string>& args, bool jsonAllowed, Arguments* out, std::string* problem) {
  // Once set, everything that follows is an operand, a second `--` included: `-- --json --` gives
  // the operands "--json" and "--".
  bool optionsEnded = false;
  for (const std::string& a : args) {
    // The size test comes before a[0] so that an empty argument is not indexed. It also makes a
    // lone "-" an operand rather than an option.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      out->operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // Without an '=' this is npos and substr then takes the whole argument. "--json=1" gives the
    // name "--json" and is turned down further on for carrying a value.
    const size_t equals = a.find('=');
    const std::string name = a.substr(0, equals);
    // Stays null for an option not recognised here, and for `--json` where the command does not
    // take it, so both end in the same "unknown option" answer.
    bool* flag = nullptr;
    if (name == "--help" || name == "-h") flag = &out->help;
    if (name == "--version") flag = &out->version;
    if (name == "--json" && jsonAllowed) flag = &out->json;
    if (flag == nullptr) {
      *problem = "unknown option '" + a + "'";
      return false;
    }
    // Tested after the name, so "--foo=1" is reported as unknown and "--help=1" as taking no
    // value. The flag is set only past this point.
    if (equals != std::string::npos) {
      *problem = "option '" + name + "' takes no value";
      return false;
    }
    *flag = true;
  }
  return true;
}

std::string argumentCount(size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

// A failure of `command`: its line on stderr and, when JSON was asked for, the JSON error
// object on stdout, so that a tool never parses an empty output. `file` may be null.
int refuse(const char* command, const std::string* file, const std::string& problem, bool json) {
  // The text line goes to stderr with or without JSON; the JSON object is an addition on stdout.
  // The return value is the exit status, so a command can end with `return refuse(...)`.
  if (file != nullptr) {
    std::fprintf(stderr, "font-diff %s: %s: %s\n", command, file->c_str(), problem.c_str());
  } else {
    std::fprintf(stderr, "font-diff %s: %s\n", command, problem.c_str());
  }
  if (json) std::fputs(tools::jsonErrorObject(file, problem).c_str(), stdout);
  return kExitRefused;
}

// The bytes of an input file, or nullopt once its failure has been told.
std::optional<std::vector<uint8_t>> readInput(const char* command, const std::string& path, bool json = false) {
  std::string reason;
  auto bytes = tools::readInputFile(platform::systemFileSystem(), path, &reason);
  // The failure is fully reported here, on stdout too when JSON was asked for. A caller that gets
  // nullopt should just return kExitRefused: a second refuse would print a second JSON object.
  if (!bytes) refuse(command, &path, reason, json);
  return bytes;
}

int runMake(const Arguments& args) {
  const std::string &oldPath = args.operands[0], &newPath = args.operands[1], &outPath = args.operands[2];
  for (const std::string& out : {outPath, manifest::manifestPathFor(outPath)}) {
    if (out == oldPath || out == newPath || tools::sameFile(out, oldPath) || tools::sameFile(out, newPath)) {
      return usageError("font-diff make", out + ": is one of the fonts");
    }
  }
  std::string refused;
  if (!tools::acceptableOutputPath(outPath, &refused)) {
    std::fprintf(stderr, "font-diff make: %s\n", refused.c_str());
    return kExitRefused;
  }
  platform::FileSystem& fs = platform::systemFileSystem();
  std::string reason;
  std::optional<platform::ByteBuffer> oldBytes = tools::readInputFont(fs, oldPath, &reason);
  if (!oldBytes) return refuse("make", &oldPath, reason, false);
  // NEW stays open, so that make can let its bytes go and read it again for the trial build.
  std::optional<tools::HeldInput> newInput = tools::readHeldInputFile(fs, newPath, &reason);
  if (!newInput) return refuse("make", &newPath, reason, false);
  tools::MakeInput input;
  input.oldName = oldPath;
  input.newName = newPath;
  input.oldBytes = std::move(*oldBytes);
  input.newBytes = std::move(newInput->bytes);
  if (newInput->file) {
    input.fs = &fs;
    input.newFile = &*newInput->file;
  }
  const char* sourceDateEpoch = std::getenv("SOURCE_DATE_EPOCH");
  if (!tools::creationTime(sourceDateEpoch, static_cast<int64_t>(std::time(nullptr)), &input.createTime)) {
    std::fputs(sourceDateEpoch != nullptr ? "font-diff make: SOURCE_DATE_EPOCH is not a number of seconds since 1970\n"
                                          : "font-diff make: the clock is set before 1904, before any creation time\n",
               stderr);
    return kExitRefused;
  }
  tools::MakeOutcome outcome = tools::makeDiff(std::move(input));
  for (const std::string& w : outcome.warnings) std::fprintf(stderr, "font-diff make: warning: %s\n", w.c_str());
  if (!outcome.ok) {
    std::fprintf(stderr, "font-diff make: %s\n", outcome.error.c_str());
    return kExitRefused;
  }
  // Both files are written whole before either gets its name, so that a write that fails
  // (a full disk) changes nothing; then the manifest first, put back should the diff not land.
  const std::string sumsPath = manifest::manifestPathFor(outPath);
  const std::span<const uint8_t> sums(reinterpret_cast<const uint8_t*>(outcome.manifest.data()),
                                      outcome.manifest.size());
  std::string error;
  std::optional<tools::StagedFile> stagedSums = tools::StagedFile::stage(sumsPath, sums, &error);
  std::optional<tools::StagedFile> stagedDiff =
      stagedSums ? tools::StagedFile::stage(outPath, outcome.diff, &error) : std::nullopt;
  if (!stagedDiff || !tools::commitWithManifest(*stagedSums, *stagedDiff, &error)) {
    std::fprintf(stderr, "font-diff make: %s\n", error.c_str());
    return kExitRefused;
  }
  std::printf("%s: %zu bytes\n%s: %zu bytes\n", outPath.c_str(), outcome.diff.size(), sumsPath.c_str(),
              outcome.manifest.size());
  return 0;
}

int runApply(const Arguments& args) {
  const std::string &installed = args.operands[0], &diff = args.operands[1], &out = args.operands[2];
  // The diff's manifest is an input too: apply reads it to check the diff.
  for (const std::string& input : {installed, diff, manifest::manifestPathFor(diff)}) {
    if (out == input || tools::sameFile(out, input)) {
      return usageError("font-diff apply", out + ": would overwrite an input; INSTALLED stays untouched");
    }
  }
  tools::ApplyOutcome outcome = tools::applyDiff(installed, diff, out);
  for (const std::string& w : outcome.warnings) std::fprintf(stderr, "font-diff apply: warning: %s\n", w.c_str());
  if (!outcome.error.empty()) std::fprintf(stderr, "font-diff apply: %s\n", outcome.error.c_str());
  std::printf("%s\n", updateResultName(outcome.result));
  return outcome.result;
}

// The answer of inspect and verify on standard output: one that does not land (a full disk)
// is a failure, told on standard error, never exit 0 with nothing to read.
bool printAnswer(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return true;
  std::fprintf(stderr, "font-diff: cannot write standard output: %s\n", std::strerror(errno));
  return false;
}

int runInspect(const Arguments& args) {
  const std::string& file = args.operands[0];
  auto bytes = readInput("inspect", file, args.json);
  if (!bytes) return kExitRefused;
  tools::InspectReport report;
  std::string error;
  const manifest::ManifestFile sums = manifest::loadManifestFor(platform::systemFileSystem(), file);
  if (!tools::inspectDiff(file, *bytes, args.json, sums, &report, &error)) return refuse("inspect", &file, error, args.json);
  const bool printed = printAnswer(report.text);
  for (const std::string& p : report.problems) {
    std::fprintf(stderr, "font-diff inspect: %s: %s\n", file.c_str(), p.c_str());
  }
  return printed && report.problems.empty() ? 0 : kExitRefused;
}

int runVerify(const Arguments& args) {
  const std::string &fontPath = args.operands[0], &manifestPath = args.operands[1];
  auto font = readInput("verify", fontPath, args.json);
  if (!font) return kExitRefused;
  if (font->empty()) return refuse("verify", &fontPath, "the file is empty", args.json);
  // One byte past the parser's bound is enough for it to refuse a larger file.
  std::string reason;
  auto text = tools::readInputFileAtMost(platform::systemFileSystem(), manifestPath, manifest::kMaxFileSize, &reason);
  if (!text) return refuse("verify", &manifestPath, reason, args.json);
  std::string error;
  std::optional<manifest::Manifest> sums = manifest::parseManifest(*text, &error);
  if (!sums) return refuse("verify", &manifestPath, error, args.json);
  tools::VerifyReport report;
  if (!tools::verifyFont(fontPath, *font, *sums, args.json, &report, &error)) {
    return refuse("verify", &fontPath, error, args.json);
  }
  if (!printAnswer(report.text)) return kExitRefused;
  return report.verdict == tools::VerifyReport::New ? 0 : kExitRefused;
}

struct Command;
int runAnsweringNoMemory(const Command& command, const Arguments& args, bool json);

struct Command {
  const char* name;
  const char* operands;  // as the usage names them
  // An exact count, not a minimum. The run function indexes its operands on the strength of it, so
  // change both together.
  size_t operandCount;
  // Decides both whether `--json` parses and whether usage errors are also given as JSON.
  bool takesJson;
  const char* help;
  int (*run)(const Arguments&);
};

// A new command needs its row here, and also its name in kUsage and in the two messages in main,
// which are written out by hand.
const Command kCommands[] = {
    {"make", "OLD.otf NEW.otf OUT.pa", 3, false, kMakeHelp, runMake},
    {"apply", "INSTALLED.otf DIFF.pa OUT.otf", 3, false, kApplyHelp, runApply},
    {"inspect", "DIFF.pa", 1, true, kInspectHelp, runInspect},
    {"verify", "FONT.otf MANIFEST", 2, true, kVerifyHelp, runVerify},
};

// Memory running out in a command ends it with a refusal, its outputs discarded (a staged file
// that is not committed leaves nothing); apply answers as its build does.
int runAnsweringNoMemory(const Command& command, const Arguments& args, bool json) {
  int status = kExitRefused;
  if (platform::ranWithMemory([&] { status = command.run(args); })) return status;
  const bool apply = std::strcmp(command.name, "apply") == 0;
  const char problem[] = "not enough memory";
  std::fprintf(stderr, "font-diff %s: %s\n", command.name, problem);
  if (json) std::fputs(tools::jsonErrorObject(nullptr, problem).c_str(), stdout);
  if (!apply) return kExitRefused;
  std::printf("%s\n", updateResultName(UPDATE_ERR_WRITE_FONT));
  return UPDATE_ERR_WRITE_FONT;
}

int runCommand(const Command& command, const std::vector<std::string>& args) {
  const std::string context = std::string("font-diff ") + command.name;
  Arguments parsed;
  std::string problem;
  const bool parsedWell = parseArguments(args, command.takesJson, &parsed, &problem);
  // A tool that asked for JSON gets it on a usage error too.
  const auto end = std::find(args.begin(), args.end(), "--");
  const bool json = command.takesJson && std::find(args.begin(), end, "--json") != end;
  if (parsedWell && parsed.help) return std::fputs(command.help, stdout), 0;
  if (parsedWell && parsed.version) return std::fputs("font-diff " FR_VERSION "\n", stdout), 0;
  if (parsedWell && parsed.operands.size() != command.operandCount) {
    problem = std::string("expects ") + command.operands + ", got " + argumentCount(parsed.operands.size());
  } else if (parsedWell) {
    return runAnsweringNoMemory(command, parsed, json);
  }
  if (json) std::fputs(tools::jsonErrorObject(nullptr, problem).c_str(), stdout);
  return usageError(context, problem);
}

int runProgram(int argc, char** argv) {
  if (argc < 2) return usageError("font-diff", "missing command (make, apply, inspect or verify)");
  const std::string first = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (first == command.name) return runCommand(command, args);
  }
  if (first == "help") return std::fputs(kUsage, stdout), 0;
  Arguments parsed;
  std::string problem;
  if (!parseArguments({first}, false, &parsed, &problem)) return usageError("font-diff", problem);
  if (parsed.help) return std::fputs(kUsage, stdout), 0;
  if (parsed.version) return std::fputs("font-diff " FR_VERSION "\n", stdout), 0;
  return usageError("font-diff", "unknown command '" + first + "' (make, apply, inspect or verify)");
}

}  // namespace

int main(int argc, char** argv) {
  platform::linux_support::answerFileSizeLimitAsAFailedWrite();
  // Memory running out before a command runs (its arguments read) ends the program with a
  // refusal as well.
  int status = kExitRefused;
  if (platform::ranWithMemory([&] { status = runProgram(argc, argv); })) return status;
  std::fputs("font-diff: not enough memory\n", stderr);
  return kExitRefused;
}
