#pragma once
// Memory running out is answered, never the end of the process: std::bad_alloc, and
// std::length_error (a size no allocation can meet), become the caller's answer at the
// boundary where one is due (a step, a thread, a slot, main).

#include <new>
#include <stdexcept>
#include <utility>

namespace platform {

// Runs `step`; false where memory ran out in it.
template <class Step>
bool ranWithMemory(Step&& step) {
  try {
    std::forward<Step>(step)();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

// What `step` answers, or `onNoMemory` where memory ran out in it.
template <class Answer, class Step>
Answer answeringNoMemory(Answer onNoMemory, Step&& step) {
  try {
    return std::forward<Step>(step)();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return onNoMemory;
}

}  // namespace platform
