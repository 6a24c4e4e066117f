// font-reviser: finds the installed copies of the VELTRANO fonts on the local volumes and
// revises them with the diff files among its resources, led by a wizard.
//
//   font-reviser [--volume DIR]... [--resources DIR]
//
// --volume DIR   scan DIR instead of the machine's volumes (repeatable). Such a run is a
//                sandbox: the restart request at the end is printed, not delivered.
// --resources DIR  take the diff files from DIR instead of the Resources folder beside the
//                program.

#include <QApplication>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/MainCtrl.h"
#include "app/MainInterface.h"
#include "app/SandboxFileSystem.h"
#include "discovery/FontCheckCtrl.h"
#include "platform/LinuxFileSystem.h"
#include "platform/os/AppleEvents.h"
#include "platform/os/DBusRestartTransport.h"
#include "platform/ui/QtUiServices.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr const char* kApplicationName = "VELTRANOフォント 改訂プログラム";

struct Options {
  std::vector<std::string> volumes;
  std::string resources;
  bool help = false;
};

void printUsage(std::ostream& out) {
  out << "usage: font-reviser [--volume DIR]... [--resources DIR]\n"
         "  --volume DIR     scan DIR instead of this machine's volumes (repeatable); the\n"
         "                   restart request at the end is then printed, not sent\n"
         "  --resources DIR  take the diff files (*.pa) from DIR\n";
}

// An existing folder as an absolute path with every link resolved.
bool absoluteFolder(const std::string& path, std::string* out) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  platform::LinuxFileSystem fs;
  bool isDirectory = false;
  if (!fs.fileExistsAtPath(resolved, &isDirectory) || !isDirectory) return false;
  *out = resolved;
  return true;
}

bool parseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--volume" || arg == "--resources") {
      if (i + 1 >= argc) {
        std::cerr << "font-reviser: " << arg << " needs a folder\n";
        return false;
      }
      std::string folder;
      if (!absoluteFolder(argv[++i], &folder)) {
        std::cerr << "font-reviser: " << arg << " " << argv[i] << ": no such folder\n";
        return false;
      }
      if (arg == "--volume") {
        options->volumes.push_back(folder);
      } else {
        options->resources = folder;
      }
    } else {
      std::cerr << "font-reviser: unknown argument " << arg << "\n";
      return false;
    }
  }
  return true;
}

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

bool haveDisplay() { return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY"); }

// When the wizard would go to an X display (DISPLAY alone chooses the platform), whether that
// display answers. Qt aborts the process when it cannot open it, as with a DISPLAY left over
// in a remote shell. The X client library is the one the xcb platform itself loads; without
// it the question is left to Qt.
bool xDisplayUnreachable() {
  if (isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY") || !isSet("DISPLAY")) return false;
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
    void* connection = connect(nullptr, nullptr);  // never null: an error object at worst
    unreachable = connection == nullptr || hasError(connection) != 0;
    if (connection != nullptr) disconnect(connection);
  }
  ::dlclose(xcb);
  return unreachable;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, &options)) {
    printUsage(std::cerr);
    return kUsageStatus;
  }
  if (options.help) {
    printUsage(std::cout);
    return 0;
  }
  if (!haveDisplay()) {
    std::cerr << "font-reviser: no display to show the wizard on (neither DISPLAY nor WAYLAND_DISPLAY\n"
                 "is set). Run it under a virtual X server, for example:\n"
                 "  xvfb-run -a font-reviser [options]\n";
    return kUsageStatus;
  }
  if (xDisplayUnreachable()) {
    std::cerr << "font-reviser: no display to show the wizard on (the X display DISPLAY=" << std::getenv("DISPLAY")
              << "\ndoes not answer). Run it under a virtual X server, for example:\n"
                 "  xvfb-run -a font-reviser [options]\n";
    return kUsageStatus;
  }

  QApplication application(argc, argv);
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
