/*
 * Checks that the preferred-language list follows the desktop locale variables and an override the
 * program sets. Each case builds a LocaleEnv, which clears every variable the lookup reads and
 * then sets only that case's own, so no case sees the shell's locale or another case's.
 */
#include "platform/foundation/preferred_languages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/scoped_environment.h"

namespace {

// Sets the locale variables for one case and puts the old ones back.
class LocaleEnv {
 public:
  explicit LocaleEnv(const std::map<std::string, std::string>& values) {
    // All five are unset first, even those a case leaves out, so a LANG or LANGUAGE from the host
    // cannot change the expected list.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "IGB_PREFERRED_LANGUAGES"}) env_.unset(name);
    for (const auto& [k, v] : values) env_.set(k, v);
  }

 private:
  igbtest::ScopedEnvironment env_;
};

struct Case {
  std::map<std::string, std::string> env;
  std::vector<std::string> expected;
};

TEST(PreferredLanguagesTest, FollowsTheDesktopLocaleVariables) {
  const Case cases[] = {
      {{}, {"en"}},
      {{{"LANG", "C"}}, {"en"}},
      {{{"LANG", "ja_JP.UTF-8"}}, {"ja-JP"}},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, {"ja-JP"}},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "de_DE@euro"}}, {"de-DE"}},
      {{{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "ja:en_GB"}}, {"ja", "en-GB"}},
      // $LANGUAGE counts only when the locale itself is not "C".
      {{{"LANG", "C"}, {"LANGUAGE", "ja"}}, {"en"}},
      {{{"LANG", "en_US.UTF-8"}, {"IGB_PREFERRED_LANGUAGES", "ja,en"}}, {"ja", "en"}},
  };
  for (const Case& c : cases) {
    // Built inside the loop so each case's variables are put back before the next case sets its
    // own.
    LocaleEnv env(c.env);
    EXPECT_EQ(platform::preferredLanguages(), c.expected);
  }
}

TEST(PreferredLanguagesTest, TagsFromLocaleNames) {
  EXPECT_EQ(platform::languageTagFromLocale("ja_JP.UTF-8"), "ja-JP");
  EXPECT_EQ(platform::languageTagFromLocale("fr"), "fr");
  EXPECT_EQ(platform::languageTagFromLocale("POSIX"), "");
  EXPECT_EQ(platform::languageTagFromLocale(""), "");
}

TEST(PreferredLanguagesTest, OverrideWinsUntilCleared) {
  LocaleEnv env(std::map<std::string, std::string>{{"LANG", "en_US.UTF-8"}});
  // The override is cleared again below, so the next check sees the locale-derived list, which
  // with LANG en_US.UTF-8 is en-US.
  platform::setPreferredLanguagesOverride(std::vector<std::string>{"ja"});
  EXPECT_EQ(platform::preferredLanguages(), std::vector<std::string>{"ja"});
  platform::setPreferredLanguagesOverride(std::nullopt);
  EXPECT_EQ(platform::preferredLanguages(), std::vector<std::string>{"en-US"});
}

}  // namespace
