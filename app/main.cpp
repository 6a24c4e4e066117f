// font-reviser: finds the installed copies of the VELTRANO fonts on the local volumes and
// revises them with the diff files among its resources, led by a wizard. The options are in
// app/CommandLine.cpp (`font-reviser --help`).

#include <QApplication>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/DisplayStart.h"
#include "app/MainCtrl.h"
#include "app/MainInterface.h"
#include "app/SandboxFileSystem.h"
#include "app/SystemFontsUpdater.h"
#include "discovery/FontCheckCtrl.h"
#include "platform/LinuxFileSystem.h"
#include "platform/os/AppleEvents.h"
#include "platform/os/DBusRestartTransport.h"
#include "platform/os/FontconfigCache.h"
#include "platform/ui/QtUiServices.h"
#include "sysfonts/SystemFontFolders.h"

namespace {

constexpr const char* kApplicationName = "VELTRANOフォント 改訂プログラム";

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
  // A platform named on the command line counts as one chosen, as QT_QPA_PLATFORM does.
  if (const std::string reason = app::missingDisplayReason(options.qtPlatform || options.qtDisplay);
      !reason.empty()) {
    std::cerr << app::noDisplayMessage(reason);
    return app::kNoDisplayStatus;
  }

  // Qt's own options go to the toolkit, which parses its vector before anything else.
  std::vector<std::string> qtArguments{argc > 0 ? argv[0] : app_cli::kProgramName};
  qtArguments.insert(qtArguments.end(), options.qtArguments.begin(), options.qtArguments.end());
  std::vector<char*> qtArgv;
  for (std::string& argument : qtArguments) qtArgv.push_back(argument.data());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(qtArguments.size());
  std::unique_ptr<QApplication> application = app::startApplication(qtArgc, qtArgv.data());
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

  // A system font the user may not replace is revised by the helper through pkexec.
  char self[PATH_MAX] = {};
  const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string program = selfLength > 0 ? std::string(self, static_cast<size_t>(selfLength)) : std::string();
  EngineFontUpdater engine(*fs, platform::systemServices(), FontCheckCtrl::sharedSlot());
  SystemFontsUpdater systemFonts(engine, SystemFontsUpdater::pkexecCommand(SystemFontsUpdater::helperBesideProgram(program)),
                                 sysfonts::systemFontFolders());

  // After a run without failure, programs started later see the revised fonts.
  platform::FontconfigCache fontCache;
  MainInterface interface;
  platform::ui::QtUiServices ui([&interface](platform::ui::QtUiServices& services) { interface.load(services); });
  int status = 0;
  {
    MainCtrl controller(MainCtrlServices{ui, *fs, platform::systemServices(), platform::systemVersionSource(),
                                         platform::systemProcessManager(), appleEvents, &systemFonts, nullptr,
                                         &fontCache});
    status = ui.applicationMain(controller);
  }
  FontCheckCtrl::setSharedFileSystem(nullptr);
  return status;
}
