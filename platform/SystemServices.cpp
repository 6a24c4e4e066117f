#include "platform/SystemServices.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace platform {
namespace {

class RealSystemServices final : public SystemServices {
 public:
  long currentTime() override { return static_cast<long>(std::time(nullptr)); }
  int randomValue() override { return std::rand(); }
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
