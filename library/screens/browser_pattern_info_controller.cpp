/*
 * Edits a pattern's name, author and tags in a three-row grouped table whose rows map to
 * fixed-size text fields of a PatternRecord. In load mode the texts are read from the library slot
 * and written back when the screen disappears. In save mode, Save first stores the engine's
 * current pattern into the slot, then the texts, and Cancel leaves without writing. Typing is
 * limited by characters; the texts are then reduced to ASCII and cut to fit each field with its
 * terminating zero.
 */
#include "library/screens/browser_pattern_info_controller.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>

#include "engine/synth/synth.h"
#include "library/screens/browser_table_controller.h"
#include "library/utilities.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/navigation_controller.h"

using namespace platform;

namespace {

// One entry per row, in row order; `tag` is how shouldChangeCharacters finds a field's limit, and
// `size` includes the terminating zero, so Name takes 15 characters in 16 bytes.
struct FieldSpec {
  const char* placeholder;
  int64_t tag;
  size_t limit;  // characters the user may type
  size_t size;   // bytes of the record's field
};
constexpr FieldSpec kFields[3] = {
    {"Name", 10, 15, 16},
    {"Author", 11, 15, 16},
    {"Tags", 12, 255, 256},
};

// Any row other than 0 or 1 gives the tags field, so callers keep row within 0..2 to stay in step
// with kFields.
char* fieldOf(PatternRecord& r, int row) {
  switch (row) {
    case 0: return r.tagParams.name;
    case 1: return r.tagParams.author;
    default: return r.tagParams.tags;
  }
}

// Characters (code points) of a UTF-8 text.
size_t characters(const std::string& s) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte character
  // counts once.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// strnlen stops at the field's size, so a field filled to the end without a zero byte still yields
// at most `size` bytes.
std::string fieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

// ---- cell ------------------------------------------------------------------------------

BrowserPatternInfoCell::BrowserPatternInfoCell() : TableViewCell(Style::Default, kReuseIdentifier) {
  const Rect b = contentView().bounds();
  title_ = std::make_shared<Label>(Rect(kTitleInset, 0, 100, b.size.height));
  title_->setBackgroundColor(Color::clear());
  contentView().addSubview(title_);
  field_ = std::make_shared<TextField>(Rect(0, 0, b.size.width / 2, b.size.height));
  field_->setAutoresizingMask(Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleRightMargin |
                              Autoresizing::FlexibleTopMargin | Autoresizing::FlexibleBottomMargin);
  contentView().addSubview(field_);
}

void BrowserPatternInfoCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  const Rect b = contentView().bounds();
  title_->setFrame(Rect(kTitleInset, 0, 100, b.size.height));
  // Half the content width, its centre 10 points right of the content's.
  const double w = b.size.width / 2;
  // With a 300-point width, w is 150 and x is 150 + 10 - 75 = 85, putting the centre at 160.
  field_->setFrame(Rect(b.size.width / 2 + 10 - w / 2, 0, w, b.size.height));
}

// ---- controller -------------------------------------------------------------------------

BrowserPatternInfoController::BrowserPatternInfoController() : TableViewController(TableView::Style::Grouped) {
  setTitle("Pattern Info");
}

void BrowserPatternInfoController::loadView() {
  TableViewController::loadView();
  tableView()->setRowHeight(34);
  tableView()->setBackgroundColor(Color::black());
  tableView()->setAllowsSelection(false);
}

void BrowserPatternInfoController::viewDidLoad() { keys_ = {"Name:", "Author:", "Tags:"}; }

// Without a provider, params_ keeps whatever it held before; in save mode it falls back to
// patternNumber_ only when there is no synth.
void BrowserPatternInfoController::viewWillAppear(bool animated) {
  if (provider_) {
    if (mode_ == kLoad) {
      params_ = provider_->patternAt(static_cast<int32_t>(patternNumber_));
    } else {
      Synth* s = top_ ? top_->synth() : nullptr;
      params_ = provider_->patternAt(s ? static_cast<int32_t>(s->currentPatternIndex())
                                       : static_cast<int32_t>(patternNumber_));
    }
  }
  if (mode_ == kSave) {
    navigationItem().setRightBarButtonItem(
        BarButtonItem::system(BarButtonItem::SystemItem::Save, [this](BarButtonItem&) { saveButtonDidPush(); }));
    navigationItem().setLeftBarButtonItem(
        BarButtonItem::system(BarButtonItem::SystemItem::Cancel, [this](BarButtonItem&) { cancelButtonDidPush(); }));
  }
  tableView()->reloadData();
  TableViewController::viewWillAppear(animated);
}

void BrowserPatternInfoController::viewWillDisappear(bool animated) {
  // Only load mode writes on the way out; in save mode the texts are stored by Save alone.
  if (mode_ == kLoad) writeTagInformation();
  TableViewController::viewWillDisappear(animated);
}

Size BrowserPatternInfoController::preferredContentSize() const {
  // view() is non-const, hence the cast; the width is fixed and the height follows the view.
  return {360, const_cast<BrowserPatternInfoController*>(this)->view()->bounds().size.height};
}

TableViewCellPtr BrowserPatternInfoController::cellForRowAtIndexPath(TableView& tv, const IndexPath& ip) {
  auto cell = std::dynamic_pointer_cast<BrowserPatternInfoCell>(
      tv.dequeueReusableCellWithIdentifier(BrowserPatternInfoCell::kReuseIdentifier));
  // Delegate and alignment are set only on new cells; reused cells keep them.
  if (!cell) {
    cell = std::make_shared<BrowserPatternInfoCell>();
    cell->textField().setDelegate(this);
    cell->textField().setTextAlignment(TextAlignment::Left);
  }
  // Clamping keeps the row a valid index into kFields and keys_.
  const int row = static_cast<int>(std::clamp<int64_t>(ip.row, 0, 2));
  const FieldSpec& f = kFields[row];
  cell->titleLabel().setText(keys_[static_cast<size_t>(row)]);
  cell->textField().setText(fieldText(fieldOf(params_, row), f.size));
  cell->textField().setPlaceholder(f.placeholder);
  cell->textField().setTag(f.tag);
  // Editable when saving, or for patterns after kLastFixedPattern.
  cell->textField().setUserInteractionEnabled(mode_ == kSave || patternNumber_ > kLastFixedPattern);
  return cell;
}

BrowserPatternInfoCell* BrowserPatternInfoController::cellAt(int row) {
  return dynamic_cast<BrowserPatternInfoCell*>(tableView()->cellForRowAtIndexPath({0, row}));
}

bool BrowserPatternInfoController::shouldChangeCharacters(TextField& field, size_t location, size_t length,
                                                          const std::string& replacement) {
  size_t limit = 0;
  for (const FieldSpec& f : kFields)
    if (f.tag == field.tag()) limit = f.limit;
  // A tag matching no field leaves the change unrestricted.
  if (limit == 0) return true;
  const std::string& text = field.text();
  // Location and length are clamped to the text so substr never throws on an out-of-range request.
  const size_t loc = std::min(location, text.size());
  const size_t len = std::min(length, text.size() - loc);
  const size_t replaced = characters(text.substr(loc, len));
  const size_t added = characters(replacement);
  // A change that does not lengthen the text is always fine; otherwise the
  // result must stay within the limit (so a paste cannot overflow either).
  if (added <= replaced) return true;
  // With 14 characters and a limit of 15, pasting 3 gives 14 - 0 + 3 = 17, which is refused;
  // replacing one character with one is always accepted.
  return characters(text) - replaced + added <= limit;
}

bool BrowserPatternInfoController::textFieldShouldReturn(TextField& field) {
  field.resignFirstResponder();
  return true;
}

void BrowserPatternInfoController::textFieldDidEndEditing(TextField& field) {
  field.setText(translateAsciiString(field.text()));
}

std::string BrowserPatternInfoController::translateAsciiString(const std::string& utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // NFD splits an accented letter into its base letter and combining mark, so the byte filter
  // below turns "é" into "e"; characters with no ASCII base vanish entirely.
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  std::string decomposed;
  if (U_SUCCESS(status)) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
    icu::UnicodeString out = nfd->normalize(s, status);
    if (U_SUCCESS(status)) out.toUTF8String(decomposed);
  }
  // If normalization fails, the input is filtered as it stands.
  if (!U_SUCCESS(status)) decomposed = utf8;
  std::string ascii;
  for (unsigned char c : decomposed)
    if (c < 127) ascii.push_back(static_cast<char>(c));
  return ascii;
}

bool BrowserPatternInfoController::takeTypedTexts() {
  bool changed = false;
  for (int row = 0; row < 3; ++row) {
    BrowserPatternInfoCell* cell = cellAt(row);
    // A row whose cell is not on screen is skipped, and its field keeps its stored text.
    if (!cell) continue;
    const FieldSpec& f = kFields[row];
    std::string text = translateAsciiString(cell->textField().text());
    // The field keeps a terminating zero byte: readers stop at it.
    if (text.size() > f.size - 1) text.resize(f.size - 1);
    // The buffer is sized for the largest field (tags). Comparing the whole zero-padded field
    // means bytes left over from a longer old text count as a change and get cleared.
    char buf[256] = {};
    std::memcpy(buf, text.data(), text.size());
    char* field = fieldOf(params_, row);
    if (std::memcmp(buf, field, f.size) != 0) {
      std::memcpy(field, buf, f.size);
      changed = true;
    }
  }
  return changed;
}

std::string BrowserPatternInfoController::typedTexts() {
  std::string out;
  // Produces: name "A", author "B" and tags "C".
  static const char* const titles[3] = {"name", "author", "tags"};
  for (int row = 0; row < 3; ++row)
    out += std::string(row == 0 ? "" : row == 1 ? ", " : " and ") + titles[row] + " \"" +
           fieldText(fieldOf(params_, row), kFields[row].size) + "\"";
  return out;
}

bool BrowserPatternInfoController::writeTagInformation() {
  const bool changed = takeTypedTexts();
  WriteFailure failure;
  // Nothing is stored unless a text changed; without a provider, `changed` is still returned but
  // nothing is written.
  if (changed && provider_ && !provider_->storeTagInfo(params_, static_cast<int32_t>(patternNumber_), &failure)) {
    // The screen is on its way out: what was typed is given back in the
    // alert, so that it can be typed again.
    showLibraryWriteFailure("The name, author and tags", patternPlaceName(static_cast<int32_t>(patternNumber_)),
                            failure,
                            "You typed " + typedTexts() + ": type them again " + whenLibraryWritesLand(failure) + ".");
  }
  // A browser at the top of the navigation stack is told whether to reload the edited item, and
  // not to reselect the current one.
  if (NavigationController* nav = navigationController())
    if (auto* browser = dynamic_cast<BrowserTableController*>(nav->topViewController())) {
      browser->setReloadAttentionedItem(changed);
      browser->setSelectCurrentItem(false);
    }
  return changed;
}

void BrowserPatternInfoController::saveButtonDidPush() {
  Synth* s = top_ ? top_->synth() : nullptr;
  if (s && provider_) {
    // The whole record is stored to the target slot before the texts; the texts then go in with a
    // separate store.
    const PatternRecord record = *s->currentPattern();
    const int32_t target = static_cast<int32_t>(patternNumber_);
    const std::string place = patternPlaceName(target);
    WriteFailure failure;
    // A save that fails keeps this screen, with what was typed, and the
    // engine's pattern as edited: Save can be tried again.
    if (!provider_->storePattern(record, target, &failure)) {
      showLibraryWriteFailure("The pattern", place, failure,
                              "The pattern stays as you edited it, and the texts stay here: save again " +
                                  whenLibraryWritesLand(failure) + ".");
      return;
    }
    // Keeps params_ in line with the tempo of the pattern just stored.
    params_.sequencerParams.tempo = record.sequencerParams.tempo;
    // Texts taken by a try whose store failed are still to be written.
    textsOwed_ = takeTypedTexts() || textsOwed_;
    if (textsOwed_ && !provider_->storeTagInfo(params_, target, &failure)) {
      showLibraryWriteFailure("The name, author and tags", place, failure,
                              "The pattern was saved there with the name it had; the texts stay here: save again " +
                                  whenLibraryWritesLand(failure) + ".");
      return;
    }
    textsOwed_ = false;
    // The engine moves to the saved slot only if it is not there already; while playing, the
    // switch waits for the current pattern to finish.
    if (patternNumber_ != s->currentPatternIndex()) {
      top_->changePattern(target);
      if (s->isPlaying()) top_->playButWaitUntilCurrentPatternFinished(false);
    }
  }
  // Without a synth or a provider, Save stores nothing and just returns to the root.
  if (NavigationController* nav = navigationController()) nav->popToRootViewControllerAnimated(true);
}

void BrowserPatternInfoController::cancelButtonDidPush() {
  // Cancel writes nothing: in save mode, viewWillDisappear does not store the texts.
  if (NavigationController* nav = navigationController()) nav->popViewControllerAnimated(true);
}
