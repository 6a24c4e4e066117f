#pragma once
// Starting the toolkit without a display: instead of Qt's abort (status 134) the program says
// that there is no display to show the wizard on and how to run it under a virtual X server,
// and ends with status 1.

#include <QApplication>

#include <memory>
#include <string>

namespace app {

constexpr int kNoDisplayStatus = 1;

// The no-display message, with `reason` (what was found) in its first line.
std::string noDisplayMessage(const std::string& reason);

// Why no display can be tried at all (no platform or display named on the command line, and
// none of QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY set), or empty when Qt may try.
std::string missingDisplayReason(bool namedOnCommandLine);

// The application object. When no platform plugin can start (an X display that does not
// answer, a Wayland socket that does not exist), prints the no-display message, with what Qt
// reported, and ends the process with kNoDisplayStatus. `argv` holds Qt's own options
// (-platform, -display, ...), which Qt reads here.
std::unique_ptr<QApplication> startApplication(int& argc, char** argv);

}  // namespace app
