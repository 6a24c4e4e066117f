/*
 * Closes a held descriptor once and hands it over on a move, with -1 marking a handle that owns
 * nothing.
 */
#include <unistd.h>

#include "platform/FileSystem.h"

namespace platform {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    reset();
    m_fd = other.m_fd;
    m_attributes = other.m_attributes;
    m_path = std::move(other.m_path);
    other.m_fd = -1;
  }
  return *this;
}

void FileHandle::reset() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

}  // namespace platform
