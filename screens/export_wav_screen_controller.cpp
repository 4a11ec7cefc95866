/*
 * Builds and lays out the export popover and forwards its single button to the parent. The
 * constructor only stores the weak parent and sets the title. viewDidLoad creates the base view,
 * title label and button. viewWillLayoutSubviews then places them inside the safe area. A tap
 * reaches the parent only if it still exists.
 */
#include "screens/export_wav_screen_controller.h"

ExportWavScreenController::ExportWavScreenController(std::weak_ptr<ExportWavScreenParent> parent)
    : parent_(std::move(parent)) {
  setTitle("Export");
}

ExportWavScreenController::~ExportWavScreenController() = default;

void ExportWavScreenController::viewDidLoad() {
  ViewController::viewDidLoad();
  // The buttons are white at 30 %: only on a grey backdrop (the popover's
  // as well, arrow included) do they show as buttons rather than as text.
  const platform::Color backdrop = platform::Color::white(kBackdropWhite);
  view()->setBackgroundColor(backdrop);
  if (platform::PopoverPresentationController* p = popoverPresentationController()) p->setBackgroundColor(backdrop);
  // The base view starts at the root view's bounds, but each layout pass reframes it to the safe
  // area, so this first frame is provisional.
  baseView_ = std::make_shared<platform::View>(view()->bounds());
  view()->addSubview(baseView_);
  titleLabel_ = std::make_shared<platform::Label>();
  // The font name carries a trailing blank; the platform looks it up without it.
  titleLabel_->setFont(platform::Font::named("HelveticaNeue-Medium ", 17));
  titleLabel_->setText("Export Audio File");
  baseView_->addSubview(titleLabel_);
  auto button = std::make_shared<platform::Button>(platform::Button::Type::Custom);
  button->layer().setBorderWidth(0);
  button->layer().setCornerRadius(10);
  button->setBackgroundColor(platform::Color::white(1.0, 0.3));
  button->setTitleColor(platform::Color::white(0.0, 0.8), platform::ControlState::Normal);
  button->setTitleColor(platform::Color::white(0.0, 0.4), platform::ControlState::Highlighted);
  // The lambda is what runs on TouchUpInside; the string names the action for the platform's
  // target list.
  button->addTarget(this, "bouncePatternButtonPushed:", [this](platform::Control&) { bouncePatternButtonPushed(); },
                    platform::ControlEvents::TouchUpInside);
  button->setTitle("Bounce Pattern", platform::ControlState::Normal);
  baseView_->addSubview(button);
  bounceButton_ = std::move(button);
}

platform::Rect ExportWavScreenController::safeAreaBounds() {
  const platform::Rect b = view()->bounds();
  const platform::EdgeInsets in = view()->safeAreaInsets();
  // Each edge's inset is taken off the bounds: 280 × 110 bounds at origin 0 with a top inset of 10
  // give a rect at y 10, 280 wide and 100 high.
  return {b.origin.x + in.left, b.origin.y + in.top, b.size.width - (in.left + in.right),
          b.size.height - (in.top + in.bottom)};
}

void ExportWavScreenController::viewWillLayoutSubviews() {
  ViewController::viewWillLayoutSubviews();
  // Layout can come before viewDidLoad has built the views; until then there is nothing to place.
  if (!baseView_) return;
  baseView_->setFrame(safeAreaBounds());
  const platform::Rect base = baseView_->bounds();
  const double x = base.minX() + 20;
  // The label keeps 20 points on each side of the base view: with bounds at origin 0 and 280 wide,
  // x is 20 and the width 240.
  titleLabel_->setFrame({x, 20, base.maxX() - 20 - x, 20});
  const platform::Rect t = titleLabel_->frame();
  // The button sits 10 points under the label, as wide as it and 40 high: a label ending at y 40
  // puts it from y 50 to 90, inside the 110-point content height.
  bounceButton_->setFrame({20, t.maxY() + 10, t.size.width, 40});
}

void ExportWavScreenController::bouncePatternButtonPushed() {
  if (std::shared_ptr<ExportWavScreenParent> p = parent_.lock()) p->bounceCurrentPattern();
}
