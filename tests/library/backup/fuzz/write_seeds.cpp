// Writes the seed corpus of the restore fuzz target through the backup
// writer: archives of a small library under the program's password, one of
// a library with a single pattern, one under another password, and two
// whose index tables are costly to read: a payload shared until the parsed
// tree would be 64 GiB, and one entry named 2,000 times, whose 20 fields
// each name an object past 60,000 others, which a reader fetching objects
// by number takes seconds over; and archives holding each of the XML forms
// built against an XML reader (tests/support/hostile_xml_property_lists.h)
// as the index table and as the pattern sets; one whose entries are marked
// as made with AES; and pattern sets holding what the property-list
// readers refuse (text that is not UTF-8, reals that are not finite, dates
// past what a property list holds) or read as XML does (CR and CR LF).
// Usage: write_seeds FOLDER (makes FOLDER/fuzz_backup_restore/...)
//
// The seeds are the same bytes on every build: the archives' entry dates
// come from the files' times, set here to one moment in UTC, and the
// cipher's random header bytes from getrandom(), defined here so that the
// writer links this one instead of the C library's.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "library/backup/backup_archive.h"
#include "library/utilities.h"
#include "tests/library/fuzz/fuzz_library.h"
#include "tests/support/costly_property_lists.h"
#include "tests/support/hostile_xml_property_lists.h"
#include "tests/support/fuzz/fuzz_support.h"
#include "tests/support/keyed_archive_layouts.h"

namespace fs = std::filesystem;

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int) {
  static uint32_t state = 0x2545F491;
  auto* out = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < length; ++i) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    out[i] = static_cast<uint8_t>(state);
  }
  return static_cast<ssize_t>(length);
}

namespace {

// The pattern sets (64 numbers) in XML, with `first` in place of the first
// one and `separator` between the elements.
std::string patternSets(const std::string& first, const std::string& separator) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + separator + "<array>" + separator + first;
  for (int i = 1; i < 64; ++i) text += separator + "<integer>" + std::to_string(i % 3) + "</integer>";
  return text + separator + "</array>" + separator + "</plist>" + separator;
}

// Every local and central header of a zip file marked with method 99
// (WinZip's AES).
std::vector<uint8_t> markedAsAes(std::vector<uint8_t> zip) {
  for (size_t p = 0; p + 46 <= zip.size(); ++p) {
    const uint32_t sig = zip[p] | zip[p + 1] << 8 | zip[p + 2] << 16 | static_cast<uint32_t>(zip[p + 3]) << 24;
    if (sig == 0x04034b50) zip[p + 8] = 99, zip[p + 9] = 0;
    if (sig == 0x02014b50) zip[p + 10] = 99, zip[p + 11] = 0;
  }
  return zip;
}

// Every file of the library dated 2020-01-01 00:00 UTC.
void pinTimes(const fs::path& root) {
  const auto when = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{1577836800}});
  for (const auto& entry : fs::recursive_directory_iterator(root)) fs::last_write_time(entry.path(), when);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_seeds FOLDER\n");
    return 1;
  }
  const fs::path out = fs::path(argv[1]) / "fuzz_backup_restore";
  const fs::path scratch = fs::path(argv[1]) / "scratch";
  fs::create_directories(out);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  const std::string password = Utilities::createDataPassword();
  auto archive = [&](const std::string& name, const std::string& pass) {
    pinTimes(scratch);
    std::string error;
    if (!BackupArchive::write(scratch, out / name, pass, {}, &error)) {
      std::fprintf(stderr, "write_seeds: %s: %s\n", name.c_str(), error.c_str());
      std::exit(1);
    }
  };
  if (!igbfuzz::writeFuzzLibrary(scratch)) return 1;
  archive("library.gbd", password);
  archive("other-password.gbd", "not the password");
  igbfuzz::writeAll(out / "aes-entries.gbd", markedAsAes(igbfuzz::readAll(out / "library.gbd")));
  const fs::path table = scratch / "patternIndicesTable.plist";
  const std::vector<uint8_t> ownTable = igbfuzz::readAll(table);
  igbfuzz::writeAll(table, test_support::sharedPayload(65535, 1 << 20));
  archive("shared-payload-table.gbd", password);
  // The padding makes the file large enough for its entries to be read.
  igbfuzz::writeAll(table, test_support::farEntryTable(2000, 60000, igbfuzz::fuzzPatterns()[0].first, 1 << 20, 20));
  archive("far-entry-table.gbd", password);
  igbfuzz::writeAll(table, ownTable);
  const fs::path sets = scratch / "iGROOVEBIX_patternSet.plist";
  const std::vector<uint8_t> ownSets = igbfuzz::readAll(sets);
  for (const auto& [name, bytes] : test_support::hostileXmlForms()) {
    const std::string stem = fs::path(name).stem().string();
    igbfuzz::writeAll(table, bytes);
    archive(stem + "-as-table.gbd", password);
    igbfuzz::writeAll(table, ownTable);
    // A backup holds the pattern sets to the bound a restore does.
    if (bytes.size() > BackupArchive::kPatternSetSizeBound) continue;
    igbfuzz::writeAll(sets, bytes);
    archive(stem + "-as-sets.gbd", password);
    igbfuzz::writeAll(sets, ownSets);
  }
  const std::pair<const char*, std::string> setsForms[] = {
      {"sets-not-utf8.gbd", patternSets("<string>\xC0\xAF</string>", "\n")},
      {"sets-surrogate.gbd", patternSets("<string>\xED\xA0\x80</string>", "\n")},
      {"sets-nan.gbd", patternSets("<real>nan</real>", "\n")},
      {"sets-far-date.gbd", patternSets("<date>2100-01-01T00:00:00Z</date>", "\n")},
      {"sets-crlf.gbd", patternSets("<integer>0</integer>", "\r\n")},
      {"sets-cr.gbd", patternSets("<integer>0</integer>", "\r")},
  };
  for (const auto& [name, text] : setsForms) {
    igbfuzz::writeAll(sets, text);
    archive(name, password);
  }
  igbfuzz::writeAll(sets, ownSets);
  // One pattern: the smallest library a restore takes.
  for (const auto& entry : fs::directory_iterator(scratch / "patterns"))
    if (entry.path().filename() != igbfuzz::fuzzPatterns()[0].first) fs::remove(entry.path());
  archive("one-pattern.gbd", password);
  fs::remove_all(scratch);
  return 0;
}
