// The factory install and the settling of one that was stopped part-way:
// the part of the pattern store that replaces the whole library, and puts
// back what an interrupted replacement set aside.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "library/library_writes.h"
#include "library/pattern_folder.h"
#include "library/pattern_set_store.h"
#include "library/pattern_store.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/shown_path.h"
#include "platform/foundation/start_notices.h"

namespace fs = std::filesystem;
using pattern_folder::isPresent;
using pattern_folder::patternFileNames;

namespace {

// A fresh folder beside `target` to build a replacement in.
std::optional<fs::path> makeSiblingTempDir(const fs::path& target, const char* tag) {
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + tag + "XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return std::nullopt;
  return fs::path(buf.data());
}

// The tags of makeSiblingTempDir's folders: a new library being copied, an
// old one set aside.
constexpr const char* kInstallTag = ".install-";
constexpr const char* kSetAsideTag = ".old-";
// Inside the staging folder and a set-aside one: the pattern folder.
constexpr const char* kPatternsEntry = "patterns";

// The folders beside `dir` that makeSiblingTempDir(dir, kSetAsideTag) made,
// oldest first.
std::vector<fs::path> setAsideFolders(const fs::path& dir) {
  const std::string prefix = "." + dir.filename().string() + kSetAsideTag;
  std::vector<std::pair<struct timespec, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    found.emplace_back(st.st_mtim, it->path());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec < b.first.tv_sec;
    if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec < b.first.tv_nsec;
    return a.second < b.second;
  });
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

// What a set-aside folder holds: nothing; this build's layout (a pattern
// folder with the table and pattern sets it went with, or the files alone);
// or an older build's, which set the pattern folder itself aside.
enum class SetAside { Empty, PatternsAndFiles, FilesOnly, PatternFolder };

// The names of the index table and the pattern sets' file.
struct LibraryFiles {
  fs::path table, sets;
};

std::optional<LibraryFiles> libraryFiles() {
  auto table = Utilities::applicationIndexTablePath();
  auto sets = PatternSetStore::patternSetDataPath();
  if (!table || !sets) return std::nullopt;
  return LibraryFiles{*table, *sets};
}

SetAside setAsideLayout(const fs::path& old, const LibraryFiles& files) {
  bool patterns = false, file = false, other = false;
  std::error_code ec;
  for (fs::directory_iterator it(old, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Whatever stood at the pattern folder's place went aside under this
    // name: a link to a folder elsewhere too.
    if (name == kPatternsEntry) {
      patterns = true;
    } else if (name == files.table.filename() || name == files.sets.filename()) {
      file = true;
    } else {
      other = true;
    }
  }
  if (other || (ec && !patterns && !file)) return SetAside::PatternFolder;
  if (patterns) return SetAside::PatternsAndFiles;
  return file ? SetAside::FilesOnly : SetAside::Empty;
}

// Whether `dir` holds exactly the pattern files of the bundle's folder
// `factory`, byte for byte: a library nobody has saved, added, removed or
// converted a pattern in since an install copied it.
bool holdsExactlyTheFactoryPatterns(const fs::path& dir, const fs::path& factory) {
  const std::vector<std::string> names = patternFileNames(dir);
  if (names.empty() || names != patternFileNames(factory)) return false;
  for (const std::string& name : names) {
    const auto mine = platform::readFile(dir / name);
    if (!mine || mine != platform::readFile(factory / name)) return false;
  }
  return true;
}
}  // namespace

bool Z31647PatternStore::settleInterruptedInstall() {
  std::lock_guard lock(mutex_);
  return settleSetAsideLibrariesLocked(true);
}

bool Z31647PatternStore::finishUntabledFactoryCopyLocked() {
  const fs::path bundle = Utilities::bundleResourcePath();
  auto dir = Utilities::applicationPatternDirectory();
  auto tablePath = Utilities::applicationIndexTablePath();
  if (!dir || !tablePath) return false;
  auto tableBytes = platform::readFile(bundle / "patternIndicesTable.plist");
  PatternIndicesTable factory;
  if (!tableBytes || !factory.loadTableFromBytes(*tableBytes) || factory.numberOfPatterns() == 0) return false;
  // Every file as the install copied it: a library the user has worked in
  // (a pattern saved, converted or added) is the user's, and is rebuilt.
  if (!holdsExactlyTheFactoryPatterns(*dir, bundle / "patterns")) return false;
  report("the pattern folder holds the factory patterns without their index table: an install that was stopped "
         "before it wrote the table; the factory table is used");
  // Only the order could differ from what the install left: a user who had
  // only reordered the factory patterns has lost that order.
  platform::addStartNotice("The pattern library (" + dir->string() +
                           ") was found without its index table, holding exactly the factory patterns, as loading "
                           "the factory presets leaves it when stopped before it finished: they are in the factory "
                           "order again. If you had put them in an order of your own, that order is lost.");
  std::string error;
  if (LibraryWrites::refusal()) {
    // Kept in memory only: the next start that may write finishes it.
  } else if (!platform::writeFileAtomically(*tablePath, *tableBytes, &error)) {
    report("cannot write the factory index table: " + error);
  } else {
    fileStep("wrote the factory index table");
  }
  table_.loadTableFromBytes(*tableBytes);
  upgradeLocked();
  refreshAllLocked();
  return true;
}

bool Z31647PatternStore::putBackLocked(const fs::path& old) {
  auto dir = Utilities::applicationPatternDirectory();
  auto files = libraryFiles();
  if (!dir || !files) return false;
  const fs::path& tablePath = files->table;
  const fs::path oldPatterns = old / kPatternsEntry;
  const fs::path oldTable = old / tablePath.filename();
  // The folder first: until the files follow, the set-aside folder holds
  // them alone, and they go back over whatever is in place. (The install
  // writes no pattern sets: the old ones are all there is to put back.)
  if (isPresent(oldPatterns)) {
    if (!isPresent(oldTable) && isPresent(tablePath)) {
      // The old library had no table, so the one in place is the install's.
      std::error_code ec;
      fs::remove(tablePath, ec);
      if (ec) {
        report("cannot put the library set aside in " + old.string() + " back: cannot remove " + tablePath.string() +
               ": " + ec.message());
        return false;
      }
      fileStep("removed the new index table");
    }
    if (!Utilities::moveWithoutReplacing(oldPatterns, *dir)) {
      report("cannot put the library set aside in " + old.string() + " back: cannot move its pattern folder to " +
             dir->string() + ": " + std::strerror(errno));
      return false;
    }
    fileStep("put the old pattern folder back");
  }
  if (isPresent(oldTable)) {
    std::error_code ec;
    fs::rename(oldTable, tablePath, ec);
    if (ec) {
      report("cannot put the index table set aside in " + old.string() + " back: " + ec.message());
      return false;
    }
    fileStep("put the old index table back");
  }
  if (const fs::path oldSets = old / files->sets.filename(); isPresent(oldSets)) {
    std::error_code ec;
    fs::rename(oldSets, files->sets, ec);
    if (ec) {
      report("cannot put the pattern sets set aside in " + old.string() + " back: " + ec.message());
      return false;
    }
    fileStep("put the old pattern sets back");
  }
  platform::syncDirectory(dir->parent_path());
  if (::rmdir(old.c_str()) == 0) fileStep("removed " + old.filename().string());
  return true;
}

void Z31647PatternStore::discardLocked(const fs::path& folder) {
  auto dir = Utilities::applicationPatternDirectory();
  if (!dir) return;
  auto bin = makeSiblingTempDir(*dir, kInstallTag);
  if (!bin) return;
  fileStep("made " + bin->filename().string());
  std::error_code ec;
  fs::rename(folder, *bin / folder.filename(), ec);
  if (!ec) fileStep("moved " + folder.filename().string() + " to be removed");
  fs::remove_all(*bin, ec);
  fileStep("removed " + bin->filename().string());
}

bool Z31647PatternStore::factoryCopyInPlaceLocked() {
  const fs::path bundle = Utilities::bundleResourcePath();
  auto dir = Utilities::applicationPatternDirectory();
  auto tablePath = Utilities::applicationIndexTablePath();
  if (!dir || !tablePath) return false;
  const auto table = platform::readFile(*tablePath);
  return table && table == platform::readFile(bundle / "patternIndicesTable.plist") &&
         holdsExactlyTheFactoryPatterns(*dir, bundle / "patterns");
}

bool Z31647PatternStore::settleSetAsideLibrariesLocked(bool atStart) {
  // Nothing of the library moves while its writes are refused (a restore
  // left pending tells its items apart by where they are).
  if (LibraryWrites::refusal()) return true;
  auto dir = Utilities::applicationPatternDirectory();
  auto files = libraryFiles();
  if (!dir || !files) return true;
  std::vector<fs::path> folders = setAsideFolders(*dir);
  if (folders.empty()) return true;
  bool settled = true;
  const auto tellPutBack = [&](const fs::path& old) {
    report("loading the factory presets was stopped before it finished; the library set aside in " + old.string() +
           " is back in place");
    if (atStart)
      platform::addStartNotice(
          "Loading the factory presets was stopped before it finished, so the pattern library is as it was before. "
          "If you still want them, tap MENU, then FILE, and choose \"Load Factory Presets\" again.");
  };
  const bool folderWasInPlace = isPresent(*dir);
  bool choseOne = false;
  // Set aside and to be put back, but not wholly put back, beside a folder
  // in place.
  std::vector<fs::path> unfinished;
  if (!folderWasInPlace) {
    // No pattern folder in place: an install stopped after it set the old
    // library aside and before its own folder moved in. That library comes
    // back (this build's layout before an older build's; the newest of
    // each, the one whose install was stopped last).
    std::optional<size_t> chosen;
    for (size_t i = folders.size(); i-- > 0 && !chosen;)
      if (setAsideLayout(folders[i], *files) == SetAside::PatternsAndFiles) chosen = i;
    for (size_t i = folders.size(); i-- > 0 && !chosen;)
      if (setAsideLayout(folders[i], *files) == SetAside::PatternFolder) chosen = i;
    if (chosen) {
      choseOne = true;
      const fs::path old = folders[*chosen];
      folders.erase(folders.begin() + static_cast<std::ptrdiff_t>(*chosen));
      if (setAsideLayout(old, *files) == SetAside::PatternsAndFiles) {
        settled = putBackLocked(old);
        if (settled) {
          tellPutBack(old);
        } else if (isPresent(*dir)) {
          // The folder came back; its table or pattern sets did not.
          unfinished.push_back(old);
        }
      } else if (Utilities::moveWithoutReplacing(old, *dir)) {
        // An older build set the folder itself aside, and wrote the new
        // table only after the new folder was in place: the old table is
        // still the one in place.
        platform::syncDirectory(dir->parent_path());
        fileStep("put the old pattern folder back");
        tellPutBack(old);
      } else {
        report("cannot put the library set aside in " + old.string() + " back: " + std::strerror(errno));
        settled = false;
      }
    }
  }
  // An install that ran to its end but for the removal of the library it
  // replaced leaves that one library aside, beside the bundle's copy it put
  // in place: no install starts while another's library is aside, and a
  // start settles it before anything can be saved in the copy. Anything
  // else (a folder that came in place otherwise, by a restore, an older
  // layout's move or the put-back above; a second library aside) proves
  // nothing, and what is aside may be the only copy of the user's library.
  const auto ofThisLayout = [&](const fs::path& old) {
    const SetAside layout = setAsideLayout(old, *files);
    return layout == SetAside::PatternsAndFiles || layout == SetAside::FilesOnly;
  };
  const bool alone = !choseOne && std::count_if(folders.begin(), folders.end(), ofThisLayout) == 1;
  std::vector<fs::path> kept;
  for (const fs::path& old : folders) {
    switch (setAsideLayout(old, *files)) {
      case SetAside::Empty:
        if (::rmdir(old.c_str()) == 0) fileStep("removed " + old.filename().string());
        break;
      case SetAside::PatternsAndFiles:
        if (folderWasInPlace && alone && factoryCopyInPlaceLocked()) {
          discardLocked(old);
        } else {
          kept.push_back(old);
        }
        break;
      case SetAside::FilesOnly:
        // Stopped after the files went aside, before the folder followed:
        // they go back to the folder they came from, still in place.
        if (!alone) {
          kept.push_back(old);
        } else if (putBackLocked(old)) {
          tellPutBack(old);
        } else {
          settled = false;
          unfinished.push_back(old);
        }
        break;
      case SetAside::PatternFolder:
        // An older build's, beside a library in place: it may be the only
        // copy of patterns its table lost track of, and stays.
        break;
    }
  }
  for (const fs::path& old : kept) {
    report("the library set aside in " + old.string() + " by loading the factory presets is kept: nothing shows "
           "that it is no longer needed");
    if (atStart)
      platform::addStartNotice(
          "A pattern library (or its index table and pattern sets) that loading the factory presets set aside is kept "
          "in " + old.string() + ": the program cannot tell whether it is still needed, so it leaves it there. The "
          "factory presets cannot be loaded again until it is moved elsewhere.");
  }
  for (const fs::path& old : unfinished) {
    report("what was set aside in " + old.string() + " could not all be put back, and is kept there");
    if (atStart)
      platform::addStartNotice(
          "Loading the factory presets was stopped before it finished, and what it set aside of the pattern library "
          "(its index table or pattern sets) could not all be put back: it is kept in " + old.string() +
          ", and a later start tries again. The factory presets cannot be loaded until then.");
  }
  if (!settled && !isPresent(*dir)) {
    report("nothing is installed while the library set aside cannot be put back");
    if (atStart)
      platform::addStartNotice(
          "Loading the factory presets was stopped before it finished, and the pattern library it set aside could "
          "not be put back: it is kept in " + dir->parent_path().string() + ", and the library is empty until a later "
          "start puts it back.");
  }
  return settled;
}

bool Z31647PatternStore::installFactoryPatterns(std::string* why) {
  const bool installed = installFactoryLibrary(why);
  if (installed) tellLibraryReplaced();
  return installed;
}

// Paths in what an install says went wrong, which the user reads (an
// alert, a start notice, the browser), are written as messages write them.
static std::string shown(const fs::path& path) { return platform::shownPath(path); }

bool Z31647PatternStore::installFactoryLibrary(std::string* why) {
  const auto fail = [&](const std::string& reason) {
    report("cannot install the factory library: " + reason);
    if (why) *why = reason;
    return false;
  };
  const fs::path bundle = Utilities::bundleResourcePath();
  const fs::path source = bundle / "patterns";
  const fs::path sourceTable = bundle / "patternIndicesTable.plist";
  auto dir = Utilities::applicationPatternDirectory();
  auto tablePath = Utilities::applicationIndexTablePath();
  auto files = libraryFiles();
  if (const auto refusal = LibraryWrites::refusal()) return fail(*refusal);
  if (!dir || !tablePath || !files) return fail("no data directory");
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return fail(shown(source) + " is missing");
  auto tableBytes = platform::readFile(sourceTable);
  PatternIndicesTable check;
  std::string error;
  if (!tableBytes || !check.loadTableFromBytes(*tableBytes, &error))
    return fail(shown(sourceTable) + " is " + (tableBytes ? "unreadable (" + error + ")" : std::string("missing")));
  std::vector<std::string> names;
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec)) names.push_back(it->path().filename().string());
  }
  if (ec) return fail("cannot list " + shown(source) + ": " + ec.message());
  std::sort(names.begin(), names.end());

  // The data directory is made on first use; it may have gone since.
  const fs::path data = dir->parent_path();
  if (!platform::createPrivateDirectories(data, &ec)) return fail("cannot create " + shown(data) + ": " + ec.message());
  // The new pattern folder is built beside the old one: a copy that fails
  // part-way leaves the user's library as it was. The copy and its flush
  // take long (the flush is of a whole file system), and touch nothing the
  // store serves: they run before its lock, which every pattern look-up,
  // the MIDI thread's among them, waits for.
  auto staged = makeSiblingTempDir(*dir, kInstallTag);
  if (!staged) return fail("cannot create a folder in " + shown(data) + ": " + std::strerror(errno));
  fileStep("made " + staged->filename().string());
  const fs::path stagedPatterns = *staged / kPatternsEntry;
  const auto abandon = [&](const std::string& reason) {
    std::error_code e;
    fs::remove_all(*staged, e);
    return fail(reason);
  };
  if (::mkdir(stagedPatterns.c_str(), 0700) != 0)
    return abandon("cannot create " + shown(stagedPatterns) + ": " + std::strerror(errno));
  fileStep("made the new pattern folder");
  for (const std::string& name : names) {
    // The system's own reason: a disk that fills up part-way through a
    // file says so, where the library's copy would say only that the
    // copy failed.
    platform::WriteFailure failed;
    if (!platform::copyFile(source / name, stagedPatterns / name, failed)) {
      report("cannot copy " + (source / name).string() + ": " + failed.detail);
      return abandon("cannot copy them into " + shown(data) + ": " + failed.reason);
    }
    fileStep("copied " + name);
  }
  // The copies are on disk before anything of the old library moves.
  platform::syncFileSystem(*staged);
  fileStep("flushed the new pattern folder");

  std::optional<fs::path> old;
  {
    std::lock_guard lock(mutex_);
    if (const auto refusal = LibraryWrites::refusal()) return abandon(*refusal);
    // Never beside a library an earlier install set aside: this install's
    // end, or the next start, would take it for the one this one replaced.
    const bool settled = settleSetAsideLibrariesLocked(false);
    for (const fs::path& earlier : setAsideFolders(*dir)) {
      const SetAside layout = setAsideLayout(earlier, *files);
      if (layout != SetAside::PatternsAndFiles && layout != SetAside::FilesOnly) continue;
      return abandon(settled ? "what an earlier install set aside is kept in " + shown(earlier) +
                                   ", which has to be moved elsewhere first"
                             : "what an earlier install set aside could not be put back from " + shown(earlier));
    }
    if (!settled)
      return abandon("the library an earlier install set aside could not be put back; it is kept in " +
                     shown(data));
    // Where the old library is when a step below fails and it cannot be
    // put back.
    const auto putBack = [&]() -> std::string {
      if (!old || putBackLocked(*old)) return {};
      return "; the old library could not be put back, and is kept in " + shown(*old);
    };

    // The old library, folder, table and pattern sets, goes aside into one
    // folder, the files first (see putBackLocked for the way back). The
    // pattern sets go with it: theirs are numbers of the old library, and
    // the factory library's are the bundle's.
    if (isPresent(*dir)) {
      old = makeSiblingTempDir(*dir, kSetAsideTag);
      if (!old) return abandon("cannot create a folder beside " + shown(*dir) + " to set the old library aside");
      fileStep("made " + old->filename().string());
      for (const auto& [file, what] :
           {std::pair{files->table, "index table"}, std::pair{files->sets, "pattern sets"}}) {
        if (!isPresent(file)) continue;
        if (!Utilities::moveWithoutReplacing(file, *old / file.filename())) {
          const std::string reason = std::string("cannot set the old ") + what + " aside: " + std::strerror(errno);
          return abandon(reason + putBack());
        }
        fileStep(std::string("set the old ") + what + " aside");
      }
      if (!Utilities::moveWithoutReplacing(*dir, *old / kPatternsEntry)) {
        const std::string reason = std::string("cannot set the old library aside: ") + std::strerror(errno);
        return abandon(reason + putBack());
      }
      fileStep("set the old pattern folder aside");
    }
    // The table before the folder: a pattern folder in place has its table.
    if (platform::WriteFailure failed; !platform::writeFileAtomically(*tablePath, *tableBytes, failed)) {
      report("cannot write the factory index table: " + failed.detail);
      const std::string reason = "cannot write their index table " + shown(*tablePath) + ": " + failed.reason;
      return abandon(reason + putBack());
    }
    fileStep("wrote the index table");
    if (!Utilities::moveWithoutReplacing(stagedPatterns, *dir)) {
      const std::string reason =
          "cannot move the new pattern folder to " + shown(*dir) + ": " + std::strerror(errno);
      return abandon(reason + putBack());
    }
    platform::syncDirectory(data);
    fileStep("moved the new pattern folder into place");
    // The old library leaves in one rename, into the staging folder, which a
    // start removes should this removal be stopped.
    if (old) {
      fs::rename(*old, *staged / old->filename(), ec);
      if (!ec) fileStep("moved " + old->filename().string() + " to be removed");
    }
  }
  fs::remove_all(*staged, ec);
  fileStep("removed " + staged->filename().string());

  std::lock_guard lock(mutex_);
  table_.loadTableFromBytes(*tableBytes);
  upgradeLocked();
  refreshAllLocked();
  return true;
}

