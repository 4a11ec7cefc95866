#pragma once
// The one object through which the system reads and writes stored patterns:
// the engine's DataProvider over the pattern directory and the index table.
// It installs the factory library on first start, converts older pattern
// files, maps numbers to banks (32 a bank: 0-1 factory, 2-7 the GQ-1
// collection, 8 templates, 9-12 user), stores patterns with their name,
// author and tags, and keeps the edit buffer.
// The factory install and the settling of one that was stopped part-way
// are in factory_install.cpp.
//
// Records are served from memory: every usable pattern file is read when the
// library loads and kept up to date by every store, so patternAt never
// touches the disk. Whatever a file holds is clamped into the engine's ranges
// before anyone sees it.
//
// Threads: numberOfPatterns() reads an atomic and is safe anywhere, the
// audio thread included. Every other operation takes the store's mutex and
// is meant for the main thread or the thread that prefetches a pending
// pattern (never the audio thread). Notifications are delivered on the
// calling thread after the mutex is released.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/interfaces/data_provider.h"
#include "library/pattern_indices_table.h"
#include "platform/foundation/value.h"

inline constexpr const char* kPatternStorePatternStored = "PatternStorePatternStored";
inline constexpr const char* kPatternStorePatternTagStored = "PatternStorePatternTagStored";
inline constexpr const char* kPatternStorePatternOrderChanged = "PatternStorePatternOrderChanged";

class Z31647PatternStore : public DataProvider {
 public:
  // Receives every notification: its name and user info ("patternNumber", or
  // "range" as {"location", "length"}).
  using NotificationHandler = std::function<void(const std::string& name, const platform::Dictionary& userInfo)>;
  // Receives a sentence for every problem found in the library's files.
  using Reporter = std::function<void(const std::string& problem)>;
  // The user default "EditBufferPatternNumber" (empty when absent), where
  // the edit buffer's number was kept before it went into the edit buffer's
  // own file: read for a file of the older layout only, never written.
  using OlderEditBufferNumber = std::function<std::optional<int64_t>()>;

  // The store of the whole run, created on first call and never deleted.
  static Z31647PatternStore& getInstance();

  // A store over the locations of Utilities and the bundle resource path.
  Z31647PatternStore();

  void setNotificationHandler(NotificationHandler handler);
  void setReporter(Reporter reporter);
  void setOlderEditBufferNumber(OlderEditBufferNumber number);

  // DataProvider
  PatternRecord patternAt(int32_t index) override;
  PatternRecord patternAt(int32_t slot, int32_t bank) override;
  int32_t numberOfPatterns() override { return count_.load(std::memory_order_relaxed); }
  std::string whyLibraryIsEmpty() override;
  int32_t numberOfBanks() override;
  int32_t numberOfPatternsInBank(int32_t bank) override;
  // Only the user banks (9-12) are initialized; another bank is left alone
  // and the result is false. Observers hear of an initialized pattern
  // twice, and nothing of one that could not be written.
  bool initializePattern(int32_t slot, int32_t bank, platform::WriteFailure* failure = nullptr) override;
  // The new order is saved at once; when the table cannot be written the
  // order stays as it was, in memory as on disk, and nobody is told.
  bool movePatterns(int32_t fromSlot, int32_t fromBank, int32_t toSlot, int32_t toBank,
                    platform::WriteFailure* failure = nullptr) override;
  bool storePattern(const PatternRecord& record, int32_t slot, int32_t bank) override;
  bool storePattern(const PatternRecord& record, int32_t index, platform::WriteFailure* failure = nullptr) override;
  bool storeTagInfo(const PatternRecord& record, int32_t slot, int32_t bank) override;
  bool storeTagInfo(const PatternRecord& record, int32_t index, platform::WriteFailure* failure = nullptr) override;
  int32_t indexOf(int32_t slot, int32_t bank) override { return slot + bank * kPatternsPerBank; }
  void slotAndBankOf(int32_t index, int32_t* slot, int32_t* bank) override;
  std::string columnText(int32_t index, int32_t column) override;
  bool editBufferExists() override;
  void loadEditBuffer(PatternRecord* record, int32_t* index) override;
  bool storeEditBuffer(const PatternRecord& record, int32_t index,
                       platform::WriteFailure* failure = nullptr) override;
  void removeEditBuffer() override;
  void initPattern(PatternRecord* record) override;
  // The engine hears of every save, init, move and replacement here, on the
  // calling thread, after the change and before the store's notifications.
  void setLibraryObserver(PatternLibraryObserver* observer) override;

  // Settles what an install that was stopped part-way left (see
  // installFactoryPatterns): a library set aside with no pattern folder in
  // place is put back, pattern sets included, and one that a finished
  // install replaced goes. A start calls it before anything reads the
  // pattern sets, as the put-back may bring the user's back; load() calls
  // it too. A set-aside library that no finished install explains is kept
  // where it is, reported and said as a start notice. False when a library
  // that had to come back could not (also reported and said).
  bool settleInterruptedInstall();
  // Start-up: first settles (as above); then installs the factory library
  // when there is no pattern directory and nothing is left set aside (an
  // install that fails leaves the library empty, and says why as a start
  // notice); otherwise converts older files and loads the index table,
  // rebuilding it from the files when it is missing, unreadable or empty. A rebuild
  // renumbers the library: it is reported, and a missing or empty table also
  // becomes a start notice. Something other than a folder at the pattern
  // directory's place (a link to a folder that is not there, a file) is
  // left as it is, with its table and pattern sets: the library is empty,
  // which is reported and said as a start notice.
  void load();
  // Replaces the whole library (user patterns included) by the bundle's, or
  // installs it where there is none. The new pattern folder is copied beside
  // the old one and flushed (without holding the store, so that pattern
  // look-ups go on meanwhile); then what an earlier install left is settled
  // (as above), the old table, pattern sets and folder are set aside
  // together in one hidden folder (".patterns.old-XXXXXX"), the bundle's
  // table is written, and only then does the new folder move into place, so
  // that a pattern folder in place always has its own table. A stop anywhere
  // before that last move leaves the old library to be put back by the next
  // load (or no library, which it installs); a stop after it, the old one
  // set aside beside the bundle's copy, which the next load removes, and no
  // pattern sets file (the bundle's sets are read). Nothing changes and the
  // result is false, with the reason in `why`, when the bundle's library is
  // missing or cannot be copied, when writes are refused, or while an
  // earlier install's set-aside library cannot be put back or is kept; a
  // failure after the old library went aside puts it back, and says where
  // it is kept when it cannot.
  bool installFactoryPatterns(std::string* why = nullptr);
  // Rewrites every 29,312-byte pattern file in the current form.
  void upgradePatternFiles();
  // A new table from the pattern files of exactly 29,320 bytes whose names
  // are pattern identifiers (decimal digits, as the store names them), by
  // name; the files it leaves out are reported by name.
  void rebuildIndexTable();
  bool patternDirectoryExists();
  bool indexTableExists();
  // Writes the index table (atomically); false when it could not be written,
  // with which file and why in `failure` when given. With no library in
  // memory (none was there to load, or it could not be installed) nothing is
  // written, and the table on disk stays.
  bool storeIndexTable(platform::WriteFailure* failure = nullptr);
  // Every operation above that writes the library (stores, moves, sorts,
  // the factory install, the conversion of older files) is refused,
  // reported, while LibraryWrites refuses writes: nothing changes then, on
  // disk or in memory.

  // Sorting renumbers the patterns; each saves the table. A sort whose
  // table cannot be written leaves the order as it was (false, and why in
  // `failure` when given).
  bool sortByFavorite(platform::WriteFailure* failure = nullptr);
  bool sortByName(platform::WriteFailure* failure = nullptr);
  bool sortByAuthor(platform::WriteFailure* failure = nullptr);
  bool sortByTags(platform::WriteFailure* failure = nullptr);

  // A copy of the table as it is now.
  PatternIndicesTable indicesTable() const;
  // The patterns (their numbers now, in order) whose last store failed, so
  // that the user's pattern is not there: until a store of one lands, or
  // the library is replaced. What saves again by itself does not include
  // them, and says so.
  std::vector<int32_t> patternsNotStored() const;
  // Those of patternsNotStored() whose last store was an initialize, to be
  // initialized again rather than saved.
  std::vector<int32_t> patternsNotInitialized() const;
  // Every problem reported since the last load.
  std::vector<std::string> problems() const;

  // Tests only: called after each change on disk of an install (and once
  // its copies are flushed), and of a load's settling of an install that
  // was stopped (its argument says which change), so that a test can stop
  // the process there.
  using FileStepHook = std::function<void(const std::string& step)>;
  void setFileStepHookForTesting(FileStepHook hook);

  // The end of the program that loaded the library: the library in memory,
  // the problems and failed stores since the last load and the program's
  // hooks are let go, as the end of its process would. A start again in the
  // same process (as the monkey and the screen tour make) then finds the
  // store as a new process does. The library's files are not touched.
  void close();

  // Tests only: what the store holds beyond its files, a line each (the
  // library in memory, the problems and failed stores since the last load,
  // each hook that is set), so that a test can be held to leave the store
  // of the whole run as it found it; and the way back to the store as first
  // made (closed, and no file step hook either), for the test that used it.
  std::vector<std::string> stateForTesting() const;
  void resetForTesting();

 private:
  std::optional<std::filesystem::path> patternPath(const std::string& identifier) const;
  std::optional<PatternRecord> readPatternFileLocked(const std::string& identifier);
  void refreshAllLocked();
  void rebuildLocked();
  // No library in memory: an empty table that is not written.
  void emptyLocked();
  void upgradeLocked();
  const PatternRecord& initPatternLocked();
  bool storePatternLocked(const PatternRecord& record, int32_t index, platform::WriteFailure& failure);
  bool storeIndexTableLocked(platform::WriteFailure* failure = nullptr);
  void report(const std::string& problem);
  // Reports `what` with the reason when the library may not be written now
  // (see LibraryWrites); the reason also goes to `failure` when given.
  bool writeRefused(const std::string& what, platform::WriteFailure* failure = nullptr);
  void post(const char* name, platform::Dictionary userInfo);
  PatternLibraryObserver* libraryObserver() const;
  void tellLibraryReplaced();
  // load and installFactoryPatterns without telling the engine.
  void loadTable();
  bool installFactoryLibrary(std::string* why);
  void fileStep(const std::string& step);
  // The settling of an install stopped part-way: a library set aside with
  // no pattern folder in place is put back; one beside the copy of the
  // bundle that its own install put in place goes; any other stays, said.
  // A start says what it did in start notices (`atStart`); an install only
  // reports, and refuses. False when one could not be put back.
  bool settleSetAsideLibrariesLocked(bool atStart);
  // Whether the pattern folder and index table in place are exactly the
  // bundle's: what an install leaves until anything is saved.
  bool factoryCopyInPlaceLocked();
  // Puts the library set aside in `old` back in place; true when it is.
  bool putBackLocked(const std::filesystem::path& old);
  // Removes a folder in one step, through a name the start's leftovers
  // removal knows, so that no half-removed library is ever left.
  void discardLocked(const std::filesystem::path& folder);
  // A pattern folder without a table that holds exactly the bundle's
  // pattern files: what builds that moved the folder into place before
  // writing the table left when stopped between the two. Gets the bundle's
  // table (written when writes are allowed); false when it is not that case.
  bool finishUntabledFactoryCopyLocked();
  void publishCount();
  template <typename F>
  bool sortAndSave(F sort, platform::WriteFailure* failure);

  mutable std::mutex mutex_;
  PatternIndicesTable table_;
  std::unordered_map<std::string, PatternRecord> records_;
  std::optional<PatternRecord> initPattern_;
  // Whether table_ is the library's (loaded, rebuilt or installed), and so
  // to be saved; not while a start found none it could read or install.
  bool libraryInMemory_ = false;
  // Why the last load left the library empty, when it knows (mutex_).
  std::string emptyReason_;
  std::atomic<int32_t> count_{0};
  std::vector<std::string> problems_;
  // The identifiers of patternsNotStored(), each with whether its failed
  // store was an initialize.
  std::map<std::string, bool> notStored_;
  // The numbers of patternsNotStored(); given `initialize`, only those whose
  // failed store was (true) or was not (false) an initialize.
  std::vector<int32_t> numbersNotStoredLocked(std::optional<bool> initialize) const;

  mutable std::mutex callbackMutex_;
  NotificationHandler notify_;
  Reporter reporter_;
  OlderEditBufferNumber olderEditBufferNumber_;
  PatternLibraryObserver* libraryObserver_ = nullptr;
  FileStepHook fileStepHook_;
};
