// The Link kit's settings screen.

#include "audio/link/screens/abl_settings_view_controller.h"

#include <algorithm>

#include "audio/link/localized_string.h"
#include "platform/ui/application.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/widgets.h"
#include "platform/ui/write_failure_alert.h"

using platform::IndexPath;
using platform::TableViewCell;
using platform::TableViewCellPtr;

namespace {

constexpr const char* kTitle = "Ableton Link";
// With Link on, the table shows three sections: the switch, the notification and sync switches,
// and the peers. With Link off, only the switch section shows, with the description as its footer.
constexpr int64_t kSectionsOn = 3;
constexpr int64_t kSectionsOff = 1;
const platform::Color kTableColor = platform::Color::white(0.94);
const platform::Color kLinkColor = platform::Color::rgba(0.0, 122.0 / 255.0, 1.0);

}  // namespace

// `link_` is a plain pointer that `deinit` clears; every switch action and every state check tests
// it first, so a screen that outlives its kit reads as off and does nothing.
ABLSettingsViewController::ABLSettingsViewController(ABLLink* link, const LinkKitTexts& texts)
    : platform::TableViewController(platform::TableView::Style::Grouped), link_(link), texts_(texts) {
  setTitle(kTitle);
}

ABLSettingsViewController::~ABLSettingsViewController() = default;

void ABLSettingsViewController::deinit() { link_ = nullptr; }

// `numberOfSections`, the footers and the initial switch state all read this, so after `deinit`
// the screen lays itself out as if Link were off.
bool ABLSettingsViewController::isEnabled() const { return link_ && ABLLinkEnabled(link_); }

bool ABLSettingsViewController::isStartStopSyncEnabled() const { return link_ && ABLLinkStartStopSyncOn(link_); }

void ABLSettingsViewController::viewDidLoad() {
  platform::TableViewController::viewDidLoad();
  platform::TableView& table = *tableView();
  table.setBackgroundColor(kTableColor);
  table.setAllowsSelection(false);
  table.setDataSource(this);
  table.setTableDelegate(this);
}

// ---- peers ------------------------------------------------------------------------------

void ABLSettingsViewController::setNumberOfPeers(uint64_t count) {
  // The count is stored before the cell is updated because `statusText` reads the stored count and
  // not the argument. If the status cell does not exist yet, the count is used when
  // `cellForRowAtIndexPath` creates it.
  numberOfPeers_ = count;
  updateConnectedPeersCount(count);
}

std::string ABLSettingsViewController::statusText() const {
  return linkKitPeersConnectedText(texts_, numberOfPeers_);
}

// The argument is ignored; the text always comes from `numberOfPeers_`.
void ABLSettingsViewController::updateConnectedPeersCount(uint64_t) {
  if (statusCell_) statusCell_->textLabel().setText(statusText());
}

// ---- switches ---------------------------------------------------------------------------

void ABLSettingsViewController::enableLink(bool on) {
  if (!link_) return;
  // The kit stores the setting, clears the count when off and, only on a
  // real change, switches Link and tells the app.
  const bool changed = ABLLinkUserSetEnabled(link_, on);
  // This runs whether or not the value changed, so a failed write still reaches the user even when
  // the switch did not flip Link.
  sayIfNotStored(kTitle, on);
  // The section animation runs only on a real change, when `numberOfSections` already answers
  // differently from what the table shows.
  if (changed) animatedEnabledChange(on);
}

void ABLSettingsViewController::sayIfNotStored(const std::string& setting, bool on) {
  platform::WriteFailure failure;
  // A successful write re-arms the alert, so the next failure after a success is reported again.
  if (ABLLinkUserSettingsStored(link_, &failure)) {
    notStoredSaid_ = false;
    return;
  }
  // The program writes its settings again until they land and says so: an
  // alert of the screen's own would be a second one, and untrue.
  if (ABLLinkSettingsNotStoredTaken(link_, failure)) return;
  // Within one run of failures the alert appears only once, however often the user toggles.
  if (notStoredSaid_) return;
  notStoredSaid_ = true;
  platform::showWriteFailureAlert(platform::kNotSavedTitle, notStoredMessage(setting, on, failure));
}

std::string ABLSettingsViewController::notStoredMessage(const std::string& setting, bool on,
                                                        const platform::WriteFailure& failure) {
  // For example, switching notifications off gives: The setting "<title>" (Off) could not be saved
  // to …, followed by the text from the platform helpers.
  const char* value = on ? "On" : "Off";
  return "The setting \"" + setting + "\" (" + value + ") could not be saved to " + platform::failedWriteText(failure) +
         ".\n\nIt is " + value + " until the program quits, but the next start would find it as it was. Switch it "
         "again " + platform::whenTheDiskTakesIt(failure) + ".";
}

// Collects the views of sections 1 and 2 that have been built; cells never created are null and
// skipped. It is called before the update for the leaving views and after it for the arriving
// ones.
std::vector<std::shared_ptr<platform::View>> ABLSettingsViewController::switchedSectionViews() const {
  std::vector<std::shared_ptr<platform::View>> views;
  for (const std::shared_ptr<platform::View>& v :
       {std::static_pointer_cast<platform::View>(notificationsCell_), std::static_pointer_cast<platform::View>(syncStartStopCell_),
        std::static_pointer_cast<platform::View>(statusCell_), connectedAppsFooterView_})
    if (v) views.push_back(v);
  return views;
}

void ABLSettingsViewController::animatedEnabledChange(bool on) {
  if (enableDisableCellFooter_) enableDisableCellFooter_->setHidden(on);
  // Without a loaded view there is no table to animate; the footer's hidden state above still
  // changes.
  if (!isViewLoaded()) return;
  // Each change bumps the shared counter, so a completion can tell whether a later change
  // superseded it. For example, switching off gives fade 5; switching on right after gives fade 6;
  // then fade 5's completion sees 6 and leaves the views alone.
  const uint64_t fade = ++*sectionFades_;
  platform::TableView& table = *tableView();
  // The leaving sections' views, where they stand before the update.
  std::vector<std::pair<std::shared_ptr<platform::View>, platform::Rect>> leaving;
  // Only views still inside the table are taken, with their frames read before the update moves or
  // removes them.
  if (!on) {
    for (const std::shared_ptr<platform::View>& v : switchedSectionViews())
      if (v->superview() == &table) leaving.emplace_back(v, v->frame());
  }
  // An empty update pair makes the table re-query the section count and apply the difference.
  table.beginUpdates();
  table.endUpdates();
  if (on) {
    // The new sections fade in.
    const std::vector<std::shared_ptr<platform::View>> coming = switchedSectionViews();
    // Set to transparent first so the animation to full opacity fades them in.
    for (const std::shared_ptr<platform::View>& v : coming) v->setAlpha(0.0);
    platform::View::animate(kSectionFade, [coming] {
      for (const std::shared_ptr<platform::View>& v : coming) v->setAlpha(1.0);
    });
    return;
  }
  // The old sections fade out where they were, over the table as it is now;
  // the description fades in.
  std::weak_ptr<platform::View> weakTable = std::static_pointer_cast<platform::View>(table.shared_from_this());
  // The table has dropped these views; putting them back at their old frames lets them fade out
  // where the user saw them.
  for (auto& [v, frame] : leaving) {
    table.addSubview(v);
    v->setFrame(frame);
  }
  // The description starts transparent and fades in with the same animation that fades the
  // sections out.
  if (enableDisableCellFooter_) enableDisableCellFooter_->setAlpha(0.0);
  std::shared_ptr<platform::View> description = enableDisableCellFooter_;
  // The completion is kept by the fading views' own layers: it holds them weakly.
  std::vector<std::weak_ptr<platform::View>> fading;
  for (const auto& [v, frame] : leaving) fading.push_back(v);
  platform::View::animate(
      kSectionFade,
      [leaving, description] {
        for (const auto& [v, frame] : leaving) v->setAlpha(0.0);
        if (description) description->setAlpha(1.0);
      },
      [fading, weakTable, fades = sectionFades_, fade](bool) {
        // Link switched on (or off) again since: that change owns the views now.
        if (*fades != fade) return;
        auto t = std::static_pointer_cast<platform::TableView>(weakTable.lock());
        // If the table is gone, nothing counts as shown and no view is removed, but each view's
        // opacity is still restored.
        const std::vector<platform::TableViewCell*> shown = t ? t->visibleCells() : std::vector<platform::TableViewCell*>{};
        for (const std::weak_ptr<platform::View>& w : fading) {
          const std::shared_ptr<platform::View> v = w.lock();
          if (!v) continue;
          // Back in the table already (Link switched on again meanwhile): it stays.
          const bool back = std::find(shown.begin(), shown.end(), v.get()) != shown.end();
          // A view is taken out only if it is still a direct child of the table and is not a
          // visible cell.
          if (!back && t && v->superview() == t.get()) v->removeFromSuperview();
          // Opacity goes back to full so a cached view is not invisible the next time the table
          // shows it.
          v->setAlpha(1.0);
        }
      });
}

// The kit stores the setting; the alert, if one is needed, names the row by its own title.
void ABLSettingsViewController::enableNotifications(bool on) {
  if (!link_) return;
  ABLLinkUserSetNotificationsEnabled(link_, on);
  sayIfNotStored(texts_.inAppNotificationTitle, on);
}

void ABLSettingsViewController::enableStartStopSync(bool on) {
  if (!link_) return;
  ABLLinkUserSetStartStopSyncEnabled(link_, on);
  sayIfNotStored(texts_.syncStartStopTitle, on);
}

// ---- table ------------------------------------------------------------------------------

int64_t ABLSettingsViewController::numberOfSections(platform::TableView&) {
  return isEnabled() ? kSectionsOn : kSectionsOff;
}

int64_t ABLSettingsViewController::numberOfRowsInSection(platform::TableView&, int64_t section) {
  switch (section) {
    case 0: return 1;
    // A second row only when the kit supports start/stop sync; otherwise the table never asks for
    // row 1 of this section.
    case 1: return link_ && ABLLinkStartStopSyncSupported(link_) ? 2 : 1;
    case 2: return 1;
    default: return 0;
  }
}

namespace {

// A row with a switch at its right: the title and the subtitle end before
// the switch instead of running under it.
class SwitchCell : public TableViewCell {
 public:
  explicit SwitchCell(Style style) : TableViewCell(style, "") {}
  // The labels' right edge becomes the leftmost switch's left edge less an 8-point gap. For
  // example, a switch at x 306 gives an end of 298, and a label from x 16 to 359 is cut to width
  // 282. The width never goes below 0.
  void layoutSubviews() override {
    TableViewCell::layoutSubviews();
    double end = contentView().bounds().maxX();
    for (const platform::ViewPtr& v : contentView().subviews())
      if (dynamic_cast<platform::Switch*>(v.get())) end = std::min(end, v->frame().minX() - 8);
    for (platform::Label* l : {&textLabel(), detailTextLabel()}) {
      if (!l) continue;
      platform::Rect f = l->frame();
      f.size.width = std::max(0.0, std::min(f.maxX(), end) - f.minX());
      l->setFrame(f);
    }
  }
};

}  // namespace

// Builds one switch row and stores its switch in `slot`. When the value changes, the switch calls
// the given member function on this controller with the switch's new state.
TableViewCellPtr ABLSettingsViewController::switchCell(TableViewCell::Style style, const std::string& title,
                                                       const std::string& subtitle, bool on,
                                                       std::shared_ptr<platform::Switch>& slot,
                                                       void (ABLSettingsViewController::*action)(bool)) {
  auto cell = std::make_shared<SwitchCell>(style);
  cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
  cell->textLabel().setText(title);
  if (platform::Label* detail = cell->detailTextLabel()) {
    detail->setText(subtitle);
    detail->setTextColor(platform::Color::gray());
    // "Send and listen to Start/Stop commands" is a little wider than the
    // room beside the switch: it shrinks a little rather than lose its end.
    detail->setAdjustsFontSizeToFitWidth(true);
    detail->setMinimumScaleFactor(0.8);
  }
  auto sw = std::make_shared<platform::Switch>();
  sw->setOn(on);
  // A flexible left margin keeps the switch against the right edge when the cell widens after
  // being built.
  sw->setAutoresizingMask(platform::Autoresizing::FlexibleLeftMargin);
  // The action captures `this` directly; the controller holds the cells that hold the switch.
  sw->addTarget(this, "switchChanged:",
                [this, action](platform::Control& c) { (this->*action)(static_cast<platform::Switch&>(c).isOn()); },
                platform::ControlEvents::ValueChanged);
  // The switch stands at the cell's right edge, inside the margin, as an
  // accessory would.
  const platform::Rect b = cell->bounds();
  // The switch is centred vertically and its right edge sits on the right margin. For example, a
  // cell 320 wide with a right margin of 16 and a switch 51 wide puts the switch at x 253.
  sw->setFrame({b.maxX() - layoutMargins().right - platform::Switch::kSize.width,
                b.midY() - platform::Switch::kSize.height / 2, platform::Switch::kSize.width,
                platform::Switch::kSize.height});
  cell->contentView().addSubview(sw);
  slot = sw;
  return cell;
}

// Each cell is built once, cached and returned as the same object on every call; the table never
// dequeues here. `recreateAllCells` drops the cache.
TableViewCellPtr ABLSettingsViewController::cellForRowAtIndexPath(platform::TableView&, const IndexPath& ip) {
  if (ip.section == 0 && ip.row == 0) {
    if (!enableDisableCell_) {
      // The switch's initial state is read from the kit when the cell is first built.
      enableDisableCell_ = switchCell(TableViewCell::Style::Default, kTitle, "", isEnabled(), linkSwitch_,
                                      &ABLSettingsViewController::enableLink);
    }
    return enableDisableCell_;
  }
  if (ip.section == 1 && ip.row == 0) {
    if (!notificationsCell_) {
      notificationsCell_ = switchCell(TableViewCell::Style::Subtitle, texts_.inAppNotificationTitle,
                                      texts_.inAppNotificationSubtitle, link_ && ABLLinkNotificationsEnabled(link_),
                                      notificationsSwitch_, &ABLSettingsViewController::enableNotifications);
    }
    return notificationsCell_;
  }
  if (ip.section == 1 && ip.row == 1) {
    if (!syncStartStopCell_) {
      syncStartStopCell_ = switchCell(TableViewCell::Style::Subtitle, texts_.syncStartStopTitle,
                                      texts_.syncStartStopSubtitle, isStartStopSyncEnabled(), startStopSyncSwitch_,
                                      &ABLSettingsViewController::enableStartStopSync);
    }
    return syncStartStopCell_;
  }
  if (ip.section == 2 && ip.row == 0) {
    if (!statusCell_) {
      statusCell_ = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "");
      statusCell_->setSelectionStyle(TableViewCell::SelectionStyle::None);
      // Later counts reach this cell through `updateConnectedPeersCount`.
      statusCell_->textLabel().setText(statusText());
    }
    return statusCell_;
  }
  // Any other index path gets no cell.
  return nullptr;
}

std::optional<std::string> ABLSettingsViewController::titleForHeaderInSection(platform::TableView&, int64_t section) {
  if (section == 2) return texts_.connectedPeersSectionTitle;
  return std::nullopt;
}

std::optional<std::string> ABLSettingsViewController::titleForFooterInSection(int64_t section) const {
  // The description shows as section 0's footer only while Link is off.
  if (section == 0 && !isEnabled()) return texts_.descriptionLong;
  return std::nullopt;
}

// Built once. The label is also kept in `descriptionLabel_` so that `heightForFooterInSection` can
// measure it.
std::shared_ptr<platform::View> ABLSettingsViewController::enableDisableCellFooter() {
  if (!enableDisableCellFooter_) {
    auto footer = std::make_shared<platform::View>(platform::Rect{0, 0, 320, 60});
    footer->setBackgroundColor(platform::Color::clear());
    const platform::EdgeInsets m = layoutMargins();
    auto text = std::make_shared<platform::Label>(platform::Rect{m.left, 8, 320 - m.left - m.right, 44});
    text->setFont(platform::Font::systemFont(13.0));
    text->setTextColor(platform::Color::lightGray());
    text->setBackgroundColor(platform::Color::clear());
    text->setNumberOfLines(0);
    text->setText(texts_.descriptionLong);
    text->setAutoresizingMask(platform::Autoresizing::FlexibleWidth | platform::Autoresizing::FlexibleHeight);
    footer->addSubview(text);
    footer->setHidden(isEnabled());
    descriptionLabel_ = text;
    enableDisableCellFooter_ = footer;
  }
  return enableDisableCellFooter_;
}

std::shared_ptr<platform::View> ABLSettingsViewController::connectedAppsFooterView() {
  if (!connectedAppsFooterView_) {
    // A label with a scaled-down spinner 8 points to its right, both centred in the footer's fixed
    // height.
    auto footer = std::make_shared<platform::View>(platform::Rect{0, 0, 320, kBrowsingFooterHeight});
    footer->setBackgroundColor(platform::Color::clear());
    auto label = std::make_shared<platform::Label>();
    label->setFont(platform::Font::systemFont(13.0));
    label->setTextColor(platform::Color::lightGray());
    label->setText(texts_.browsing);
    label->sizeToFit();
    const platform::Size ls = label->bounds().size;
    const double left = layoutMargins().left;
    label->setFrame({left, (kBrowsingFooterHeight - ls.height) / 2, ls.width, ls.height});
    footer->addSubview(label);
    auto spinner = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorView::Style::Gray);
    const platform::Size ss = spinner->bounds().size;
    spinner->setFrame({left + ls.width + 8, (kBrowsingFooterHeight - ss.height) / 2, ss.width, ss.height});
    spinner->setTransform(platform::AffineTransform::makeScale(0.8, 0.8));
    spinner->startAnimating();
    footer->addSubview(spinner);
    connectedAppsFooterView_ = footer;
  }
  return connectedAppsFooterView_;
}

std::shared_ptr<platform::View> ABLSettingsViewController::viewForFooterInSection(platform::TableView&, int64_t section) {
  if (section == 0) return enableDisableCellFooter();
  if (section == 2) return connectedAppsFooterView();
  return nullptr;
}

double ABLSettingsViewController::heightForFooterInSection(platform::TableView& table, int64_t section) {
  if (section == 2) return kBrowsingFooterHeight;
  // Sections other than 0 and 2, and section 0 while Link is on, have no footer height.
  if (section != 0 || isEnabled()) return 0;
  // The description's own height at the table's width, inside the margins.
  enableDisableCellFooter();
  const platform::EdgeInsets m = layoutMargins();
  const double width = std::max(0.0, table.bounds().size.width - m.left - m.right);
  // For example, a description that fits in 40 points gives a footer of 56: 8 above plus 8 below.
  return descriptionLabel_->sizeThatFits({width, 1e6}).height + 2 * 8.0;
}

// Drops every cached cell and footer so that the next table queries rebuild them with the current
// margins and state; reloads only when a table exists.
void ABLSettingsViewController::recreateAllCells() {
  enableDisableCell_.reset();
  notificationsCell_.reset();
  syncStartStopCell_.reset();
  statusCell_.reset();
  enableDisableCellFooter_.reset();
  descriptionLabel_.reset();
  connectedAppsFooterView_.reset();
  if (isViewLoaded()) tableView()->reloadData();
}

// ---- margins and the more-info bar --------------------------------------------------------

platform::EdgeInsets ABLSettingsViewController::layoutMargins() const {
  // Base margins plus the view's left and right safe-area insets. Before the view loads there are
  // no insets, so only the base is used.
  platform::EdgeInsets m{8, kSideMargin, 8, kSideMargin};
  if (!isViewLoaded()) return m;
  // The cast is needed because `view()` is not const here.
  const platform::EdgeInsets safe = const_cast<ABLSettingsViewController*>(this)->view()->safeAreaInsets();
  m.left += safe.left;
  m.right += safe.right;
  return m;
}

// The bar is built once; its label and button are kept so that `viewDidLayoutSubviews` can place
// them.
platform::View* ABLSettingsViewController::moreInfoLinkTextView() {
  if (!moreInfoLinkTextView_) {
    auto bar = std::make_shared<platform::View>(platform::Rect{0, 0, 320, kToolbarHeight});
    // No bar look: the table's own colour.
    bar->setBackgroundColor(kTableColor);
    auto label = std::make_shared<platform::Label>();
    label->setFont(platform::Font::systemFont(13.0));
    label->setTextColor(platform::Color::lightGray());
    label->setBackgroundColor(platform::Color::clear());
    label->setText(texts_.linkHyperlink);
    label->sizeToFit();
    bar->addSubview(label);
    auto link = std::make_shared<platform::Button>(platform::Button::Type::Custom);
    link->titleLabel().setFont(platform::Font::systemFont(13.0));
    link->setTitle(kLinkPageAddress, platform::ControlState::Normal);
    link->setTitleColor(kLinkColor, platform::ControlState::Normal);
    link->sizeToFit();
    link->addTarget(this, "openLinkPage:",
                    [](platform::Control&) { platform::Application::sharedApplication().openURL(kLinkPageURL); },
                    platform::ControlEvents::TouchUpInside);
    bar->addSubview(link);
    moreInfoLinkTextView_ = bar;
    moreInfoLabel_ = label;
    moreInfoLink_ = link;
  }
  return moreInfoLinkTextView_.get();
}

void ABLSettingsViewController::viewWillAppear(bool animated) {
  platform::TableViewController::viewWillAppear(animated);
  // The bar is added to the table on each appearance and removed on each disappearance, so it is
  // only in the table while the screen shows.
  moreInfoLinkTextView();
  tableView()->addSubview(moreInfoLinkTextView_);
  tableView()->setNeedsLayout();
}

void ABLSettingsViewController::viewWillDisappear(bool animated) {
  if (moreInfoLinkTextView_) moreInfoLinkTextView_->removeFromSuperview();
  platform::TableViewController::viewWillDisappear(animated);
}

void ABLSettingsViewController::viewDidLayoutSubviews() {
  platform::TableViewController::viewDidLayoutSubviews();
  const platform::EdgeInsets m = layoutMargins();
  // When the margins change, for example after a rotation or a safe-area change, the cells built
  // with the old margins are rebuilt. The first layout only records the margins.
  if (appliedMargins_ && !(*appliedMargins_ == m)) {
    appliedMargins_ = m;
    recreateAllCells();
  }
  appliedMargins_ = m;
  if (moreInfoLinkTextView_ && moreInfoLinkTextView_->superview() == tableView()) {
    // The bar stays at the foot of what the table shows, whatever it scrolled.
    platform::TableView& table = *tableView();
    const platform::Rect b = table.bounds();
    // The table's bounds move with scrolling, so this pins the bar to the visible foot. For
    // example, bounds at y 200 with height 600 put the bar's bottom at y 800.
    moreInfoLinkTextView_->setFrame({b.minX(), b.maxY() - kToolbarHeight, b.width(), kToolbarHeight});
    const platform::Size ls = moreInfoLabel_->bounds().size;
    const platform::Size bs = moreInfoLink_->bounds().size;
    moreInfoLabel_->setFrame({m.left, (kToolbarHeight - ls.height) / 2, ls.width, ls.height});
    // The link button starts right where the label ends.
    moreInfoLink_->setFrame({m.left + ls.width, (kToolbarHeight - bs.height) / 2, bs.width, bs.height});
    // Keeps rows that scroll under the bar from covering it.
    table.bringSubviewToFront(moreInfoLinkTextView_.get());
  }
}

// ---- vending ----------------------------------------------------------------------------

std::shared_ptr<ABLSettingsViewController> ABLLinkSettingsViewController::instance(ABLLink* link) {
  // Gives null when the kit's screen is not this controller, for example the plain peer-count
  // record. Otherwise it shares ownership with the kit's own reference.
  auto* screen = dynamic_cast<ABLSettingsViewController*>(ABLLinkSettingsScreenOf(link));
  if (!screen) return nullptr;
  return std::static_pointer_cast<ABLSettingsViewController>(screen->shared_from_this());
}
