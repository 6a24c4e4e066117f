/*
 * Turns a refusal into one line of text, with rule names generated from the list that also defines
 * the enum.
 */
#include "diff/Refusal.h"

namespace diff {

const char* ruleName(Rule rule) {
  switch (rule) {
#define FR_DIFF_RULE_NAME(rule, name) \
  case Rule::rule: return name;
    FR_DIFF_RULES(FR_DIFF_RULE_NAME)
#undef FR_DIFF_RULE_NAME
  }
  // Reached only by a value that is no enumerator.
  return "";
}

std::string describe(const Refusal& refusal) {
  std::string out = ruleName(refusal.rule);
  out += ": ";
  if (refusal.tag) out += "'" + sfnt::tagText(*refusal.tag) + "'" + (refusal.record ? " " : ": ");
  if (refusal.record) out += "record " + std::to_string(*refusal.record) + ": ";
  return out + refusal.text;
}

}  // namespace diff
