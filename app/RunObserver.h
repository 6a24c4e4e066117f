#pragma once
// What a run did, as the controller tells it, for the run's report; and the lock that keeps a
// second run from revising the same fonts at the same time. Both are optional services of the
// controller: without them the wizard behaves exactly as designed.

#include <cstdint>
#include <string>
#include <vector>

#include "app/FontUpdater.h"
#include "platform/FontInfo.h"

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A start-up check said no; `message` is the text shown.
  virtual void startUpRefused(const std::string& message) = 0;
  // The lock could not be taken; `held`: another run holds it. `message` is the text shown.
  virtual void lockRefused(bool held, const std::string& message) = 0;
  // The inventory (none: the run ends with the no-update-source message).
  virtual void updateSourcesTaken(const std::vector<FontInfo>& sources) = 0;
  // The scan is over (`volumes` searched, `targets` found).
  virtual void searchFinished(const std::vector<std::string>& volumes, const std::vector<FontInfo>& targets) = 0;
  // The run could not be carried to its end (no thread for the scan, or memory ran out in
  // it, or in the update between or after its fonts): it fails with `message`, the text
  // shown; what was recorded of the fonts stays.
  virtual void runFailed(const std::string& message) = 0;
  // Cancel confirmed in the start or font list window.
  virtual void runCancelled() = 0;
  // The user confirmed the search's stop: what it finds from here on is not all there is.
  virtual void searchStopped() {}
  // Called on the update thread after each target attempted: first what the update said
  // beyond its result, then the result.
  virtual void fontDetail(int32_t /*index*/, const UpdateDetail& /*detail*/) {}
  virtual void fontUpdated(int32_t index, const FontInfo& target, int32_t result) = 0;
  virtual void cacheFileDeleted(const std::string& path, bool deleted) = 0;
  // The end window's answer: the restart requested (with the request's status) or not.
  virtual void restartDecided(bool requested, int32_t status) = 0;
};

class RunLock {
 public:
  enum class Result { taken, held, failed };
  virtual ~RunLock() = default;
  // Takes the lock for the rest of the run. `holder`: the process id of the run that holds it
  // (0 when unknown); `detail`: what failed, in words.
  virtual Result acquire(int64_t* holder, std::string* detail) = 0;
};
