/*
 * Keeps keychain items as one property-list file per service inside a directory, with the file
 * name made by escaping the service name. Reads go through copyItems, which parses the file and
 * checks its version and stored service; copyItem picks one item out of that result. Changes are
 * read-modify-write cycles under a mutex shared by every Keychain in the process, and they end in
 * write. write stores the full list in binary form, replacing the file atomically, or removes the
 * file when the list is empty.
 */
#include "platform/keychain/keychain.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/atomic_file.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/property_list_xml.h"

namespace platform {
namespace {

// copyItems reports any other stored version as Corrupt.
constexpr int64_t kFormatVersion = 1;

// A function-local static, so each Keychain object in the process shares it; it serializes writes
// within this process only.
std::mutex& writeMutex() {
  static std::mutex m;
  return m;
}

// An empty value counts as unset, so defaultDirectory falls through to its next choice.
std::optional<std::filesystem::path> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v);
}

// The directory exists, is a directory and is ours alone.
bool ensureDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    // Parents get default permissions and their error is ignored; only the leaf is made 0700, and
    // EEXIST is accepted in case it appeared meanwhile.
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Any group or other bit is cleared, e.g. 0755 becomes 0700.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

Value itemValue(const KeychainItem& item) {
  return Value(Dictionary{{"service", Value(item.service)},
                          {"account", Value(item.account)},
                          {"label", Value(item.label)},
                          {"generic", Value(item.generic)},
                          {"secret", Value(item.secret)}});
}

// The service comes from the caller, which has checked it against the file's root. A missing or
// wrongly typed field rejects the item.
std::optional<KeychainItem> itemFrom(const Value& v, const std::string& service) {
  const Value* account = v.find("account");
  const Value* label = v.find("label");
  const Value* generic = v.find("generic");
  const Value* secret = v.find("secret");
  if (!account || !account->isString() || !label || !label->isString() || !generic || !generic->isData() || !secret ||
      !secret->isData())
    return std::nullopt;
  return KeychainItem{service, *account->string(), *label->string(), *generic->data(), *secret->data()};
}

}  // namespace

const char* keychainStatusText(KeychainStatus status) {
  switch (status) {
    case KeychainStatus::Success: return "success";
    case KeychainStatus::ItemNotFound: return "item not found";
    case KeychainStatus::DuplicateItem: return "duplicate item";
    case KeychainStatus::InvalidParameter: return "invalid parameter";
    case KeychainStatus::IOError: return "input/output error";
    case KeychainStatus::Corrupt: return "corrupt keychain file";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

std::filesystem::path Keychain::defaultDirectory() {
  if (auto dir = env("IGROOVEBIX_KEYCHAIN_HOME")) return *dir;
  if (auto home = env("IGROOVEBIX_HOME")) return *home / ".keychain";
  // A relative XDG_DATA_HOME is ignored; with HOME unset too the result is
  // "/.local/share/igroovebix/keychain".
  if (auto xdg = env("XDG_DATA_HOME"); xdg && xdg->is_absolute()) return *xdg / "igroovebix" / "keychain";
  const std::filesystem::path home = env("HOME").value_or("/");
  return home / ".local" / "share" / "igroovebix" / "keychain";
}

Keychain Keychain::defaultKeychain() { return Keychain(defaultDirectory()); }

// Every byte outside the plain set becomes %XX, including '%' itself, so distinct services get
// distinct files. For example, "my svc" gives "my%20svc.keychain". A leading '.' is escaped, so no
// name is hidden or "." or "..".
std::filesystem::path Keychain::fileForService(const std::string& service) const {
  static const char* hex = "0123456789ABCDEF";
  std::string name;
  for (size_t i = 0; i < service.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(service[i]);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == ':' || (c == '.' && i > 0);
    if (plain) {
      name.push_back(static_cast<char>(c));
    } else {
      name.push_back('%');
      name.push_back(hex[c >> 4]);
      name.push_back(hex[c & 15]);
    }
  }
  return directory_ / (name + ".keychain");
}

KeychainStatus Keychain::copyItems(const std::string& service, std::vector<KeychainItem>* items) const {
  // Cleared first so a caller sees no items on any failure.
  items->clear();
  if (service.empty()) return KeychainStatus::InvalidParameter;
  const std::filesystem::path file = fileForService(service);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return ec ? KeychainStatus::IOError : KeychainStatus::ItemNotFound;
  // No keychain file of ours comes near the largest property list read; a
  // larger one is not taken into memory to be refused.
  std::optional<std::vector<uint8_t>> bytes = readFile(file, kPropertyListMaxXmlBytes);
  if (!bytes) return KeychainStatus::IOError;
  if (bytes->size() > kPropertyListMaxXmlBytes) return KeychainStatus::Corrupt;
  std::optional<Value> root = propertyListFromBytes(*bytes);
  if (!root) return KeychainStatus::Corrupt;
  const Value* version = root->find("version");
  const Value* list = root->find("items");
  const Value* stored = root->find("service");
  // A file whose stored service differs from the one asked for is treated as not this service's.
  if (!version || version->integerValue(-1) != kFormatVersion || !list || !list->isArray() || !stored ||
      stored->stringValue() != service)
    return KeychainStatus::Corrupt;
  for (const Value& v : *list->array()) {
    std::optional<KeychainItem> item = itemFrom(v, service);
    if (!item) {
      // One bad entry fails the whole read rather than returning part of it.
      items->clear();
      return KeychainStatus::Corrupt;
    }
    items->push_back(std::move(*item));
  }
  // A file with an empty list reads as ItemNotFound.
  return items->empty() ? KeychainStatus::ItemNotFound : KeychainStatus::Success;
}

std::optional<KeychainItem> Keychain::copyItem(const std::string& service, std::optional<std::string> account,
                                               KeychainStatus* status) const {
  std::vector<KeychainItem> items;
  KeychainStatus s = copyItems(service, &items);
  std::optional<KeychainItem> found;
  if (s == KeychainStatus::Success) {
    for (KeychainItem& item : items) {
      // With no account, the first stored item is taken.
      if (!account || item.account == *account) {
        found = std::move(item);
        break;
      }
    }
    if (!found) s = KeychainStatus::ItemNotFound;
  }
  if (status) *status = s;
  return found;
}

// Callers hold writeMutex. The directory is created only when there is something to store.
KeychainStatus Keychain::write(const std::string& service, const std::vector<KeychainItem>& items) {
  const std::filesystem::path file = fileForService(service);
  if (items.empty()) {
    std::error_code ec;
    // Removing a file that is not there gives ItemNotFound.
    if (!std::filesystem::remove(file, ec)) return ec ? KeychainStatus::IOError : KeychainStatus::ItemNotFound;
    return KeychainStatus::Success;
  }
  if (!ensureDirectory(directory_)) return KeychainStatus::IOError;
  Array list;
  for (const KeychainItem& item : items) list.push_back(itemValue(item));
  const Value root(Dictionary{{"version", Value(kFormatVersion)}, {"service", Value(service)}, {"items", Value(list)}});
  std::optional<std::vector<uint8_t>> bytes = propertyListToBinary(root);
  if (!bytes) return KeychainStatus::IOError;
  // Owner-only from the temporary file's first byte, whatever the umask.
  if (!writeFileAtomically(file, *bytes, nullptr, 0600)) return KeychainStatus::IOError;
  return KeychainStatus::Success;
}

KeychainStatus Keychain::addItem(const KeychainItem& item) {
  if (item.service.empty()) return KeychainStatus::InvalidParameter;
  std::lock_guard<std::mutex> lock(writeMutex());
  std::vector<KeychainItem> items;
  const KeychainStatus s = copyItems(item.service, &items);
  // ItemNotFound means an empty list to add to; a Corrupt or unreadable file blocks the add.
  if (s != KeychainStatus::Success && s != KeychainStatus::ItemNotFound) return s;
  for (const KeychainItem& existing : items)
    if (existing.account == item.account) return KeychainStatus::DuplicateItem;
  items.push_back(item);
  return write(item.service, items);
}

KeychainStatus Keychain::replaceItems(const std::string& service, const std::vector<KeychainItem>& items) {
  if (service.empty()) return KeychainStatus::InvalidParameter;
  // Checked before locking: every item must belong to the service, and no two may share an
  // account, compared pairwise.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].service != service) return KeychainStatus::InvalidParameter;
    for (size_t j = 0; j < i; ++j)
      if (items[j].account == items[i].account) return KeychainStatus::DuplicateItem;
  }
  std::lock_guard<std::mutex> lock(writeMutex());
  const KeychainStatus s = write(service, items);
  // Replacing with nothing when no file exists counts as success.
  return items.empty() && s == KeychainStatus::ItemNotFound ? KeychainStatus::Success : s;
}

KeychainStatus Keychain::deleteItems(const std::string& service) {
  if (service.empty()) return KeychainStatus::InvalidParameter;
  std::lock_guard<std::mutex> lock(writeMutex());
  // Unlike replaceItems, this passes on ItemNotFound when the service has no file.
  return write(service, {});
}

}  // namespace platform
