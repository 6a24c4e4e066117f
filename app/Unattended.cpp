#include "app/Unattended.h"

#include <unistd.h>

#include <iostream>

#include "app/RunEnvironment.h"
#include "platform/ui/UnattendedUiServices.h"

namespace app_run {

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
  {
    MainCtrl controller(environment.services(ui));
    ui.applicationMain(controller);
  }
  console.finish();
  return environment.finish();
}

}  // namespace app_run
