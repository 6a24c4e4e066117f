#pragma once
// Base of the engine's objects; the object type is informational only.

#include <cstdint>

class OpenTypeObj {
 public:
  static constexpr int32_t kTypePlain = -1;
  static constexpr int32_t kTypeManager = 0;
  static constexpr int32_t kTypeTag = 2;

  OpenTypeObj() = default;
  virtual ~OpenTypeObj() = default;

  int32_t getObjectType() const { return m_ObjectType; }
  void setObjectType(int32_t type) { m_ObjectType = type; }

 protected:
  int32_t m_ObjectType = kTypePlain;
};
