#pragma once
// The progress reports of one font's update: the step texts and the call of the caller's
// UpdateProgressFunc.

#include <cstdint>
#include <string>

#include "update/UpdateTypes.h"

namespace update_progress {

// First text of every report, with the installed font's full path.
inline constexpr const char* kRevising = "%@の改訂をしています。";
// Second texts; the argument is a file name (last path component) unless noted.
inline constexpr const char* kOpening = "%@のファイルをオープンしています。";        // steps 10, 40
inline constexpr const char* kReading = "%@のファイルを読み込んでいます。";          // steps 20, 55
inline constexpr const char* kTagsRead = "タグデータを読み込みました。";              // step 30, no argument
inline constexpr const char* kWritingSerial = "%@のファイルにシリアルナンバーを書き込んでいます。";  // 65
inline constexpr const char* kChecksum = "%@のファイルのチェックサムを再計算しています。";        // 75
inline constexpr const char* kWriting = "%@のファイルを書き込んでいます。";          // step 90
inline constexpr const char* kCopying = "%@のファイルをテンポラリフォルダからファイルをコピーしています。";  // 100

// index * 100 / total + step / total, with a total below 1 taken as 1 and no overflow.
int32_t overall(int32_t step, int32_t total, int32_t index);

// Reports `step` with the two texts; true when the caller is to stop. A null function
// never stops.
bool report(UpdateProgressFunc progress, void* context, int32_t total, int32_t index, int32_t step,
            const std::string& installedPath, const std::string& secondText);

}  // namespace update_progress
