/*
 * Implements the pattern browser and the library's "Not Saved" alerts. Four bank categories map to
 * a run of absolute banks (Factory 0-1, GQ-1 2-7, Template 8, User 9-12), and every table call
 * turns its section into a bank by adding the category's start section before asking the
 * DataProvider. loadView must run before viewDidLoad, which lays its buttons out on the toolbar
 * that loadView builds. mode_, bankCategory_ and patternNumber_ are shared by the selection, table
 * and alert code, so changing one is followed by a reload or reselection. The engine and store
 * observers live from viewWillAppear to viewDidDisappear; the reorder observer lives from
 * construction to destruction.
 */
#include "library/screens/browser_table_controller.h"

#include <cstdio>

#include "controls/gbx_localized_message.h"
#include "engine/synth/synth.h"
#include "library/library_writes.h"
#include "library/pattern_store.h"
#include "library/screens/browser_pattern_info_controller.h"
#include "library/screens/browser_table_view_cell.h"
#include "library/utilities.h"
#include "platform/foundation/shown_path.h"
#include "platform/gfx/image.h"
#include "platform/notify/notification_center.h"
#include "platform/ui/navigation_controller.h"

using namespace platform;

namespace {

// Index of the fourth toolbar button, and of counts[3], the four user banks 9-12.
constexpr int64_t kUserCategory = 3;
constexpr const char* kPatternChanged = "patternChanged";
// applyBarTint shows it on the navigation bar at alpha 0.9.
const Color kSaveTint = Color::rgba(1.0, 0.0, 0.0);
// The message of the "SAVE" alert in the message tables.
constexpr uint32_t kSaveMessage = 10;

// A reorder or sort whose index table did not land: the patterns keep the
// order they had, and `again` (what the user did) can be done once the disk
// takes it.
void showOrderNotSaved(const WriteFailure& failure, const std::string& again) {
  showLibraryWriteFailure("The pattern order", "the pattern library", failure,
                          "The patterns stay in the order they had: " + again + " " + whenLibraryWritesLand(failure) +
                              ".");
}

// Agrees with numberOfSection's counts {2, 6, 1, 4}: bank 10 gives 3, bank 8 gives 2. A bank
// outside 0-12 keeps the category the caller passes in, so the shown category does not change.
int64_t categoryOfBank(int32_t bank, int64_t current) {
  if (bank >= 0 && bank <= 1) return 0;
  if (bank >= 2 && bank <= 7) return 1;
  if (bank == 8) return 2;
  if (bank >= 9 && bank <= 12) return 3;
  return current;
}

// "<opening> (<file>): <the system's reason>.", then `consequence`, in the
// library's "Not Saved" alert.
void showLibraryNotSaved(const std::string& opening, const WriteFailure& failure, const std::string& consequence) {
  // A pattern's file is named by a long number that tells the user
  // nothing: the place in the opening says which it is, and the folder where.
  std::string file;
  // An empty path leaves out the parenthesis entirely.
  if (!failure.path.empty()) {
    const std::optional<std::filesystem::path> patterns = Utilities::applicationPatternDirectory();
    // A file directly inside the pattern folder is shown as "in <folder>". Any other path, or any
    // path when the folder is unknown, is shown in full.
    file = patterns && failure.path.parent_path() == *patterns ? "in " + shownPath(*patterns) : shownPath(failure.path);
  }
  // An empty reason drops the colon, so the sentence ends right after the file.
  const std::string why = failure.reason.empty() ? "" : ": " + failure.reason;
  // With opening "The pattern could not be saved to User A 02", file "in P" and reason "R", the
  // text is "The pattern could not be saved to User A 02 (in P): R.", a blank line, then the
  // consequence. There is no delegate and only an OK button.
  auto alert = std::make_shared<AlertView>(kLibraryNotSavedAlertTitle,
                                           opening + (file.empty() ? "" : " (" + file + ")") + why + ".\n\n" +
                                               consequence,
                                           nullptr, std::nullopt, std::vector<std::string>{"OK"});
  alert->show();
}

}  // namespace

void showLibraryWriteFailure(const std::string& what, const std::string& place, const WriteFailure& failure,
                             const std::string& consequence) {
  showLibraryNotSaved(what + " could not be saved to " + place, failure, consequence);
}

void showLibraryInitializeFailure(const std::string& place, const WriteFailure& failure,
                                  const std::string& consequence) {
  showLibraryNotSaved(place + " could not be initialized", failure, consequence);
}

std::string whenLibraryWritesLand(const WriteFailure& failure) {
  // The checks run in order: lack of room is named even while LibraryWrites is refusing writes.
  if (failedForWantOfRoom(failure)) return "once there is room on the disk";
  if (LibraryWrites::refusal()) return "once a start of the program has finished the restore";
  // A read-only disk or a folder the user may not write never takes it by
  // itself.
  return "once the disk lets the program write there again";
}

BrowserTableController::BrowserTableController(DataProvider* provider) : provider_(provider) {
  // Titles are taken once, indexed by absolute bank. A bank added later gets an empty header (see
  // titleForHeaderInSection).
  const int32_t banks = provider_ ? provider_->numberOfBanks() : 0;
  for (int32_t k = 0; k < banks; ++k) bankNames_.push_back(bankTitle(k));
  // This observer stays for the controller's whole life; the destructor removes it.
  NotificationCenter::defaultCenter().addObserver(this, kTableViewDidReorder,
                                                  [this](const Notification&) { tableViewDidReorder(); });
  titleControl_ = std::make_shared<SegmentedControl>(Rect(0, 0, 140, 24));
  titleControl_->insertSegmentWithTitle("Load", 0);
  titleControl_->insertSegmentWithTitle("Save", 1);
  titleControl_->setSelectedSegmentIndex(0);
  titleControl_->setAutoresizingMask(Autoresizing::FlexibleWidth);
  titleControl_->addTarget(this, "modeButtonPushed:", [this](Control&) { modeButtonPushed(); },
                           ControlEvents::ValueChanged);
  navigationItem().setTitleView(titleControl_);
  // The bar starts with no right item. updateBarButtonItem adds editButton_ only in Load mode on
  // the User category.
  navigationItem().setRightBarButtonItem(nullptr);
  // The button exists even while hidden, so updateBarButtonItem can put it back.
  editButton_ = BarButtonItem::system(BarButtonItem::SystemItem::Edit, [this](BarButtonItem&) { editButtonDidPush(); });
}

BrowserTableController::~BrowserTableController() {
  // Removes every registration this object made, including any left by addObserver.
  NotificationCenter::defaultCenter().removeObserver(this);
  // An alert can outlive this controller. Clearing its delegate stops its dismissal from calling
  // back into freed memory.
  if (auto alert = alert_.lock()) alert->setDelegate(nullptr);
  bankNames_.clear();
}

// Null when no host is set. Every caller checks for it.
Synth* BrowserTableController::synth() const { return top_ ? top_->synth() : nullptr; }

// ---- geometry -----------------------------------------------------------------------

int64_t BrowserTableController::numberOfSection(int64_t category) {
  // 13 banks in all, numbered 0-12.
  static const int64_t counts[4] = {2, 6, 1, 4};
  return category >= 0 && category < 4 ? counts[category] : 0;
}

int64_t BrowserTableController::retrieveStartSection(int64_t category) {
  int64_t start = 0;
  // Adds up the earlier categories: category 3 gives 2+6+1 = 9. Any value past 3 gives 13.
  for (int64_t c = 0; c < category && c < 4; ++c) start += numberOfSection(c);
  return start;
}

// Because bank is start plus section, the test reduces to 0 <= section < count: in category 2 (one
// bank), section 1 gives 0.0.
double BrowserTableController::isCellAvailable(int64_t category, const IndexPath& ip) {
  const int64_t start = retrieveStartSection(category);
  const int64_t bank = start + ip.section;
  return bank >= start && bank < start + numberOfSection(category) ? 1.0 : 0.0;
}

int64_t BrowserTableController::patternNumberAt(const IndexPath& ip) {
  // In the User category, section 1 row 5 asks indexOf(5, 10).
  return provider_->indexOf(static_cast<int32_t>(ip.row),
                            static_cast<int32_t>(retrieveStartSection(bankCategory_) + ip.section));
}

// ---- view ---------------------------------------------------------------------------

void BrowserTableController::loadView() {
  auto root = std::make_shared<View>(Rect(0, 0, 360, 414));
  root->setBackgroundColor(Color::white(1.0));
  root->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  // The table fills the root above a 44-point toolbar at the bottom, so it is 370 points tall at
  // first.
  table_ = std::make_shared<TableView>(Rect(0, 0, 360, 414 - kToolbarHeight), TableView::Style::Plain);
  table_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  table_->setRowHeight(kRowHeight);
  table_->setSectionHeaderHeight(30);
  root->addSubview(table_);
  toolbar_ = std::make_shared<View>(Rect(0, 414 - kToolbarHeight, 360, kToolbarHeight));
  toolbar_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleTopMargin);
  toolbar_->setBackgroundColor(Color::white(0.97));
  root->addSubview(toolbar_);
  // Over the table's empty rows, which alone would tell nothing.
  emptyNote_ = std::make_shared<Label>(Rect(24, 40, 360 - 48, 414 - kToolbarHeight - 80));
  emptyNote_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  emptyNote_->setNumberOfLines(0);
  emptyNote_->setLineBreakMode(LineBreakMode::WordWrap);
  emptyNote_->setTextAlignment(TextAlignment::Center);
  emptyNote_->setFont(Font::systemFont(15));
  emptyNote_->setTextColor(Color::darkGray());
  // Stays hidden until updateEmptyLibraryNote finds no pattern.
  emptyNote_->setHidden(true);
  root->addSubview(emptyNote_);
  setView(root);
}

void BrowserTableController::updateEmptyLibraryNote() {
  // Does nothing before loadView has built the note.
  if (!emptyNote_) return;
  // A negative count is treated as empty as well.
  const bool empty = provider_->numberOfPatterns() <= 0;
  emptyNote_->setHidden(!empty);
  // Its banks' headers over no rows would only be grey bars.
  if (table_) table_->setHidden(empty);
  if (!empty) return;
  const std::string why = provider_->whyLibraryIsEmpty();
  // Two paragraphs when the library gives no reason, three when it does.
  emptyNote_->setText(std::string(kEmptyLibraryText) + (why.empty() ? "" : "\n\n" + why) + "\n\n" +
                      kEmptyLibraryNextStep);
}

void BrowserTableController::viewDidLoad() {
  table_->setBackgroundColor(Color::clear());
  // Each name gives the images "<name>_icon_off.png" and "<name>_icon_on.png".
  static const char* const names[4] = {"factory", "gq1", "template", "user"};
  std::vector<TISegmentedControl::Segment> segments;
  for (size_t i = 0; i < 4; ++i) {
    // At y 9, a 26-point button sits centred in the 44-point toolbar.
    auto b = std::make_shared<Button>(Button::Type::Custom, Rect(0, 9, 46, 26));
    const std::string base = std::string(names[i]) + "_icon_";
    ImagePtr off = Image::named(base + "off.png");
    ImagePtr on = Image::named(base + "on.png");
    b->setImage(off, ControlState::Normal);
    // The "on" image stands for highlighted, selected, and both at once.
    for (unsigned st : {unsigned{ControlState::Highlighted}, unsigned{ControlState::Selected},
                        unsigned{ControlState::Selected | ControlState::Highlighted}})
      b->setImage(on, st);
    // Only the "off" image is checked, so text titles appear only when that image is missing.
    if (!off) {
      // Without the icons the buttons still tell which is which.
      static const char* const titles[4] = {"Factory", "GQ-1", "Template", "User"};
      b->setTitle(titles[i], ControlState::Normal);
      b->setTitleColor(Color::darkGray(), ControlState::Normal);
      b->setTitleColor(Color::rgba(7 / 255.0, 122 / 255.0, 251 / 255.0), ControlState::Selected);
      b->titleLabel().setFont(Font::systemFont(10));
    }
    categoryButtons_[i] = b;
    segments.push_back(b);
    toolbar_->addSubview(b);
  }
  categoryControl_ = std::make_shared<TISegmentedControl>();
  categoryControl_->setMaximum(1);
  categoryControl_->setMinimum(0);
  categoryControl_->setButtons(segments);
  categoryControl_->addTarget(this, "bankCategoryButtonPushed:", [this](Control&) { bankCategoryButtonPushed(); },
                              ControlEvents::ValueChanged);
  // The control shows the current category before any tap.
  categoryControl_->setIndex(bankCategory_);
  // Fixed 60 points at both ends, the four buttons spread evenly between.
  const double w = toolbar_->bounds().size.width;
  // At width 360: span = 360 - 120 - 184 = 56, so each gap is 18.67 and the buttons sit at x 60,
  // 124.67, 189.33 and 254. The last one ends at 300, leaving 60 on the right. On a narrow toolbar
  // the span clamps to 0 and the buttons touch.
  const double span = std::max(0.0, w - 120 - 4 * 46);
  for (size_t i = 0; i < 4; ++i) {
    categoryButtons_[i]->setFrame(Rect(60 + static_cast<double>(i) * (46 + span / 3), 9, 46, 26));
    categoryButtons_[i]->setAutoresizingMask(Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleRightMargin);
  }
  // Enables the category buttons to match the mode set before loading.
  updateBarButtonItem();
}

void BrowserTableController::applyBarTint() {
  // Set only in Save mode. In Load mode nullopt clears the bar's colour.
  barTint_ = mode_ == kSave ? std::optional<Color>(kSaveTint) : std::nullopt;
  if (NavigationController* nav = navigationController())
    nav->navigationBar().setBackgroundColor(barTint_ ? std::optional<Color>(barTint_->withAlpha(0.9)) : std::nullopt);
}

void BrowserTableController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (NavigationController* nav = navigationController()) nav->setNavigationBarHidden(false, animated);
  setTitle(mode_ == kSave ? "Save" : "Load");
  // setMode may have run before the view loaded, so the segment is synced from mode_ here.
  titleControl_->setSelectedSegmentIndex(mode_ == kSave ? 1 : 0);
  applyBarTint();
  addObserver();
  updateEmptyLibraryNote();
  // Runs last because it can switch the category and reload the table.
  selectRowForCurrentPattern(true, false);
}

void BrowserTableController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // A single-row refresh is not needed here: the full reload below redraws the attentioned row
  // along with the rest, so the flag is just cleared.
  if (reloadAttentioned_ && attentioned_) {
    // The table has no single-row reload; the whole reload below covers it.
    reloadAttentioned_ = false;
  }
  table_->reloadData();
  updateEmptyLibraryNote();
  // Selects the pattern's row again after the reload.
  selectRowForCurrentPattern(true, false);
}

void BrowserTableController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  removeObserver();
}

Size BrowserTableController::preferredContentSize() const {
  // The width is fixed at 360. The height follows the root view, or 414 before it exists.
  const View* root = table_ ? table_->superview() : nullptr;
  return {360, root ? root->bounds().size.height : 414};
}

void BrowserTableController::addObserver() {
  // The observing_ flag keeps repeated appearances from registering twice, and keeps
  // removeObserver from running twice.
  if (observing_) return;
  observing_ = true;
  NotificationCenter& c = NotificationCenter::defaultCenter();
  c.addObserver(this, kPatternChanged, [this](const Notification&) { patternChanged(); });
  c.addObserver(this, kPatternStorePatternStored, [this](const Notification& n) {
    const Value* v = n.info("patternNumber");
    // A missing number passes -1.
    patternStored(v ? v->integerValue(-1) : -1);
  });
}

void BrowserTableController::removeObserver() {
  if (!observing_) return;
  observing_ = false;
  NotificationCenter& c = NotificationCenter::defaultCenter();
  c.removeObserver(this, kPatternChanged);
  c.removeObserver(this, kPatternStorePatternStored);
}

// ---- modes and categories -------------------------------------------------------------

void BrowserTableController::setMode(int32_t mode) {
  mode_ = mode;
  // Save mode forces the User category and ends editing. The null checks let this run before the
  // view loads.
  if (mode_ == kSave) {
    bankCategory_ = kUserCategory;
    if (categoryControl_) categoryControl_->setIndex(kUserCategory);
    updateBankTable(kUserCategory);
    updateBarButtonItem();
    if (table_) table_->setEditing(false, true);
  } else {
    updateBarButtonItem();
  }
  applyBarTint();
  applyAccessories();
}

void BrowserTableController::applyAccessories() {
  if (!table_) return;
  // Only visible cells are changed here. Off-screen cells get their accessory from configureCell
  // when they are reused.
  for (TableViewCell* cell : table_->visibleCells()) {
    cell->setAccessoryType(mode_ == kLoad ? TableViewCell::Accessory::DetailDisclosureButton
                                          : TableViewCell::Accessory::None);
    cell->setNeedsLayout();
  }
}

void BrowserTableController::modeButtonPushed() {
  // Segment 1 means Save; any other segment means Load.
  setMode(titleControl_->selectedSegmentIndex() == 1 ? kSave : kLoad);
  updateBarButtonItem();
}

void BrowserTableController::bankCategoryButtonPushed() {
  updateBankTable(categoryControl_->current());
  updateBarButtonItem();
}

void BrowserTableController::updateBankCategory(int32_t bank) {
  // A bank outside 0-12 keeps the category already shown but still reloads the table.
  const int64_t category = categoryOfBank(bank, bankCategory_);
  if (categoryControl_) categoryControl_->setIndex(category);
  updateBankTable(category);
  updateBarButtonItem();
}

void BrowserTableController::updateBankTable(int64_t category) {
  bankCategory_ = category;
  if (table_) table_->reloadData();
  updateEmptyLibraryNote();
}

void BrowserTableController::updateBarButtonItem() {
  const bool load = mode_ == kLoad;
  // In Save mode only the User button stays enabled.
  for (size_t i = 0; i < 3; ++i)
    if (categoryButtons_[i]) categoryButtons_[i]->setEnabled(load);
  if (categoryButtons_[3]) categoryButtons_[3]->setEnabled(true);
  if (load && bankCategory_ == kUserCategory) {
    // Adds the button only when the slot is empty, so a Done button already there stays.
    if (!navigationItem().rightBarButtonItem()) navigationItem().setRightBarButtonItem(editButton_);
  } else {
    navigationItem().setRightBarButtonItem(nullptr);
  }
  // A category or mode change ends editing and puts back an Edit button. It is shown only if a
  // right item is still present.
  if (table_ && table_->isEditing()) {
    table_->setEditing(false, true);
    editButton_ = BarButtonItem::system(BarButtonItem::SystemItem::Edit, [this](BarButtonItem&) { editButtonDidPush(); });
    if (navigationItem().rightBarButtonItem()) navigationItem().setRightBarButtonItem(editButton_);
  }
}

void BrowserTableController::editButtonDidPush() {
  if (table_->isEditing()) {
    table_->setEditing(false, true);
    if (Synth* s = synth()) patternNumber_ = s->pendingPattern();
    // A new item is made each time, because Edit and Done are fixed when the item is created.
    editButton_ = BarButtonItem::system(BarButtonItem::SystemItem::Edit, [this](BarButtonItem&) { editButtonDidPush(); });
  } else {
    editButton_ = BarButtonItem::system(BarButtonItem::SystemItem::Done, [this](BarButtonItem&) { editButtonDidPush(); });
    table_->setEditing(true, true);
  }
  navigationItem().setRightBarButtonItem(editButton_);
}

// ---- selection and the engine ------------------------------------------------------------

void BrowserTableController::selectRowForCurrentPattern(bool scroll, bool animated) {
  if (!provider_ || !table_) return;
  int32_t slot = 0, bank = 0;
  // Turns the pattern number into a slot (row) and an absolute bank.
  provider_->slotAndBankOf(static_cast<int32_t>(patternNumber_), &slot, &bank);
  if (mode_ == kLoad) {
    // In Load mode this moves to the bank's category and reloads the table. Save mode stays on
    // User without a reload.
    updateBankCategory(bank);
  } else {
    bankCategory_ = kUserCategory;
    if (categoryControl_) categoryControl_->setIndex(kUserCategory);
  }
  // Relative section: bank 10 shown under User (start 9) gives section 1.
  int64_t section = bank - retrieveStartSection(bankCategory_);
  if (section < 0) section = 0;
  // A number past the shown banks selects nothing rather than a row that
  // does not exist.
  if (section >= table_->numberOfSections() || slot < 0 || slot >= table_->numberOfRowsInSection(section)) {
    // Clears any selection instead of pointing at a row that is not there.
    table_->selectRowAtIndexPath(std::nullopt, false, TableView::ScrollPosition::None);
    return;
  }
  const IndexPath ip{section, slot};
  if (scroll) {
    table_->selectRowAtIndexPath(ip, animated, TableView::ScrollPosition::Middle);
  } else {
    table_->selectRowAtIndexPath(ip, animated, TableView::ScrollPosition::None);
    // Without scrolling, the row's spinner is shown instead.
    showActivityIndicatorIfNeeded(ip);
  }
}

void BrowserTableController::showActivityIndicatorIfNeeded(const IndexPath& ip) {
  // The spinner shows only in Load mode, while the selected pattern is not yet the engine's
  // current one.
  if (mode_ != kLoad || !table_) return;
  Synth* s = synth();
  // Null when the row is off screen; nothing is shown then.
  auto* cell = dynamic_cast<BrowserTableViewCell*>(table_->cellForRowAtIndexPath(ip));
  if (cell && s && patternNumber_ != s->currentPatternIndex()) cell->indicator().startAnimating();
}

void BrowserTableController::patternChanged() {
  if (table_) {
    // The engine has switched patterns, so the selected row's spinner stops before the host is
    // told.
    if (auto sel = table_->indexPathForSelectedRow())
      if (auto* cell = dynamic_cast<BrowserTableViewCell*>(table_->cellForRowAtIndexPath(*sel)))
        cell->indicator().stopAnimating();
  }
  if (top_) top_->currentModePatternChanged();
}

void BrowserTableController::patternStored(int64_t number) {
  Synth* s = synth();
  // Reloads only the pattern being played, so the engine picks up the stored content.
  if (s && number == s->currentPatternIndex()) s->reloadPattern();
}

void BrowserTableController::tableViewDidReorder() {
  if (table_) table_->reloadData();
}

void BrowserTableController::sortTargetChanged(int segment) {
  // Sorting works only when the provider is the concrete pattern store; otherwise nothing happens.
  auto* store = dynamic_cast<Z31647PatternStore*>(provider_);
  if (!store) return;
  WriteFailure failure;
  // An unknown segment sorts nothing and shows no alert, but still reloads.
  bool sorted = true;
  switch (segment) {
    case 0: sorted = store->sortByFavorite(&failure); break;
    case 1: sorted = store->sortByName(&failure); break;
    case 2: sorted = store->sortByAuthor(&failure); break;
    case 3: sorted = store->sortByTags(&failure); break;
    default: break;
  }
  if (!sorted) showOrderNotSaved(failure, "sort them again");
  // Reloads either way, showing whatever order the store now holds.
  if (table_) table_->reloadData();
}

// ---- table ------------------------------------------------------------------------------

int64_t BrowserTableController::numberOfSections(TableView&) { return numberOfSection(bankCategory_); }

int64_t BrowserTableController::numberOfRowsInSection(TableView&, int64_t section) {
  // Counts below 1 show as an empty section.
  const int32_t n = provider_->numberOfPatternsInBank(static_cast<int32_t>(retrieveStartSection(bankCategory_) + section));
  return n < 1 ? 0 : n;
}

std::optional<std::string> BrowserTableController::titleForHeaderInSection(TableView&, int64_t section) {
  // Sections outside the category get an empty header.
  if (!isCellAvailable(bankCategory_, {section, 0})) return std::string();
  const size_t bank = static_cast<size_t>(retrieveStartSection(bankCategory_) + section);
  // Banks past the titles cached at construction also get an empty header.
  return bank < bankNames_.size() ? bankNames_[bank] : std::string();
}

void BrowserTableController::configureCell(TableViewCell& c, const IndexPath& ip) {
  // Every cell comes from cellForRowAtIndexPath, which only makes BrowserTableViewCell.
  auto& cell = static_cast<BrowserTableViewCell&>(c);
  const int64_t number = patternNumberAt(ip);
  const auto n = static_cast<int32_t>(number);
  // Column 1 is the name, 3 the tags and 4 the tempo.
  cell.setPatternName(provider_->columnText(n, 1), number);
  cell.setPatternTags(provider_->columnText(n, 3));
  cell.setPatternTempo(provider_->columnText(n, 4));
  Synth* s = synth();
  if (mode_ == kLoad) {
    cell.setAccessoryType(TableViewCell::Accessory::DetailDisclosureButton);
    const auto sel = table_->indexPathForSelectedRow();
    // The spinner runs only on the selected row whose pattern is waiting to become current.
    if (sel && *sel == ip && s && number != s->currentPatternIndex()) cell.indicator().startAnimating();
    else cell.indicator().stopAnimating();
  } else {
    cell.setAccessoryType(TableViewCell::Accessory::None);
    cell.indicator().stopAnimating();
  }
  // Re-set on each configure, so a reused cell reports its present row.
  cell.onDetailButton = [this, ip] { accessoryButtonTappedForRowWithIndexPath(ip); };
  cell.setNeedsLayout();
}

TableViewCellPtr BrowserTableController::cellForRowAtIndexPath(TableView& tv, const IndexPath& ip) {
  auto cell = std::dynamic_pointer_cast<BrowserTableViewCell>(
      tv.dequeueReusableCellWithIdentifier(BrowserTableViewCell::kReuseIdentifier));
  // Only new cells get their clear content and blue selection background. Reused cells keep
  // theirs.
  if (!cell) {
    cell = std::make_shared<BrowserTableViewCell>();
    cell->contentView().setBackgroundColor(Color::clear());
    auto selected = std::make_shared<View>();
    selected->setBackgroundColor(Color::rgba(7 / 255.0, 122 / 255.0, 251 / 255.0, 0.9));
    cell->setSelectedBackgroundView(selected);
  }
  cell->setBackgroundColor(Color::white(1.0, 0.5));
  configureCell(*cell, ip);
  return cell;
}

bool BrowserTableController::canMoveRowAtIndexPath(TableView&, const IndexPath&) {
  // Only rows in the User category can be moved or initialized.
  return bankCategory_ == kUserCategory;
}

TableViewCellEditingStyle BrowserTableController::editingStyleForRowAtIndexPath(TableView&, const IndexPath&) {
  return bankCategory_ == kUserCategory ? TableViewCellEditingStyle::Delete : TableViewCellEditingStyle::None;
}

void BrowserTableController::commitEditingStyle(TableView& tv, TableViewCellEditingStyle style, const IndexPath& ip) {
  // Ignores any style other than Delete, and any category other than User.
  if (style != TableViewCellEditingStyle::Delete || bankCategory_ != kUserCategory) return;
  const auto number = static_cast<int32_t>(patternNumberAt(ip));
  WriteFailure failure;
  // Initializes the slot by row and absolute bank, as moveRowAtIndexPath does.
  if (!provider_->initializePattern(static_cast<int32_t>(ip.row),
                                    static_cast<int32_t>(retrieveStartSection(bankCategory_) + ip.section),
                                    &failure)) {
    const std::string place = patternPlaceName(number);
    showLibraryInitializeFailure(place, failure,
                                 "It still holds \"" + provider_->columnText(number, 1) +
                                     "\" as it was: initialize it again " + whenLibraryWritesLand(failure) + ".");
  }
  // The row keeps its place; its texts are what the slot holds now (the
  // old ones when nothing was written).
  if (TableViewCell* cell = tv.cellForRowAtIndexPath(ip)) configureCell(*cell, ip);
}

void BrowserTableController::moveRowAtIndexPath(TableView&, const IndexPath& from, const IndexPath& to) {
  // Both ends of the move are converted with the current category's start.
  const int64_t start = retrieveStartSection(bankCategory_);
  WriteFailure failure;
  if (!provider_->movePatterns(static_cast<int32_t>(from.row), static_cast<int32_t>(start + from.section),
                               static_cast<int32_t>(to.row), static_cast<int32_t>(start + to.section), &failure))
    showOrderNotSaved(failure, "move the pattern again");
  // The reload also puts a row whose move did not land back where it was.
  NotificationQueue::defaultQueue().enqueue(Notification{kTableViewDidReorder, {}, {}}, PostingStyle::ASAP);
}

void BrowserTableController::didSelectRowAtIndexPath(TableView&, const IndexPath& ip) {
  // Kept so a tap on the pattern already chosen can be told from a tap on a new one.
  const int64_t previous = patternNumber_;
  patternNumber_ = patternNumberAt(ip);
  if (mode_ == kLoad) {
    if (!top_) return;
    // A new pattern is changed to and passes true. A repeat tap passes false and changes nothing.
    if (patternNumber_ != previous) {
      top_->changePattern(static_cast<int32_t>(patternNumber_));
      top_->playButWaitUntilCurrentPatternFinished(true);
      showActivityIndicatorIfNeeded(ip);
    } else {
      top_->playButWaitUntilCurrentPatternFinished(false);
    }
    return;
  }
  // The row's name label, also when the row has scrolled out of sight.
  const std::string label = BrowserTableViewCell::patternNumberString(patternNumber_) + ": " +
                            provider_->columnText(static_cast<int32_t>(patternNumber_), 1);
  // This object is the delegate, and the alert is held weakly so the destructor can detach it.
  // Buttons are Cancel, then Save and Save As.
  auto alert = std::make_shared<AlertView>(
      "SAVE", GBXLocalizedMessage::format(GBXLocalizedMessage::getText(kSaveMessage), {label}), this, "Cancel",
      std::vector<std::string>{"Save", "Save As"});
  alert_ = alert;
  alert->show();
}

void BrowserTableController::openInfoEditor(const IndexPath& ip) {
  attentioned_ = ip;
  auto editor = std::make_shared<BrowserPatternInfoController>();
  editor->setProvider(provider_);
  editor->setMode(mode_);
  editor->setPatternNumber(patternNumberAt(ip));
  editor->setTopController(top_);
  if (NavigationController* nav = navigationController()) nav->pushViewController(editor, true);
}

void BrowserTableController::accessoryButtonTappedForRowWithIndexPath(const IndexPath& ip) { openInfoEditor(ip); }

void BrowserTableController::didDismissWithButtonIndex(AlertView& alert, int index) {
  // Acts on the row selected when the alert closes.
  const std::optional<IndexPath> sel = table_ ? table_->indexPathForSelectedRow() : std::nullopt;
  if (!sel) return;
  const std::string button = alert.buttonTitleAtIndex(index);
  if (button == "Save") {
    Synth* s = synth();
    if (!s) return;
    // Copies the engine's record as it is now.
    const PatternRecord record = *s->currentPattern();
    const int32_t target = static_cast<int32_t>(patternNumberAt(*sel));
    WriteFailure failure;
    if (!provider_->storePattern(record, target, &failure)) {
      // The engine keeps the pattern as edited, and the browser stays, so
      // that nothing is lost and the save can be tried again.
      showLibraryWriteFailure("The pattern", patternPlaceName(target), failure,
                              "The pattern stays as you edited it: save it again " + whenLibraryWritesLand(failure) + ".");
      return;
    }
    // After a store that landed, the engine moves to the saved slot, which didSelectRowAtIndexPath
    // put in patternNumber_. Playback is requeued only while it plays.
    if (patternNumber_ != s->currentPatternIndex() && top_) {
      top_->changePattern(static_cast<int32_t>(patternNumber_));
      if (s->isPlaying()) top_->playButWaitUntilCurrentPatternFinished(false);
    }
    // Goes back to the main screen only after a successful store.
    if (NavigationController* nav = navigationController()) nav->popToRootViewControllerAnimated(true);
  } else if (button == "Save As") {
    // mode_ is Save here, so the editor opens in Save mode for that slot.
    openInfoEditor(*sel);
  }
}
