// The pattern information editor: which fields can be edited, the typing
// limits, the ASCII rule, and what leaving, saving and cancelling store.

#include "library/screens/browser_pattern_info_controller.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "library/library_writes.h"
#include "library/screens/browser_table_controller.h"
#include "platform/foundation/shown_path.h"
#include "screens_fixture.h"

using namespace platform;

namespace {

// Fixture that stacks a plain root, the browser and then the pattern information editor, so that
// leaving the editor lands on a real browser whose flags can be read, and a save that returns to
// the root leaves one controller on the stack.
class InfoTest : public ScreensTest {
 protected:
  // The browser on `current`, with the editor pushed for `number`.
  BrowserPatternInfoController& open(int32_t mode, int32_t current, int32_t number) {
    // The engine's current pattern is chosen before anything is built: in Save mode the editor's
    // fields start from this pattern's stored texts, as the Save As test relies on with
    // "Factory3".
    selectPattern(current);
    browser = std::make_shared<BrowserTableController>(store.get());
    browser->setTopController(&host);
    browser->setPatternNumber(current);
    browser->setMode(mode);
    // The root sits under the browser so that popping the editor shows the browser again, and a
    // completed save can go back to the root.
    auto root = std::make_shared<ViewController>();
    show(root);
    nav->pushViewController(browser, false);
    hb.runPass();
    editor = std::make_shared<BrowserPatternInfoController>();
    editor->setProvider(store.get());
    editor->setMode(mode);
    editor->setPatternNumber(number);
    editor->setTopController(&host);
    nav->pushViewController(editor, false);
    hb.runPass();
    // Notes from building the screens are dropped here, so every count a test makes comes only
    // from its own actions.
    storeNotes.clear();
    return *editor;
  }
  // Fetches the text field of the editor's row: 0 is the name, 1 the author and 2 the tags, as the
  // texts checked below show.
  TextField& field(int row) { return editor->cellAt(row)->textField(); }
  // Replaces a field's whole text as a user would: select all, one backspace only when there is
  // something to delete, then type and press Return, which ends editing and so runs the ASCII
  // translation.
  void retype(int row, const std::string& text) {
    TextField& f = field(row);
    ASSERT_TRUE(f.becomeFirstResponder());
    f.selectAll();
    if (!f.text().empty()) hb.pressBackspace();
    hb.typeText(text);
    hb.pressReturn();
  }
  // Counts how many times one note name was heard since the editor was opened.
  size_t count(const char* name) const { return static_cast<size_t>(std::count(storeNotes.begin(), storeNotes.end(), name)); }

  std::shared_ptr<BrowserTableController> browser;
  std::shared_ptr<BrowserPatternInfoController> editor;
};

// Patterns 287 and 10 are outside the user banks; 288 is User A 01 (290 shows as User A 03) and
// 329 is the last of the 330 patterns, so only those two may be edited in Load mode.
TEST_F(InfoTest, ShowsTheStoredTextsAndOnlyUserPatternsAreEditableInLoadMode) {
  struct Case {
    int32_t number;
    bool editable;
  };
  for (const Case& c : std::vector<Case>{{287, false}, {288, true}, {10, false}, {329, true}}) {
    open(BrowserTableController::kLoad, 0, c.number);
    EXPECT_EQ(editor->title(), "Pattern Info");
    for (int row = 0; row < 3; ++row) ASSERT_NE(editor->cellAt(row), nullptr);
    EXPECT_EQ(editor->cellAt(0)->titleLabel().text(), "Name:");
    EXPECT_EQ(editor->cellAt(2)->titleLabel().text(), "Tags:");
    EXPECT_EQ(field(0).text(), "Factory" + std::to_string(c.number));
    EXPECT_EQ(field(1).text(), "author" + std::to_string(c.number));
    EXPECT_EQ(field(2).text(), "tag" + std::to_string(c.number));
    EXPECT_EQ(field(0).placeholder(), "Name");
    // Each field's tag is 10 plus its row: 10 for the name, 12 for the tags.
    EXPECT_EQ(field(0).tag(), 10);
    EXPECT_EQ(field(2).tag(), 12);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(field(row).isUserInteractionEnabled(), c.editable) << c.number;
  }
}

// The name and the author take at most 15 characters, the tags at most 255; a change that would
// pass the limit is refused, and one that keeps the length within it is taken.
TEST_F(InfoTest, TypingStopsAtTheFieldsLimit) {
  open(BrowserTableController::kLoad, 0, 300);
  retype(0, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(field(0).text(), "ABCDEFGHIJKLMNO");
  ASSERT_TRUE(field(0).becomeFirstResponder());
  hb.typeText("P");
  EXPECT_EQ(field(0).text(), "ABCDEFGHIJKLMNO") << "a 16th character is refused";
  hb.pressBackspace();
  hb.typeText("Z");
  EXPECT_EQ(field(0).text(), "ABCDEFGHIJKLMNZ") << "deleting and replacing within 15 works";
  // A paste past the limit is refused as a whole.
  field(1).setText("");
  // A 16-character paste into an empty author field is refused whole rather than cut to 15;
  // exactly 15 is accepted.
  EXPECT_FALSE(editor->shouldChangeCharacters(field(1), 0, 0, std::string(16, 'x')));
  EXPECT_TRUE(editor->shouldChangeCharacters(field(1), 0, 0, std::string(15, 'x')));
  field(2).setText(std::string(255, 't'));
  // With 255 characters already, inserting one more at the end is refused, while replacing the
  // first character keeps the length at 255 and is accepted.
  EXPECT_FALSE(editor->shouldChangeCharacters(field(2), 255, 0, "u"));
  EXPECT_TRUE(editor->shouldChangeCharacters(field(2), 0, 1, "u"));
}

// The expected outputs show the rule: a letter with a mark becomes its base ASCII letter, a
// character with no ASCII counterpart is dropped (a text of only those comes out empty), the DEL
// control byte is dropped and printable ASCII such as '~' is kept.
TEST_F(InfoTest, TextsAreKeptToAscii) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{{"\xC3\x91" "and\xC3\xBA", "Nandu"},
                                        {"caf\xC3\xA9", "cafe"},
                                        {"\xE6\x97\xA5\xE6\x9C\xAC", ""},
                                        {"a\x7F" "b", "ab"},
                                        {"plain ~text", "plain ~text"}}) {
    EXPECT_EQ(BrowserPatternInfoController::translateAsciiString(c.in), c.out) << c.in;
  }
  open(BrowserTableController::kLoad, 0, 300);
  retype(0, "\xC3\x91" "and\xC3\xBA");
  // Typing itself is not filtered; the translation is applied when editing ends, which the Return
  // in retype brings about.
  EXPECT_EQ(field(0).text(), "Nandu") << "translated when editing ends";
}

// Leaving with nothing changed stores nothing and does not ask the browser to reload the row;
// after two fields change, leaving stores the texts in a single tag store, asks for the row to be
// reloaded and does not ask the browser to select the current item.
TEST_F(InfoTest, LeavingWritesOnlyChangedTextsAndTellsTheBrowser) {
  open(BrowserTableController::kLoad, 0, 300);
  nav->popViewControllerAnimated(false);
  hb.runPass();
  EXPECT_EQ(count(kPatternStorePatternTagStored), 0u) << "nothing changed, nothing stored";
  EXPECT_FALSE(browser->reloadAttentionedItem());

  open(BrowserTableController::kLoad, 0, 300);
  retype(1, "Me");
  retype(2, "dub techno");
  nav->popViewControllerAnimated(false);
  hb.runPass();
  EXPECT_EQ(count(kPatternStorePatternTagStored), 1u);
  EXPECT_TRUE(browser->reloadAttentionedItem());
  EXPECT_FALSE(browser->selectCurrentItem());
  const PatternRecord r = store->patternAt(300);
  EXPECT_STREQ(r.tagParams.name, "Factory300");
  EXPECT_STREQ(r.tagParams.author, "Me");
  EXPECT_STREQ(r.tagParams.tags, "dub techno");
  // Column 3 of the store is the tags column, so the browser's rows show the new tags at once.
  EXPECT_EQ(store->columnText(300, 3), "dub techno");
}

// Texts that cannot be stored when the editor closes are said with the
// system's reason and given back, so that they can be typed again.
TEST_F(InfoTest, AFailedTagStoreSaysWhyAndGivesTheTextsBack) {
  // Pattern 300 is User A 13: 300 minus 288, the first user pattern, is 12, and slots count from
  // one.
  open(BrowserTableController::kLoad, 0, 300);
  retype(0, "Full");
  const auto before = tree(data());
  {
    // The size limit holds only inside this block, so the write made while leaving fails with
    // EFBIG and the later reads and tree comparison run without it.
    FileSizeLimit limit(1024);
    nav->popViewControllerAnimated(false);
    hb.runPass();
  }
  ASSERT_TRUE(hb.alertVisible());
  EXPECT_EQ(hb.alertTitle(), kLibraryNotSavedAlertTitle);
  // The slot names the pattern's file, whose own name is a long number.
  EXPECT_EQ(hb.alertMessage(), "The name, author and tags could not be saved to User A 13 (in " +
                                   shownPath(patterns()) + "): " +
                                   std::strerror(EFBIG) +
                                   ".\n\nYou typed name \"Full\", author \"author300\" and tags \"tag300\": type them "
                                   "again once the disk lets the program write there again.");
  EXPECT_EQ(hb.alertButtons(), std::vector<std::string>{"OK"});
  hb.answerAlert(0);
  // Column 1 is the name column: it still shows the stored name, and no byte of the data directory
  // changed.
  EXPECT_EQ(store->columnText(300, 1), "Factory300");
  EXPECT_TRUE(tree(data()) == before);
}

// While library writes are refused (a restore is pending), every save of
// the browser and the editor says so, with the reason, rather than nothing
// or that the disk is full; nothing is stored.
TEST_F(InfoTest, RefusedSavesSayWhy) {
  // Each case opens on current pattern 3 and pattern 300, turns library writes off with a reason,
  // runs one way of saving and expects the refusal alert and an unchanged record at the target
  // before writes are allowed again.
  struct Case {
    const char* label;
    int32_t mode;
    std::function<void()> save;
    int32_t target;  // the pattern the save would have written
    std::string what, place;
  };
  const Case cases[] = {
      {"leaving_the_editor_with_changed_texts", BrowserTableController::kLoad,
       [this] {
         retype(0, "Refused");
         nav->popViewControllerAnimated(false);
       },
       300, "The name, author and tags", "User A 13"},
      {"save_as", BrowserTableController::kSave,
       [this] {
         retype(0, "Refused");
         editor->navigationItem().rightBarButtonItem()->trigger();
       },
       300, "The pattern", "User A 13"},
      {"save_in_the_browser", BrowserTableController::kSave,
       [this] {
         nav->popViewControllerAnimated(false);
         hb.runPass();
         TableView& table = *browser->tableView();
         // In Save mode the browser lists the user banks, so section 1, row 2 is User B 03,
         // pattern 320 plus 2 = 322; answer 1 of its SAVE alert is "Save".
         table.selectRowAtIndexPath(IndexPath{1, 2}, false, TableView::ScrollPosition::None);
         browser->didSelectRowAtIndexPath(table, {1, 2});
         ASSERT_EQ(hb.alertTitle(), "SAVE");
         ASSERT_TRUE(hb.answerAlert(1));
       },
       322, "The pattern", "User B 03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    open(c.mode, 3, 300);
    const PatternRecord before = store->patternAt(c.target);
    LibraryWrites::refuse("a restore is pending");
    c.save();
    hb.runPass();
    ASSERT_TRUE(hb.alertVisible());
    EXPECT_EQ(hb.alertTitle(), kLibraryNotSavedAlertTitle);
    // The refusal's reason takes the place of the system's: the place is named without a
    // directory, and the advice ends with the restore rather than the disk.
    EXPECT_THAT(hb.alertMessage(), ::testing::StartsWith(c.what + " could not be saved to " + c.place +
                                                         ": a restore is pending.\n\n"));
    EXPECT_THAT(hb.alertMessage(), ::testing::EndsWith(" once a start of the program has finished the restore."));
    EXPECT_EQ(hb.alertButtons(), std::vector<std::string>{"OK"});
    hb.answerAlert(0);
    EXPECT_FALSE(hb.alertVisible());
    const PatternRecord after = store->patternAt(c.target);
    // The record is compared byte for byte, so a store that wrote even an unchanged-looking field
    // would be caught.
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0) << "the refused save stored";
    LibraryWrites::allow();
  }
}

// Save As stores the engine's whole current record, edited after the editor opened, with the texts
// from the fields: the typed name, and the author left as the current pattern's.
TEST_F(InfoTest, SaveAsStoresTheEnginesRecordWithTheEditedTextsAtTheTarget) {
  open(BrowserTableController::kSave, 3, 300);
  // The fields start from the current pattern's stored texts.
  EXPECT_EQ(field(0).text(), "Factory3");
  ASSERT_NE(editor->navigationItem().rightBarButtonItem(), nullptr);
  EXPECT_EQ(editor->navigationItem().rightBarButtonItem()->systemItem(), BarButtonItem::SystemItem::Save);
  EXPECT_EQ(editor->navigationItem().leftBarButtonItem()->systemItem(), BarButtonItem::SystemItem::Cancel);
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(field(row).isUserInteractionEnabled());
  // These engine edits come after the editor opened, so the stored record can only carry them if
  // it is taken from the engine when Save is pressed.
  synth->currentPattern()->sequencerParams.tempo = 1444;
  synth->currentPattern()->sequencerParams.trigger[2][9] = 1;
  retype(0, "New Name");
  editor->navigationItem().rightBarButtonItem()->trigger();
  hb.runPass();
  const PatternRecord r = store->patternAt(300);
  EXPECT_STREQ(r.tagParams.name, "New Name");
  EXPECT_STREQ(r.tagParams.author, "author3");
  EXPECT_EQ(r.sequencerParams.tempo, 1444);
  EXPECT_EQ(r.sequencerParams.trigger[2][9], 1);
  // One pattern store and one tag store are heard, the host is told to change to the saved
  // pattern, and the stack goes back to the root.
  EXPECT_EQ(count(kPatternStorePatternStored), 1u);
  EXPECT_EQ(count(kPatternStorePatternTagStored), 1u);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"changePattern 300"}));
  EXPECT_EQ(nav->viewControllers().size(), 1u) << "back to the root";
}

// Cancel in Save mode pops only the editor, back to the browser, and stores nothing, so the typed
// name is lost.
TEST_F(InfoTest, CancelGoesBackOneScreenAndStoresNothing) {
  open(BrowserTableController::kSave, 3, 300);
  retype(0, "Dropped");
  editor->navigationItem().leftBarButtonItem()->trigger();
  hb.runPass();
  EXPECT_EQ(nav->topViewController(), browser.get());
  EXPECT_TRUE(storeNotes.empty());
  EXPECT_EQ(store->columnText(300, 1), "Factory300");
}

}  // namespace
