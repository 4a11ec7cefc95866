#pragma once
// SCSoundCloud's relays (the account store's notifications, said again as
// the SDK's) are made once and observe for the whole program, as in the
// program. Made before the first test, they are no test's leftover for the
// after-test check.

#include <gtest/gtest.h>

#include "soundcloud-sdk/sc_soundcloud.h"

namespace igbtest {

class SoundCloudRelays : public ::testing::Environment {
 public:
  void SetUp() override { scsdk::SCSoundCloud::shared(); }
};

inline const auto* const kSoundCloudRelays = ::testing::AddGlobalTestEnvironment(new SoundCloudRelays);

}  // namespace igbtest
