#pragma once
// The account of one run: what the controller reported (update sources, targets and their
// results, cache files deleted, the restart decision), the outcome and its exit status, the
// JSON document of it (app/run-report.schema.json) and one system-log line per revised or
// failed font. The licensee's serial is in none of it: no field holds a name string of a font.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/RunObserver.h"
#include "platform/FileSystem.h"

namespace app_run {

enum class Outcome { revised, nothingToRevise, failed, refused, stopped };
// "revised", "nothing-to-revise", "failed", "refused", "stopped".
const char* outcomeName(Outcome outcome);
// 0 revised or nothing-to-revise, 1 failed, 2 refused, 3 stopped; 75 when the lock was held.
int exitStatus(Outcome outcome, bool lockHeld);
inline constexpr int kLockHeldStatus = 75;  // sysexits' EX_TEMPFAIL

struct SourceRecord {
  std::string weight;  // "Reg"
  std::string diffFile;
  std::string fontName;
  std::optional<uint32_t> version;
};

struct TargetRecord {
  std::string path;  // as found
  std::string realPath;
  std::optional<uint32_t> versionBefore;
  std::optional<int32_t> result;  // none: not attempted
  std::optional<uint32_t> versionAfter;
  bool manifestUsed = false;  // the diff's manifest was checked
  std::optional<diff::Refusal> refusal;  // why the update was refused, when the engine says
};

struct RunReport {
  std::string programVersion;
  std::string host;
  std::string mode;  // "wizard" or "unattended"
  bool check = false;
  bool sandbox = false;
  std::string started;  // ISO 8601, UTC
  std::string ended;
  std::vector<std::string> volumes;
  std::vector<SourceRecord> sources;
  std::vector<TargetRecord> targets;
  std::vector<std::string> cacheFilesDeleted;
  std::string restartMode;  // "never", "request" or "ask" (the wizard's end window)
  bool restartRequested = false;
  std::optional<int32_t> restartStatus;
  Outcome outcome = Outcome::stopped;
  bool lockHeld = false;
  std::string message;  // the text that ended the run, empty when none
  int exitStatus = 0;
};

// The document, as one JSON object on several lines, ending with a newline.
std::string reportJson(const RunReport& report);
// "2026-12-18T16:19:37Z".
std::string isoTimeUtc(int64_t secondsSinceEpoch);
// head fontRevision (16.16) as "1.100".
std::string versionText(uint32_t fontRevision);

// Where each revised or failed font is logged.
using LogLine = std::function<void(bool failure, const std::string& line)>;

struct RunSettings {
  std::string programVersion;
  std::string host;
  std::string mode;
  bool check = false;
  bool sandbox = false;
  std::string restartMode;
  int64_t startedAt = 0;
};

// Collects what the controller tells (from any thread) and makes the report of the run.
class RunRecorder final : public RunObserver {
 public:
  // `fs` reads the version of each attempted target after its update.
  RunRecorder(RunSettings settings, platform::FileSystem& fs, LogLine log);

  void startUpRefused(const std::string& message) override;
  void lockRefused(bool held, const std::string& message) override;
  void updateSourcesTaken(const std::vector<FontInfo>& sources) override;
  void searchFinished(const std::vector<std::string>& volumes, const std::vector<FontInfo>& targets) override;
  void runFailed(const std::string& message) override;
  void runCancelled() override;
  void searchStopped() override { setStopRequested(); }
  void fontDetail(int32_t index, const UpdateDetail& detail) override;
  void fontUpdated(int32_t index, const FontInfo& target, int32_t result) override;
  void cacheFileDeleted(const std::string& path, bool deleted) override;
  void restartDecided(bool requested, int32_t status) override;

  // A stop (SIGINT, SIGTERM) was asked for: a run that ends without revising everything it
  // found counts as stopped.
  void setStopRequested();
  // The report as of now, with its outcome, exit status and end time.
  RunReport finish(int64_t endedAt);

 private:
  enum class Stage { started, refused, lockRefused, noSource, runFailed, searched, cancelled, updateFailed, updated };

  mutable std::mutex m_mutex;
  RunSettings m_settings;
  platform::FileSystem& m_fs;
  LogLine m_log;
  RunReport m_report;
  std::vector<FontInfo> m_sources;
  Stage m_stage = Stage::started;
  bool m_lockHeld = false;
  bool m_stopRequested = false;
  std::optional<int32_t> m_failure;
};

}  // namespace app_run
