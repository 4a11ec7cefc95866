// The kit's screens as a handle's environment.

#include "audio/link/screens/link_screens.h"

#include "audio/link/localized_string.h"
#include "audio/link/screens/abl_notification_view.h"
#include "audio/link/screens/abl_settings_view_controller.h"

// Each call to makeSettingsScreen builds a new screen for the handle it is given, with the kit's
// texts, and the banner closure holds the same defaults pointer so the banner reads the setting
// where the kit stores it.
ABLLinkEnvironment linkScreensEnvironment(platform::UserDefaults* defaults) {
  ABLLinkEnvironment env;
  env.userDefaults = defaults;
  env.makeSettingsScreen = [](ABLLink* link) -> std::shared_ptr<ABLLinkSettingsScreen> {
    return std::make_shared<ABLSettingsViewController>(link, linkKitTexts());
  };
  env.showNotificationMessage = [defaults](unsigned long count) {
    ABLNotificationView::showNotificationMessage(count, defaults);
  };
  return env;
}

ABLLinkEnvironment linkScreensEnvironment(platform::UserDefaults* defaults,
                                          std::function<bool(const platform::WriteFailure&)> settingsNotStored) {
  // Built on the one-argument form, so both share the screen and banner hooks and differ only in
  // settingsNotStored.
  ABLLinkEnvironment env = linkScreensEnvironment(defaults);
  env.settingsNotStored = std::move(settingsNotStored);
  return env;
}
