// font-reviser: finds the installed copies of the VELTRANO fonts on the local volumes and
// revises them with the diff files among its resources, led by a wizard. The options are in
// app/CommandLine.cpp (`font-reviser --help`).

#include <QApplication>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MainCtrl.h"
#include "app/MainInterface.h"
#include "app/SandboxFileSystem.h"
#include "discovery/FontCheckCtrl.h"
#include "platform/LinuxFileSystem.h"
#include "platform/os/AppleEvents.h"
#include "platform/os/DBusRestartTransport.h"
#include "platform/ui/QtUiServices.h"

namespace {

// The wizard cannot start: no display, or one that does not answer.
constexpr int kNoDisplayStatus = 1;
constexpr const char* kApplicationName = "VELTRANOフォント 改訂プログラム";

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// A platform named on the command line counts as one chosen, as QT_QPA_PLATFORM does.
bool haveDisplay(const app_cli::Options& options) {
  return options.qtPlatform || options.qtDisplay || isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") ||
         isSet("WAYLAND_DISPLAY");
}

// When the wizard would go to an X display (DISPLAY alone chooses the platform), whether that
// display answers. Qt aborts the process when it cannot open it, as with a DISPLAY left over
// in a remote shell. The X client library is the one the xcb platform itself loads; without
// it the question is left to Qt.
bool xDisplayUnreachable(const app_cli::Options& options) {
  if (options.qtPlatform || isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY")) return false;
  if (!options.qtDisplay && !isSet("DISPLAY")) return false;
  const std::string display = options.qtDisplay ? *options.qtDisplay : std::getenv("DISPLAY");
  void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (xcb == nullptr) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  bool unreachable = false;
  if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
    void* connection = connect(display.c_str(), nullptr);  // never null: an error object at worst
    unreachable = connection == nullptr || hasError(connection) != 0;
    if (connection != nullptr) disconnect(connection);
  }
  ::dlclose(xcb);
  return unreachable;
}

}  // namespace

int main(int argc, char** argv) {
  app_cli::Options options;
  std::string error;
  if (!app_cli::parseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : argc), argv + argc), &options,
                                 &error)) {
    std::cerr << app_cli::kProgramName << ": " << error << "\n" << app_cli::tryHelpText();
    return app_cli::kUsageStatus;
  }
  if (options.help) {
    std::cout << app_cli::usageText();
    return 0;
  }
  if (options.version) {
    std::cout << app_cli::versionText();
    return 0;
  }
  if (!haveDisplay(options)) {
    std::cerr << "font-reviser: no display to show the wizard on (neither DISPLAY nor WAYLAND_DISPLAY\n"
                 "is set). Run it under a virtual X server, for example:\n"
                 "  xvfb-run -a font-reviser [options]\n"
                 "or without the wizard: font-reviser --unattended [options]\n";
    return kNoDisplayStatus;
  }
  if (xDisplayUnreachable(options)) {
    std::cerr << "font-reviser: no display to show the wizard on (the X display "
              << (options.qtDisplay ? *options.qtDisplay : "DISPLAY=" + std::string(std::getenv("DISPLAY")))
              << "\ndoes not answer). Run it under a virtual X server, for example:\n"
                 "  xvfb-run -a font-reviser [options]\n";
    return kNoDisplayStatus;
  }

  // Qt's own options go to the toolkit, which parses its vector before anything else.
  std::vector<std::string> qtArguments{argc > 0 ? argv[0] : app_cli::kProgramName};
  qtArguments.insert(qtArguments.end(), options.qtArguments.begin(), options.qtArguments.end());
  std::vector<char*> qtArgv;
  for (std::string& argument : qtArguments) qtArgv.push_back(argument.data());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(qtArguments.size());
  QApplication application(qtArgc, qtArgv.data());
  QApplication::setApplicationName(QString::fromUtf8(kApplicationName));
  QApplication::setApplicationDisplayName(QString::fromUtf8(kApplicationName));
  QApplication::setQuitOnLastWindowClosed(false);

  const bool sandbox = !options.volumes.empty();
  std::unique_ptr<platform::LinuxFileSystem> fs;
  if (sandbox) {
    fs = std::make_unique<SandboxFileSystem>(options.volumes);
  } else {
    fs = std::make_unique<platform::LinuxFileSystem>();
  }
  if (!options.resources.empty()) fs->setResourceDirectory(options.resources);
  FontCheckCtrl::setSharedFileSystem(fs.get());

  std::unique_ptr<platform::AppleEventTransport> transport;
  if (sandbox) {
    transport = std::make_unique<platform::PrintingAppleEventTransport>(std::cout);
  } else {
    transport = platform::makeDBusRestartTransport();
  }
  platform::AppleEventManager appleEvents(std::move(transport));

  MainInterface interface;
  platform::ui::QtUiServices ui([&interface](platform::ui::QtUiServices& services) { interface.load(services); });
  int status = 0;
  {
    MainCtrl controller(MainCtrlServices{ui, *fs, platform::systemServices(), platform::systemVersionSource(),
                                         platform::systemProcessManager(), appleEvents, nullptr});
    status = ui.applicationMain(controller);
  }
  FontCheckCtrl::setSharedFileSystem(nullptr);
  return status;
}
