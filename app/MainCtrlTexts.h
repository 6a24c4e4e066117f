#pragma once
// Every text the wizard shows, byte for byte (UTF-8). The quotation marks ” are U+201D; in
// the Font Book message the second, quoted 改訂プログラム carries its two voiced kana
// decomposed (フ U+309A, ク U+3099) while the first is precomposed.

namespace app_text {

// Start-up
inline constexpr char kUnsupportedSystem[] = "このOSはサポートしていません。\n動作環境をご確認ください。";
inline constexpr char kFontBookRunning[] =
    "\"Font Book\"が起動中ですので改訂プログラムを起動できません。\n\"Font Book\"を終了してから\"VELTRANOフォント 改訂フ\u309Aロク\u3099ラム\"を起動してください。";
// The bundle name of the system's font manager, compared exactly.
inline constexpr char16_t kFontBookBundleName[] = u"Font Book.app";

// Wizard windows
inline constexpr char kNoUpdateSource[] = "改訂元のフォントが存在しません。\n改訂を中止します。";
inline constexpr char kConfirmCancel[] =
    "フォントの改訂を中止します。\n\n中止する場合は、”はい”ボタン、\n中止しない場合は、”いいえ”ボタンを押してください。";
inline constexpr char kNothingToRevise[] = "改訂対象となるフォントが存在しません。\n改訂を開始できません";

// Worker threads
inline constexpr char kSearchStopQuestion[] =
    "改訂対象フォントの検索を中止します。\nよろしいですか？\n中止する場合は、”はい”ボタン、\n中止しない場合は、”いいえ”ボタンを押してください。";
// The same words as the cancel question of the start and font list windows.
inline constexpr const char* kUpdateStopQuestion = kConfirmCancel;
inline constexpr char kNoTargetFound[] = "該当するフォントがありませんでした。\n\n改訂プログラムを終了します。";
inline constexpr char kPercentageFormat[] = "%d %%";
inline constexpr char kFullPercentage[] = "100 %%";
inline constexpr char kRevisionFinished[] =
    "改訂が正常に終了しました。\n\n改訂したフォントを有効にする為に、システムを再起動します。\n再起動する場合は、”再起動”を押してください。";
inline constexpr char kRevisionStopped[] = "フォントファイルの改訂を中止しました。";
inline constexpr char kSourceUnreadable[] =
    "改訂元（%@）ファイルの読み込みに失敗しました。\n\n正しくフォントの改訂ができなかったので、再度アップデートを行ってください。";
inline constexpr char kNewFileFailed[] =
    "新しいフォントファイル（%@）の作成に失敗しました。\n\n正しくフォントの改訂ができなかったので、再度改訂を行ってください。";
inline constexpr char kDiffUnreadableTail[] =
    "の改訂ファイルの読み込みに失敗しました。\n\n正しくフォントの改訂ができなかったので、再度改訂を行ってください。";
inline constexpr char kAccessRightsDiffer[] =
    "アクセス権が異なる環境のためフォント(%@)が更新できません。\n\n他のOSで管理されているフォントの場合は、管理OSを起動の上、改訂プログラムを実行してください。";

// The run lock (one run at a time); %@ is the holder's process id, or what failed.
inline constexpr char kRunLockHeld[] =
    "別の改訂プログラム（プロセス %@）が実行中です。\n\n実行中の改訂が終わってから、再度改訂プログラムを起動してください。";
inline constexpr char kRunLockFailed[] =
    "改訂プログラムのロックファイルを作成できませんでした（%@）。\n\n改訂を中止します。";

// Captions of the buttons that the texts name.
inline constexpr char kYesCaption[] = "はい";
inline constexpr char kNoCaption[] = "いいえ";
inline constexpr char kRestartCaption[] = "再起動";

}  // namespace app_text
