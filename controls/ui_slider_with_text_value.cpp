/*
 * Keeps a slider and a number text field showing the same value, which is always stored rounded
 * down to a tenth. Moving the slider goes through sliderValueChanged and typing goes through
 * textFieldDidEndEditing. Both paths call setValue and then send a value-changed event. setValue
 * writes the slider first, then formats the text from the slider's own value, so any limiting the
 * slider does also shows in the field. fitFont runs after each text or frame change to shrink the
 * font until the text fits.
 */
#include "controls/ui_slider_with_text_value.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gfx/text.h"

namespace {

// Any mode other than kOneDecimal prints as "%d", truncating toward zero, so 7.9 prints as "7".
std::string format(int64_t mode, float shown) {
  char buf[64];
  if (mode == UISliderWithTextValue::kOneDecimal) {
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(shown));
  } else {
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(shown));
  }
  return buf;
}

// The typed text as a number: blanks around it are allowed, anything else
// makes it no number. Reading only a leading number would turn "abc" into 0
// and so into the bottom of the range (a tempo of 20 BPM).
std::optional<float> typedNumber(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const float v = std::strtof(begin, &end);
  // strtof skips leading blanks itself, so only the trailing ones need the loop below; "" and
  // "abc" leave end at begin.
  if (end == begin || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  while (*end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end) return std::nullopt;
  return v;
}

}  // namespace

UISliderWithTextValue::UISliderWithTextValue() : Control(platform::Rect{}) {
  setSlider(std::make_shared<platform::Slider>());
  auto field = std::make_shared<platform::TextField>();
  field->setKeyboardType(platform::KeyboardType::NumbersAndPunctuation);
  field->setBorderStyle(platform::TextBorderStyle::RoundedRect);
  field->setFont(platform::Font::named("HelveticaNeue", kFontSize));
  setTextField(std::move(field));
}

UISliderWithTextValue::~UISliderWithTextValue() {
  // Unhooks the action and the delegate so that neither can call back into this object after it is
  // destroyed.
  if (slider_) slider_->removeTarget(this, "", platform::ControlEvents::AllEvents);
  if (textField_) textField_->setDelegate(nullptr);
}

void UISliderWithTextValue::setSlider(std::shared_ptr<platform::Slider> slider) {
  // Setting the same object again returns early, so it is not detached and then added twice.
  if (slider_ == slider) return;
  if (slider_) {
    slider_->removeTarget(this, "", platform::ControlEvents::AllEvents);
    slider_->removeFromSuperview();
  }
  slider_ = std::move(slider);
  attachSlider();
}

void UISliderWithTextValue::setTextField(std::shared_ptr<platform::TextField> field) {
  if (textField_ == field) return;
  if (textField_) {
    textField_->setDelegate(nullptr);
    textField_->removeFromSuperview();
  }
  textField_ = std::move(field);
  attachTextField();
}

void UISliderWithTextValue::attachSlider() {
  if (!slider_) return;
  slider_->addTarget(this, "sliderValueChanged:", [this](platform::Control& c) { sliderValueChanged(c); },
                     platform::ControlEvents::ValueChanged);
  addSubview(slider_);
  setNeedsLayout();
}

void UISliderWithTextValue::attachTextField() {
  if (!textField_) return;
  textField_->setDelegate(this);
  addSubview(textField_);
  setNeedsLayout();
}

void UISliderWithTextValue::setValue(float v) {
  // floor in single precision, the tenth in double precision.
  value_ = static_cast<float>(static_cast<double>(std::floor(v * 10.0f)) * 0.1);
  // Without a slider the value is stored but the text is not updated.
  if (!slider_) return;
  slider_->setValue(value_);
  if (textField_ && (valueMode_ == kWholeNumber || valueMode_ == kOneDecimal)) {
    textField_->setText(format(valueMode_, slider_->value()));
    fitFont();
  }
}

void UISliderWithTextValue::setAdjustsFontSizeToFitWidth(bool adjust) {
  adjustsFont_ = adjust;
  fitFont();
}

void UISliderWithTextValue::fitFont() {
  if (!textField_) return;
  // Starts again from the full size each time, so a shorter text can grow back to 16 points.
  platform::Font font = textField_->font().withSize(kFontSize);
  const double width = textField_->bounds().size.width - 14.0;  // the rounded border's insets
  if (adjustsFont_ && width > 0) {
    platform::TextStyle style;
    style.font = font;
    // Shrinks in half-point steps and stops once the size reaches 8 or below, even if the text
    // still overflows.
    while (font.pointSize > kFontSize / 2 && platform::measureText(textField_->text(), style, 0).width > width) {
      font = font.withSize(font.pointSize - 0.5);
      style.font = font;
    }
  }
  // Sets the font only when it has changed, to avoid redundant font updates.
  if (!(font == textField_->font())) textField_->setFont(font);
}

void UISliderWithTextValue::layoutSubviews() {
  const platform::Rect b = bounds();
  const double sliderWidth = 0.73 * b.size.width;
  if (slider_) slider_->setFrame({b.origin.x, b.origin.y, sliderWidth, b.size.height});
  if (textField_) {
    // With a width of 200, the slider takes 146, and the field starts at 151 with a width of 50
    // and is inset 5 at the top and bottom.
    textField_->setFrame({sliderWidth + 5, b.origin.y + 5, 0.25 * b.size.width, b.size.height - 10});
    // Runs after setFrame because the fit depends on the field's new width.
    fitFont();
  }
}

void UISliderWithTextValue::sliderValueChanged(platform::Control&) {
  if (!slider_) return;
  // Cuts drags to whole numbers: a slider value of 42.7 is stored and set back as 42.
  setValue(std::floor(slider_->value()));
  sendActionsForControlEvents(platform::ControlEvents::ValueChanged);
}

void UISliderWithTextValue::textFieldDidBeginEditing(platform::TextField& field) {
  field.selectAll();
  platform::MenuController::sharedMenuController().setMenuVisible(false);
}

bool UISliderWithTextValue::textFieldShouldReturn(platform::TextField& field) {
  field.resignFirstResponder();
  return true;
}

void UISliderWithTextValue::textFieldDidEndEditing(platform::TextField& field) {
  const std::optional<float> number = typedNumber(field.text());
  if (!number) {
    // Not a number: the old value stands, and shows again.
    if (slider_ && (valueMode_ == kWholeNumber || valueMode_ == kOneDecimal)) {
      field.setText(format(valueMode_, slider_->value()));
      fitFont();
    }
    field.resignFirstResponder();
    return;
  }
  float typed = *number;
  // The upper bound is never below the lower one, which std::clamp requires even when the slider's
  // maximum is less than its minimum.
  if (slider_) typed = std::clamp(typed, slider_->minimumValue(), std::max(slider_->minimumValue(), slider_->maximumValue()));
  setValue(typed);
  sendActionsForControlEvents(platform::ControlEvents::ValueChanged);
  field.resignFirstResponder();
}
