#pragma once
// Why a diff is refused for an installed font: which rule it breaks, in which table, at which
// record, and a sentence for people. The one diff checker answers the first broken rule
// (the engine stops there and `font-diff apply` prints it) or every one (`font-diff
// inspect`); the integrity manifest's refusals are answered the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sfnt/Tag.h"

namespace diff {

// X(Rule, "name"): every rule, in the order the checker tests them. The name is the rule's
// word in the tool's output and JSON.
#define FR_DIFF_RULES(X)                                    \
  X(FontReadable, "font-readable")                          \
  X(EntryCount, "entry-count")                              \
  X(FontLength, "font-length")                              \
  X(DirectoryInside, "directory-inside")                    \
  X(KnownTag, "known-tag")                                  \
  X(TagOnce, "tag-once")                                    \
  X(TagInFont, "tag-in-font")                               \
  X(PositionOnce, "position-once")                          \
  X(UnchangedLength, "unchanged-length")                    \
  X(CopyInsideInstalled, "copy-inside-installed")           \
  X(CopyInsideRevised, "copy-inside-revised")               \
  X(InsertInsideRevised, "insert-inside-revised")           \
  X(TableNotEmpty, "table-not-empty")                       \
  X(TableInsideFont, "table-inside-font")                   \
  X(TableAligned, "table-aligned")                          \
  X(TablesApart, "tables-apart")                            \
  X(ManifestReadable, "manifest-readable")                  \
  X(ManifestOldVersion, "manifest-old-version")             \
  X(ManifestNewVersion, "manifest-new-version")

enum class Rule : int {
#define FR_DIFF_RULE_ENUM(rule, name) rule,
  FR_DIFF_RULES(FR_DIFF_RULE_ENUM)
#undef FR_DIFF_RULE_ENUM
};

// The rule's word ("tag-in-font").
const char* ruleName(Rule rule);

struct Refusal {
  Rule rule = Rule::FontReadable;
  // The table the rule refused, when it concerns one.
  std::optional<sfnt::Tag> tag;
  // The copy or insert record (its index in the table's list), or the tag-table entry, that
  // broke the rule, when it concerns one.
  std::optional<uint32_t> record;
  // For people: what is wrong, with the numbers that show it.
  std::string text;
};

// The rule's word, the table, the record and the text on one line:
// "copy-inside-revised: 'CFF ' record 2: a copy record reaches beyond the revised table".
std::string describe(const Refusal& refusal);

using Refusals = std::vector<Refusal>;

}  // namespace diff
