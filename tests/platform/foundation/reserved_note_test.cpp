// The note kept for the next start in room taken beforehand: what a write
// leaves, what a read takes for a note, and the disk that filled up after
// the room was taken (made up through atomic_file.h's fault hook, and for
// real on a small tmpfs where the test may mount one).

#include "platform/foundation/reserved_note.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/atomic_file.h"
#include "support/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

// Every write below the folder fails with the error set, as on a disk that
// no longer takes writes.
std::string gFaultFolder;
int gFault = 0;
int fault(const fs::path& path) { return path.string().rfind(gFaultFolder, 0) == 0 ? gFault : 0; }

class ReservedNoteTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::setAtomicWriteFaultForTesting(nullptr); }
  void failDisk(int code) {
    gFaultFolder = folder.path().string() + "/";
    gFault = code;
    platform::setAtomicWriteFaultForTesting(&fault);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder.path())) out.push_back(e.path().filename().string());
    return out;
  }

  igbtest::TemporaryFolder folder{"igb-note"};
  const fs::path file = folder.path() / "settings" / "Untold.note";
};

TEST_F(ReservedNoteTest, ANoteWrittenInTheRoomIsReadBackUntilCleared) {
  platform::WriteFailure failure;
  ASSERT_TRUE(platform::reserveNote(file, failure)) << failure.detail;
  EXPECT_EQ(fs::file_size(file), platform::kReservedNoteSize);
  EXPECT_EQ(platform::readReservedNote(file), std::nullopt) << "a fresh room holds a note";
  EXPECT_EQ(names(), (std::vector<std::string>{"settings", "Untold.note"})) << "a temporary file was left";

  const std::string longest = std::string("\xC3\xA9t\xC3\xA9 ~/") + std::string(300, 'h') + "/.igroovebix.d";
  for (const std::string& text :
       {std::string("The restore of Sound.gbd did not go through.\n\nFree some space."), std::string("ok"), longest}) {
    ASSERT_TRUE(platform::writeReservedNote(file, text, failure)) << failure.detail;
    EXPECT_EQ(platform::readReservedNote(file), text);
    EXPECT_EQ(fs::file_size(file), platform::kReservedNoteSize) << "the note grew the file";
  }
  // A start takes room again: the note waiting there stays.
  ASSERT_TRUE(platform::reserveNote(file, failure)) << failure.detail;
  EXPECT_EQ(platform::readReservedNote(file), longest);

  ASSERT_TRUE(platform::writeReservedNote(file, "", failure)) << failure.detail;
  EXPECT_EQ(platform::readReservedNote(file), std::nullopt);
  EXPECT_EQ(fs::file_size(file), platform::kReservedNoteSize);
}

TEST_F(ReservedNoteTest, ANoteLongerThanTheRoomIsCutBetweenCharacters) {
  platform::WriteFailure failure;
  ASSERT_TRUE(platform::reserveNote(file, failure)) << failure.detail;
  // Two-byte characters, one byte off so that the room's end may fall
  // inside one.
  for (const std::string& text : {std::string(platform::kReservedNoteSize, 'a'),
                                  "b" + [] {
                                    std::string s;
                                    for (size_t i = 0; i < platform::kReservedNoteSize; ++i) s += "\xC3\xA9";
                                    return s;
                                  }()}) {
    ASSERT_TRUE(platform::writeReservedNote(file, text, failure)) << failure.detail;
    const auto read = platform::readReservedNote(file);
    ASSERT_TRUE(read);
    EXPECT_GT(read->size(), platform::kReservedNoteSize - 100);
    EXPECT_LT(read->size(), platform::kReservedNoteSize);
    EXPECT_EQ(text.compare(0, read->size(), *read), 0) << "not the note's beginning";
    EXPECT_NE(static_cast<unsigned char>(text[read->size()]) & 0xC0, 0x80) << "cut inside a character";
  }
}

// A note is written only into room taken for it: a missing file, or one
// of another size, is left as it is.
TEST_F(ReservedNoteTest, WithoutRoomTakenNothingIsWritten) {
  platform::WriteFailure failure;
  EXPECT_FALSE(platform::writeReservedNote(file, "lost", failure));
  EXPECT_EQ(failure.path, file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.parent_path()));

  const std::string other = "a settings file";
  ASSERT_TRUE(platform::writeFileAtomically(folder.path() / "small.note", other));
  EXPECT_FALSE(platform::writeReservedNote(folder.path() / "small.note", "lost", failure));
  EXPECT_EQ(platform::readFile(folder.path() / "small.note"), std::vector<uint8_t>(other.begin(), other.end()));
  EXPECT_EQ(platform::readReservedNote(folder.path() / "small.note"), std::nullopt);
}

// What a write cut off by a crash leaves, or bytes that were never a note,
// read as no note rather than as a wrong one.
TEST_F(ReservedNoteTest, AnythingButAWholeNoteReadsAsNone) {
  platform::WriteFailure failure;
  ASSERT_TRUE(platform::reserveNote(file, failure)) << failure.detail;
  const std::string text = "The restore of Sound.gbd did not go through.";
  ASSERT_TRUE(platform::writeReservedNote(file, text, failure)) << failure.detail;
  const std::vector<uint8_t> whole = *platform::readFile(file);
  const auto headingEnd = std::find(whole.begin(), whole.end(), '\n') - whole.begin();
  struct Damage {
    const char* what;
    size_t at;
    uint8_t byte;
  };
  for (const Damage& d : {Damage{"a changed letter", static_cast<size_t>(headingEnd) + 5, 'X'},
                          Damage{"the note's end cut", static_cast<size_t>(headingEnd) + text.size() - 1, 0},
                          Damage{"a longer length", 17, '9'}, Damage{"another heading", 0, 'X'}}) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> bytes = whole;
    bytes[d.at] = d.byte;
    ASSERT_TRUE(platform::writeFileAtomically(file, bytes));
    EXPECT_EQ(platform::readReservedNote(file), std::nullopt);
  }
  ASSERT_TRUE(platform::writeFileAtomically(file, std::vector<uint8_t>(platform::kReservedNoteSize, 'x')));
  EXPECT_EQ(platform::readReservedNote(file), std::nullopt);
}

// The disk full after the room was taken takes the note; a read-only one
// does not, and a full one gives no new room.
TEST_F(ReservedNoteTest, AFullDiskTakesTheNoteInItsRoomAndGivesNoNewRoom) {
  platform::WriteFailure failure;
  ASSERT_TRUE(platform::reserveNote(file, failure)) << failure.detail;
  failDisk(ENOSPC);
  ASSERT_FALSE(platform::writeFileAtomically(folder.path() / "probe", std::string("x"))) << "the disk is not full";
  EXPECT_TRUE(platform::writeReservedNote(file, "kept", failure)) << failure.detail;
  EXPECT_EQ(platform::readReservedNote(file), "kept");

  const fs::path other = folder.path() / "other" / "Untold.note";
  EXPECT_FALSE(platform::reserveNote(other, failure));
  EXPECT_EQ(failure.error, ENOSPC);
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::is_empty(other.parent_path())) << "a temporary file was left";

  failDisk(EROFS);
  EXPECT_FALSE(platform::writeReservedNote(file, "new", failure));
  EXPECT_EQ(failure.error, EROFS);
  EXPECT_EQ(platform::readReservedNote(file), "kept");
}

// The same on a disk that is full for real: a small tmpfs filled up after
// the room was taken.
TEST_F(ReservedNoteTest, ARealFullDiskTakesTheNoteInItsRoom) {
  const fs::path disk = folder.path() / "disk";
  fs::create_directories(disk);
  if (::geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
    GTEST_SKIP() << "cannot mount here";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const fs::path note = disk / "Untold.note";
  platform::WriteFailure failure;
  ASSERT_TRUE(platform::reserveNote(note, failure)) << failure.detail;
  FILE* f = std::fopen((disk / "filler").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::vector<char> chunk(4096, 'x');
  while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
  }
  std::fclose(f);
  ASSERT_FALSE(platform::writeFileAtomically(disk / "probe", std::string(5000, 'p'))) << "the disk is not full";
  EXPECT_FALSE(platform::reserveNote(disk / "Other.note", failure));
  EXPECT_TRUE(platform::writeReservedNote(note, "kept on a full disk", failure)) << failure.detail;
  EXPECT_EQ(platform::readReservedNote(note), "kept on a full disk");
}

}  // namespace
