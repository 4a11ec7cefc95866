/*
 * Builds the information popover from fixed frames. Static helpers read the name and version from
 * the bundle's info dictionary and turn its help HTML pages into file addresses. Each page button
 * passes an address and title to presentWebView, which builds a GBXHelpWebViewController.
 * openWebView wraps that in a full-screen navigation controller whose Done button dismisses it.
 * The views live in members from setupOutlets until releaseOutlets, which the destructor calls.
 */
#include "screens/gbx_information_view_controller.h"

#include <cctype>

#include "platform/foundation/bundle.h"
#include "platform/gfx/image.h"
#include "platform/ui/navigation_controller.h"
#include "screens/help_web_view_controller.h"

namespace {

// An absent key or a non-string value both yield an empty string, so callers always get text.
std::string infoString(const char* key) {
  std::optional<platform::Value> v = platform::Bundle::mainBundle().objectForInfoDictionaryKey(key);
  return v && v->isString() ? v->stringValue() : std::string();
}

// A file address for a path, its bytes outside the unreserved set and "/"
// percent-encoded (a bundle under a folder with blanks still opens).
std::string fileURL(const std::filesystem::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  // The path is walked byte by byte, so a multi-byte character becomes one escape per byte. A
  // blank (0x20) gives '%', hex[2] and hex[0], that is "%20".
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

std::optional<std::string> helpPage(const std::string& name) {
  // Looks for "<name>.html" in the bundle's "help" folder; a missing page stays nullopt all the
  // way to the web page screen.
  std::optional<std::filesystem::path> p = platform::Bundle::mainBundle().pathForResource(name, "html", "help");
  if (!p) return std::nullopt;
  return fileURL(std::filesystem::absolute(*p).lexically_normal());
}

}  // namespace

GBXInformationViewController::GBXInformationViewController() = default;

// Nothing is scheduled for later on this screen, so tear-down only lets go
// of its views.
GBXInformationViewController::~GBXInformationViewController() { releaseOutlets(); }

// A missing version string leaves just "Version ".
std::string GBXInformationViewController::versionString() { return "Version " + infoString("CFBundleShortVersionString"); }

std::string GBXInformationViewController::nameString() {
  // kMakerWord ends in a blank, so the name follows after one space; an empty display name leaves
  // the maker's word alone.
  return std::string(kMakerWord) + infoString("CFBundleDisplayName");
}

// When the page is missing, the nullopt reaches the web page screen's addUrl, which stores
// nothing, so that screen loads no page.
std::optional<std::string> GBXInformationViewController::productPageURL() { return helpPage("index"); }
std::optional<std::string> GBXInformationViewController::helpCenterURL() { return helpPage("help-center"); }

void GBXInformationViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // The buttons are white at 30 %: only on a grey backdrop (the popover's
  // as well, arrow included) do they show as buttons rather than as text.
  const platform::Color backdrop = platform::Color::white(kBackdropWhite);
  view()->setBackgroundColor(backdrop);
  if (platform::PopoverPresentationController* p = popoverPresentationController()) p->setBackgroundColor(backdrop);
  // The outlets are built after the backdrop is set, and their frames are absolute, chosen for the
  // fixed 280 × 220 content size.
  setupOutlets();
}

std::shared_ptr<platform::Label> GBXInformationViewController::label(const platform::Rect& frame,
                                                                     const std::string& text, double size) const {
  auto l = std::make_shared<platform::Label>(frame);
  l->setBackgroundColor(platform::Color::clear());
  l->setTextAlignment(platform::TextAlignment::Left);
  l->setBaselineAdjustment(platform::BaselineAdjustment::AlignCenters);
  l->setFont(platform::Font::named("HelveticaNeue", size));
  l->setText(text);
  return l;
}

std::shared_ptr<platform::Button> GBXInformationViewController::pageButton(const platform::Rect& frame,
                                                                           const std::string& title) const {
  auto b = std::make_shared<platform::Button>(platform::Button::Type::Custom, frame);
  b->layer().setBorderWidth(0);
  b->layer().setCornerRadius(10);
  b->setBackgroundColor(platform::Color::white(1.0, 0.3));
  b->setTitle(title, platform::ControlState::Normal);
  b->setTitleColor(platform::Color::white(0.0, 0.8), platform::ControlState::Normal);
  b->setTitleColor(platform::Color::white(0.0, 0.4), platform::ControlState::Highlighted);
  b->titleLabel().setFont(platform::Font::named("HelveticaNeue", 17));
  return b;
}

void GBXInformationViewController::setupOutlets() {
  platform::View* root = view();
  // The icon spans x 15 to 65; the name and description labels start at x 80, leaving a 15-point
  // gap after it.
  appIconImageView_ = std::make_shared<platform::ImageView>(platform::Rect{15, 15, 50, 50});
  appIconImageView_->setImage(platform::Image::named("AppIcon_iPhone"));
  appIconImageView_->setClipsToBounds(true);
  root->addSubview(appIconImageView_);
  appNameLabel_ = label({80, 15, 170, 24}, nameString(), 17);
  root->addSubview(appNameLabel_);
  appDescLabel_ = label({80, 34, 170, 24}, kDescription, 14);
  appDescLabel_->setTextColor(platform::Color::gray());
  root->addSubview(appDescLabel_);
  // Both buttons are 250 wide at x 15, leaving 15 points on each side of the 280-point width. At y
  // 80 and 130, 40 high, they are 10 points apart.
  productPageButton_ = pageButton({15, 80, 250, 40}, "Product Page");
  productPageButton_->addTarget(this, "productPageButtonPushed:", [this](platform::Control&) { productPageButtonPushed(); },
                                platform::ControlEvents::TouchUpInside);
  root->addSubview(productPageButton_);
  helpCenterButton_ = pageButton({15, 130, 250, 40}, "Help Center");
  helpCenterButton_->addTarget(this, "helpCenterButtonPushed:", [this](platform::Control&) { helpCenterButtonPushed(); },
                               platform::ControlEvents::TouchUpInside);
  root->addSubview(helpCenterButton_);
  appVersionLabel_ = label({15, 180, 150, 20}, versionString(), 12);
  root->addSubview(appVersionLabel_);
  appCopyrightLabel_ = label({15, 195, 176, 20}, kCopyright, 10);
  appCopyrightLabel_->setTextColor(platform::Color::gray());
  appCopyrightLabel_->setNumberOfLines(0);
  appCopyrightLabel_->setLineBreakMode(platform::LineBreakMode::WordWrap);
  root->addSubview(appCopyrightLabel_);
}

void GBXInformationViewController::releaseOutlets() {
  // A member that was never built (the view never loaded) is skipped for removal; resetting it is
  // then harmless.
  const auto drop = [](auto& view) {
    if (view) view->removeFromSuperview();
    view.reset();
  };
  drop(appIconImageView_);
  drop(appNameLabel_);
  drop(appDescLabel_);
  drop(appVersionLabel_);
  drop(appCopyrightLabel_);
  drop(productPageButton_);
  drop(helpCenterButton_);
}

void GBXInformationViewController::productPageButtonPushed() { presentWebView(productPageURL(), kProductPageTitle); }

void GBXInformationViewController::helpCenterButtonPushed() { presentWebView(helpCenterURL(), "Help Center"); }

// One page gives the web page screen a single address and so no page switch.
void GBXInformationViewController::presentWebView(std::optional<std::string> url, std::optional<std::string> title) {
  openWebView(std::make_shared<GBXHelpWebViewController>(std::move(url), std::move(title)));
}

void GBXInformationViewController::presentWebView(std::optional<std::string> url, std::optional<std::string> title,
                                                  std::optional<std::string> secondUrl,
                                                  std::optional<std::string> secondTitle) {
  auto web = std::make_shared<GBXHelpWebViewController>(std::move(url), std::move(title));
  // addUrl drops a pair whose address is nullopt, so only the pages that exist get a segment.
  web->addUrl(std::move(secondUrl), std::move(secondTitle));
  openWebView(std::move(web));
}

void GBXInformationViewController::presentWebView(std::optional<std::string> url, std::optional<std::string> title,
                                                  std::optional<std::string> secondUrl,
                                                  std::optional<std::string> secondTitle,
                                                  std::optional<std::string> thirdUrl,
                                                  std::optional<std::string> thirdTitle) {
  auto web = std::make_shared<GBXHelpWebViewController>(std::move(url), std::move(title));
  web->addUrl(std::move(secondUrl), std::move(secondTitle));
  web->addUrl(std::move(thirdUrl), std::move(thirdTitle));
  openWebView(std::move(web));
}

// A null screen is ignored. The Done button calls back into this controller, which dismisses what
// it presented.
void GBXInformationViewController::openWebView(std::shared_ptr<HelpWebViewController> webView) {
  if (!webView) return;
  webView->navigationItem().setRightBarButtonItem(platform::BarButtonItem::system(
      platform::BarButtonItem::SystemItem::Done, [this](platform::BarButtonItem&) { webViewDoneButtonPushed(); }));
  auto nav = std::make_shared<platform::NavigationController>(std::move(webView));
  nav->setModalPresentationStyle(platform::ModalPresentationStyle::FullScreen);
  // The presentation is animated and has no completion block.
  presentViewController(std::move(nav), true, {});
}

// Dismisses the navigation controller this screen presented, along with the web page screen inside
// it.
void GBXInformationViewController::webViewDoneButtonPushed() { dismissViewControllerAnimated(true, {}); }
