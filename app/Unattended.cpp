#include "app/Unattended.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "app/RunEnvironment.h"
#include "platform/NoMemory.h"
#include "platform/ui/UnattendedUiServices.h"

namespace app_run {
namespace {

int outOfMemory() {
  std::fputs("font-reviser: not enough memory\n", stderr);
  return 1;
}

}  // namespace

int runUnattended(const app_cli::Options& options) {
  platform::ui::UnattendedUiServices::blockStopSignals();
  platform::ui::Console console(STDERR_FILENO, options.quiet, ::isatty(STDERR_FILENO) == 1);
  // Standard output carries the report (--report -): a sandbox's printed restart request goes
  // to standard error with the rest of what the run says.
  RunEnvironment environment(options, std::cerr, /*systemFontsHelper=*/false);
  platform::ui::UnattendedChoices choices;
  choices.check = options.check;
  choices.restart = options.restart == app_cli::RestartMode::request;
  choices.watchSignals = true;
  platform::ui::UnattendedUiServices ui(choices, console);
  ui.setStopHook([&environment] { environment.recorder().setStopRequested(); });
  // The start-up checks and the presses run here: memory that runs out in them fails the run.
  const bool ran = platform::ranWithMemory([&] {
    MainCtrl controller(environment.services(ui));
    try {
      ui.applicationMain(controller);
    } catch (...) {
      // No worker may outlive the controller it uses.
      ui.terminate();
      ui.waitForThreads();
      throw;
    }
  });
  if (!ran) return outOfMemory();
  console.finish();
  return environment.finish();
}

}  // namespace app_run
