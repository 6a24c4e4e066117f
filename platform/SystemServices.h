#pragma once
// Clock, pseudo-random numbers and pauses, behind an interface so tests need not wait.

#include <cstdint>

namespace platform {

class SystemServices {
 public:
  virtual ~SystemServices() = default;
  // time(nullptr)
  virtual long currentTime() = 0;
  // rand(): the C library's generator, never seeded.
  virtual int randomValue() = 0;
  virtual void sleepForTimeInterval(double seconds) = 0;
};

SystemServices& systemServices();

}  // namespace platform
