#include "platform/SystemServices.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace platform {
namespace {

class RealSystemServices final : public SystemServices {
 public:
  long currentTime() override { return static_cast<long>(std::time(nullptr)); }
  int randomValue() override {
    // Seeded once per process, by time and process id: two runs started together draw
    // different temporary names instead of the same first one.
    static const bool seeded = [] {
      std::srand(static_cast<unsigned>(std::time(nullptr)) ^ (static_cast<unsigned>(::getpid()) << 16));
      return true;
    }();
    (void)seeded;
    return std::rand();
  }
  void sleepForTimeInterval(double seconds) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace

SystemServices& systemServices() {
  static RealSystemServices services;
  return services;
}

}  // namespace platform
