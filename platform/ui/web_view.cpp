/*
 * Shows a URL as centred, wrapped text with an "Open in Browser" button instead of rendering a
 * page; loadRequest stores the URL, and the button calls openInBrowser, which hands it to the
 * application's URL opener.
 */
#include "platform/ui/web_view.h"

#include "platform/ui/application.h"
#include "platform/ui/desktop_opener.h"

namespace platform {

WebView::WebView(const Rect& frame) : View(frame) {
  setBackgroundColor(Color::white(0.96));
  text_ = std::make_shared<Label>();
  text_->setNumberOfLines(0);
  text_->setLineBreakMode(LineBreakMode::CharWrap);
  text_->setTextAlignment(TextAlignment::Center);
  text_->setFont(Font::systemFont(14));
  text_->setTextColor(Color::white(0.3));
  addSubview(text_);
  open_ = std::make_shared<Button>(Button::Type::System);
  open_->setTitle("Open in Browser", ControlState::Normal);
  open_->addTarget(this, "openInBrowser:", [this](Control&) { openInBrowser(); }, ControlEvents::TouchUpInside);
  addSubview(open_);
}

void WebView::loadRequest(const std::string& url) {
  url_ = url;
  text_->setText(url);
  setNeedsLayout();
}

bool WebView::openInBrowser() {
  // With no URL loaded, nothing is opened and no alert shows.
  if (url_.empty()) return false;
  if (Application::sharedApplication().openURL(url_)) return true;
  // When the opener fails, an alert names xdg-open and the address, and false is returned.
  showOpenerMissingAlert("xdg-open", describeAddress(url_));
  return false;
}

void WebView::layoutSubviews() {
  const Rect b = bounds();
  // For 320 x 480 bounds: label {16, 190, 288, 60}, button {80, 256, 160, 36}; width clamps to 0
  // below 32.
  text_->setFrame({16, b.midY() - 50, std::max(0.0, b.size.width - 32), 60});
  open_->setFrame({b.midX() - 80, b.midY() + 16, 160, 36});
}

}  // namespace platform
