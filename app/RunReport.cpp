/*
 * Gathers what happens during a run into a RunReport, and turns that report into JSON text and an
 * exit status. The recorder takes the controller's events one by one: they fill the report's lists
 * and message, and several also set m_stage, where a later event replaces an earlier one. finish()
 * then derives the outcome and exit status from the last stage, the stop flag and the lock flag,
 * and reportJson() formats the result. Font events arrive on the update thread, so the event
 * methods and finish() hold m_mutex while they touch the shared record. searchFinished must come
 * before the font events, whose index counts into its targets.
 */
#include "app/RunReport.h"

#include <cstdio>
#include <ctime>

#include "app/MainCtrl.h"
#include "app/MainCtrlTexts.h"
#include "discovery/FontCheckCtrl.h"
#include "opentype/OpenTypeManager.h"
#include "platform/Path.h"
#include "platform/JsonText.h"
#include "platform/Unicode.h"

namespace app_run {
namespace {

using platform::jsonString;

// An absent value becomes null, which keeps it apart from a real 0.
std::string jsonNumber(const std::optional<uint32_t>& value) {
  return value ? std::to_string(*value) : "null";
}

// Stands beside the raw number in the report: a revision of 0x00011999 appears there as 72089 and
// here as "1.100".
std::string jsonVersionText(const std::optional<uint32_t>& value) {
  return value ? jsonString(versionText(*value)) : "null";
}

// {"rule": "manifest-old-version", "table": "GPOS", "text": ...}, or null.
std::string jsonRefusal(const std::optional<diff::Refusal>& refusal) {
  // The table is null when the refusal carries no tag, while the rule and text are present in any
  // refusal.
  if (!refusal) return "null";
  return "{\"rule\": " + jsonString(diff::ruleName(refusal->rule)) +
         ", \"table\": " + (refusal->tag ? jsonString(sfnt::tagText(*refusal->tag)) : std::string("null")) +
         ", \"text\": " + jsonString(refusal->text) + "}";
}

// `indent` is that of the line holding the key: the values go two spaces deeper and the closing
// bracket returns to it. An empty list stays on one line as [].
std::string jsonStrings(const std::vector<std::string>& values, const std::string& indent) {
  if (values.empty()) return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < values.size(); ++i) {
    out += indent + "  " + jsonString(values[i]) + (i + 1 < values.size() ? ",\n" : "\n");
  }
  return out + indent + "]";
}

// "Reg" of "VT-KoruminaTQzw5-Reg.otf".
std::string weightOf(const std::string& fontFile) {
  // Drops the family prefix when the name starts with it, then everything from the last dot. A
  // name without the prefix keeps its whole stem, and an empty name gives an empty weight.
  std::string weight = fontFile;
  const std::string prefix = FontCheckCtrl::kFamilyPrefix;
  if (weight.rfind(prefix, 0) == 0) weight.erase(0, prefix.size());
  const size_t dot = weight.rfind('.');
  if (dot != std::string::npos) weight.erase(dot);
  return weight;
}

}  // namespace

// These names go into the report as they are, so whoever reads the JSON depends on their spelling.
// A value outside the enumerators falls through to "failed", in step with the 1 that exitStatus
// gives it.
const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::revised: return "revised";
    case Outcome::nothingToRevise: return "nothing-to-revise";
    case Outcome::failed: return "failed";
    case Outcome::refused: return "refused";
    case Outcome::stopped: return "stopped";
  }
  return "failed";
}

// The held lock is tested before the outcome, because finish() files such a run under refused, and
// the switch alone would answer 2 for it instead of kLockHeldStatus.
int exitStatus(Outcome outcome, bool lockHeld) {
  if (lockHeld) return kLockHeldStatus;
  switch (outcome) {
    case Outcome::revised:
    case Outcome::nothingToRevise: return 0;
    case Outcome::failed: return 1;
    case Outcome::refused: return 2;
    case Outcome::stopped: return 3;
  }
  return 1;
}

std::string isoTimeUtc(int64_t secondsSinceEpoch) {
  const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm utc{};
  // gmtime_r fails when the year does not fit its field; the epoch then stands in, so the report
  // still has a well-formed time.
  if (::gmtime_r(&time, &utc) == nullptr) return "1970-01-01T00:00:00Z";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The upper 16 bits are the whole part and the lower 16 a fraction of 65536. For 0x00011999 the
// fraction is 6553: 6553 * 1000 + 32768 = 6585768, shifted right by 16 gives 100, hence "1.100";
// without the added half it would be 99. The largest sum, 65567768, fits in 32 bits.
std::string versionText(uint32_t fontRevision) {
  // Thousandths, rounded as font tools show 0x1999 as 1.100; never a fourth digit.
  unsigned thousandths = static_cast<unsigned>(((fontRevision & 0xFFFFu) * 1000u + 0x8000u) >> 16);
  // Fractions from 0xFFE0 up round to 1000, which would print as a fourth digit; 0x0001FFFF
  // becomes "1.999" and does not carry into 2.000.
  if (thousandths > 999) thousandths = 999;
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u", fontRevision >> 16, thousandths);
  return text;
}

// Builds the JSON by hand in a fixed key order. Free text goes through jsonString for quoting, and
// optional values become null, so the keys are present whatever the run got to.
std::string reportJson(const RunReport& r) {
  std::string out = "{\n";
  out += "  \"program\": \"font-reviser\",\n";
  out += "  \"program_version\": " + jsonString(r.programVersion) + ",\n";
  out += "  \"host\": " + jsonString(r.host) + ",\n";
  out += "  \"mode\": " + jsonString(r.mode) + ",\n";
  // One operand must be a std::string here, since a literal plus the chosen literal would be an
  // addition of two pointers and would not compile.
  out += std::string("  \"check\": ") + (r.check ? "true" : "false") + ",\n";
  out += std::string("  \"sandbox\": ") + (r.sandbox ? "true" : "false") + ",\n";
  out += "  \"started\": " + jsonString(r.started) + ",\n";
  out += "  \"ended\": " + jsonString(r.ended) + ",\n";
  out += "  \"volumes\": " + jsonStrings(r.volumes, "  ") + ",\n";
  out += "  \"sources\": [";
  for (size_t i = 0; i < r.sources.size(); ++i) {
    const SourceRecord& s = r.sources[i];
    // The separator goes before each entry, not after it, so the last one leaves no trailing
    // comma.
    out += std::string(i == 0 ? "\n" : ",\n") + "    {\"weight\": " + jsonString(s.weight) +
           ", \"diff_file\": " + jsonString(s.diffFile) + ", \"font_name\": " + jsonString(s.fontName) +
           ", \"version\": " + jsonNumber(s.version) + ", \"version_text\": " + jsonVersionText(s.version) + "}";
  }
  out += r.sources.empty() ? "],\n" : "\n  ],\n";
  out += "  \"targets\": [";
  for (size_t i = 0; i < r.targets.size(); ++i) {
    const TargetRecord& t = r.targets[i];
    // Stays null for a target the run did not get to, such as those of a dry run.
    std::string result = "null";
    if (t.result) {
      result = std::string("{\"name\": ") + jsonString(updateResultName(*t.result)) +
               ", \"value\": " + std::to_string(*t.result) + "}";
    }
    out += std::string(i == 0 ? "\n" : ",\n") + "    {\"path\": " + jsonString(t.path) +
           ", \"real_path\": " + jsonString(t.realPath) + ",\n     \"version_before\": " +
           jsonNumber(t.versionBefore) + ", \"version_before_text\": " + jsonVersionText(t.versionBefore) +
           ",\n     \"result\": " + result + ",\n     \"version_after\": " + jsonNumber(t.versionAfter) +
           ", \"version_after_text\": " + jsonVersionText(t.versionAfter) +
           ",\n     \"manifest_used\": " + (t.manifestUsed ? "true" : "false") + ", \"refusal\": " + jsonRefusal(t.refusal) +
           "}";
  }
  out += r.targets.empty() ? "],\n" : "\n  ],\n";
  out += "  \"cache_files_deleted\": " + jsonStrings(r.cacheFilesDeleted, "  ") + ",\n";
  out += "  \"restart\": {\"mode\": " + jsonString(r.restartMode) +
         ", \"requested\": " + (r.restartRequested ? "true" : "false") +
         ", \"status\": " + (r.restartStatus ? std::to_string(*r.restartStatus) : "null") + "},\n";
  out += std::string("  \"outcome\": ") + jsonString(outcomeName(r.outcome)) + ",\n";
  out += std::string("  \"lock_held\": ") + (r.lockHeld ? "true" : "false") + ",\n";
  out += "  \"message\": " + (r.message.empty() ? std::string("null") : jsonString(r.message)) + ",\n";
  out += "  \"exit_status\": " + std::to_string(r.exitStatus) + "\n";
  return out + "}\n";
}

// ---- Recorder ----------------------------------------------------------------------------

RunRecorder::RunRecorder(RunSettings settings, platform::FileSystem& fs, LogLine log)
    : m_settings(std::move(settings)), m_fs(fs), m_log(std::move(log)) {
  // Read from m_settings, as the parameter has been moved from by now. The end time, outcome, lock
  // flag and exit status are left for finish().
  m_report.programVersion = m_settings.programVersion;
  m_report.host = m_settings.host;
  m_report.mode = m_settings.mode;
  m_report.check = m_settings.check;
  m_report.sandbox = m_settings.sandbox;
  m_report.restartMode = m_settings.restartMode;
  m_report.started = isoTimeUtc(m_settings.startedAt);
}

void RunRecorder::startUpRefused(const std::string& message) {
  std::lock_guard lock(m_mutex);
  m_stage = Stage::refused;
  m_report.message = message;
}

void RunRecorder::lockRefused(bool held, const std::string& message) {
  std::lock_guard lock(m_mutex);
  m_stage = Stage::lockRefused;
  // Kept apart from the stage because it decides both the outcome, refused or failed, and the exit
  // status.
  m_lockHeld = held;
  m_report.message = message;
}

void RunRecorder::updateSourcesTaken(const std::vector<FontInfo>& sources) {
  std::lock_guard lock(m_mutex);
  // The full entries are kept besides the report's records, because fontUpdated needs one to read
  // a font's version again.
  m_sources = sources;
  m_report.sources.clear();
  for (const FontInfo& source : sources) {
    SourceRecord record;
    record.weight = weightOf(source.getString(FontInfo::kFontFile).value_or(""));
    record.diffFile = source.getString(FontInfo::kFullPath).value_or("");
    record.fontName = source.getString(FontInfo::kFontName).value_or("");
    record.version = source.getNumber(FontInfo::kVersion);
    m_report.sources.push_back(std::move(record));
  }
  // Only an empty inventory ends the run here; otherwise the stage is left as it was until the
  // search reports.
  if (sources.empty()) {
    m_stage = Stage::noSource;
    m_report.message = app_text::kNoUpdateSource;
  }
}

// Fixes the order of the targets: the index in fontDetail and fontUpdated is a position in this
// list. A target without a real path is recorded with its plain path in both places.
void RunRecorder::searchFinished(const std::vector<std::string>& volumes, const std::vector<FontInfo>& targets) {
  std::lock_guard lock(m_mutex);
  m_stage = Stage::searched;
  m_report.volumes = volumes;
  m_report.targets.clear();
  for (const FontInfo& target : targets) {
    TargetRecord record;
    record.path = target.getString(FontInfo::kFullPath).value_or("");
    record.realPath = target.getString(FontInfo::kRealPath).value_or(record.path);
    record.versionBefore = target.getNumber(FontInfo::kVersion);
    m_report.targets.push_back(std::move(record));
  }
  if (targets.empty()) m_report.message = app_text::kNoTargetFound;
}

void RunRecorder::runFailed(const std::string& message) {
  std::lock_guard lock(m_mutex);
  m_stage = Stage::runFailed;
  m_report.message = message;
}

// Sets no message, since finish() chooses it: a cancelled dry run that found targets counts as a
// success.
void RunRecorder::runCancelled() {
  std::lock_guard lock(m_mutex);
  m_stage = Stage::cancelled;
}

void RunRecorder::fontDetail(int32_t index, const UpdateDetail& detail) {
  std::lock_guard lock(m_mutex);
  if (index < 0 || static_cast<size_t>(index) >= m_report.targets.size()) return;
  m_report.targets[static_cast<size_t>(index)].manifestUsed = detail.manifestUsed;
  m_report.targets[static_cast<size_t>(index)].refusal = detail.refusal;
}

// Works in three steps: copies the matching source under the lock, reads the font from disk
// without it, then locks again to store the result. The file access stays outside so that other
// events and finish() need not wait for the disk.
void RunRecorder::fontUpdated(int32_t index, const FontInfo& target, int32_t result) {
  const std::string path = target.getString(FontInfo::kFullPath).value_or("");
  const std::string realPath = target.getString(FontInfo::kRealPath).value_or(path);
  // What is on disk now, read as the scan reads a candidate.
  std::optional<uint32_t> versionAfter;
  {
    std::optional<FontInfo> source;
    {
      std::lock_guard lock(m_mutex);
      // Matched on the name in the path found, not the real path, since a link may lead to a file
      // of another name.
      const std::string fileName = platform::lastPathComponent(path);
      for (const FontInfo& s : m_sources)
        if (s.getString(FontInfo::kFontFile) == fileName) source = s;
    }
    if (source) {
      uint64_t version = 0;
      OpenTypeManager manager(m_fs);
      manager.checkOpenTypeVersion(realPath, *source, &version);
      // The version is what counts here, not the call's own answer: 0 means none was read, and the
      // report then shows null and the log "?".
      if (version != 0) versionAfter = static_cast<uint32_t>(version);
    }
  }
  std::optional<uint32_t> versionBefore = target.getNumber(FontInfo::kVersion);
  {
    std::lock_guard lock(m_mutex);
    if (index >= 0 && static_cast<size_t>(index) < m_report.targets.size()) {
      m_report.targets[static_cast<size_t>(index)].result = result;
      m_report.targets[static_cast<size_t>(index)].versionAfter = versionAfter;
    }
    // The stage and message follow the result even when the index is out of range and no record
    // was filled.
    if (result != UPDATE_SUCCESS) {
      m_stage = Stage::updateFailed;
      m_failure = result;
      m_report.message = MainCtrl::updateResultMessage(result, path);
    } else {
      m_stage = Stage::updated;
    }
  }
  // The log is called with the mutex released, so a slow one holds up no other event. Its first
  // argument is true for a failure.
  if (!m_log) return;
  // One line a font: anyone may put a line break or a terminal's control into a folder name.
  const std::string shown = platform::terminalLine(path);
  if (result == UPDATE_SUCCESS) {
    m_log(false, "revised " + shown + ": version " + (versionBefore ? versionText(*versionBefore) : "?") + " -> " +
                     (versionAfter ? versionText(*versionAfter) : "?"));
  } else {
    m_log(true, "failed " + shown + ": " + updateResultName(result) + " (" + std::to_string(result) + ")");
  }
}

void RunRecorder::cacheFileDeleted(const std::string& path, bool deleted) {
  std::lock_guard lock(m_mutex);
  // A deletion that failed leaves no entry, and the stage stays untouched, so cache files do not
  // affect the outcome.
  if (deleted) m_report.cacheFilesDeleted.push_back(path);
}

void RunRecorder::restartDecided(bool requested, int32_t status) {
  std::lock_guard lock(m_mutex);
  m_report.restartRequested = requested;
  // Without a request the status stays empty and is reported as null, whatever value was passed.
  if (requested) m_report.restartStatus = status;
}

void RunRecorder::setStopRequested() {
  std::lock_guard lock(m_mutex);
  // A flag and not a stage, because the search still reports its end after a stop, and
  // searchFinished would overwrite the stage.
  m_stopRequested = true;
}

RunReport RunRecorder::finish(int64_t endedAt) {
  std::lock_guard lock(m_mutex);
  // Works on a copy, so the outcome and messages chosen below do not alter the record itself.
  RunReport report = m_report;
  report.ended = isoTimeUtc(endedAt);
  switch (m_stage) {
    case Stage::refused: report.outcome = Outcome::refused; break;
    // Another run's lock is a refusal with its own exit status; a lock that could not be taken for
    // other reasons is a failure, status 1.
    case Stage::lockRefused: report.outcome = m_lockHeld ? Outcome::refused : Outcome::failed; break;
    case Stage::noSource:
    case Stage::runFailed: report.outcome = Outcome::failed; break;
    case Stage::searched:
      // The search ended without a target (a list would have led on to Enter or Cancel).
      report.outcome = m_stopRequested ? Outcome::stopped : Outcome::nothingToRevise;
      break;
    case Stage::cancelled:
      // A dry run leaves at the font list: what it found is what a run would revise.
      if (m_settings.check && !m_stopRequested && !report.targets.empty()) {
        report.outcome = Outcome::revised;
        report.message.clear();
      } else {
        report.outcome = Outcome::stopped;
        report.message = app_text::kRevisionStopped;
      }
      break;
    case Stage::updateFailed:
      // An abort during the update counts as stopped, status 3, and other failures as failed,
      // status 1. The message is the one fontUpdated stored.
      report.outcome = m_failure == UPDATE_ABORTED ? Outcome::stopped : Outcome::failed;
      break;
    case Stage::updated:
      report.outcome = Outcome::revised;
      report.message = app_text::kRevisionFinished;
      break;
    // No event has set a stage, for example when sources were found but the search did not report
    // its end.
    case Stage::started: report.outcome = Outcome::stopped; break;
  }
  report.lockHeld = m_lockHeld;
  report.exitStatus = exitStatus(report.outcome, m_lockHeld);
  return report;
}

}  // namespace app_run
