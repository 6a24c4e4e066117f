/*
 * Holds one table of an installed font as a view into the file's bytes and hands it to
 * revision::buildTable with its diff entry. CreateTagObject has to succeed first, since the build
 * takes its tag and source bytes from there.
 */
#include "opentype/TagObj.h"

#include <climits>
#include <cstring>

#include "diff/SabunTagObject.h"
#include "opentype/CommonTool.h"
#include "opentype/RevisionBuild.h"
#include "platform/ByteReader.h"
#include "sfnt/Directory.h"

namespace {

_TableList tableList(const sfnt::TableRecord& r) {
  _TableList list{};
  std::memcpy(list.tag, r.tag.data(), 4);
  list.checksum = r.checksum;
  list.offset = r.offset;
  list.length = r.length;
  return list;
}

}  // namespace

bool TagObj::CreateTagObject(int32_t /*type*/, std::span<const uint8_t> record, std::span<const uint8_t> file) {
  sfnt::TableRecord r;
  std::span<const uint8_t> data;
  if (!sfnt::readTableRecord(record, &r) || !platform::ByteReader(file).sub(r.offset, r.length, &data)) return false;
  // Leaves three to spare below INT32_MAX, as byte4_chk takes a signed length. Nothing is stored
  // until this last check passes, so a refused record leaves the object as it was.
  if (r.length > static_cast<uint32_t>(INT32_MAX - 3)) return false;
  m_TableList = tableList(r);
  std::memcpy(m_TagName, r.tag.data(), 4);
  m_TagName[4] = '\0';
  m_installedData = data;
  m_byte4length = CommonTool::byte4_chk(static_cast<int32_t>(r.length));
  return true;
}

void TagObj::getTagName(char* name) const { std::memcpy(name, m_TagName, sizeof m_TagName); }

bool TagObj::createUpdateTagObject(const SabunTagObject& entry, std::span<uint8_t> destination) {
  // Cleared first so that a failed rebuild does not still count as built; the earlier record stays
  // in m_NewTblLst.
  m_bBuilt = false;
  const _UPDATE_TAG_TABLE t = entry.getUpdateTagTable();
  if (t.up_datalength > static_cast<uint32_t>(INT32_MAX - 3)) return false;
  sfnt::Tag tag{};
  std::memcpy(tag.data(), m_TableList.tag, 4);
  sfnt::TableRecord revised;
  if (!revision::buildTable(m_installedData, tag, entry, destination, &revised)) return false;
  m_TableNum = t.tablePos;
  m_byte4length = CommonTool::byte4_chk(static_cast<int32_t>(t.up_datalength));
  m_NewTblLst = tableList(revised);
  m_bBuilt = true;
  return true;
}
