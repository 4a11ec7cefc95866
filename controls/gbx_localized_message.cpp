/*
 * Holds the program's own texts in two constant tables, English and Japanese, indexed by message
 * id, and picks one table per call from the user's first preferred language. getText checks the
 * id, asks isPreferredLanguageJapanese and copies the chosen entry, while text reads a table
 * directly. format fills a message's "%@" and "%d" conversions from its arguments in order, left
 * to right.
 */
#include "controls/gbx_localized_message.h"

#include <array>

#include "platform/foundation/preferred_languages.h"

namespace {

// U+2B05 and U+2B07 followed by U+FE0E, so the arrows draw as text rather
// than as coloured emoji.
#define IGB_ARROW_LEFT "\xE2\xAC\x85\xEF\xB8\x8E"
#define IGB_ARROW_DOWN "\xE2\xAC\x87\xEF\xB8\x8E"

// Position is the id, so entry 15 must stay the damaged-data text to match kRestoreDamaged.
constexpr std::array<std::string_view, GBXLocalizedMessage::kMessageCount> kEnglish = {
    "Please select your\npreferred knob gesture",
    IGB_ARROW_LEFT " Tap here to start",
    "Tap the buttons",
    IGB_ARROW_DOWN " Tap SYNTH 3",
    "Slide the buttons",
    "Tweak the knob",
    "Enjoy your beat making!",
    "SKIP",
    "Linear\n(Recommended)",
    "Rotary",
    "Are you sure you want to save the current pattern at %@?",
    "Are you sure you want to clear the selected part?",
    "Are you sure you want to clear motion sequence data for the selected parameter?",
    "Are you sure you want to copy step page %d to step page %d?",
    "",
    "Your data file can't be opened; it might be corrupt.",
    "This backup was locked with a password other than this app's and can't be opened.",
    "This backup holds data stored in a way this app can't read, such as AES encryption.",
    "Choose another backup, or make a new one.",
};

// Must keep kEnglish's order entry for entry, since both tables are read with the same id.
constexpr std::array<std::string_view, GBXLocalizedMessage::kMessageCount> kJapanese = {
    "お好みの操作方法を\n下のノブを回して選択してください",
    IGB_ARROW_LEFT " ここを押して始めましょう",
    "ボタンを押してみましょう",
    IGB_ARROW_DOWN " SYNTH 3を選択",
    "ボタンをスライドしてみましょう",
    "ノブを回してみましょう",
    "ビートメイキングを楽しもう！",
    "スキップ",
    "直線(推奨)",
    "回転",
    "現在のパターンを %@ に保存しますか？",
    "選択したパートをクリアします。\n実行しますか？",
    "選択したパラメータのモーションシーケンスをクリアします。実行しますか？",
    "ページ %d からページ %d へシーケンスをコピーします。実行しますか？",
    "",
    "データファイルを開けません。ファイルが壊れている可能性があります。",
    "このバックアップはこのアプリとは別のパスワードで保護されているため、開けません。",
    "このバックアップには、AES暗号化など、このアプリが読み込めない形式のデータが含まれています。",
    "別のバックアップを選ぶか、新しいバックアップを作成してください。",
};

#undef IGB_ARROW_LEFT
#undef IGB_ARROW_DOWN

}  // namespace

std::string_view GBXLocalizedMessage::text(uint32_t id, bool japanese) {
  // std::array's operator[] does no bounds check, so this test keeps an id such as 19 from reading
  // past the table.
  if (id >= kMessageCount) return {};
  return japanese ? kJapanese[id] : kEnglish[id];
}

std::string GBXLocalizedMessage::getText(uint32_t id) {
  // Checked here as well, so a bad id returns empty without asking for the language list.
  if (id >= kMessageCount) return {};
  return std::string(text(id, isPreferredLanguageJapanese()));
}

bool GBXLocalizedMessage::isPreferredLanguageJapanese() {
  const std::vector<std::string> languages = platform::preferredLanguages();
  if (languages.empty()) return false;
  const std::string& first = languages.front();
  // "ja-JP" matches by its prefix; "jam" or "ja_JP" do not.
  return first == "ja" || first.starts_with("ja-");
}

std::string GBXLocalizedMessage::format(std::string_view fmt, std::initializer_list<Argument> arguments) {
  std::string out;
  out.reserve(fmt.size() + 16);
  auto next = arguments.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    // A '%' as the last character has nothing after it and is copied as it stands.
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    const char conversion = fmt[i + 1];
    if (conversion == '%') {
      out += '%';
      ++i;
      continue;
    }
    // For an unknown conversion such as "%s" only the '%' is written here; the next pass copies
    // the 's'.
    if (conversion != '@' && conversion != 'd') {
      out += c;
      continue;
    }
    ++i;
    // With no argument left, format("page %d to %d", {3}) gives "page 3 to %d".
    if (next == arguments.end()) {
      out += '%';
      out += conversion;
      continue;
    }
    const Argument& a = *next++;
    if (conversion == '@') {
      // An integer given for "%@" is written in decimal, so {5} gives "5".
      out += std::holds_alternative<std::string>(a) ? std::get<std::string>(a) : std::to_string(std::get<long long>(a));
    } else if (std::holds_alternative<long long>(a)) {
      out += std::to_string(std::get<long long>(a));
    } else {
      // A string given for "%d" still uses up that argument, but "%d" itself is written.
      out += "%d";
    }
  }
  return out;
}
