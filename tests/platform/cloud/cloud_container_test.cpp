/*
 * Tests DirectoryCloudContainer, which treats a local folder as the cloud container: when it makes
 * that folder and with what permissions, the reason it gives when the folder cannot be used, which
 * files under its Documents folder it lists, and its refusal to move or remove anything outside
 * itself. The last tests drive MetadataQuery over such a container on a RunLoop with a
 * VirtualClock, recording the notifications it posts to a NotificationCenter as it gathers,
 * rescans and stops. Each test gets a fresh temporary root holding a container folder and a local
 * folder.
 */
#include "platform/cloud/cloud_container.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/cloud/metadata_query.h"
#include "platform/foundation/shown_path.h"
#include "platform/notify/notification_center.h"
#include "platform/runloop/run_loop.h"
#include "support/temporary_folder.h"
#include "support/scoped_environment.h"

namespace {

namespace fs = std::filesystem;
using platform::DirectoryCloudContainer;
using platform::MetadataItem;
using platform::MetadataQuery;

// Each test gets a new temporary folder; SetUp makes the container and local folders beneath it
// before the test body runs.
class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(container);
    fs::create_directories(local);
  }

  // Parent folders are made first so deep paths can be written in one call. An mtime of 0 leaves
  // the time the write gave; any other value sets both access and modification times, which
  // documentItems reports as contentChangeDate.
  static void write(const fs::path& p, const std::string& text, time_t mtime = 0) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (mtime) {
      struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
      ::utimes(p.c_str(), tv);
    }
  }
  // Returns the whole file as bytes; a file that cannot be opened reads as an empty string.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  igbtest::TemporaryFolder folder{"igb-cloud"};
  // These rely on declaration order: folder must be built before root, which reads its path.
  const fs::path root = folder.path(), container = root / "container", local = root / "local";
};

// The reason, which the "iCloud is disabled" alert shows, writes the home
// folder as "~" as every other message does.
TEST_F(CloudTest, TheReasonWritesTheHomeFolderAsATilde) {
  // HOME is set to the root, so a folder under it must be shown as ~/plainfile; the later check
  // proves the absolute root path is never spelled out.
  platform::ScopedEnvironment env;
  env.set("HOME", root.string());
  write(root / "plainfile", "x");
  DirectoryCloudContainer cloud(root / "plainfile", DirectoryCloudContainer::Creation::FolderOnly);
  EXPECT_FALSE(cloud.URLForUbiquityContainer());
  const std::string reason = cloud.unavailableReason();
  EXPECT_NE(reason.find("Backups go to the folder ~/plainfile, but a file of that name is in the way."),
            std::string::npos)
      << reason;
  EXPECT_EQ(reason.find(root.string()), std::string::npos) << reason;
}

// The container is made on first use; what cannot be used is explained.
TEST_F(CloudTest, MadeOnFirstUseOrExplained) {
  write(root / "plainfile", "x");
  fs::create_directories(root / "sync");
  using C = DirectoryCloudContainer::Creation;
  // folder nullopt stands for no folder known at all. reasonSays lists substrings the reason must
  // contain when available is false. As the cases show, WithParents may make missing ancestors
  // while FolderOnly needs the parent to exist.
  const struct {
    const char* name;
    std::optional<fs::path> folder;
    C creation;
    bool available;
    std::vector<std::string> reasonSays;
  } cases[] = {
      {"existing", container, C::FolderOnly, true, {}},
      {"default, parents missing", root / "share" / "igroovebix" / "iCloud", C::WithParents, true, {}},
      {"named, parent there", root / "sync" / "igroovebix", C::FolderOnly, true, {}},
      {"named, parent missing", root / "unmounted" / "igroovebix", C::FolderOnly, false,
       {platform::shownPath(root / "unmounted" / "igroovebix"), platform::shownPath(root / "unmounted") + " does not exist",
        "IGROOVEBIX_CLOUD_HOME"}},
      {"a file in the way", root / "plainfile", C::WithParents, false,
       {platform::shownPath(root / "plainfile"), "a file of that name is in the way", "IGROOVEBIX_CLOUD_HOME"}},
      {"cannot be made", root / "plainfile" / "iCloud", C::WithParents, false,
       {platform::shownPath(root / "plainfile" / "iCloud"), "cannot be created (Not a directory)"}},
      {"no folder known", std::nullopt, C::WithParents, false, {"IGROOVEBIX_CLOUD_HOME", "HOME"}},
  };
  // An available case must return its own folder as the URL, have made Documents inside it, and
  // leave the reason empty.
  for (const auto& c : cases) {
    DirectoryCloudContainer cloud(c.folder, c.creation);
    const auto url = cloud.URLForUbiquityContainer();
    EXPECT_EQ(url.has_value(), c.available) << c.name;
    const std::string reason = cloud.unavailableReason();
    if (c.available) {
      EXPECT_EQ(url, c.folder) << c.name;
      EXPECT_TRUE(fs::is_directory(*c.folder / "Documents")) << c.name;
      EXPECT_EQ(reason, "") << c.name;
    } else {
      for (const std::string& part : c.reasonSays) EXPECT_NE(reason.find(part), std::string::npos) << c.name << ": " << reason;
    }
  }
  // The "named, parent missing" case used FolderOnly, so it must not have made the missing parent.
  EXPECT_FALSE(fs::exists(root / "unmounted")) << "nothing is made beneath a missing mount point";
  // The reason is the last look-up's: the way cleared, the folder is made.
  DirectoryCloudContainer blocked(root / "plainfile", C::FolderOnly);
  // The first look-up fails because of the file; after the file is removed, the same object
  // succeeds and its reason is cleared, so the reason follows the latest look-up only.
  EXPECT_FALSE(blocked.URLForUbiquityContainer());
  fs::remove(root / "plainfile");
  EXPECT_EQ(blocked.URLForUbiquityContainer(), root / "plainfile");
  EXPECT_EQ(blocked.unavailableReason(), "");
}

// Keeps the permission bits, including setuid, setgid and sticky; a failed stat gives 0, which no
// 0700 check can pass.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Backups hold the whole library: a folder made for them is the user's
// alone, whatever the umask.
TEST_F(CloudTest, FoldersMadeForBackupsAreTheUsersAlone) {
  // With umask 0, any folder made without explicit restriction would come out open to all. The old
  // mask is put back before the ASSERTs, so a failure cannot leave the process with umask 0.
  const mode_t umask = ::umask(0);
  DirectoryCloudContainer named(root / "sync", DirectoryCloudContainer::Creation::FolderOnly);
  const bool namedUp = named.URLForUbiquityContainer().has_value();
  // Built with the default creation, which here must make the missing share and igroovebix
  // parents; only the container folder and its Documents are checked for 0700.
  DirectoryCloudContainer byDefault(root / "share" / "igroovebix" / "iCloud");
  const bool defaultUp = byDefault.URLForUbiquityContainer().has_value();
  ::umask(umask);
  ASSERT_TRUE(namedUp) << named.unavailableReason();
  ASSERT_TRUE(defaultUp) << byDefault.unavailableReason();
  for (const fs::path& p : {root / "sync", root / "sync" / "Documents", root / "share" / "igroovebix" / "iCloud",
                            root / "share" / "igroovebix" / "iCloud" / "Documents"})
    EXPECT_EQ(modeOf(p), 0700u) << p;
}

// A folder another user owns, or one every user may write to, is refused
// with a reason (backups stay local), and what is in it is never listed.
TEST_F(CloudTest, AFolderOthersControlIsRefusedAndNeverListed) {
  constexpr uid_t kNobody = 65534;
  // Planted files give documentItems something to list, so an empty result proves a refused folder
  // is not read.
  write(container / "Documents" / "planted.gbd", "not a backup of ours");
  const fs::path shared = root / "shared";
  write(shared / "Documents" / "planted.gbd", "not a backup of ours");
  ::chmod(shared.c_str(), 0777);
  const struct {
    const char* name;
    fs::path folder;
    std::vector<std::string> reasonSays;
  } cases[] = {
      {"another user's", container, {platform::shownPath(container), "belongs to another user", "stay in the documents folder"}},
      {"writable by everyone", shared, {platform::shownPath(shared), "every user may write to", "chmod o-w"}},
      {"its Documents writable by everyone", shared / "inner", {platform::shownPath(shared / "inner" / "Documents"), "every user may write to"}},
  };
  // inner itself is private, but its Documents is open to all, so the check must reach Documents
  // as well as the folder.
  write(shared / "inner" / "Documents" / "planted.gbd", "not a backup of ours");
  ::chmod((shared / "inner").c_str(), 0700);
  ::chmod((shared / "inner" / "Documents").c_str(), 0777);
  // Another user's folder takes root to make.
  const bool asRoot = ::geteuid() == 0;
  // Only root can give the folder to another owner; without root, the loop below skips that case.
  if (asRoot) {
    ASSERT_EQ(::chown(container.c_str(), kNobody, kNobody), 0);
  }
  for (const auto& c : cases) {
    if (!asRoot && c.folder == container) continue;
    DirectoryCloudContainer cloud(c.folder, DirectoryCloudContainer::Creation::FolderOnly);
    EXPECT_FALSE(cloud.URLForUbiquityContainer()) << c.name;
    const std::string reason = cloud.unavailableReason();
    for (const std::string& part : c.reasonSays) EXPECT_NE(reason.find(part), std::string::npos) << c.name << ": " << reason;
    EXPECT_TRUE(cloud.documentItems(".gbd").empty()) << c.name;
  }
}

// With IGROOVEBIX_CLOUD_HOME set, that folder is the root and only it may be made. Without it, the
// root falls under XDG_DATA_HOME and parents may be made.
TEST_F(CloudTest, DefaultRootFollowsTheEnvironment) {
  igbtest::ScopedEnvironment env;
  env.set("IGROOVEBIX_CLOUD_HOME", container.string());
  EXPECT_EQ(DirectoryCloudContainer::defaultRoot(), container);
  EXPECT_EQ(DirectoryCloudContainer::defaultCreation(), DirectoryCloudContainer::Creation::FolderOnly);
  env.unset("IGROOVEBIX_CLOUD_HOME");
  EXPECT_EQ(DirectoryCloudContainer::defaultCreation(), DirectoryCloudContainer::Creation::WithParents);
  env.set("XDG_DATA_HOME", root.string());
  EXPECT_EQ(DirectoryCloudContainer::defaultRoot(), root / "igroovebix" / "iCloud");
}

// Only regular files whose names end exactly in ".gbd", anywhere beneath Documents, are listed.
// Excluded here: the uppercase suffix, the suffix followed by more text, a file outside Documents,
// a folder named like a backup, and a link (pointing to a file that does not exist).
TEST_F(CloudTest, DocumentItemsMatchTheSuffixCaseSensitively) {
  write(container / "Documents" / "a.gbd", "12345", 1600000000);
  write(container / "Documents" / "deep" / "b.gbd", "1", 1600000100);
  write(container / "Documents" / "c.GBD", "1");
  write(container / "Documents" / "d.gbd.txt", "1");
  write(container / "outside.gbd", "1");  // not in Documents
  fs::create_directories(container / "Documents" / "folder.gbd");
  fs::create_symlink(local / "elsewhere.gbd", container / "Documents" / "link.gbd");

  DirectoryCloudContainer c(container);
  auto items = c.documentItems(".gbd");
  // Sorted by name, because the test does not rely on the listing order.
  std::sort(items.begin(), items.end(), [](auto& x, auto& y) { return x.displayName < y.displayName; });
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].displayName, "a.gbd");
  EXPECT_EQ(items[0].fileSize, 5u);
  EXPECT_EQ(items[0].contentChangeDate.secondsSince1970, 1600000000.0);
  EXPECT_EQ(items[0].url, container / "Documents" / "a.gbd");
  // A local file reports itself as fully downloaded and current.
  EXPECT_EQ(items[0].downloadingStatus, platform::UbiquitousItemDownloadingStatus::Current);
  EXPECT_FALSE(items[0].isDownloading);
  EXPECT_EQ(items[0].percentDownloaded, 100.0);
  EXPECT_EQ(items[1].url, container / "Documents" / "deep" / "b.gbd");
  // A download request succeeds for an item inside the container and fails for a path outside it.
  EXPECT_TRUE(c.startDownloadingUbiquitousItem(items[0].url));
  EXPECT_FALSE(c.startDownloadingUbiquitousItem(local / "x.gbd"));

  write(root / "plainfile", "x");
  // A container beneath a plain file lists nothing instead of failing.
  EXPECT_TRUE(DirectoryCloudContainer(root / "plainfile" / "cloud").documentItems(".gbd").empty());
}

TEST_F(CloudTest, SetUbiquitousMovesWithoutReplacing) {
  DirectoryCloudContainer c(container);
  write(local / "one.gbd", "first", 1600000000);
  std::string error;
  // The file is moved, not copied: the local copy must be gone afterwards.
  ASSERT_TRUE(c.setUbiquitous(local / "one.gbd", container / "Documents" / "one.gbd", &error)) << error;
  EXPECT_FALSE(fs::exists(local / "one.gbd"));
  EXPECT_EQ(read(container / "Documents" / "one.gbd"), "first");

  // A second file of the same name stays where it is, and so does the first.
  write(local / "one.gbd", "second");
  // A name already present in the container is not replaced; both files keep their contents.
  EXPECT_FALSE(c.setUbiquitous(local / "one.gbd", container / "Documents" / "one.gbd", &error));
  EXPECT_EQ(read(local / "one.gbd"), "second");
  EXPECT_EQ(read(container / "Documents" / "one.gbd"), "first");

  // Never outside the container.
  EXPECT_FALSE(c.setUbiquitous(local / "one.gbd", container / "Documents" / ".." / ".." / "escaped.gbd", &error));
  EXPECT_FALSE(c.setUbiquitous(local / "one.gbd", root / "escaped.gbd", &error));
  EXPECT_FALSE(c.setUbiquitous(local / "one.gbd", container, &error));
  // None of the refused targets (a ".." escape, a path outside, or the container itself) may have
  // created escaped.gbd.
  EXPECT_FALSE(fs::exists(root / "escaped.gbd"));
  write(root / "plainfile", "x");
  // An unusable container refuses the move and leaves the local file where it was.
  EXPECT_FALSE(DirectoryCloudContainer(root / "plainfile" / "cloud")
                   .setUbiquitous(local / "one.gbd", root / "plainfile" / "cloud" / "x"));
  EXPECT_TRUE(fs::exists(local / "one.gbd"));
}

TEST_F(CloudTest, MoveAndRemoveStayInside) {
  DirectoryCloudContainer c(container);
  write(container / "Documents" / "a.gbd", "a");
  write(container / "Documents" / "b.gbd", "b");
  write(local / "mine.gbd", "mine");
  // Moving onto an existing item fails and leaves the target's contents as they were.
  EXPECT_FALSE(c.moveItem(container / "Documents" / "a.gbd", container / "Documents" / "b.gbd"));
  EXPECT_EQ(read(container / "Documents" / "b.gbd"), "b");
  EXPECT_TRUE(c.moveItem(container / "Documents" / "a.gbd", container / "Documents" / "c.gbd"));
  EXPECT_EQ(read(container / "Documents" / "c.gbd"), "a");
  // A move out of the container and a removal of a local file are both refused.
  EXPECT_FALSE(c.moveItem(container / "Documents" / "c.gbd", local / "c.gbd"));
  EXPECT_FALSE(c.removeItem(local / "mine.gbd"));
  EXPECT_TRUE(fs::exists(local / "mine.gbd"));
  EXPECT_TRUE(c.removeItem(container / "Documents" / "c.gbd"));
  EXPECT_FALSE(fs::exists(container / "Documents" / "c.gbd"));
  // Removing an item that is already gone returns false.
  EXPECT_FALSE(c.removeItem(container / "Documents" / "c.gbd"));
}

TEST_F(CloudTest, MoveFileWithoutReplacingKeepsTheTarget) {
  write(local / "from", "new");
  write(local / "to", "old");
  std::string error;
  // The existing target makes the move fail, with a non-empty error, and keeps "old".
  EXPECT_FALSE(platform::moveFileWithoutReplacing(local / "from", local / "to", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(read(local / "to"), "old");
  EXPECT_TRUE(platform::moveFileWithoutReplacing(local / "from", local / "fresh", &error));
  EXPECT_EQ(read(local / "fresh"), "new");
  EXPECT_FALSE(fs::exists(local / "from"));
}

// Records the query notifications of one centre.
struct QueryEvents {
  // One observer per query notification name. A notification without a MetadataQuery* object
  // records nullptr, so senders stays index-aligned with names.
  explicit QueryEvents(platform::NotificationCenter& center) {
    for (const char* name : {platform::kMetadataQueryDidStartGatheringNotification,
                             platform::kMetadataQueryDidFinishGatheringNotification,
                             platform::kMetadataQueryDidUpdateNotification})
      center.addObserver(this, name, [this](const platform::Notification& n) {
        const auto* q = n.objectAs<MetadataQuery*>();
        names.push_back(n.name);
        senders.push_back(q ? *q : nullptr);
      });
  }
  std::vector<std::string> names;
  std::vector<MetadataQuery*> senders;
};

// With the VirtualClock, time moves only through advanceBy, and drain runs the work already
// queued.
TEST_F(CloudTest, QueryGathersThenUpdatesOnChange) {
  platform::NotificationCenter center;
  platform::RunLoop loop;
  auto clock = std::make_shared<platform::VirtualClock>();
  loop.setClock(clock);
  QueryEvents events(center);

  write(container / "Documents" / "new.gbd", "n", 1600000600);
  write(container / "Documents" / "old.gbd", "o", 1600000000);
  MetadataQuery query(std::make_shared<DirectoryCloudContainer>(container), ".gbd", center, loop);
  query.setUpdateInterval(2.0);
  // A second startQuery on a running query returns false. The start-gathering notice is posted at
  // once; the finish notice waits until the loop runs.
  ASSERT_TRUE(query.startQuery());
  EXPECT_FALSE(query.startQuery());
  EXPECT_TRUE(query.isGathering());
  EXPECT_THAT(events.names, ::testing::ElementsAre(platform::kMetadataQueryDidStartGatheringNotification));

  loop.drain();
  EXPECT_FALSE(query.isGathering());
  ASSERT_EQ(events.names.size(), 2u);
  EXPECT_EQ(events.names[1], platform::kMetadataQueryDidFinishGatheringNotification);
  EXPECT_EQ(events.senders[1], &query);
  ASSERT_EQ(query.resultCount(), 2u);
  // Oldest first, as the platform's ascending date sort gives them.
  EXPECT_EQ(query.results()[0].displayName, "old.gbd");
  EXPECT_EQ(query.results()[1].displayName, "new.gbd");

  // Nothing changed: a rescan posts nothing.
  loop.advanceBy(2.5);
  EXPECT_EQ(events.names.size(), 2u);

  // A new file shows on the next periodic rescan.
  write(container / "Documents" / "third.gbd", "t", 1600001200);
  // Written at 2.5 s, the new file is not seen at 3.5 s but is seen once 4.5 s passes the rescan
  // due at 4 s.
  loop.advanceBy(1.0);
  EXPECT_EQ(events.names.size(), 2u);
  loop.advanceBy(1.0);
  ASSERT_EQ(events.names.size(), 3u);
  EXPECT_EQ(events.names[2], platform::kMetadataQueryDidUpdateNotification);
  EXPECT_EQ(query.resultCount(), 3u);

  // A touched file is a change too; update() rescans at once.
  write(container / "Documents" / "old.gbd", "o", 1600009999);
  // Only the modification time changed, yet it counts as a change. Results stay date-ascending, so
  // the touched file now comes last.
  query.update();
  ASSERT_EQ(events.names.size(), 4u);
  EXPECT_EQ(query.results().back().displayName, "old.gbd");

  // Once stopped, neither elapsed time nor update() posts anything, even though a file was
  // removed.
  query.stopQuery();
  fs::remove(container / "Documents" / "new.gbd");
  loop.advanceBy(10.0);
  query.update();
  EXPECT_EQ(events.names.size(), 4u);
  EXPECT_TRUE(query.isStopped());
}

// A query destroyed while still running must post nothing more, not even the finish notice, and
// must leave no timer in the loop, which the infinite nextDueTime shows.
TEST_F(CloudTest, DestroyedQueryLeavesNothingBehind) {
  platform::NotificationCenter center;
  platform::RunLoop loop;
  loop.setClock(std::make_shared<platform::VirtualClock>());
  QueryEvents events(center);
  {
    MetadataQuery query(std::make_shared<DirectoryCloudContainer>(container), ".gbd", center, loop);
    query.startQuery();
  }
  loop.advanceBy(10.0);
  EXPECT_THAT(events.names, ::testing::ElementsAre(platform::kMetadataQueryDidStartGatheringNotification));
  EXPECT_EQ(loop.nextDueTime(), std::numeric_limits<double>::infinity());
}

}  // namespace
