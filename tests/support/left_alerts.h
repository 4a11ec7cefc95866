#pragma once
// After a test: an alert still up is one the test did not read (a test
// that brings one up answers it, having read what it says). Alerts wait in
// one queue for the whole process, so each is answered here all the same,
// that the rest of the run does not see it.

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/headless/headless_backend.h"

namespace igbtest {

// Fails the test for each alert left up, naming it, and answers it. An
// alert titled `quietTitle`, one the program may put up at any moment, is
// answered without a word.
inline void answerLeftAlerts(platform::HeadlessBackend& hb, const std::string& quietTitle = {}) {
  // Bounded: an alert that came back for every answer would hang the run.
  for (int i = 0; i < 100 && hb.alertVisible(); ++i) {
    if (quietTitle.empty() || hb.alertTitle() != quietTitle)
      ADD_FAILURE() << "an alert was left unanswered: \"" << hb.alertTitle() << "\": " << hb.alertMessage();
    hb.answerAlert(0);
  }
}

}  // namespace igbtest
