/*
 * Test support for the list-browser players. RecordingPlayerDelegate turns each notice into a word
 * in a log. rampFrames and writeRampWav write a known stereo WAV into each test's own temporary
 * folder. PlayerTest puts the main run loop back on its default clock before each test and drains
 * it afterwards, so no test sees another's clock or queued work.
 */
#pragma once
// Player tests: a delegate that records what it is told, WAV fixtures
// written into a fresh folder, and the main run loop on the real clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/runloop/run_loop.h"
#include "soundcloud/screens/list_browser_track.h"
#include "soundcloud/screens/wav_decoder.h"
#include "support/temporary_folder.h"
#include "tests/platform/net/test_http_server.h"

namespace igbtest {

// Each override appends one fixed word to told in call order, so a test can compare the whole
// sequence or count a single notice.
struct RecordingPlayerDelegate : tssc::ListBrowserPlayerDelegate {
  std::vector<std::string> told;
  void listBrowserPlayerAcceptedToStart(tssc::ListBrowserPlayer&) override { told.push_back("accepted"); }
  void listBrowserPlayerAboutToStart(tssc::ListBrowserPlayer&) override { told.push_back("start"); }
  void listBrowserPlayerAboutToPause(tssc::ListBrowserPlayer&) override { told.push_back("pause"); }
  void listBrowserPlayerAboutToStop(tssc::ListBrowserPlayer&) override { told.push_back("stop"); }
  void listBrowserPlayerFailedToPlay(tssc::ListBrowserPlayer&) override { told.push_back("failed"); }
  void listBrowserPlayerAcceptedToFinish(tssc::ListBrowserPlayer&) override { told.push_back("finished"); }
  // Returns how often `what` was told, or 0 if it never was.
  size_t count(const std::string& what) const { return static_cast<size_t>(std::count(told.begin(), told.end(), what)); }
};

// Stereo frames whose left sample is the frame number and right its negative.
inline std::vector<int16_t> rampFrames(size_t frames) {
  // The samples are interleaved left then right, each offset by 1000: rampFrames(3) gives 1000,
  // -1000, 1001, -1001, 1002, -1002.
  std::vector<int16_t> s;
  for (size_t i = 0; i < frames; ++i) {
    s.push_back(static_cast<int16_t>(1000 + i));
    s.push_back(static_cast<int16_t>(-1000 - static_cast<int>(i)));
  }
  return s;
}

// Creates or truncates the file in binary mode and returns the same path, so a test can write a
// fixture and pass it on in one expression.
inline std::filesystem::path writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::filesystem::path writeRampWav(const std::filesystem::path& path, size_t frames) {
  // rampFrames(frames) yields 2 × frames samples, which encodeWav16 packs with 2 and 44100 into
  // the WAV image written here.
  return writeBytes(path, tssc::encodeWav16(rampFrames(frames), 2, 44100));
}

class PlayerTest : public ::testing::Test {
 protected:
  // Resetting the clock first means a clock that an earlier test set cannot carry over into this
  // one.
  void SetUp() override { platform::RunLoop::main().setClock(nullptr); }
  // Draining the loop means callbacks a test left queued cannot fire after its folder and delegate
  // are gone.
  void TearDown() override { platform::RunLoop::main().drain(); }
  // gtest builds a new fixture object for each test, so every test gets a folder of its own.
  TemporaryFolder folder{"igb-players"};
  std::shared_ptr<RecordingPlayerDelegate> delegate = std::make_shared<RecordingPlayerDelegate>();
};

}  // namespace igbtest
