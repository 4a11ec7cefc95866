/*
 * Lays out a scrolling list of sections and rows and keeps cells only for rows on screen.
 * computeLayout asks the data source and delegate for counts, heights, header titles or views and
 * footers, and stores each row's y offset. layoutSubviews then sends cells that left the bounds to
 * a pool keyed by reuse identifier, and sets up a cell for each row now in view. configureCell
 * gives each cell its frame and selection, and in editing adds the reorder handle, delete control
 * and confirmation button under the negative tags; TableViewCell::layoutSubviews narrows its
 * content view around those same tags. Touches press, select, drag a handle or fall through to
 * scrolling. reloadData must run before any row exists, since every query reads the stored layout.
 */
#include "platform/ui/table_view.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Left margin of the image and text, and where the row separator starts.
constexpr double kInset = 15.0;
constexpr double kAccessoryWidth = 30.0;
// The confirmation button is at least kDeleteWidth - 6 = 68 points wide.
constexpr double kDeleteWidth = 74.0;
constexpr double kDeleteControlWidth = 38.0;
constexpr double kHandleWidth = 40.0;
// A touch that moves more than this many points from where it began turns into a scroll.
constexpr double kDragSlop = 10.0;
// These tags mark the editing subviews that configureCell adds. Cell layout and configureCell find
// them by tag, so other subviews must not reuse these values.
constexpr int64_t kDeleteTag = -7001;
constexpr int64_t kHandleTag = -7002;
constexpr int64_t kDeleteControlTag = -7003;
const Color kDeleteRed = Color::rgba(1.0, 0.23, 0.19);

// The delete control of an editable row: a red disc with a white bar, which
// turns upright while the row's confirmation shows.
class DeleteControl : public Button {
 public:
  explicit DeleteControl(const Rect& f) : Button(Type::Custom, f) {}
  // Redraws only on a real change.
  void setConfirming(bool c) {
    if (c == confirming_) return;
    confirming_ = c;
    setNeedsDisplay();
  }
  bool isConfirming() const { return confirming_; }
  void drawRect(const Rect&) override {
    GraphicsContext* c = currentGraphicsContext();
    const Rect b = bounds();
    // A disc 22 points across, centred in the bounds; the white bar is 13 by 3, or 3 by 13 while
    // confirming.
    const double r = 11.0;
    c->setFillColor(isHighlighted() ? Color::rgba(0.8, 0.15, 0.12) : kDeleteRed);
    c->addPath(Path::ellipse({b.midX() - r, b.midY() - r, 2 * r, 2 * r}));
    c->fillPath();
    c->setFillColor(Color::whiteColor());
    if (confirming_)
      c->fillRect({b.midX() - 1.5, b.midY() - 6.5, 3, 13});
    else
      c->fillRect({b.midX() - 6.5, b.midY() - 1.5, 13, 3});
  }

 private:
  bool confirming_ = false;
};

// The reorder handle: three short lines.
class ReorderHandle : public View {
 public:
  // Takes no touches itself; TableView::touchesBegan tests the handle's frame to start a reorder.
  explicit ReorderHandle(const Rect& f) : View(f) {
    setDrawsContent(true);
    setUserInteractionEnabled(false);
  }
  void drawRect(const Rect&) override {
    GraphicsContext* c = currentGraphicsContext();
    const Rect b = bounds();
    c->setFillColor(Color::white(0.6));
    // Three bars 18 by 2 whose tops lie at midY - 6, midY - 1 and midY + 4.
    for (int i = -1; i <= 1; ++i) c->fillRect({b.midX() - 9, b.midY() + i * 5 - 1, 18, 2});
  }
};

}  // namespace

// ---------------------------------------------------------------- cell

TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), reuseIdentifier_(std::move(reuseIdentifier)), style_(style) {
  // This is the cell's own setBackgroundColor: the colour is kept as ownBackground_, which the
  // selection look falls back to.
  setBackgroundColor(Color::white(1.0));
  setDrawsContent(true);
  // Redraws on resize, since the separator and accessory are placed from the current width.
  setContentMode(ContentMode::Redraw);
  // Holds the image and labels; layoutSubviews narrows it around the editing controls.
  content_ = std::make_shared<View>(bounds());
  addSubview(content_);
  image_ = std::make_shared<ImageView>();
  content_->addSubview(image_);
  text_ = std::make_shared<Label>();
  text_->setFont(Font::systemFont(17));
  content_->addSubview(text_);
  // Only non-Default styles get a detail label, and layoutSubviews relies on it existing for those
  // styles.
  if (style != Style::Default) {
    detail_ = std::make_shared<Label>();
    detail_->setFont(Font::systemFont(style == Style::Subtitle ? 12 : 17));
    detail_->setTextColor(Color::white(0.55));
    if (style == Style::Value1) detail_->setTextAlignment(TextAlignment::Right);
    content_->addSubview(detail_);
  }
}

void TableViewCell::setAccessoryType(Accessory a) {
  accessory_ = a;
  setNeedsLayout();
  setNeedsDisplay();
}

void TableViewCell::setSelectedBackgroundView(ViewPtr v) {
  if (selectedBackground_) selectedBackground_->removeFromSuperview();
  selectedBackground_ = std::move(v);
  updateSelectionLook();
}

void TableViewCell::setSelected(bool selected, bool) {
  selected_ = selected;
  updateSelectionLook();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
  highlighted_ = highlighted;
  updateSelectionLook();
}

void TableViewCell::setEditing(bool editing, bool) {
  if (editing == editing_) return;
  editing_ = editing;
  setNeedsLayout();
  // The accessory is not drawn while editing.
  setNeedsDisplay();
}

void TableViewCell::setBackgroundColor(std::optional<Color> c) {
  ownBackground_ = c;
  updateSelectionLook();
}

// Dequeued cells lose old selection and highlight; configureCell sets the selection again.
void TableViewCell::prepareForReuse() {
  setSelected(false, false);
  setHighlighted(false, false);
}

void TableViewCell::updateSelectionLook() {
  // Selection style None keeps a cell unlit whatever its state.
  const bool lit = (selected_ || highlighted_) && selectionStyle_ != SelectionStyle::None;
  if (selectedBackground_) {
    if (lit && selectedBackground_->superview() != this) {
      selectedBackground_->setFrame(bounds());
      selectedBackground_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
      // Goes in at index 0, behind the content view, and follows the cell's size.
      insertSubview(selectedBackground_, 0);
    } else if (!lit && selectedBackground_->superview() == this) {
      selectedBackground_->removeFromSuperview();
    }
    View::setBackgroundColor(ownBackground_);
  } else {
    // With no selected background view, a lit cell turns light grey and an unlit one gets its own
    // colour back.
    View::setBackgroundColor(lit ? std::optional<Color>(Color::white(0.85)) : ownBackground_);
  }
}

void TableViewCell::layoutSubviews() {
  const Rect b = bounds();
  double right = b.size.width;
  double left = 0;
  // The accessory column is kept free only outside editing, since editing draws no accessory.
  if (accessory_ != Accessory::None && !editing_) right -= kAccessoryWidth;
  for (const auto& s : subviews()) {
    // The right edge stops at the confirmation button or reorder handle, and the left edge after
    // the delete control.
    if (s->tag() == kDeleteTag || s->tag() == kHandleTag) right = std::min(right, s->frame().minX());
    if (s->tag() == kDeleteControlTag) left = std::max(left, s->frame().maxX());
  }
  content_->setFrame({left, 0, std::max(0.0, right - left), b.size.height});
  // Converts to the content view's coordinates. For example, at width 320 with a handle at x 280
  // and a delete control 38 wide, the content frame runs from 38 with width 242, and right becomes
  // 242.
  right -= left;
  double x = kInset;
  if (image_->image()) {
    const Size s = image_->image()->size();
    image_->setFrame({x, (b.size.height - s.height) / 2, s.width, s.height});
    x += s.width + kInset;
  } else {
    image_->setFrame({});
  }
  // Leaves 8 points free at the right; the width never goes below zero.
  const double w = std::max(0.0, right - x - 8);
  switch (style_) {
    case Style::Default: text_->setFrame({x, 0, w, b.size.height}); break;
    case Style::Value1:
    case Style::Value2:
      // The title takes 60 percent and the detail the other 40, side by side.
      text_->setFrame({x, 0, w * 0.6, b.size.height});
      detail_->setFrame({x + w * 0.6, 0, w * 0.4, b.size.height});
      break;
    case Style::Subtitle:
      // Title in the upper 55 percent and detail in the lower 45, each with a 4-point margin at
      // the outer edge.
      text_->setFrame({x, 4, w, b.size.height * 0.55 - 4});
      detail_->setFrame({x, b.size.height * 0.55, w, b.size.height * 0.45 - 4});
      break;
  }
}

void TableViewCell::drawRect(const Rect&) {
  GraphicsContext* c = currentGraphicsContext();
  const Rect b = bounds();
  c->setFillColor(Color::white(0.8));
  // A half-point separator along the bottom, starting at the inset.
  c->fillRect({kInset, b.size.height - 0.5, b.size.width - kInset, 0.5});
  if (editing_) return;
  const double cx = b.size.width - kAccessoryWidth / 2, cy = b.midY();
  // A detail disclosure button draws the same chevron as a disclosure indicator.
  if (accessory_ == Accessory::DisclosureIndicator || accessory_ == Accessory::DetailDisclosureButton) {
    c->setStrokeColor(Color::white(0.7));
    c->setLineWidth(2);
    c->moveTo(cx - 3, cy - 6);
    c->addLineTo(cx + 3, cy);
    c->addLineTo(cx - 3, cy + 6);
    c->strokePath();
  } else if (accessory_ == Accessory::Checkmark) {
    c->setStrokeColor(Color::rgba(0.0, 122.0 / 255.0, 1.0));
    c->setLineWidth(2);
    c->moveTo(cx - 6, cy);
    c->addLineTo(cx - 2, cy + 4);
    c->addLineTo(cx + 6, cy - 5);
    c->strokePath();
  }
}

// ---------------------------------------------------------------- table

TableView::TableView(const Rect& frame, Style style) : ScrollView(frame), style_(style) {
  setBackgroundColor(style == Style::Grouped ? Color::white(0.94) : Color::white(1.0));
  setAlwaysBounceVertical(true);
}

// Counts the stored layout, not the data source, so it is 0 until computeLayout has run.
int64_t TableView::numberOfSections() const { return static_cast<int64_t>(rows_.size()); }

int64_t TableView::numberOfRowsInSection(int64_t section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return static_cast<int64_t>(rows_[static_cast<size_t>(section)].size());
}

double TableView::heightFor(const IndexPath& ip) {
  // A negative height from the delegate, or having no delegate, means the default rowHeight_.
  const double h = tableDelegate_ ? tableDelegate_->heightForRowAtIndexPath(*this, ip) : -1;
  return h >= 0 ? h : rowHeight_;
}

void TableView::computeLayout() {
  rows_.clear();
  sectionTops_.clear();
  headers_.clear();
  // Footer and delegate header views are taken off the table before their lists are cleared;
  // layoutSubviews adds the new ones.
  for (FooterLayout& f : footers_) f.view->removeFromSuperview();
  footers_.clear();
  for (FooterLayout& h : headerViewsOfDelegate_) h.view->removeFromSuperview();
  headerViewsOfDelegate_.clear();
  double y = 0;
  // A missing data source gives no sections, so the loop never uses a null data source; negative
  // counts count as 0.
  const int64_t sections = dataSource_ ? std::max<int64_t>(0, dataSource_->numberOfSections(*this)) : 0;
  for (int64_t s = 0; s < sections; ++s) {
    sectionTops_.push_back(y);
    const double headerViewHeight = tableDelegate_ ? tableDelegate_->heightForHeaderInSection(*this, s) : 0;
    // A header view is asked for only when its height is positive, which also means a delegate
    // exists.
    ViewPtr headerView = headerViewHeight > 0 ? tableDelegate_->viewForHeaderInSection(*this, s) : nullptr;
    // A title header appears only when no header view came back; headers_ keeps a nullopt entry
    // for every section without one.
    auto title = headerView ? std::nullopt : dataSource_->titleForHeaderInSection(*this, s);
    headers_.push_back(title);
    if (title) y += headerHeight_;
    if (headerView) {
      headerViewsOfDelegate_.push_back({headerView, y, headerViewHeight});
      y += headerViewHeight;
    }
    std::vector<RowLayout> section;
    const int64_t n = std::max<int64_t>(0, dataSource_->numberOfRowsInSection(*this, s));
    for (int64_t r = 0; r < n; ++r) {
      const double h = heightFor({s, r});
      // For example, with a title of height H and 44-point rows, rows start at H and H + 44, and
      // the next section at H + 88.
      section.push_back({y, h});
      y += h;
    }
    rows_.push_back(std::move(section));
    const double footerHeight = tableDelegate_ ? tableDelegate_->heightForFooterInSection(*this, s) : 0;
    ViewPtr footer = footerHeight > 0 ? tableDelegate_->viewForFooterInSection(*this, s) : nullptr;
    if (footer) {
      footers_.push_back({footer, y, footerHeight});
      y += footerHeight;
    }
  }
  // The content is exactly as tall as every header, row and footer laid end to end.
  setContentSize({bounds().size.width, y});
}

Rect TableView::rectForRowAtIndexPath(const IndexPath& ip) const {
  // Out-of-range paths give a null rect; layoutSubviews uses this to drop cells whose rows no
  // longer exist.
  if (ip.section < 0 || ip.section >= numberOfSections() || ip.row < 0 || ip.row >= numberOfRowsInSection(ip.section))
    return Rect::null();
  const RowLayout& r = rows_[static_cast<size_t>(ip.section)][static_cast<size_t>(ip.row)];
  return {0, r.y, bounds().size.width, r.height};
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
  // A linear search over half-open row ranges in content coordinates; points left or right of the
  // bounds hit no row.
  for (size_t s = 0; s < rows_.size(); ++s)
    for (size_t r = 0; r < rows_[s].size(); ++r)
      if (p.y >= rows_[s][r].y && p.y < rows_[s][r].y + rows_[s][r].height && p.x >= 0 && p.x < bounds().size.width)
        return IndexPath{static_cast<int64_t>(s), static_cast<int64_t>(r)};
  return std::nullopt;
}

TableViewCell* TableView::cellForRowAtIndexPath(const IndexPath& ip) const {
  auto it = visible_.find(ip);
  // Only on-screen rows have cells; other rows give nullptr.
  return it == visible_.end() ? nullptr : it->second.get();
}

std::vector<TableViewCell*> TableView::visibleCells() const {
  std::vector<TableViewCell*> out;
  for (const auto& [ip, cell] : visible_) out.push_back(cell.get());
  return out;
}

TableViewCellPtr TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
  auto it = pool_.find(identifier);
  // Returns nullptr when no cell with this identifier is pooled; the most recently pooled cell
  // comes out first.
  if (it == pool_.end() || it->second.empty()) return nullptr;
  TableViewCellPtr cell = it->second.back();
  it->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

void TableView::reloadData() {
  // Every visible cell goes back to the pool; selection and confirmation are cleared, then rows
  // are laid out and placed again at once.
  for (auto& [ip, cell] : visible_) {
    cell->removeFromSuperview();
    pool_[cell->reuseIdentifier()].push_back(cell);
  }
  visible_.clear();
  selected_.reset();
  confirming_.reset();
  computeLayout();
  layoutSubviews();
}

void TableView::configureCell(TableViewCell& cell, const IndexPath& ip) {
  cell.setFrame(rectForRowAtIndexPath(ip));
  cell.setSelected(selected_ && *selected_ == ip, false);
  cell.setEditing(editing_, false);
  // Iterates over a copy, because removing a subview changes the list. Old controls are always
  // removed first, so repeated configuration never stacks them.
  for (const auto& s : std::vector<ViewPtr>(cell.subviews()))
    if (s->tag() == kDeleteTag || s->tag() == kHandleTag || s->tag() == kDeleteControlTag) s->removeFromSuperview();
  cell.setNeedsLayout();
  if (!editing_ || !dataSource_) return;
  const Rect b = cell.bounds();
  double right = b.size.width;
  if (dataSource_->canMoveRowAtIndexPath(*this, ip)) {
    auto handle = std::make_shared<ReorderHandle>(Rect(right - kHandleWidth, 0, kHandleWidth, b.size.height));
    handle->setTag(kHandleTag);
    cell.addSubview(handle);
    right -= kHandleWidth;
  }
  // Without a delegate, any row the data source lets be edited gets a delete control.
  const bool deletable = dataSource_->canEditRowAtIndexPath(*this, ip) &&
                         (!tableDelegate_ || tableDelegate_->editingStyleForRowAtIndexPath(*this, ip) ==
                                                 TableViewCellEditingStyle::Delete);
  if (!deletable) return;
  // The actions hold the table weakly, so a tap does nothing once the table is gone.
  std::weak_ptr<View> weak = weak_from_this();
  const bool confirming = confirming_ && *confirming_ == ip;
  auto control = std::make_shared<DeleteControl>(Rect(0, 0, kDeleteControlWidth, b.size.height));
  control->setTag(kDeleteControlTag);
  control->setConfirming(confirming);
  control->addTarget(this, "deleteControl:", [weak, ip](Control&) {
    if (auto self = std::static_pointer_cast<TableView>(weak.lock())) self->tappedDeleteControl(ip);
  }, ControlEvents::TouchUpInside);
  cell.addSubview(control);
  if (!confirming) return;
  const std::string title =
      tableDelegate_ ? tableDelegate_->titleForDeleteConfirmationButtonForRowAtIndexPath(*this, ip) : "Delete";
  auto del = std::make_shared<Button>(Button::Type::Custom);
  del->setTitle(title, ControlState::Normal);
  del->titleLabel().setFont(Font::systemFont(15));
  // As wide as its title needs: the confirmation is never cut.
  const double width = std::max(kDeleteWidth - 6, std::ceil(del->sizeThatFits({}).width) + 20);
  // Stands 6 points left of the handle, or of the cell's edge, with 4 points free above and below.
  del->setFrame({right - width - 6, 4, width, b.size.height - 8});
  del->setTag(kDeleteTag);
  del->setTitleColor(Color::whiteColor(), ControlState::Normal);
  del->setBackgroundColor(kDeleteRed);
  del->layer().setCornerRadius(4);
  del->addTarget(this, "deleteRow:", [weak, ip](Control&) {
    if (auto self = std::static_pointer_cast<TableView>(weak.lock())) self->tappedDelete(ip);
  }, ControlEvents::TouchUpInside);
  cell.addSubview(del);
}

void TableView::setBounds(const Rect& b) {
  // Only a move of the origin, that is a scroll, calls for layout here; a change of size alone
  // does not.
  const bool moved = b.origin != bounds().origin;
  ScrollView::setBounds(b);
  if (moved) setNeedsLayout();
}

void TableView::layoutSubviews() {
  const Rect visibleRect = bounds();
  // Rows that left the screen go to the pool.
  for (auto it = visible_.begin(); it != visible_.end();) {
    const Rect r = rectForRowAtIndexPath(it->first);
    if (r.isNull() || !r.intersects(visibleRect)) {
      it->second->removeFromSuperview();
      pool_[it->second->reuseIdentifier()].push_back(it->second);
      // erase returns the next entry, so the loop carries on without stepping past it.
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  // Title headers are rebuilt on every pass, while footers and delegate header views are added
  // once and only moved afterwards.
  for (auto& h : headerViews_) h->removeFromSuperview();
  headerViews_.clear();
  for (FooterLayout& f : footers_) {
    f.view->setFrame({0, f.y, visibleRect.size.width, f.height});
    if (f.view->superview() != this) addSubview(f.view);
  }
  for (FooterLayout& h : headerViewsOfDelegate_) {
    h.view->setFrame({0, h.y, visibleRect.size.width, h.height});
    if (h.view->superview() != this) addSubview(h.view);
  }
  for (size_t s = 0; s < rows_.size(); ++s) {
    if (headers_[s]) {
      // The title stands in from the side, as the rows' text does.
      auto header = std::make_shared<View>(Rect(0, sectionTops_[s], visibleRect.size.width, headerHeight_));
      header->setBackgroundColor(Color::white(0.92));
      auto title = std::make_shared<Label>(Rect(kInset, 0, std::max(0.0, visibleRect.size.width - 2 * kInset), headerHeight_));
      title->setText(*headers_[s]);
      title->setFont(Font::boldSystemFont(14));
      header->addSubview(title);
      addSubview(header);
      headerViews_.push_back(header);
    }
    for (size_t r = 0; r < rows_[s].size(); ++r) {
      const IndexPath ip{static_cast<int64_t>(s), static_cast<int64_t>(r)};
      const Rect rect = rectForRowAtIndexPath(ip);
      // Only rows that overlap the visible bounds get cells.
      if (!rect.intersects(visibleRect)) continue;
      if (!visible_.count(ip)) {
        TableViewCellPtr cell = dataSource_ ? dataSource_->cellForRowAtIndexPath(*this, ip) : nullptr;
        // A data source that returns no cell gets a plain Default cell with an empty identifier.
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "");
        visible_[ip] = cell;
        addSubview(cell);
      }
      // Runs for every visible cell on every pass, so frames, selection and editing controls
      // follow the current state.
      configureCell(*visible_[ip], ip);
    }
  }
}

void TableView::scrollToRowAtIndexPath(const IndexPath& ip, ScrollPosition position, bool animated) {
  const Rect r = rectForRowAtIndexPath(ip);
  if (r.isNull()) return;
  const Rect b = bounds();
  double y = b.origin.y;
  switch (position) {
    case ScrollPosition::Top: y = r.minY(); break;
    case ScrollPosition::Middle: y = r.midY() - b.size.height / 2; break;
    case ScrollPosition::Bottom: y = r.maxY() - b.size.height; break;
    // None scrolls only when the row is partly hidden, and then by the least amount that shows it.
    case ScrollPosition::None:
      if (r.minY() < b.minY()) y = r.minY();
      else if (r.maxY() > b.maxY()) y = r.maxY() - b.size.height;
      break;
  }
  // For example, with content 1000 high and bounds 400 high, Top on a row at 900 scrolls to 600.
  y = std::clamp(y, 0.0, std::max(0.0, contentSize().height - b.size.height));
  setContentOffset({b.origin.x, y}, animated);
  layoutSubviews();
}

// Sends no delegate callbacks; passing nullopt only clears the selection.
void TableView::selectRowAtIndexPath(const std::optional<IndexPath>& ip, bool animated, ScrollPosition position) {
  if (selected_)
    if (TableViewCell* old = cellForRowAtIndexPath(*selected_)) old->setSelected(false, animated);
  selected_ = ip;
  if (!ip) return;
  // Scrolls before marking the cell, since the cell may exist only after the scroll.
  if (position != ScrollPosition::None) scrollToRowAtIndexPath(*ip, position, animated);
  if (TableViewCell* cell = cellForRowAtIndexPath(*ip)) cell->setSelected(true, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath& ip, bool animated) {
  if (!selected_ || *selected_ != ip) return;
  if (TableViewCell* cell = cellForRowAtIndexPath(ip)) cell->setSelected(false, animated);
  selected_.reset();
}

// Always clears the confirmation and reconfigures every visible cell; the animated flag has no
// effect.
void TableView::setEditing(bool editing, bool animated) {
  editing_ = editing;
  confirming_.reset();
  for (auto& [ip, cell] : visible_) configureCell(*cell, ip);
  (void)animated;
}

void TableView::setConfirming(std::optional<IndexPath> ip) {
  if (ip == confirming_) return;
  const std::optional<IndexPath> old = confirming_;
  confirming_ = ip;
  // Only the cells of the old and new confirming rows are configured again.
  for (const auto& row : {old, ip})
    if (row)
      if (TableViewCell* cell = cellForRowAtIndexPath(*row)) configureCell(*cell, *row);
}

void TableView::tappedDeleteControl(const IndexPath& ip) {
  // Tapping the confirming row's control again hides the confirmation; tapping another row's
  // control moves it there.
  setConfirming(confirming_ == ip ? std::nullopt : std::optional<IndexPath>(ip));
}

void TableView::tappedDelete(const IndexPath& ip) {
  setConfirming(std::nullopt);
  // The table does not reload here.
  if (dataSource_) dataSource_->commitEditingStyle(*this, TableViewCellEditingStyle::Delete, ip);
}

void TableView::touchesBegan(const TouchSet& touches, const Event* event) {
  if (touches.empty()) return;
  // Only the first touch counts.
  const Point p = touches.front()->locationInView(this);
  touchStart_ = p;
  scrolling_ = false;
  reordering_.reset();
  pressed_ = indexPathForRowAtPoint(p);
  // A touch beside the confirmation (its own button and the delete
  // controls take their touches themselves) only takes it away.
  if (confirming_) {
    setConfirming(std::nullopt);
    pressed_.reset();
    ScrollView::touchesBegan(touches, event);
    return;
  }
  if (pressed_ && editing_) {
    if (TableViewCell* cell = cellForRowAtIndexPath(*pressed_)) {
      for (const auto& s : cell->subviews())
        if (s->tag() == kHandleTag && s->frame().contains(cell->convertPointFrom(p, this))) reordering_ = pressed_;
    }
  }
  const bool selectable = allowsSelection_ && (!editing_ || allowsSelectionDuringEditing_);
  if (pressed_ && selectable && !reordering_)
    if (TableViewCell* cell = cellForRowAtIndexPath(*pressed_)) cell->setHighlighted(true, false);
  // A reorder drag keeps its touch from the scroll view, so the list does not scroll while a row
  // is dragged.
  if (!reordering_) ScrollView::touchesBegan(touches, event);
}

void TableView::touchesMoved(const TouchSet& touches, const Event* event) {
  if (touches.empty()) return;
  const Point p = touches.front()->locationInView(this);
  if (reordering_) {
    if (TableViewCell* cell = cellForRowAtIndexPath(*reordering_)) {
      Rect f = rectForRowAtIndexPath(*reordering_);
      // The cell follows the finger's vertical movement from its laid-out position, above its
      // neighbours.
      cell->setFrame(f.offsetBy(0, p.y - touchStart_.y));
      bringSubviewToFront(cell);
    }
    return;
  }
  // For example, a move of 6 by 8 points is exactly 10, which is still a press.
  if (!scrolling_ && std::hypot(p.x - touchStart_.x, p.y - touchStart_.y) > kDragSlop) {
    scrolling_ = true;
    if (pressed_)
      if (TableViewCell* cell = cellForRowAtIndexPath(*pressed_)) cell->setHighlighted(false, false);
  }
  if (scrolling_) ScrollView::touchesMoved(touches, event);
}

void TableView::finishReorder(Point p) {
  const IndexPath from = *reordering_;
  reordering_.reset();
  // Tests at mid width, because indexPathForRowAtPoint only matches points inside the bounds.
  std::optional<IndexPath> over = indexPathForRowAtPoint({bounds().size.width / 2, p.y});
  IndexPath to = from;
  // A drop over another section or between rows is judged by its y. Above the section's first row
  // it moves there, below the last row it moves there, and anywhere else the row stays put.
  if (over && over->section == from.section) to = *over;
  else if (p.y < rectForRowAtIndexPath({from.section, 0}).minY()) to = {from.section, 0};
  else if (p.y >= rectForRowAtIndexPath({from.section, numberOfRowsInSection(from.section) - 1}).maxY())
    to = {from.section, numberOfRowsInSection(from.section) - 1};
  if (to != from && dataSource_) dataSource_->moveRowAtIndexPath(*this, from, to);
  const bool wasEditing = editing_;
  // reloadData clears selection and confirmation and puts every cell back in place; setEditing
  // then adds the editing controls again.
  reloadData();
  editing_ = wasEditing;
  setEditing(wasEditing, false);
}

void TableView::touchesEnded(const TouchSet& touches, const Event* event) {
  if (touches.empty()) return;
  // Keeps the table alive through delegate callbacks that may release it.
  auto keep = shared_from_this();
  if (reordering_) {
    finishReorder(touches.front()->locationInView(this));
    return;
  }
  if (pressed_)
    if (TableViewCell* cell = cellForRowAtIndexPath(*pressed_)) cell->setHighlighted(false, false);
  const bool selectable = allowsSelection_ && (!editing_ || allowsSelectionDuringEditing_);
  if (!scrolling_ && pressed_ && selectable) {
    std::optional<IndexPath> target = *pressed_;
    // The delegate may change the target or cancel it by returning nullopt.
    if (tableDelegate_) target = tableDelegate_->willSelectRowAtIndexPath(*this, *pressed_);
    if (target) {
      // The old row is deselected, with didDeselect, only when it differs from the target;
      // selecting the selected row again just repeats didSelect.
      if (selected_ && *selected_ != *target) {
        const IndexPath old = *selected_;
        deselectRowAtIndexPath(old, false);
        if (tableDelegate_) tableDelegate_->didDeselectRowAtIndexPath(*this, old);
      }
      selected_ = target;
      if (TableViewCell* cell = cellForRowAtIndexPath(*target)) cell->setSelected(true, false);
      if (tableDelegate_) tableDelegate_->didSelectRowAtIndexPath(*this, *target);
    }
  }
  pressed_.reset();
  ScrollView::touchesEnded(touches, event);
}

void TableView::touchesCancelled(const TouchSet& touches, const Event* event) {
  if (pressed_)
    if (TableViewCell* cell = cellForRowAtIndexPath(*pressed_)) cell->setHighlighted(false, false);
  pressed_.reset();
  reordering_.reset();
  ScrollView::touchesCancelled(touches, event);
}

// ---------------------------------------------------------------- controller

void TableViewController::loadView() {
  // The controller is the table's data source and delegate; the initial size is later adjusted to
  // the superview through the autoresizing mask.
  auto table = std::make_shared<TableView>(Rect(0, 0, 320, 480), style_);
  table->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
  table->setDataSource(this);
  table->setTableDelegate(this);
  setView(table);
}

void TableViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  TableView* table = tableView();
  // Loads the data the first time, and again on each appearance while there are no sections.
  if (table->numberOfSections() == 0) table->reloadData();
  // When clears_ is set, any selected row is deselected each time the view appears.
  if (clears_)
    if (auto selected = table->indexPathForSelectedRow()) table->deselectRowAtIndexPath(*selected, animated);
}

void TableViewController::setEditing(bool editing, bool animated) {
  ViewController::setEditing(editing, animated);
  tableView()->setEditing(editing, animated);
}

}  // namespace platform
