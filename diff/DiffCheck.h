#pragma once
// The one diff checker: every rule a loaded diff must satisfy, alone and against the
// installed font it is applied to, stated once. The engine stops at the first broken rule;
// `font-diff inspect` lists every one; `font-diff apply` prints the first.

#include <optional>

#include "diff/MakeSabunData.h"
#include "diff/Refusal.h"
#include "sfnt/Directory.h"

namespace diff {

// The largest revised font the engine builds: lengths are held in signed 32-bit fields.
inline constexpr uint32_t kMaxFontLength = static_cast<uint32_t>(INT32_MAX) - 4;

// The loaded diff's font_length against its own tag table: it must be where the revised
// font's last table (or its directory) ends, padded to 4, and no larger than the engine
// builds. The engine asks this as soon as the diff is loaded (UPDATE_ERR_READ_DIFF); the
// other functions include it.
std::optional<Refusal> fontLengthRefusal(const MakeSabunData& diff);

// The first rule that `diff` breaks against `installed` (the installed font's directory),
// or none: then every revised table can be built, lies inside font_length, 4-byte aligned,
// after the directory and apart from the others, and every record stays inside its tables.
std::optional<Refusal> firstRefusal(const MakeSabunData& diff, const sfnt::Directory& installed);

// Every rule that `diff` breaks; against `installed` when given, else only the rules that
// hold whatever the installed font.
Refusals allRefusals(const MakeSabunData& diff, const sfnt::Directory* installed);

}  // namespace diff
