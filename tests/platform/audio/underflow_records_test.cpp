// The records a backend keeps of where its server said the stream ran dry:
// a ring the driver's thread writes without allocating, read from any
// running count on, and a read that says when some of those it asked for
// were written over.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/audio_backend.h"

namespace {

using platform::audio_detail::Backend;

std::vector<uint64_t> placed(uint64_t first, uint64_t last) {
  std::vector<uint64_t> out;
  for (uint64_t at = first; at <= last; ++at) out.push_back(at * 100);
  return out;
}

TEST(UnderflowRecords, AreReadFromAnyCountOnAndSayWhenSomeWereWrittenOver) {
  std::unique_ptr<Backend> backend = platform::audio_detail::makeNullBackend();
  std::vector<uint64_t> got;
  EXPECT_TRUE(backend->readUnderflows(0, &got));
  EXPECT_TRUE(got.empty());

  for (uint64_t at = 1; at <= 3; ++at) backend->placeUnderflow(at * 100);
  EXPECT_TRUE(backend->readUnderflows(0, &got));
  EXPECT_EQ(got, placed(1, 3));
  got.clear();
  EXPECT_TRUE(backend->readUnderflows(1, &got));
  EXPECT_EQ(got, placed(2, 3));
  got.clear();
  EXPECT_TRUE(backend->readUnderflows(3, &got));
  EXPECT_TRUE(got.empty());

  // More than the ring holds since the device was taken: those since a
  // later count are all there (a capture's own), the older ones are not.
  const uint64_t total = Backend::kUnderflowRecords + 60;
  for (uint64_t at = 4; at <= total; ++at) backend->placeUnderflow(at * 100);
  got.clear();
  EXPECT_TRUE(backend->readUnderflows(static_cast<uint32_t>(total - 10), &got));
  EXPECT_EQ(got, placed(total - 9, total));
  got.clear();
  EXPECT_FALSE(backend->readUnderflows(0, &got)) << "records written over go unsaid";
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), total * 100);
  EXPECT_GT(got.front(), 61u * 100) << "a record written over is read as the newer one";
  EXPECT_EQ(got, placed(total + 1 - got.size(), total));
}

}  // namespace
