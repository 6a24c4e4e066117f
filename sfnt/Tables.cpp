/*
 * Looks a tag up in kKnownTags by comparing all four bytes.
 */
#include "sfnt/Tables.h"

#include <algorithm>

namespace sfnt {

bool isKnownTag(const Tag& tag) { return std::find(kKnownTags.begin(), kKnownTags.end(), tag) != kKnownTags.end(); }

}  // namespace sfnt
