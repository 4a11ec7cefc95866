/*
 * Shows a title row and a value row of glyph layers cut from a character sheet. A text becomes
 * UTF-16 units through lcdCodeUnits, and each unit picks a strip that cropChar cuts and caches in
 * glyphs_. setCharacters and setNumOfCharacters both rerun characterSizeDidChange, which derives
 * the cell metrics from the sheet size and glyph count and then lays out the cells. Nothing is
 * derived while the count is zero.
 */
#include "controls/ui_lcd_view.h"

#include "platform/ui/screen.h"

namespace {

// The sheet's glyphs overlap their neighbours by this much; the constant is
// a float, so the pitch is the sheet width minus 2.4000000953674316.
constexpr float kCellOverlap = 2.4f;
// Added to the glyph height to give the row pitch.
constexpr double kRowGap = 5.0;

// Implicit actions are disabled for each listed key, so changing contents, visibility or frame
// shows at once. The scale is read from the main screen at creation.
platform::LayerPtr makeCell() {
  auto cell = std::make_shared<platform::Layer>();
  cell->setContentsScale(platform::Screen::mainScreen().scale());
  for (const char* key : {"onOrderIn", "onOrderOut", "hidden", "contents", "position", "bounds", "transform"})
    cell->setActionDisabled(key);
  return cell;
}

}  // namespace

// Invalid UTF-8 input (a stray continuation byte, a truncated or overlong sequence, a surrogate,
// or anything past U+10FFFF) yields U+FFFD and advances one byte, so the next byte is examined
// again. Example: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
std::u16string lcdCodeUnits(const std::string& s) {
  std::u16string out;
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b >> 5) == 0x6) {
      len = 2;
    } else if ((b >> 4) == 0xE) {
      len = 3;
    } else if ((b >> 3) == 0x1E) {
      len = 4;
    }
    if (len > 1) {
      bool ok = i + len <= n;
      char32_t v = b & (0x7F >> len);
      for (size_t k = 1; ok && k < len; ++k) {
        const unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 0x2) ok = false;
        v = (v << 6) | (c & 0x3F);
      }
      // The smallest code point each length may encode, indexed by len; anything below it is
      // overlong.
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= kMin[len] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
      } else {
        len = 1;
      }
    }
    // Example: U+1F600 leaves 0xF600, giving D83D DE00, so such a character takes two cells.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

UILCDView::UILCDView(const platform::Rect& frame) : Control(frame) { myInit(); }

// The 28 cells are made before any sheet is set, so they have no size until characterSizeDidChange
// runs.
void UILCDView::myInit() {
  setBackgroundColor(platform::Color::clear());
  columnWidth_ = 0.0;
  rowHeight_ = 0.0;
  for (auto* row : {&titleLayers_, &valueLayers_}) {
    for (int i = 0; i < kCellsPerRow; ++i) {
      platform::LayerPtr cell = makeCell();
      layer().addSublayer(cell);
      row->push_back(std::move(cell));
    }
  }
}

void UILCDView::setTitle(const std::string& title) {
  if (title == title_) return;
  title_ = title;
  fillRow(title_, titleLayers_);
}

void UILCDView::setValue(const std::string& value) {
  if (value == value_) return;
  value_ = value;
  fillRow(value_, valueLayers_);
}

void UILCDView::fillRow(const std::string& text, std::vector<platform::LayerPtr>& cells) {
  const std::u16string units = lcdCodeUnits(text);
  // Cells past the text get null contents, which clears old glyphs; units past the cell count are
  // dropped.
  for (size_t i = 0; i < cells.size(); ++i) cells[i]->setContents(i < units.size() ? cropChar(units[i]) : nullptr);
}

void UILCDView::setEnabled(bool enabled) {
  Control::setEnabled(enabled);
  for (auto* row : {&titleLayers_, &valueLayers_})
    for (const platform::LayerPtr& cell : *row) cell->setHidden(!enabled);
}

void UILCDView::setSignOn(int64_t, bool) {}
void UILCDView::setPartSignIndex(int32_t) {}

void UILCDView::setCharacters(platform::ImagePtr sheet) {
  characters_ = std::move(sheet);
  characterSizeDidChange();
}

void UILCDView::setNumOfCharacters(uint64_t count) {
  numOfCharacters_ = count;
  characterSizeDidChange();
}

void UILCDView::characterSizeDidChange() {
  glyphs_.clear();
  // With a count of zero the cache is emptied, but the metrics and frames keep their previous
  // values.
  if (numOfCharacters_ == 0) return;
  const platform::Size sheet = characters_ ? characters_->size() : platform::Size{};
  // Example: a sheet 1280 tall with 128 glyphs gives unitHeight_ 10 and rowHeight_ 15.
  unitHeight_ = sheet.height / static_cast<double>(numOfCharacters_);
  columnWidth_ = sheet.width - static_cast<double>(kCellOverlap);
  rowHeight_ = unitHeight_ + kRowGap;
  layout();
}

void UILCDView::screenScaleDidChange() {
  // Only an already filled cache is recut; the rows are refilled so every cell gets new glyphs.
  if (!characters_ || glyphs_.empty()) return;
  glyphs_.clear();
  fillRow(title_, titleLayers_);
  fillRow(value_, valueLayers_);
}

void UILCDView::layoutSubviews() {
  Control::layoutSubviews();
  layout();
}

// Rows hang from the bottom of the bounds. Example: with h 40, unit 10 and row 15, the title row
// sits at y 15 and the value row at y 30, leaving a 5-point gap. Each cell is the full sheet
// width, so neighbours overlap.
void UILCDView::layout() {
  const double h = bounds().size.height;
  const double w = characters_ ? characters_->size().width : 0.0;
  for (int i = 0; i < kCellsPerRow; ++i) {
    const double x = columnWidth_ * i;
    titleLayers_[static_cast<size_t>(i)]->setFrame({x, h - (rowHeight_ + unitHeight_), w, unitHeight_});
    valueLayers_[static_cast<size_t>(i)]->setFrame({x, h - unitHeight_, w, unitHeight_});
  }
}

// Strip offsets are in pixels (points times scale). Example: with scale 2 and unit 10, code 65
// starts at y 1300 and is 20 tall. Null results are not cached and are recomputed on each call.
platform::ImagePtr UILCDView::cropChar(uint16_t code) const {
  if (!characters_) return nullptr;
  if (code < glyphs_.size() && glyphs_[code]) return glyphs_[code];
  const double s = characters_->scale();
  const platform::Rect strip{0, unitHeight_ * s * code, characters_->size().width * s, unitHeight_ * s};
  if (strip.size.height <= 0 || strip.size.width <= 0) return nullptr;
  // A strip that starts at the sheet's end (up to rounding) has no glyph:
  // it must not come out as a sliver of the last row.
  if (strip.origin.y >= characters_->pixelHeight() - 1e-6) return nullptr;
  platform::ImagePtr glyph = characters_->cropped(strip, s);
  if (glyphs_.size() <= code) glyphs_.resize(static_cast<size_t>(code) + 1);
  glyphs_[code] = glyph;
  return glyph;
}
