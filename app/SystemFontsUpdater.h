#pragma once
// Fonts in the system font folders: when the desktop user may not replace such a font
// (UPDATE_ERR_ACCESS), the privileged helper revises it instead, started once per run through
// pkexec, which asks an administrator. The helper's answer stands for the font's result, so
// the wizard shows its progress and messages as if it had revised the font itself.
//
// Refused authorisation, a helper that cannot be started or answers nothing, and a system
// without pkexec all leave the access result as it was.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "app/FontUpdater.h"

class SystemFontsUpdater final : public FontUpdater {
 public:
  // `helperCommand`: the program and arguments that start the helper (pkexec and the
  // helper's absolute path); empty: never ask. `folders`: the system font folders.
  SystemFontsUpdater(FontUpdater& inner, std::vector<std::string> helperCommand, std::vector<std::string> folders);
  // Ends the helper: it sees the end of its input and exits.
  ~SystemFontsUpdater() override;
  SystemFontsUpdater(const SystemFontsUpdater&) = delete;
  SystemFontsUpdater& operator=(const SystemFontsUpdater&) = delete;

  UpdateResult updateFont(const FontInfo& target, UpdateProgressFunc progress, void* context, int32_t total,
                          int32_t index) override;
  // The desktop user's attempt's (the helper says only its result).
  UpdateDetail lastDetail() const override { return m_inner.lastDetail(); }

  // pkexec and the helper at `helperPath`, when both are there to run; else empty.
  static std::vector<std::string> pkexecCommand(const std::string& helperPath);
  // The installed helper relative to the running program (bin/ -> libexec/), else the one
  // beside it (a build tree); empty when there is none.
  static std::string helperBesideProgram(const std::string& programPath);

  // How often the helper was started in this run (0 or 1).
  int helperStarts() const { return m_starts; }

 private:
  enum class Helper { NotStarted, Running, Unavailable };

  bool startHelper();
  // The helper's answer for the path; none when it gave none (refused, ended).
  std::optional<UpdateResult> ask(const std::string& path);
  void stopHelper();

  FontUpdater& m_inner;
  std::vector<std::string> m_command;
  std::vector<std::string> m_folders;
  Helper m_state = Helper::NotStarted;
  pid_t m_pid = -1;
  int m_socket = -1;
  std::string m_pending;  // read past the last answer line
  int m_starts = 0;
};
