/*
 * Tests Keychain, which keeps items as one file per service under a directory. It covers adding,
 * copying, replacing and deleting items, file and directory modes under any umask, and writes that
 * leave the old file in place when they fail. It also covers how service names are escaped into
 * file names, how damaged or foreign files are reported, and how the default directory follows the
 * environment. Each test gets a fresh temporary folder from the fixture and uses a keychain
 * directory two levels below it, which the keychain creates on its first write.
 */
#include "platform/keychain/keychain.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "platform/foundation/atomic_file.h"
#include "support/temporary_folder.h"
#include "support/scoped_environment.h"

using platform::Data;
using platform::Keychain;
using platform::KeychainItem;
using platform::KeychainStatus;

namespace {

class KeychainTest : public ::testing::Test {
 protected:
  static Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }
  static KeychainItem item(const std::string& service, const std::string& account, const std::string& secret) {
    // Fixed third and fourth fields, so items built here differ only in service, account and
    // secret.
    return {service, account, "OAuth 2 Access Token", bytes("meta"), bytes(secret)};
  }
  static unsigned mode(const std::filesystem::path& p) {
    struct stat st;
    // Keeps only the permission bits (07777) and gives 0 when the path does not exist.
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    // Sorted so the listing can be compared with an expected list whatever order the directory
    // returns.
    for (auto& e : std::filesystem::directory_iterator(dir())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path dir() const { return root_ / "deep" / "keychain"; }

  // folder_ must be declared before root_: members initialise in declaration order, and root_
  // reads the folder's path.
  igbtest::TemporaryFolder folder_{"igb-keychain-test"};
  const std::filesystem::path root_ = folder_.path();
};

TEST_F(KeychainTest, ItemsRoundTripPerServiceAndAccount) {
  Keychain kc(dir());
  // A service with no items yields nullopt rather than an error status.
  EXPECT_EQ(kc.copyItem("org.igroovebix::OAuth2::api"), std::nullopt);
  // An empty account is an account of its own, distinct from "second".
  ASSERT_EQ(kc.addItem(item("org.igroovebix::OAuth2::api", "", "s1")), KeychainStatus::Success);
  ASSERT_EQ(kc.addItem(item("org.igroovebix::OAuth2::api", "second", "s2")), KeychainStatus::Success);
  ASSERT_EQ(kc.addItem(item("other", "", "s3")), KeychainStatus::Success);
  // The same service and account is refused even with a different secret.
  EXPECT_EQ(kc.addItem(item("org.igroovebix::OAuth2::api", "second", "again")), KeychainStatus::DuplicateItem);

  std::vector<KeychainItem> items;
  ASSERT_EQ(kc.copyItems("org.igroovebix::OAuth2::api", &items), KeychainStatus::Success);
  ASSERT_EQ(items.size(), 2u);
  // The items come back in the order they were added.
  EXPECT_EQ(items[0], item("org.igroovebix::OAuth2::api", "", "s1"));
  EXPECT_EQ(items[1].secret, bytes("s2"));
  EXPECT_EQ(kc.copyItem("org.igroovebix::OAuth2::api", "second")->secret, bytes("s2"));
  EXPECT_EQ(kc.copyItem("other")->secret, bytes("s3"));
  KeychainStatus status;
  // With a status pointer, a missing account is reported as ItemNotFound as well as an empty
  // result.
  EXPECT_FALSE(kc.copyItem("org.igroovebix::OAuth2::api", "third", &status));
  EXPECT_EQ(status, KeychainStatus::ItemNotFound);

  // Another keychain object over the same directory sees the same items.
  EXPECT_EQ(Keychain(dir()).copyItem("other")->secret, bytes("s3"));
}

TEST_F(KeychainTest, ReplaceMakesExactlyTheGivenItemsAndDeleteRemovesTheFile) {
  Keychain kc(dir());
  const std::string svc = "org.igroovebix::NXOAuth2AccountStore";
  ASSERT_EQ(kc.addItem(item(svc, "a", "1")), KeychainStatus::Success);
  ASSERT_EQ(kc.addItem(item(svc, "b", "2")), KeychainStatus::Success);
  // Replacing twice with the same list succeeds both times and leaves exactly that list.
  ASSERT_EQ(kc.replaceItems(svc, {item(svc, "", "only")}), KeychainStatus::Success);
  ASSERT_EQ(kc.replaceItems(svc, {item(svc, "", "only")}), KeychainStatus::Success);
  std::vector<KeychainItem> items;
  ASSERT_EQ(kc.copyItems(svc, &items), KeychainStatus::Success);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].secret, bytes("only"));
  // A replacement list that repeats an account is refused, and so is one that holds items of
  // another service.
  EXPECT_EQ(kc.replaceItems(svc, {item(svc, "x", "1"), item(svc, "x", "2")}), KeychainStatus::DuplicateItem);
  EXPECT_EQ(kc.replaceItems(svc, {item("elsewhere", "", "1")}), KeychainStatus::InvalidParameter);

  EXPECT_EQ(kc.deleteItems(svc), KeychainStatus::Success);
  // Deleting again finds nothing, and replacing with an empty list succeeds without creating a
  // file.
  EXPECT_EQ(kc.deleteItems(svc), KeychainStatus::ItemNotFound);
  EXPECT_EQ(kc.replaceItems(svc, {}), KeychainStatus::Success);
  EXPECT_FALSE(std::filesystem::exists(kc.fileForService(svc)));
  EXPECT_EQ(kc.copyItems(svc, &items), KeychainStatus::ItemNotFound);
}

TEST_F(KeychainTest, FilesAreTheUsersAloneWhateverTheUmask) {
  // With umask 0, created files would be open to everyone unless the keychain sets their modes
  // itself.
  const mode_t old = ::umask(0);
  Keychain kc(dir());
  const KeychainStatus s = kc.addItem(item("svc", "", "secret"));
  ::umask(old);
  ASSERT_EQ(s, KeychainStatus::Success);
  EXPECT_EQ(mode(dir()), 0700u);
  EXPECT_EQ(mode(kc.fileForService("svc")), 0600u);
  // A directory someone opened up is closed again on the next write.
  ::chmod(dir().c_str(), 0755);
  ASSERT_EQ(kc.replaceItems("svc", {item("svc", "", "new")}), KeychainStatus::Success);
  EXPECT_EQ(mode(dir()), 0700u);
  EXPECT_EQ(mode(kc.fileForService("svc")), 0600u);
  // No temporary file is left next to the item file after the replace.
  EXPECT_EQ(entries(), (std::vector<std::string>{"svc.keychain"}));
}

// A global, so the observer lambda needs no capture.
std::vector<unsigned> secretModesOnTheWay;

TEST_F(KeychainTest, ASecretIsNeverOnDiskWithWiderRights) {
  // The atomic writer's observer sees each temporary file when it is
  // complete, just before it takes the item file's name.
  platform::setAtomicWriteObserverForTesting([](const std::filesystem::path& temporary) {
    struct stat st{};
    // 0xFFFF marks a temporary that could not be stat'ed; it can never equal 0600.
    secretModesOnTheWay.push_back(::stat(temporary.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF);
  });
  Keychain kc(dir());
  // Each mask writes two files, one add under a new service and one replace of "svc", so four
  // observations are expected in all.
  for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
    const mode_t old = ::umask(mask);
    EXPECT_EQ(kc.addItem(item("svc" + std::to_string(mask), "", "secret")), KeychainStatus::Success);
    // A secret of its own each time: a file that already holds the same
    // bytes is not written again.
    EXPECT_EQ(kc.replaceItems("svc", {item("svc", "", "new secret " + std::to_string(mask))}), KeychainStatus::Success);
    ::umask(old);
  }
  // The observer is cleared so later tests write without it.
  platform::setAtomicWriteObserverForTesting(nullptr);
  EXPECT_EQ(secretModesOnTheWay, (std::vector<unsigned>{0600, 0600, 0600, 0600}));
  for (const std::string& name : entries()) EXPECT_EQ(mode(dir() / name), 0600u) << name;
}

TEST_F(KeychainTest, AFailedWriteKeepsTheOldItemsAndLeavesNoTemporaryFile) {
  Keychain kc(dir());
  ASSERT_EQ(kc.addItem(item("svc", "", "old secret")), KeychainStatus::Success);
  const auto before = std::filesystem::file_size(kc.fileForService("svc"));
  // A file-size limit makes the write fail part-way, also for root.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // The limit is the current file size plus 64 bytes, which a 100000-byte secret cannot fit under.
  small.rlim_cur = before + 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const KeychainStatus s = kc.replaceItems("svc", {item("svc", "", std::string(100000, 'n'))});
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(s, KeychainStatus::IOError);
  EXPECT_EQ(kc.copyItem("svc")->secret, bytes("old secret"));
  // Only the item file remains, so the partial temporary file was removed.
  EXPECT_EQ(entries(), (std::vector<std::string>{"svc.keychain"}));
}

TEST_F(KeychainTest, ServiceNamesNeverLeaveTheDirectory) {
  Keychain kc(dir());
  const struct {
    const char* service;
    const char* file;
  } table[] = {
      {"org.igroovebix::OAuth2::api.example.com", "org.igroovebix::OAuth2::api.example.com.keychain"},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd.keychain"},
      {"..", "%2E..keychain"},
      {"a b/c", "a%20b%2Fc.keychain"},
      {"100%", "100%25.keychain"},
  };
  // The table shows the escaping: '/', ' ' and '%' are percent-encoded, a leading '.' becomes %2E
  // so no name is "." or "..", and ".keychain" is appended. For example, "../../etc/passwd"
  // becomes "%2E.%2F..%2Fetc%2Fpasswd.keychain".
  for (const auto& row : table) {
    SCOPED_TRACE(row.service);
    EXPECT_EQ(kc.fileForService(row.service), dir() / row.file);
    ASSERT_EQ(kc.addItem(item(row.service, "", "s")), KeychainStatus::Success);
    // The item read back carries the service as given, not its escaped file name.
    EXPECT_EQ(kc.copyItem(row.service)->service, row.service);
  }
  EXPECT_EQ(entries().size(), std::size(table));
  // An empty service is refused.
  EXPECT_EQ(kc.addItem(item("", "", "s")), KeychainStatus::InvalidParameter);
}

TEST_F(KeychainTest, ForeignOrDamagedFilesReadAsCorrupt) {
  Keychain kc(dir());
  ASSERT_EQ(kc.addItem(item("svc", "", "s")), KeychainStatus::Success);
  // After plain text overwrites the file, both reading and adding report Corrupt; adding does not
  // overwrite the file.
  std::ofstream(kc.fileForService("svc"), std::ios::binary | std::ios::trunc) << "not a property list";
  KeychainStatus status;
  EXPECT_FALSE(kc.copyItem("svc", std::nullopt, &status));
  EXPECT_EQ(status, KeychainStatus::Corrupt);
  EXPECT_EQ(kc.addItem(item("svc", "", "s")), KeychainStatus::Corrupt);
  // A file of another service copied over is not taken for this one.
  ASSERT_EQ(kc.addItem(item("other", "", "theirs")), KeychainStatus::Success);
  // The copied file holds items of "other", so reading it as "svc" must fail as Corrupt.
  std::filesystem::copy_file(kc.fileForService("other"), kc.fileForService("svc"),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_FALSE(kc.copyItem("svc", std::nullopt, &status));
  EXPECT_EQ(status, KeychainStatus::Corrupt);
  // Replacing repairs it.
  ASSERT_EQ(kc.replaceItems("svc", {item("svc", "", "fresh")}), KeychainStatus::Success);
  EXPECT_EQ(kc.copyItem("svc")->secret, bytes("fresh"));
}

TEST_F(KeychainTest, TheDefaultDirectoryFollowsTheEnvironment) {
  // The precedence runs left to right. The first variable is used as given, the second gets
  // "/.keychain" appended, and XDG_DATA_HOME gets a subfolder. A relative or empty value counts as
  // unset, and HOME is the last resort.
  const char* names[] = {"IGROOVEBIX_KEYCHAIN_HOME", "IGROOVEBIX_HOME", "XDG_DATA_HOME", "HOME"};
  igbtest::ScopedEnvironment env;
  struct Row {
    const char* keychainHome;
    const char* igbHome;
    const char* xdg;
    const char* home;
    const char* expected;
  } table[] = {
      {"/k", "/i", "/x", "/h", "/k"},
      {nullptr, "/i", "/x", "/h", "/i/.keychain"},
      {nullptr, nullptr, "/x", "/h", "/x/igroovebix/keychain"},
      {nullptr, nullptr, "relative", "/h", "/h/.local/share/igroovebix/keychain"},
      {nullptr, nullptr, nullptr, "/h", "/h/.local/share/igroovebix/keychain"},
      {"", "", "", "/h", "/h/.local/share/igroovebix/keychain"},
  };
  for (const Row& r : table) {
    const char* values[] = {r.keychainHome, r.igbHome, r.xdg, r.home};
    for (size_t i = 0; i < 4; ++i) {
      if (values[i])
        env.set(names[i], values[i]);
      else
        env.unset(names[i]);
    }
    EXPECT_EQ(Keychain::defaultDirectory(), r.expected);
    // defaultKeychain opens the same directory that defaultDirectory returns.
    EXPECT_EQ(Keychain::defaultKeychain().directory(), r.expected);
  }
}

}  // namespace
