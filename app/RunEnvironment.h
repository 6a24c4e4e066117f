#pragma once
// What a run of font-reviser sets up around the controller, the wizard's and the unattended
// run's alike: the file system (the machine's, or the --volume sandbox), the restart
// transport, the run lock, the recorder of what happened with its system-log lines, and at the
// end the report: last-run.json for every run, and the --report file.

#include <memory>
#include <ostream>
#include <string>

#include "app/CommandLine.h"
#include "app/MainCtrl.h"
#include "app/RunLock.h"
#include "app/RunReport.h"
#include "app/SystemFontsUpdater.h"
#include "platform/LinuxFileSystem.h"
#include "platform/os/AppleEvents.h"
#include "platform/os/FontconfigCache.h"

namespace app_run {

class RunEnvironment {
 public:
  // `printedRestart`: where a sandbox run prints its restart request. `systemFontsHelper`: a
  // system font the user may not replace goes to the privileged helper through pkexec (the
  // wizard; an unattended run asks no one).
  RunEnvironment(const app_cli::Options& options, std::ostream& printedRestart, bool systemFontsHelper);
  ~RunEnvironment();
  RunEnvironment(const RunEnvironment&) = delete;
  RunEnvironment& operator=(const RunEnvironment&) = delete;

  MainCtrlServices services(platform::ui::UiServices& ui);
  RunRecorder& recorder() { return *m_recorder; }
  platform::LinuxFileSystem& fileSystem() { return *m_fs; }

  // Writes last-run.json and the --report; answers the run's exit status. A report that
  // cannot be written is said on standard error.
  int finish();

 private:
  app_cli::Options m_options;
  std::unique_ptr<platform::LinuxFileSystem> m_fs;
  std::unique_ptr<platform::AppleEventManager> m_appleEvents;
  std::unique_ptr<EngineFontUpdater> m_engine;
  std::unique_ptr<SystemFontsUpdater> m_systemFonts;
  platform::FontconfigCache m_fontCache;
  FileRunLock m_lock;
  std::unique_ptr<RunRecorder> m_recorder;
};

// $XDG_STATE_HOME/font-reviser/last-run.json; without XDG_STATE_HOME
// /var/lib/font-reviser/last-run.json for root, else ~/.local/state/font-reviser/last-run.json.
// Empty when there is no home folder.
std::string lastRunPath();
// Replaces the file at `path` with `text` (a new file in its folder, synced and renamed over
// it), making the folders up to it. False with `detail` on failure.
bool replaceFile(const std::string& path, const std::string& text, std::string* detail);
// Writes `text` to the file the user named with --report: a new file, or a regular file of
// this user, which it replaces in place. False with `detail` for a link at the name, anything
// but a regular file, another user's file, or a failed write; nothing is changed then.
bool writeReportFile(const std::string& path, const std::string& text, std::string* detail);

}  // namespace app_run
