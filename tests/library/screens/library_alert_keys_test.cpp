// The library's alerts that only tell something (one OK button, made
// without a Cancel button) close with Escape as with Return, as every other
// such alert does; the alert that asks keeps Cancel for both keys.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "library/screens/browser_table_controller.h"
#include "library/screens/restore_data_screen_controller.h"
#include "screens_fixture.h"

using namespace platform;

namespace {

using LibraryAlertKeysTest = ScreensTest;

TEST_F(LibraryAlertKeysTest, EscapeAndReturnCloseTheLibrarysOneButtonAlerts) {
  const struct {
    const char* name;
    std::function<void()> show;
    std::string title;
  } alerts[] = {
      {"not saved",
       [this] {
         WriteFailure failure;
         failure.path = patterns() / store->indicesTable().patternId(289);
         failure.reason = std::strerror(ENOSPC);
         showLibraryWriteFailure("The pattern", "User A 02", failure, "The pattern stays as you edited it.");
       },
       kLibraryNotSavedAlertTitle},
      {"restore error", [this] { showLibraryAlert("Error", restoreNotWrittenMessage(data(), std::strerror(ENOSPC))); },
       "Error"},
  };
  const struct {
    const char* name;
    std::function<void()> press;
  } keys[] = {{"Escape", [this] { hb.pressEscape(); }}, {"Return", [this] { hb.pressReturn(); }}};
  for (const auto& a : alerts)
    for (const auto& k : keys) {
      SCOPED_TRACE(std::string(a.name) + ", " + k.name);
      a.show();
      hb.runPass();
      ASSERT_TRUE(hb.alertVisible());
      ASSERT_EQ(hb.alertTitle(), a.title);
      ASSERT_EQ(hb.alertButtons(), std::vector<std::string>{"OK"});
      k.press();
      EXPECT_FALSE(hb.alertVisible()) << k.name << " left the alert up";
      EXPECT_EQ(AlertView::pendingAlertCount(), 0u);
    }
}

}  // namespace
