/*
 * Writes backup archives through minizip and unpacks them with every entry checked before anything
 * is written. Writing reads each source file whole, then either lets minizip deflate it, or
 * deflates and enciphers it here and hands minizip the raw bytes with the true size and CRC.
 * Unpacking walks the central directory twice: the first pass gathers names, kinds and size bounds
 * into Entry records and refuses the archive on any bad one; the second creates folders through
 * handles that refuse links and streams each file through writeEntry. A failed write keeps its
 * errno in zipWriteErrno_ or unzipWriteErrno_ for the caller.
 */
#include "library/backup/zip_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include "library/backup/backup_log.h"
#include "library/backup/zip_crypto.h"
#include "platform/foundation/atomic_file.h"

namespace fs = std::filesystem;

namespace {

// Bits of an entry's general-purpose flag word, as writeEntry and addFileToZip test and set them.
constexpr unsigned long kFlagEncrypted = 1u << 0;
constexpr unsigned long kFlagDataDescriptor = 1u << 3;
constexpr unsigned long kFlagStrongEncryption = 1u << 6;
// Size of each raw read from an entry; the inflate output buffer is four times this.
constexpr size_t kReadPiece = 4096;

// minizip's handles are kept as void* in the class, so that the header need not include minizip;
// these cast them back.
zipFile asZip(void* p) { return static_cast<zipFile>(p); }
unzFile asUnz(void* p) { return static_cast<unzFile>(p); }

// The entry date of a modification time. DOS dates cover 1980 to 2107, so
// times outside are pinned to the ends rather than wrapped by minizip.
tm_zip zipDateOf(time_t mtime) {
  struct tm t {};
  // DOS dates hold local time with no zone, so the fields come from localtime_r.
  localtime_r(&mtime, &t);
  tm_zip z{};
  const int year = t.tm_year + 1900;
  // Before 1980: midnight on 1 January 1980; z starts zero-filled, so seconds, minutes and hours
  // stay 0, and tm_mon 0 is January.
  if (year < 1980) {
    z.tm_mday = 1;
    z.tm_mon = 0;
    z.tm_year = 1980;
    return z;
  }
  // After 2107: 23:59:58 on 31 December 2107, the last time a DOS date can hold, as it keeps
  // seconds in steps of two.
  if (year > 2107) {
    z.tm_sec = 58;
    z.tm_min = 59;
    z.tm_hour = 23;
    z.tm_mday = 31;
    z.tm_mon = 11;
    z.tm_year = 2107;
    return z;
  }
  // A leap second, which struct tm may give as 60, is held to 59.
  z.tm_sec = static_cast<uInt>(t.tm_sec > 59 ? 59 : t.tm_sec);
  z.tm_min = static_cast<uInt>(t.tm_min);
  z.tm_hour = static_cast<uInt>(t.tm_hour);
  z.tm_mday = static_cast<uInt>(t.tm_mday);
  z.tm_mon = static_cast<uInt>(t.tm_mon);
  // The full year, as for the pinned ends above, not years since 1900.
  z.tm_year = static_cast<uInt>(year);
  return z;
}

// Turns an entry's DOS date back into a time, reading it as local time, as zipDateOf wrote it.
time_t timeOf(const tm_unz& d) {
  struct tm t {};
  t.tm_sec = static_cast<int>(d.tm_sec);
  t.tm_min = static_cast<int>(d.tm_min);
  t.tm_hour = static_cast<int>(d.tm_hour);
  t.tm_mday = static_cast<int>(d.tm_mday);
  t.tm_mon = static_cast<int>(d.tm_mon);
  t.tm_year = static_cast<int>(d.tm_year) - 1900;
  // -1 lets mktime decide whether summer time held on that date.
  t.tm_isdst = -1;
  return mktime(&t);
}

// Reads a regular file whole into `out`; a symbolic link fails the open (O_NOFOLLOW), and anything
// else that is not a regular file, or is over `limit`, is refused. False with a reason in `why`.
bool readWholeFile(const fs::path& path, uint64_t limit, std::vector<uint8_t>* out, time_t* mtime,
                   std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *why = "not a regular file";
    return false;
  }
  // The size is checked once from fstat and again as bytes arrive, since the file may grow between
  // the two.
  if (static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    *why = "too large";
    return false;
  }
  *mtime = st.st_mtime;
  out->clear();
  out->reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      *why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->insert(out->end(), buf, buf + n);
    // Example: with a limit of 1000 and a file that grew to 1500 after fstat, the second 64 KiB
    // read pushes `out` past 1000 and the read stops.
    if (out->size() > limit) {
      *why = "too large";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Deflates in a single call: negative window bits give a raw deflate stream with no zlib header or
// trailer, which is the form a zip entry stores.
bool deflateRaw(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  z_stream s{};
  if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // deflateBound's size is enough for Z_FINISH to end the stream in this one call.
  out->resize(deflateBound(&s, static_cast<uLong>(in.size())));
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out->data();
  s.avail_out = static_cast<uInt>(out->size());
  const int rc = deflate(&s, Z_FINISH);
  out->resize(s.total_out);
  deflateEnd(&s);
  // False unless the whole stream was written; deflateEnd has already freed zlib's state in either
  // case.
  return rc == Z_STREAM_END;
}

// Fills `out` from getrandom; when it fails or returns nothing, the rest comes from
// std::random_device, one byte per call.
void randomBytes(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  if (got < n) {
    std::random_device rd;
    for (; got < n; ++got) out[got] = static_cast<uint8_t>(rd());
  }
}

// Splits on '/' and keeps empty parts: "a//b" gives "a", "", "b"; "a/" gives "a", ""; "" gives one
// "". safeEntryPath relies on those empty parts to refuse doubled or trailing slashes.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    out.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// A handle on root/comps[0]/.../comps[count-1], creating the folders when
// asked; a symbolic link anywhere on the way fails it.
int openFolderChain(int rootFd, const std::vector<std::string>& comps, size_t count, bool create) {
  // A copy of the root handle, so that closing each handle along the chain never closes rootFd; a
  // count of 0 returns just this copy.
  int fd = ::dup(rootFd);
  if (fd < 0) return -1;
  for (size_t i = 0; i < count; ++i) {
    // EEXIST is let through: the folder may already be there, and the openat below refuses
    // anything at that name that is not a real folder.
    if (create && ::mkdirat(fd, comps[i].c_str(), 0755) != 0 && errno != EEXIST) {
      ::close(fd);
      return -1;
    }
    // O_NOFOLLOW with O_DIRECTORY makes a symbolic link in the chain fail here instead of being
    // followed.
    const int next = ::openat(fd, comps[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return -1;
    fd = next;
  }
  return fd;
}

}  // namespace

// What the first pass learns of one entry, so that the second pass writes with the same checked
// path and bound.
struct ZipArchive::Entry {
  std::string name;  // as stored
  std::string path;  // where it unpacks, relative
  bool folder = false;
  uint64_t bound = 0;  // the most it may unpack to
  // minizip's record of the entry: sizes, CRC, flag bits, DOS date and method.
  unz_file_info64 info{};
};

ZipArchive::ZipArchive() = default;

ZipArchive::~ZipArchive() {
  if (zipFile_) CloseZipFile2();
  if (unzFile_) UnzipCloseFile();
}

bool ZipArchive::CreateZipFile2(const fs::path& path) {
  // An open writer would otherwise be lost half-written.
  if (zipFile_) return false;
  zipWriteErrno_ = 0;
  // A disk that fails writes in tests (the same fault the atomic writes take).
  if (const int err = platform::injectedWriteFault(path)) {
    // The injected fault is reported like a real one, so zipWriteErrno_ keeps it.
    errno = err;
    return zipWrote(false);
  }
  // APPEND_STATUS_CREATE starts a new file, replacing any file at `path`.
  zipFile_ = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  return zipWrote(zipFile_ != nullptr);
}

// Passes `ok` through; on the first failure since CreateZipFile2 it keeps errno, so a later
// failure does not hide the first cause.
bool ZipArchive::zipWrote(bool ok) {
  if (!ok && zipWriteErrno_ == 0) zipWriteErrno_ = errno;
  return ok;
}

bool ZipArchive::CreateZipFile2(const fs::path& path, const std::string& password) {
  // Checked here as well, or the open writer's password would be replaced before the inner call
  // refuses.
  if (zipFile_) return false;
  // Set before opening, since addFileToZip reads it for every entry; a failed open drops it again.
  writePassword_ = password;
  const bool ok = CreateZipFile2(path);
  if (!ok) writePassword_.clear();
  return ok;
}

bool ZipArchive::addFileToZip(const fs::path& file, const std::string& newname) {
  if (!zipFile_) return false;
  std::vector<uint8_t> data;
  time_t mtime = 0;
  std::string why;
  // An unreadable file must not become an empty entry that looks like a
  // good backup.
  if (!readWholeFile(file, limits_.maxEntrySize, &data, &mtime, &why)) {
    backupLog("cannot add " + file.string() + " to the archive: " + why);
    return false;
  }
  zip_fileinfo zi{};
  zi.tmz_date = zipDateOf(mtime);
  // CRC-32 of the plain data: the raw close below needs it, as minizip cannot compute it from
  // enciphered bytes, and its top byte is the cipher's check byte.
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size()));

  // Without a password, minizip deflates the data itself and computes the CRC and sizes.
  if (writePassword_.empty()) {
    if (!zipWrote(zipOpenNewFileInZip(asZip(zipFile_), newname.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK))
      return false;
    // An empty file writes nothing; its entry is still opened and closed, so it is stored with
    // size 0.
    if (!data.empty() &&
        !zipWrote(zipWriteInFileInZip(asZip(zipFile_), data.data(), static_cast<unsigned>(data.size())) == ZIP_OK)) {
      // Closed after a failed write so the writer is not left inside an entry; the result stays
      // false, and zipWriteErrno_ has the first cause.
      zipCloseFileInZip(asZip(zipFile_));
      return false;
    }
    return zipWrote(zipCloseFileInZip(asZip(zipFile_)) == ZIP_OK);
  }

  // Deflate and encipher here; minizip stores the bytes as they are.
  std::vector<uint8_t> compressed;
  // Fails without setting zipWriteErrno_, as nothing was written to disk.
  if (!deflateRaw(data, &compressed)) return false;
  std::vector<uint8_t> stored(ZipCrypto::kHeaderSize + compressed.size());
  // Eleven random bytes plus the check byte make the cipher's header, which goes before the
  // enciphered data.
  uint8_t random[11];
  randomBytes(random, sizeof random);
  ZipCrypto crypto(writePassword_);
  crypto.encryptHeader(std::span<const uint8_t, 11>(random, 11), static_cast<uint8_t>(crc >> 24),
                       std::span<uint8_t, ZipCrypto::kHeaderSize>(stored.data(), ZipCrypto::kHeaderSize));
  std::memcpy(stored.data() + ZipCrypto::kHeaderSize, compressed.data(), compressed.size());
  crypto.encrypt(std::span<uint8_t>(stored.data() + ZipCrypto::kHeaderSize, compressed.size()));

  // Raw mode (1) with the encrypted flag: minizip writes the bytes as given, marks the entry
  // enciphered and records deflate as its method.
  if (zipOpenNewFileInZip4(asZip(zipFile_), newname.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                           Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                           kFlagEncrypted) != ZIP_OK)
    return zipWrote(false);
  if (!zipWrote(zipWriteInFileInZip(asZip(zipFile_), stored.data(), static_cast<unsigned>(stored.size())) == ZIP_OK)) {
    // Raw entries need the plain size and CRC given at close, as minizip saw only the enciphered
    // bytes.
    zipCloseFileInZipRaw(asZip(zipFile_), static_cast<uLong>(data.size()), crc);
    return false;
  }
  return zipWrote(zipCloseFileInZipRaw(asZip(zipFile_), static_cast<uLong>(data.size()), crc) == ZIP_OK);
}

bool ZipArchive::CloseZipFile2() {
  // The password is dropped even when no writer is open.
  writePassword_.clear();
  if (!zipFile_) return false;
  const int rc = zipClose(asZip(zipFile_), nullptr);
  // Cleared even when zipClose fails, so a new writer can be opened afterwards.
  zipFile_ = nullptr;
  return zipWrote(rc == ZIP_OK);
}

bool ZipArchive::UnzipOpenFile(const fs::path& path) {
  if (unzFile_) return false;
  unzFile_ = unzOpen64(path.c_str());
  if (!unzFile_) return false;
  unz_global_info64 gi{};
  // The count is only logged; failing to read it does not fail the open.
  if (unzGetGlobalInfo64(asUnz(unzFile_), &gi) == UNZ_OK)
    backupLog(std::to_string(gi.number_entry) + " entries in the zip file");
  return true;
}

bool ZipArchive::UnzipOpenFile(const fs::path& path, const std::string& password) {
  if (unzFile_) return false;
  readPassword_ = password;
  const bool ok = UnzipOpenFile(path);
  if (!ok) readPassword_.clear();
  return ok;
}

bool ZipArchive::UnzipCloseFile() {
  readPassword_.clear();
  // Closing nothing counts as success, so callers may close unconditionally.
  if (!unzFile_) return true;
  const int rc = unzClose(asUnz(unzFile_));
  unzFile_ = nullptr;
  return rc == UNZ_OK;
}

void ZipArchive::writeFailed(int err) {
  // An error number of 0 would read as no failure at all.
  unzipWriteErrno_ = err ? err : EIO;
  OutputErrorMessage(kZipErrorWriting);
}

void ZipArchive::OutputErrorMessage(const std::string& message) {
  if (delegate_) delegate_->ErrorMessage(message);
}

// Without a delegate an existing file is replaced.
bool ZipArchive::OverWrite(const fs::path& path) { return delegate_ ? delegate_->OverWriteOperation(path) : true; }

platform::Date ZipArchive::Date1980() {
  struct tm t {};
  // Years since 1900, so 80 is 1980; tm_mon 0 with tm_mday 1 is 1 January.
  t.tm_year = 80;
  t.tm_mday = 1;
  t.tm_isdst = -1;
  return platform::Date{static_cast<double>(mktime(&t))};
}

std::optional<std::string> ZipArchive::safeEntryPath(std::string_view name, bool* isFolder) {
  if (name.empty()) return std::nullopt;
  std::string s(name);
  for (char& c : s) {
    // A NUL would cut the name short at the system calls, so it is refused.
    if (c == '\0') return std::nullopt;
    if (c == '\\') c = '/';
  }
  // `isFolder` is set before the checks below, so it is written even for a name that is then
  // refused.
  const bool folder = s.back() == '/';
  if (isFolder) *isFolder = folder;
  // Example: "dir\a.txt" becomes "dir/a.txt"; "/etc/x" and "\x" both start with "/" once the
  // backslashes are turned and are refused.
  if (s.front() == '/') return std::nullopt;
  // "C:" would be a drive on the systems that write backslashes.
  if (s.size() >= 2 && s[1] == ':') return std::nullopt;
  if (folder) s.pop_back();
  if (s.empty()) return std::nullopt;
  // "a/../b" fails on "..", "a//b" and "a/b//" on an empty part, "./a" on ".".
  for (const std::string& c : components(s)) {
    if (c.empty() || c == "." || c == "..") return std::nullopt;
  }
  return s;
}

bool ZipArchive::UnzipFileTo(const fs::path& folder, bool overwrite) {
  unzipWriteErrno_ = 0;
  if (!unzFile_) {
    OutputErrorMessage(kZipErrorFailed);
    OutputErrorMessage(kZipErrorOccurs);
    return false;
  }
  unzFile uf = asUnz(unzFile_);

  // First every name and size, so a hostile archive is refused before it
  // has written anything.
  unz_global_info64 gi{};
  // The count in the archive's end record is checked first; entries are counted again below as
  // they are walked.
  if (unzGetGlobalInfo64(uf, &gi) == UNZ_OK && gi.number_entry > limits_.maxEntries) {
    OutputErrorMessage(kZipErrorLimits);
    return false;
  }
  if (unzGoToFirstFile(uf) != UNZ_OK) {
    OutputErrorMessage(kZipErrorFailed);
    OutputErrorMessage(kZipErrorOccurs);
    return false;
  }
  std::vector<Entry> entries;
  std::map<std::string, bool> seen;  // path -> folder
  uint64_t total = 0;
  for (;;) {
    Entry e;
    // Called first without a name buffer, only to learn the name's length, so an overlong name is
    // refused before anything is allocated for it.
    if (unzGetCurrentFileInfo64(uf, &e.info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      OutputErrorMessage(kZipErrorFileInfo);
      return false;
    }
    if (e.info.size_filename > limits_.maxNameLength) {
      OutputErrorMessage(kZipErrorUnsafeName);
      return false;
    }
    // One more byte for minizip's terminator.
    std::vector<char> name(e.info.size_filename + 1, '\0');
    if (unzGetCurrentFileInfo64(uf, &e.info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      OutputErrorMessage(kZipErrorFileInfo);
      return false;
    }
    // Assigned by length, not up to the first NUL, so a NUL inside the name reaches safeEntryPath
    // and is refused there.
    e.name.assign(name.data(), e.info.size_filename);
    auto path = safeEntryPath(e.name, &e.folder);
    if (!path) {
      backupLog("refused the entry name \"" + e.name + "\"");
      OutputErrorMessage(kZipErrorUnsafeName);
      return false;
    }
    e.path = *path;
    // `seen` maps a path to whether it was a folder; a repeat passes only when both are folders
    // ("a/" twice), while "a" and "a/" together are refused.
    auto [it, fresh] = seen.emplace(e.path, e.folder);
    if (!fresh && !(it->second && e.folder)) {
      // Two entries for one file: which one wins would be up to the order.
      backupLog("refused the repeated entry \"" + e.name + "\"");
      OutputErrorMessage(kZipErrorUnsafeName);
      return false;
    }
    // Only stored (0) and deflated entries can be unpacked.
    if (e.info.compression_method != 0 && e.info.compression_method != Z_DEFLATED) {
      OutputErrorMessage(kZipErrorUnsupported);
      return false;
    }
    if (e.info.flag & kFlagStrongEncryption) {
      OutputErrorMessage(kZipErrorUnsupported);
      return false;
    }
    if ((e.info.flag & kFlagEncrypted) && readPassword_.empty()) {
      OutputErrorMessage(kZipErrorOccurs);
      return false;
    }
    // Folders get no bound and add nothing to the total.
    if (!e.folder) {
      e.bound = limits_.maxEntrySize;
      // entryBound can only tighten the bound: with maxEntrySize 64 MiB and an entryBound of 1
      // MiB, an entry declaring 2 MiB is refused.
      if (limits_.entryBound) e.bound = std::min(e.bound, limits_.entryBound(e.path));
      total += e.info.uncompressed_size;
      if (e.info.uncompressed_size > e.bound) {
        backupLog("refused the entry \"" + e.name + "\": it declares " + std::to_string(e.info.uncompressed_size) +
                  " bytes, more than the " + std::to_string(e.bound) + " it may hold");
        OutputErrorMessage(kZipErrorLimits);
        return false;
      }
      if (total > limits_.maxTotalSize) {
        backupLog("refused the archive: its entries declare more than " + std::to_string(limits_.maxTotalSize) +
                  " bytes");
        OutputErrorMessage(kZipErrorLimits);
        return false;
      }
    }
    entries.push_back(std::move(e));
    // Counted as walked, so an archive with more entries than maxEntries fails even when its end
    // record did not say so.
    if (entries.size() > limits_.maxEntries) {
      OutputErrorMessage(kZipErrorLimits);
      return false;
    }
    const int rc = unzGoToNextFile(uf);
    if (rc == UNZ_END_OF_LIST_OF_FILE) break;
    if (rc != UNZ_OK) {
      OutputErrorMessage(kZipErrorOccurs);
      return false;
    }
  }

  std::error_code ec;
  // A failure here is kept in `ec` and preferred as the cause if the open below fails.
  fs::create_directories(folder, ec);
  const int rootFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    writeFailed(ec ? ec.value() : errno);
    return false;
  }
  bool passwordProven = false;
  // The second pass walks the directory in the same order as the first, so entries[i] describes
  // the i-th file minizip stands on.
  bool ok = unzGoToFirstFile(uf) == UNZ_OK;
  if (!ok) OutputErrorMessage(kZipErrorFailed);
  for (size_t i = 0; ok && i < entries.size(); ++i) {
    if (i > 0 && unzGoToNextFile(uf) != UNZ_OK) {
      OutputErrorMessage(kZipErrorOccurs);
      ok = false;
      break;
    }
    const Entry& e = entries[i];
    // Every folder of the chain is created, so an empty folder entry is unpacked too.
    if (e.folder) {
      const auto comps = components(e.path);
      const int fd = openFolderChain(rootFd, comps, comps.size(), true);
      if (fd < 0) {
        const int err = errno;
        backupLog("cannot create the folder " + (folder / e.path).string() + ": " + std::strerror(err));
        writeFailed(err);
        ok = false;
        break;
      }
      ::close(fd);
      continue;
    }
    bool skipped = false;
    // `ok` carries the first failure out of the loop; `passwordProven` is shared by every entry of
    // this call.
    ok = writeEntry(e, rootFd, folder, overwrite, &skipped, &passwordProven);
  }
  ::close(rootFd);
  return ok;
}

// Unpacks the entry minizip stands on into `folder`/e.path, through a handle on its parent folder,
// deciphering and inflating it here from the raw bytes; false after sending a text to the
// delegate.
bool ZipArchive::writeEntry(const Entry& e, int rootFd, const fs::path& folder, bool overwrite, bool* skipped,
                            bool* passwordProven) {
  unzFile uf = asUnz(unzFile_);
  const auto comps = components(e.path);
  // The chain stops before the leaf: for "a/b.txt" it opens "a"; for "b.txt" it is a copy of the
  // root handle.
  const int dirFd = openFolderChain(rootFd, comps, comps.size() - 1, true);
  if (dirFd < 0) {
    const int err = errno;
    backupLog("cannot create the folder of " + (folder / e.path).string() + ": " + std::strerror(err));
    writeFailed(err);
    return false;
  }
  const std::string& leaf = comps.back();
  const fs::path full = folder / e.path;
  struct stat st {};
  // Looks at the leaf without following it, so a link is seen as a link.
  if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A file the caller does not want replaced is skipped, which counts as success.
    if (!overwrite && !OverWrite(full)) {
      ::close(dirFd);
      *skipped = true;
      return true;
    }
    // A link is replaced, never written through.
    if (S_ISDIR(st.st_mode) || ::unlinkat(dirFd, leaf.c_str(), 0) != 0) {
      // A folder in the way is not removed and fails as EISDIR; anything else is unlinked so the
      // O_EXCL create below makes a new file.
      const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
      ::close(dirFd);
      writeFailed(err);
      return false;
    }
  }
  int method = 0;
  // Raw mode: minizip hands over the stored bytes, neither deciphered nor inflated; `method` tells
  // whether to inflate them.
  if (unzOpenCurrentFile2(uf, &method, nullptr, 1) != UNZ_OK) {
    ::close(dirFd);
    OutputErrorMessage(kZipErrorOccurs);
    return false;
  }
  // O_EXCL with O_NOFOLLOW: anything that appeared at the name since the unlink fails the create
  // instead of being written through.
  const int fd = ::openat(dirFd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    unzCloseCurrentFile(uf);
    ::close(dirFd);
    writeFailed(err);
    return false;
  }

  const bool encrypted = (e.info.flag & kFlagEncrypted) != 0;
  // With a data descriptor the CRC was not known when the header was written, so the check byte is
  // the high byte of the DOS time; otherwise it is the CRC's top byte.
  const uint8_t checkByte = (e.info.flag & kFlagDataDescriptor) ? static_cast<uint8_t>((e.info.dosDate >> 8) & 0xff)
                                                                : static_cast<uint8_t>((e.info.crc >> 24) & 0xff);
  ZipCrypto crypto(readPassword_);
  uint8_t header[ZipCrypto::kHeaderSize];
  size_t headerGot = 0;
  z_stream zs{};
  const bool deflated = method == Z_DEFLATED;
  // Stored entries count as ended from the start, so the end-of-stream check applies only to
  // deflated ones.
  bool streamEnd = !deflated;
  if (deflated && inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
    ::close(fd);
    ::unlinkat(dirFd, leaf.c_str(), 0);
    unzCloseCurrentFile(uf);
    ::close(dirFd);
    OutputErrorMessage(kZipErrorReading);
    return false;
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t outSize = 0;
  const char* failure = nullptr;
  int writeErrno = 0;
  // A disk that fails writes in tests (the same fault the atomic writes take).
  const int injected = platform::injectedWriteFault(full);

  // Checks each piece of output against the bound and the declared size, folds it into the CRC and
  // writes it; a failure stops both loops.
  auto emit = [&](const uint8_t* p, size_t n) {
    // The header may lie: inflation stops at the bound, and at the declared
    // size, whatever the stream would still give.
    if (outSize + n > e.bound) {
      // Over the bound: refused as the archive exceeding the limits.
      failure = kZipErrorLimits;
      return;
    }
    // Within the bound but past the declared size: reported as a CRC error.
    if (outSize + n > e.info.uncompressed_size) {
      failure = kZipErrorCRC;  // more data than the entry declares
      return;
    }
    outSize += n;
    crc = crc32(crc, p, static_cast<uInt>(n));
    // A failed or injected write keeps its errno for writeFailed.
    if (injected || !platform::writeAll(fd, p, n)) {
      failure = kZipErrorWriting;
      writeErrno = injected ? injected : errno;
    }
  };

  uint8_t in[kReadPiece];
  // Deflate can expand a piece of input many times over; the inner loop below drains the output
  // buffer as often as it fills.
  uint8_t out[4 * kReadPiece];
  while (!failure) {
    const int n = unzReadCurrentFile(uf, in, sizeof in);
    if (n < 0) {
      failure = kZipErrorReading;
      break;
    }
    if (n == 0) break;
    uint8_t* p = in;
    size_t len = static_cast<size_t>(n);
    if (encrypted) {
      // The cipher is a stream, so each read is deciphered in order; the header bytes are taken
      // off the front before any data.
      crypto.decrypt(std::span<uint8_t>(p, len));
      while (headerGot < ZipCrypto::kHeaderSize && len > 0) {
        header[headerGot++] = *p++;
        --len;
      }
      if (headerGot < ZipCrypto::kHeaderSize) continue;
      // Checked once, when the header is complete; headerGot then goes one past the header size to
      // mark that its check passed.
      if (headerGot == ZipCrypto::kHeaderSize) {
        if (header[ZipCrypto::kHeaderSize - 1] != checkByte) {
          failure = kZipErrorPassword;
          break;
        }
        ++headerGot;  // checked
      }
    }
    if (len == 0) continue;
    if (!deflated) {
      emit(p, len);
      continue;
    }
    // Bytes after the end of the deflate stream fail the entry.
    if (streamEnd) {
      failure = kZipErrorReading;  // bytes after the end of the stream
      break;
    }
    zs.next_in = p;
    zs.avail_in = static_cast<uInt>(len);
    while (!failure) {
      zs.next_out = out;
      zs.avail_out = sizeof out;
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        failure = kZipErrorReading;
        break;
      }
      const size_t produced = sizeof out - zs.avail_out;
      if (produced) emit(out, produced);
      if (rc == Z_STREAM_END) {
        streamEnd = true;
        // Input left over after the stream ended is trailing junk.
        if (zs.avail_in > 0) failure = kZipErrorReading;
        break;
      }
      // No output and a buffer error: inflate needs more input than this read gave.
      if (rc == Z_BUF_ERROR && produced == 0) break;
      // All input taken and the output buffer not filled: inflate has nothing more to give for
      // now.
      if (zs.avail_in == 0 && zs.avail_out != 0) break;
    }
  }
  if (deflated) inflateEnd(&zs);
  // An enciphered entry that ended before its header was complete.
  if (!failure && encrypted && headerGot <= ZipCrypto::kHeaderSize) failure = kZipErrorReading;
  // A deflate stream must reach its end; a cut-off one fails here.
  if (!failure && !streamEnd) failure = kZipErrorReading;
  // Size and CRC are compared with the entry's header, so a truncated or altered entry is refused
  // even when it inflated.
  if (!failure && (outSize != e.info.uncompressed_size || crc != e.info.crc)) failure = kZipErrorCRC;
  if (encrypted) {
    const bool checkBytePassed = headerGot > ZipCrypto::kHeaderSize;
    // An empty entry comes out whole under any password that passes its
    // check byte, so only one with data vouches for the password. Before
    // that, noise from the keystream of a wrong password is the likelier
    // cause of a failed inflation or CRC than a damaged archive.
    if (!failure && e.info.uncompressed_size > 0)
      *passwordProven = true;
    else if (checkBytePassed && !*passwordProven && (failure == kZipErrorReading || failure == kZipErrorCRC))
      failure = kZipErrorPassword;
  }

  // The access time becomes now and the modification time the entry's; a failure is only logged.
  if (!failure) {
    const time_t mtime = timeOf(e.info.tmu_date);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_NOW;
    times[1].tv_sec = mtime;
    times[1].tv_nsec = 0;
    if (::futimens(fd, times) != 0) backupLog("Failed to set attributes");
  }
  // An error at close can be the first sign of a failed write, so it fails the entry.
  if (::close(fd) != 0 && !failure) {
    failure = kZipErrorWriting;
    writeErrno = errno;
  }
  // A failed entry's file is removed, so no partial file stays below `folder`.
  if (failure) ::unlinkat(dirFd, leaf.c_str(), 0);
  unzCloseCurrentFile(uf);
  ::close(dirFd);
  if (failure) {
    const bool writing = failure == kZipErrorWriting;
    // The log names the entry, and for write failures the system's reason.
    backupLog(std::string(failure) + " in the entry \"" + e.name + "\"" +
              (writing ? ": " + std::string(std::strerror(writeErrno ? writeErrno : EIO)) : std::string()));
    if (writing)
      writeFailed(writeErrno);
    else
      OutputErrorMessage(failure);
    return false;
  }
  return true;
}
