#include "library/backup/duplicate_backups.h"

#include <system_error>
#include <utility>

#include "library/backup/icloud_manager.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"

namespace fs = std::filesystem;

namespace {

// Copies `source` to `target` through a hidden name in the same folder.
bool copyWhole(const fs::path& source, const fs::path& target, platform::WriteFailure& failure) {
  const fs::path partial = target.parent_path() / platform::partialCopyName(target);
  std::error_code ec;
  // One a crash of an earlier process of this id left behind: copyFile
  // never writes over a file.
  fs::remove(partial, ec);
  if (!platform::copyFile(source, partial, failure)) return false;
  platform::syncFileSystem(target.parent_path());
  fs::rename(partial, target, ec);
  if (!ec) return true;
  failure = platform::WriteFailure{target, ec.message(), "cannot rename " + partial.string(), ec.value()};
  fs::remove(partial, ec);
  return false;
}

}  // namespace

DuplicateBackupsOutcome duplicateBackups(const ICloudManager* manager, const std::optional<fs::path>& documents) {
  // The first copy that failed, and why, and how many failed.
  std::string failed;
  size_t failures = 0;
  bool forRoom = false;
  const auto fail = [&](std::string why, bool room) {
    if (failures++ == 0) {
      failed = std::move(why);
      forRoom = room;
    }
  };
  const size_t total = manager ? manager->count() : 0;
  for (size_t i = 0; i < total; ++i) {
    const std::optional<platform::MetadataItem> item = manager->itemAt(i);
    if (!item || !documents) {
      fail("there is no documents folder to copy the backups to", false);
      continue;
    }
    const fs::path source = manager->fileURL(*item);
    const fs::path target = *documents / source.filename();
    std::error_code ec;
    // A backup there under its name is whole (see the header).
    if (fs::exists(target, ec)) continue;
    platform::WriteFailure failure;
    if (copyWhole(source, target, failure)) continue;
    fail(source.filename().string() + " could not be copied to " + platform::shownPath(*documents) + " (" +
             failure.reason + ")",
         platform::failedForWantOfRoom(failure));
  }
  if (failures == 0) return {"Success", "Backup files have been duplicated to the document folder."};
  // The title and the first words are the program's own; what failed and
  // what to do follow them.
  std::string others = ". ";
  if (documents && failures == 1 && total > 1) {
    others = ". The other backups were copied. ";
  } else if (documents && failures > 1) {
    others = ", and " + std::to_string(failures - 1) + " more could not be copied either. ";
    if (total > failures) others += std::to_string(total - failures) + " of the " + std::to_string(total) +
                                    " backups were copied. ";
  }
  return {"Error", "Unknown error\n\n" + failed + others +
                       (forRoom ? "Free some space on that disk, then duplicate the backups again."
                                : "Once that folder takes files, duplicate the backups again.")};
}
