#pragma once
// `font-reviser --unattended`: the wizard's whole flow without a display and without
// questions, on the same controller, through the unattended user-interface services.

#include "app/CommandLine.h"

namespace app_run {

// Runs it and answers the exit status. Call before any other thread has started: SIGINT and
// SIGTERM are taken over (a confirmed Cancel at the run's next step).
int runUnattended(const app_cli::Options& options);

}  // namespace app_run
