/*
 * Shows one of several pages in a web view. pageUrls_ and titles_ are parallel lists, and
 * urlIndex_ picks the current pair. setupOutlets builds a page switch when there are two or more
 * titles, then the web view and an Action bar button, and reloadRequest loads the current address.
 * The GBX variant frames the web view once, below the switch's strip. The TES variant fills the
 * safe area and sizes the switch on every layout pass.
 */
#include "screens/help_web_view_controller.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/ui/application.h"
#include "platform/ui/desktop_opener.h"

// A nullopt address leaves both lists empty, so the screen then shows and loads nothing.
HelpWebViewController::HelpWebViewController(Text url, Text title) { addUrl(std::move(url), std::move(title)); }

HelpWebViewController::~HelpWebViewController() {
  pageUrls_.clear();
  titles_.clear();
}

void HelpWebViewController::addUrl(Text url, Text title) {
  if (!url) return;
  pageUrls_.push_back(*url);
  // A missing title becomes an empty string, so the two lists stay the same length and one index
  // serves both.
  titles_.push_back(title ? *title : std::string());
}

bool HelpWebViewController::isValidURL(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7F) return false;
  return true;
}

void HelpWebViewController::reloadRequest() {
  // Nothing loads before setupOutlets has made the web view, or when the index is past the last
  // page.
  if (urlIndex_ >= pageUrls_.size() || !webView_) return;
  const std::string& text = pageUrls_[urlIndex_];
  // An address that does not parse loads nothing.
  webView_->loadRequest(isValidURL(text) ? text : std::string());
}

void HelpWebViewController::segmentedControlAction(platform::SegmentedControl& control) {
  // A switch with nothing selected reports a negative index, which is clamped to the first page.
  urlIndex_ = static_cast<uint64_t>(std::max(0, control.selectedSegmentIndex()));
  reloadRequest();
}

void HelpWebViewController::webViewDoneButtonPushed() {
  if (urlIndex_ >= pageUrls_.size()) return;
  const std::string& text = pageUrls_[urlIndex_];
  if (!isValidURL(text)) return;
  platform::Application& app = platform::Application::sharedApplication();
  // An address the application says it cannot open is passed over silently; only one it could open
  // but failed to gets the alert naming xdg-open.
  if (app.canOpenURL(text) && !app.openURL(text)) platform::showOpenerMissingAlert("xdg-open", platform::describeAddress(text));
}

platform::Rect HelpWebViewController::retrieveSafeArea() {
  const platform::Rect b = view()->bounds();
  const platform::EdgeInsets in = view()->safeAreaInsets();
  return {b.origin.x + in.left, b.origin.y + in.top, b.size.width - (in.left + in.right),
          b.size.height - (in.top + in.bottom)};
}

platform::Rect HelpWebViewController::retrieveSegmentedControlAreaFrame() {
  const platform::Rect safe = retrieveSafeArea();
  // The strip is 38 points high only when there is a page switch; otherwise it has no height and
  // the web view can take the whole safe area.
  return {safe.minX(), safe.minY(), safe.size.width, segmentedControl_ ? 38.0 : 0.0};
}

void HelpWebViewController::setupOutlets() {
  configureView();
  // The switch first: the web view's place depends on whether it exists.
  if (titles_.size() >= 2) {
    segmentedControl_ = std::make_shared<platform::SegmentedControl>();
    for (size_t i = 0; i < titles_.size(); ++i)
      segmentedControl_->insertSegmentWithTitle(titles_[i], static_cast<int>(i), false);
    segmentedControl_->addTarget(this, "segmentedControlAction:", [this](platform::Control& c) {
      segmentedControlAction(static_cast<platform::SegmentedControl&>(c));
    }, platform::ControlEvents::ValueChanged);
    // The switch opens on the page urlIndex_ already points at.
    segmentedControl_->setSelectedSegmentIndex(static_cast<int>(urlIndex_));
    segmentedControl_->setMomentary(false);
    if (segmentWidening() > 0) {
      platform::Rect f = segmentedControl_->frame();
      // Each segment gets segmentWidening() more width: 3 segments widened by 10 grow the switch
      // by 30.
      f.size.width += segmentWidening() * static_cast<double>(titles_.size());
      segmentedControl_->setFrame(f);
    }
  }
  webView_ = std::make_shared<platform::WebView>(retrieveWebViewFrame());
  view()->addSubview(webView_);
  if (!openButtonHidden_) {
    navigationItem().setLeftBarButtonItem(platform::BarButtonItem::system(
        platform::BarButtonItem::SystemItem::Action, [this](platform::BarButtonItem&) { webViewDoneButtonPushed(); }));
  }
  // The bar title is the current page's; with a switch, the title view shows the switch in its
  // place.
  if (urlIndex_ < titles_.size()) navigationItem().setTitle(titles_[urlIndex_]);
  if (segmentedControl_) navigationItem().setTitleView(segmentedControl_);
}

// ---- GBXHelpWebViewController

void GBXHelpWebViewController::configureView() {}

void GBXHelpWebViewController::viewDidLoad() {
  HelpWebViewController::viewDidLoad();
  // The navigation bar of this platform is always opaque, so the content
  // already starts below it.
  view()->setBackgroundColor(platform::Color::clear());
  // setupOutlets must come first, since reloadRequest needs the web view it creates.
  setupOutlets();
  reloadRequest();
}

platform::Rect GBXHelpWebViewController::retrieveWebViewFrame() {
  const platform::Rect safe = retrieveSafeArea();
  const platform::Rect strip = retrieveSegmentedControlAreaFrame();
  // The web view runs from the strip's bottom to the safe area's: a safe area from y 0 to 600 with
  // a 38-point strip gives y 38 and a height of 562.
  return {safe.minX(), strip.maxY(), safe.size.width, safe.maxY() - strip.maxY()};
}

// ---- TESHelpWebViewController

void TESHelpWebViewController::configureView() { view()->setBackgroundColor(platform::Color::whiteColor()); }

void TESHelpWebViewController::viewDidLoad() {
  HelpWebViewController::viewDidLoad();
  setupOutlets();
  reloadRequest();
}

platform::Rect TESHelpWebViewController::retrieveWebViewFrame() { return retrieveSafeArea(); }

void TESHelpWebViewController::viewWillLayoutSubviews() {
  HelpWebViewController::viewWillLayoutSubviews();
  if (webView_) webView_->setFrame(retrieveWebViewFrame());
  layoutSegmentedControl();
}

void TESHelpWebViewController::layoutSegmentedControl() {
  if (titles_.size() < 2 || !segmentedControl_) return;
  const platform::Rect strip = retrieveSegmentedControlAreaFrame();
  // The switch keeps 8 points from each side and 4 from the strip's top and bottom.
  const platform::Rect area{strip.minX() + 8, strip.minY() + 4, strip.size.width - 16, strip.size.height - 8};
  const double n = static_cast<double>(titles_.size());
  // Segments share the width evenly, at most 100 points each. A 359-point area with 3 titles gives
  // trunc(119.67) = 119, capped to 100, so the switch is 300 wide and centered.
  const double w = std::min(std::trunc(area.size.width / n), 100.0);
  segmentedControl_->setTitleTextAttributes(platform::Font::systemFont(11), segmentedControl_->tintColor(),
                                            platform::ControlState::Normal);
  segmentedControl_->setFrame({area.midX() - w * n / 2, area.minY(), w * n, area.size.height});
}
