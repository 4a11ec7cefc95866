// The front panel: construction (once, when the view loads) and the layout
// pass that scales the canvas to the screen's width.

#include <cmath>

#include "app/panel_logic.h"
#include "app/z31647_view_controller.h"
#include "controls/image_manager.h"
#include "controls/lcd_manager.h"
#include "controls/radio_button_mediator.h"
#include "controls/ti_button.h"
#include "controls/ti_led_view.h"
#include "controls/ti_notification_view_controller.h"
#include "controls/ti_part_view.h"
#include "controls/ti_seq_view.h"
#include "controls/ti_touch_frequency_count_button.h"
#include "controls/ui_lcd_view.h"
#include "controls/ui_slider_button.h"
#include "engine/synth/synth.h"
#include "platform/gfx/image.h"
#include "platform/ui/button.h"
#include "platform/ui/image_view.h"
#include "platform/ui/navigation_controller.h"

using platform::Control;
using platform::Rect;
namespace CE = platform::ControlEvents;
namespace CS = platform::ControlState;

namespace {

// Release inside or outside the control, so handlers bound to kUp run at the end of any touch,
// even one dragged off the control.
constexpr uint64_t kUp = CE::TouchUpInside | CE::TouchUpOutside;

// The 22 plates under the panel's lamps.
const platform::Point kLampPlates[22] = {
    {328.5, 97.5}, {328.5, 118.5}, {369.5, 97.5}, {369.5, 118.5}, {422, 97.5},  {422, 118.5},
    {463, 97.5},   {463, 118.5},   {504, 97.5},   {504, 118.5},   {324.5, 189}, {324.5, 209},
    {75, 291},     {97, 291},      {119, 291},    {140, 291},     {75, 306},    {97, 306},
    {119, 306},    {140, 306},     {160, 48},     {214, 48},
};

// One knob's place on the unscaled canvas, its tag (the index into the matching parameter table)
// and the bundle image base name, which buildKnobs also uses with "_Active" appended.
struct KnobSlot {
  Rect frame;
  int32_t tag;
  const char* image;
};
// Tags 1 and 4 go to the wave and mod-type multi-state buttons in buildButtons, so the seven synth
// knobs take tags 0, 2, 3, 5, 6, 7 and 8 of kPanelPartParams.
const KnobSlot kSynthKnobSlots[7] = {
    {{336.5, 32, 53, 53}, 0, "Pitch_Knob"},  {{413.5, 32, 53, 53}, 2, "Mod_Depth_Knob"},
    {{490, 32, 53, 53}, 3, "Mod_Speed_Knob"}, {{581, 32, 53, 53}, 5, "Decay_Knob"},
    {{657.5, 32, 53, 53}, 6, "Level_Knob"},   {{581, 113, 53, 53}, 7, "Pan_Knob"},
    {{657.5, 113, 53, 53}, 8, "Low_Boost_Knob"},
};
// Tags 0 to 2 index kPanelEffectParams, which has three rows.
const KnobSlot kEffectKnobSlots[3] = {
    {{462, 204.5, 53, 53}, 0, "Fx_Type_Knob"},
    {{581, 204.5, 53, 53}, 1, "Fx_Edit_1_Knob"},
    {{657, 204.5, 53, 53}, 2, "Fx_Edit_2_Knob"},
};

// A function button's frame and tag, and the image-table names of its normal, active and pressed
// looks, fetched through im.
struct FunctionSlot {
  Rect frame;
  int32_t tag;
  const char* normal;
  const char* active;
  const char* highlighted;
};
// The tag decides the behaviour in setupAdditionalViews: 6 becomes the tap tempo button, 1 and 3
// get their own actions, and the others join the function group. The slot's position is also its
// index in utilButtons_.
const FunctionSlot kFunctionSlots[7] = {
    {{168, 152, 62.5, 48}, 4, "fxSendNormal", "fxSendActive", "fxSendActive_Highlighted"},
    {{217.5, 311.5, 61.5, 24}, 1, "crossModNormal", "crossModActive", "crossModActive_Highlighted"},
    {{217.5, 277.5, 61.5, 24}, 0, "partAccentNormal", "partAccentActive", "partAccentActive_Highlighted"},
    {{23, 152, 62.5, 48}, 2, "muteButton", "muteButtonActive", "muteButtonActive_Highlighted"},
    {{96, 152, 62.5, 48}, 3, "soloButton", "soloButtonActive", "soloButtonActive_Highlighted"},
    {{240.5, 212.5, 62.5, 48.5}, 6, "tapButton", "tapButtonActive", "tapButtonActive_Highlighted"},
    {{240.5, 152, 62.5, 48}, 5, "patternSetButton", "patternSetButtonActive", "patternSetButtonActive_Highlighted"},
};

// These points repeat those of kLampPlates, so each lit lamp sits on its unlit plate drawn beneath
// it.
const platform::Point kWaveLeds[4] = {{328.5, 97.5}, {328.5, 118.5}, {369.5, 97.5}, {369.5, 118.5}};
const platform::Point kModTypeLeds[6] = {{422, 97.5}, {422, 118.5}, {463, 97.5}, {463, 118.5}, {504, 97.5}, {504, 118.5}};
const platform::Point kSeqLeds[4] = {{75, 291}, {97, 291}, {119, 291}, {140, 291}};
const platform::Point kCurrentLeds[4] = {{75, 306}, {97, 306}, {119, 306}, {140, 306}};

// Each lamp is a 17 × 17 square whose top-left corner is the given point.
Rect lampAt(platform::Point p) { return {p.x, p.y, 17, 17}; }

template <typename T>
T* as(Control& c) {
  // No check is made: T must be the control's real type or a base of it.
  return static_cast<T*>(&c);
}

// Images of a TIButton-family control: slot 0, slots 1 and 2, pressed look.
void setButtonImages(TIButton& b, platform::ImagePtr normal, platform::ImagePtr active, platform::ImagePtr pressed) {
  b.setImage(normal, 0);
  b.setImage(active, 1);
  b.setImage(active, 2);
  b.setHighlightedImage(pressed);
}

// Background images of a plain button: Normal, Selected, and both
// Highlighted and Selected|Highlighted.
void setBackgrounds(platform::Button& b, const std::string& base) {
  b.setBackgroundImage(platform::Image::named(base), CS::Normal);
  b.setBackgroundImage(platform::Image::named(base + "Active"), CS::Selected);
  // Both Highlighted and Selected|Highlighted get the pressed image, so a press looks the same
  // whether or not the button is selected.
  b.setBackgroundImage(platform::Image::named(base + "Active_Highlighted"), CS::Highlighted);
  b.setBackgroundImage(platform::Image::named(base + "Active_Highlighted"), CS::Selected | CS::Highlighted);
}

}  // namespace

// Looks the name up in image_table, then asks the image manager for that index; null when there is
// no manager or the name is not in the table.
platform::ImagePtr Z31647ViewController::im(const char* name) const {
  if (!images_) return nullptr;
  const std::optional<ImageId> index = image_table::indexOf(name);
  return index ? images_->uiimage(*index) : nullptr;
}

// Loads by name from the bundle, without the image manager; the canvas, plates, knob faces and
// plain buttons use it.
platform::ImagePtr Z31647ViewController::bundleImage(const std::string& name) { return platform::Image::named(name); }

// Order matters: buildButtons creates shiftButton_, the multi-state buttons and loopButton_, whose
// faces setupAdditionalViews sets; buildKnobs configures the dial, LCD and knobs made in step 3;
// step 8 sets faces on the transport buttons from step 4.
void Z31647ViewController::viewDidLoad() {
  platform::ViewController::viewDidLoad();
  platform::View* root = view();

  // 1. The canvas.
  baseImageView_ = std::make_shared<platform::ImageView>(Rect{});
  // The anchor at the top-left makes the scale set in viewWillLayoutSubviews grow from the corner
  // rather than from the centre.
  baseImageView_->layer().setAnchorPoint({0, 0});
  baseImageView_->setBackgroundColor(platform::Color::clear());
  // Every control is added as a subview of this image view, so it must take touches, several at
  // once.
  baseImageView_->setUserInteractionEnabled(true);
  baseImageView_->setMultipleTouchEnabled(true);
  baseImageView_->setImage(bundleImage("Background_Main_iPhone"));
  // Cuts off subviews past the canvas edge: the step view alone is 2944 points wide.
  baseImageView_->setClipsToBounds(true);
  root->addSubview(baseImageView_);
  // Behind every other root subview, so views added to the root later, such as the notification
  // banner, lie over the panel.
  root->sendSubviewToBack(baseImageView_.get());
  platform::ImageView& canvas = *baseImageView_;

  // 2. The lamp plates.
  for (const platform::Point& p : kLampPlates) {
    auto plate = std::make_shared<platform::ImageView>(lampAt(p));
    plate->setImage(bundleImage("led_Off"));
    canvas.addSubview(plate);
  }

  // 3. Master knob, LCD, main dial, synth and effect knobs.
  masterKnobs_[0] = std::make_shared<UISliderButton>(Rect{17, 66, 53, 53});
  masterKnobs_[0]->setTag(0);
  masterKnobs_[0]->addTarget(this, "setMasterParameter:", [this](Control& c) { setMasterParameter(as<TIControl>(c)); },
                             CE::ValueChanged);
  canvas.addSubview(masterKnobs_[0]);

  lcdView_ = std::make_shared<UILCDView>(Rect{84, 56, 140, 55});
  lcdView_->layer().setShadowColor(platform::Color::rgba(205.0 / 255.0, 5.0 / 255.0, 0.0, 1.0));
  lcdView_->layer().setShadowOffset({0, 0});
  lcdView_->layer().setShadowOpacity(10.0);
  lcdView_->layer().setShadowRadius(5.0);
  canvas.addSubview(lcdView_);

  mainDial_ = std::make_shared<UISliderButton>(Rect{240.5, 54.5, 66, 66});
  // Two handlers: mainDialValueChanging runs at each value change while turning,
  // mainDialValueChanged once when the touch ends, inside or outside.
  mainDial_->addTarget(this, "mainDialValueChanged:", [this](Control& c) { mainDialValueChanged(as<UISliderButton>(c)); },
                       kUp);
  mainDial_->addTarget(this, "mainDialValueChanging:",
                       [this](Control& c) { mainDialValueChanging(as<UISliderButton>(c)); }, CE::ValueChanged);
  canvas.addSubview(mainDial_);

  // Only frame, tag and value handler are set here; ranges, names, faces and edit handlers come
  // later in buildKnobs.
  for (size_t i = 0; i < 7; ++i) {
    auto knob = std::make_shared<UISliderButton>(kSynthKnobSlots[i].frame);
    knob->setTag(kSynthKnobSlots[i].tag);
    knob->addTarget(this, "setParameter:", [this](Control& c) { setParameter(as<TIControl>(c)); }, CE::ValueChanged);
    canvas.addSubview(knob);
    synthKnobs_[i] = knob;
  }
  for (size_t i = 0; i < 3; ++i) {
    auto knob = std::make_shared<UISliderButton>(kEffectKnobSlots[i].frame);
    knob->setTag(kEffectKnobSlots[i].tag);
    knob->addTarget(this, "setFxParameter:", [this](Control& c) { setFxParameter(as<TIControl>(c)); },
                    CE::ValueChanged);
    canvas.addSubview(knob);
    effectKnobs_[i] = knob;
  }

  // 4. Multi-state buttons, transport and panel buttons.
  buildButtons();

  // 5. Page lamps (alternating rows), the original-value lamp, ring modulation.
  for (size_t i = 0; i < 4; ++i) {
    seqPositionLeds_[i] = std::make_shared<TILedView>(lampAt(kSeqLeds[i]));
    canvas.addSubview(seqPositionLeds_[i]);
    seqCurrentPositionLeds_[i] = std::make_shared<TILedView>(lampAt(kCurrentLeds[i]));
    canvas.addSubview(seqCurrentPositionLeds_[i]);
  }
  // On the plate at {160, 48}; it starts off.
  originalValueLed_ = std::make_shared<TILedView>(lampAt({160, 48}));
  originalValueLed_->setLedState(0);
  originalValueLed_->setRedImage(im("ledRed"));
  originalValueLed_->setGreenImage(im("ledGreen"));
  canvas.addSubview(originalValueLed_);

  // Same frame as the cross-mod function button (tag 1) and hidden at first; it acts on TouchDown.
  ringModButton_ = std::make_shared<TIButton>(Rect{217.5, 311.5, 61.5, 24});
  ringModButton_->setBackgroundColor(platform::Color::clear());
  ringModButton_->addTarget(this, "doRing:", [this](Control& c) { doRing(as<TIButton>(c)); }, CE::TouchDown);
  setButtonImages(*ringModButton_, bundleImage("ringModNormal"), bundleImage("ringModActive"),
                  bundleImage("ringModActive_Highlighted"));
  ringModButton_->setHidden(true);
  canvas.addSubview(ringModButton_);

  // 6.
  setupAdditionalViews();

  // 7. The dial, the LCD manager and the knobs' ranges and faces.
  buildKnobs();

  // 8. Transport faces and the multi-state buttons' states and names.
  setButtonImages(*recordButton_, im("recButtonNormal"), im("recButtonActive"), im("recButtonActive_Highlighted"));
  setButtonImages(*stopButton_, im("stopButton"), im("stopButtonActive"), im("stopButtonActive_Highlighted"));
  setButtonImages(*playButton_, im("playButton"), im("playButtonActive"), im("playButtonActive_Highlighted"));
  for (UIMultipleStateButton* b : {synthWaveButton_.get(), synthModTypeButton_.get(), synthMotionSeqButton_.get()}) {
    const PanelParamRow& row = kPanelPartParams[b->tag()];
    // States are counted from 0 to the row's max, so a row with max 3 gives four states; the
    // button's tag (1, 4 or 9) picks its row.
    b->setNumberOfStates(static_cast<uint16_t>(row.max + 1));
    b->setName(row.name);
  }

  // 9. The page lamp rows, the timers, the menu bar.
  ledMediatorSeq_ = std::make_shared<LedMediator>();
  ledMediatorCurrent_ = std::make_shared<LedMediator>();
  for (size_t i = 0; i < 4; ++i) {
    for (auto [led, row] : {std::pair{seqPositionLeds_[i], ledMediatorSeq_}, std::pair{seqCurrentPositionLeds_[i], ledMediatorCurrent_}}) {
      led->setRedImage(im("ledRed"));
      led->setGreenImage(im("ledGreen"));
      led->setLedState(0);
      row->appendLed(led);
    }
  }
  resumeIdleTimer();
  // The timers hold only a weak reference, so they do not keep the controller alive; once it is
  // gone, each fire does nothing.
  std::weak_ptr<platform::ViewController> weak = weak_from_this();
  transportTimer_ = platform::RunLoop::main().scheduleTimer(kTransportInterval, true, [weak](platform::Timer&) {
    if (auto self = weak.lock()) static_cast<Z31647ViewController*>(self.get())->timerFiredForAudioTransport();
  });
  midiTimer_ = platform::RunLoop::main().scheduleTimer(kMidiInterval, true, [weak](platform::Timer&) {
    if (auto self = weak.lock()) static_cast<Z31647ViewController*>(self.get())->timerFiredMidi();
  });
  // Each may wait for the interface tick after its moment rather than
  // wake the main thread on its own.
  transportTimer_->setTolerance(kTickInterval);
  midiTimer_->setTolerance(kTickInterval);
  setupMenuBar();
}

void Z31647ViewController::buildButtons() {
  platform::ImageView& canvas = *baseImageView_;
  // Points at the member that receives the button, so one loop fills all three members.
  struct MultiSlot {
    std::shared_ptr<UIMultipleStateButton>* slot;
    platform::Point origin;
    int32_t tag;
  };
  const MultiSlot multis[3] = {{&synthWaveButton_, {338, 141}, 1},
                               {&synthModTypeButton_, {445, 141}, 4},
                               {&synthMotionSeqButton_, {333.5, 233}, 9}};
  for (const MultiSlot& m : multis) {
    auto b = std::make_shared<UIMultipleStateButton>(Rect{m.origin.x, m.origin.y, 62, 24});
    b->setBackgroundColor(platform::Color::clear());
    b->setTag(m.tag);
    // Multi-state buttons report only the start of an edit on TouchDown and its end at release.
    b->addTarget(this, "valueEditAboutToStart:", [this](Control& c) { valueEditAboutToStart(as<TIControl>(c)); },
                 CE::TouchDown);
    b->addTarget(this, "valueEditFinished:", [this](Control& c) { valueEditFinished(as<TIControl>(c)); }, kUp);
    canvas.addSubview(b);
    *m.slot = b;
  }

  // Tag 1, and no faces here: they are set in step 8 of viewDidLoad.
  recordButton_ = std::make_shared<TIToggleButton>(Rect{23.5, 212.5, 62.5, 48.5});
  recordButton_->setTag(1);
  recordButton_->setBackgroundColor(platform::Color::clear());
  recordButton_->addTarget(this, "record:", [this](Control& c) { record(as<TIButton>(c)); }, CE::TouchDown);
  canvas.addSubview(recordButton_);

  stopButton_ = std::make_shared<TIButton>(Rect{95.5, 212.5, 62.5, 48.5});
  stopButton_->addTarget(this, "stopButtonDown:", [this](Control& c) { stopButtonDown(as<TIButton>(c)); },
                         CE::TouchDown);
  stopButton_->addTarget(this, "stopButtonUp:", [this](Control& c) { stopButtonUp(as<TIButton>(c)); }, kUp);
  canvas.addSubview(stopButton_);

  playButton_ = std::make_shared<TIButton>(Rect{168, 212.5, 62.5, 48.5});
  playButton_->addTarget(this, "play:", [this](Control& c) { play(as<TIButton>(c)); }, CE::TouchDown);
  canvas.addSubview(playButton_);

  // Same frame as recordButton_ and hidden at first, so only the record button shows.
  loopButton_ = std::make_shared<TIToggleButton>(Rect{23.5, 212.5, 62.5, 48.5});
  loopButton_->setBackgroundColor(platform::Color::clear());
  loopButton_->addTarget(this, "loop:", [this](Control& c) { loop(as<TIButton>(c)); }, CE::TouchDown);
  loopButton_->setHidden(true);
  canvas.addSubview(loopButton_);

  // Same frame as the tap tempo function button (tag 6) and hidden at first.
  tempoButton_ = std::make_shared<TIToggleButton>(Rect{240.5, 212.5, 62.5, 48.5});
  tempoButton_->setBackgroundColor(platform::Color::clear());
  tempoButton_->addTarget(this, "changeMainDialTarget:", [this](Control& c) { changeMainDialTarget(as<TIButton>(c)); },
                          CE::TouchDown);
  setButtonImages(*tempoButton_, bundleImage("tempoButton"), bundleImage("tempoButtonActive"),
                  bundleImage("tempoButtonActive_Highlighted"));
  tempoButton_->setHidden(true);
  canvas.addSubview(tempoButton_);

  // Builds a custom platform::Button into `slot`, with setBackgrounds' bundle images, one handler
  // for `events`, and the given visibility.
  auto plain = [&](std::shared_ptr<platform::Button>& slot, Rect frame, const char* action, uint64_t events,
                   std::function<void(Control&)> fn, const std::string& images, bool hidden) {
    slot = std::make_shared<platform::Button>(platform::Button::Type::Custom, frame);
    slot->setBackgroundColor(platform::Color::clear());
    slot->addTarget(this, action, std::move(fn), events);
    setBackgrounds(*slot, images);
    slot->setHidden(hidden);
    canvas.addSubview(slot);
  };

  // The same frame serves saveButton_, stepJumpButton_ and programIncButton_; of the three only
  // programIncButton_ starts shown.
  plain(saveButton_, {240.5, 125, 62.5, 24}, "openIPhoneBrowser:", CE::TouchUpInside,
        [this](Control&) { openIPhoneBrowser(saveButton_.get()); }, "saveButton", true);

  // Its faces and start state are set in setupAdditionalViews.
  shiftButton_ = std::make_shared<TIButton>(Rect{95.5, 125, 62.5, 24});
  shiftButton_->addTarget(this, "changeState:", [this](Control& c) { changeState(as<TIButton>(c)); }, CE::TouchDown);
  canvas.addSubview(shiftButton_);

  plain(menuButton_, {23, 125, 62.5, 24}, "showIPhoneMenu:", CE::TouchUpInside, [this](Control&) { showIPhoneMenu(); },
        "menuButton", false);

  stepJumpButton_ = std::make_shared<TIButton>(Rect{240.5, 125, 62.5, 24});
  stepJumpButton_->setBackgroundColor(platform::Color::clear());
  stepJumpButton_->addTarget(this, "stepJumpButtonPushed:",
                             [this](Control& c) { stepJumpButtonPushed(as<TIButton>(c)); }, CE::TouchUpInside);
  setButtonImages(*stepJumpButton_, bundleImage("stepJumpButton"), bundleImage("stepJumpButtonActive"),
                  bundleImage("stepJumpButtonActive_Highlighted"));
  stepJumpButton_->setHidden(true);
  canvas.addSubview(stepJumpButton_);

  // Shares its frame with programDecButton_, which is the one shown at first.
  plain(initializeButton_, {168, 125, 62.5, 24}, "initializeButtonPushed:", CE::TouchUpInside,
        [this](Control&) { initializeButtonPushed(); }, "initButton", true);
  plain(programDecButton_, {168, 125, 62.5, 24}, "programButtonPushed:", CE::TouchUpInside,
        [this](Control& c) { programButtonPushed(&c); }, "programDecButton", false);
  plain(programIncButton_, {240.5, 125, 62.5, 24}, "programButtonPushed:", CE::TouchUpInside,
        [this](Control& c) { programButtonPushed(&c); }, "programIncButton", false);

  // The left arrow has tag −1 and the right one tag 1; both call the same handler with the pressed
  // button.
  for (auto [slot, frame, tag, image] :
       {std::tuple{&seqPageButtonDown_, Rect{24.5, 294.5, 46, 24}, -1, "arrowLeftButton"},
        std::tuple{&seqPageButtonUp_, Rect{163, 294.5, 46, 24}, 1, "arrowRightButton"}}) {
    auto b = std::make_shared<platform::Button>(platform::Button::Type::Custom, frame);
    b->setBackgroundColor(platform::Color::clear());
    b->setTag(tag);
    b->addTarget(this, "seqPageButtonPushed:", [this](Control& c) { seqPageButtonPushed(&c); }, CE::TouchDown);
    b->setBackgroundImage(bundleImage(image), CS::Normal);
    // Only Normal and Highlighted looks: the arrows have no Selected look.
    b->setBackgroundImage(bundleImage(std::string(image) + "Active_Highlighted"), CS::Highlighted);
    canvas.addSubview(b);
    *slot = b;
  }
}

void Z31647ViewController::setupAdditionalViews() {
  platform::ImageView& canvas = *baseImageView_;
  stateMediator_ = std::make_shared<Z31647UiStateMediator>();

  // The step view and its 64 buttons.
  seqView_ = std::make_shared<TISeqView>(Rect{0, 339, 2944, 75}, images_);
  // Each step button sets its note on TouchDown and calls seqButtonReleased at any release.
  for (int64_t i = 0; i < TISeqView::kSteps; ++i) {
    std::shared_ptr<TIButton> b = seqView_->getButton(i);
    b->addTarget(this, "setNote:", [this](Control& c) { setNote(as<TIButton>(c)); }, CE::TouchDown);
    b->addTarget(this, "seqButtonReleased:", [this](Control& c) { seqButtonReleased(as<TIButton>(c)); }, kUp);
  }
  seqView_->addTarget(this, "seqPageChanged:", [this](Control&) { seqPageChanged(); }, CE::ValueChanged);
  canvas.addSubview(seqView_);

  // Lamp rows: wave, motion (its first lamp has no frame), mod type.
  ledMediatorWaveLeds_ = std::make_shared<LedMediator>();
  for (size_t i = 0; i < 4; ++i) {
    waveLeds_[i] = std::make_shared<TILedView>(lampAt(kWaveLeds[i]));
    ledMediatorWaveLeds_->appendLed(waveLeds_[i]);
  }
  ledMediatorMotionType_ = std::make_shared<LedMediator>();
  const Rect motionFrames[3] = {{0, 0, 0, 0}, lampAt({324.5, 189}), lampAt({324.5, 209})};
  for (size_t i = 0; i < 3; ++i) {
    motionTypeLeds_[i] = std::make_shared<TILedView>(motionFrames[i]);
    ledMediatorMotionType_->appendLed(motionTypeLeds_[i]);
  }
  ledMediatorModType_ = std::make_shared<LedMediator>();
  for (size_t i = 0; i < 6; ++i) {
    modTypeLeds_[i] = std::make_shared<TILedView>(lampAt(kModTypeLeds[i]));
    ledMediatorModType_->appendLed(modTypeLeds_[i]);
  }
  // Works on any row of lamp pointers; unlike the loops above, it also adds each lamp to the
  // canvas.
  auto lamps = [&](auto& row) {
    for (auto& led : row) {
      led->setRedImage(im("ledRed"));
      led->setGreenImage(im("ledGreen"));
      led->setLedState(0);
      canvas.addSubview(led);
    }
  };
  lamps(waveLeds_);
  lamps(motionTypeLeds_);
  lamps(modTypeLeds_);
  // An empty frame until layout: viewWillLayoutSubviews places it on the plate at {214, 48} each
  // time.
  beatLed_ = std::make_shared<TILedView>(Rect{});
  beatLed_->setRedImage(im("ledRed"));
  beatLed_->setGreenImage(im("ledGreen"));
  canvas.addSubview(beatLed_);

  // The function buttons and their group.
  utilButtonMediator_ = std::make_shared<RadioButtonMediator>();
  for (size_t i = 0; i < 7; ++i) {
    const FunctionSlot& f = kFunctionSlots[i];
    std::shared_ptr<TIButton> b;
    // The tap button counts touches and passes its value as a float to changeTempo; it joins no
    // group.
    if (f.tag == 6) {
      auto tap = std::make_shared<TITouchFrequencyCountButton>(f.frame);
      tap->setNormalButtonMode(false);
      tap->addTarget(this, "changeTempo:",
                     [this](Control& c) { changeTempo(as<TIControl>(c), as<TITouchFrequencyCountButton>(c)->valueAsFloat()); },
                     CE::ValueChanged);
      b = tap;
    } else {
      b = std::make_shared<TIButton>(f.frame);
    }
    b->setTag(f.tag);
    b->setBackgroundColor(platform::Color::clear());
    setButtonImages(*b, im(f.normal), im(f.active), im(f.highlighted));
    b->setButtonState(0);
    b->setButtonPossibilityState(0);
    // Tags 1 and 3 act alone on TouchDown; the others bar tap (0, 2, 4 and 5) get
    // installFunctionAction and join utilButtonMediator_ under their tag.
    if (f.tag == 1) {
      b->addTarget(this, "doCross:", [this](Control& c) { doCross(as<TIButton>(c)); }, CE::TouchDown);
    } else if (f.tag == 3) {
      b->addTarget(this, "doSolo:", [this](Control& c) { doSolo(as<TIButton>(c)); }, CE::TouchDown);
    } else if (f.tag != 6) {
      installFunctionAction(b.get());
      utilButtonMediator_->appendButton(b, f.tag);
    }
    canvas.addSubview(b);
    utilButtons_[i] = b;
  }

  // Same frame as the part accent function button (tag 0) and hidden at first; it acts on
  // TouchUpInside.
  flexButton_ = std::make_shared<TIToggleButton>(Rect{217.5, 277.5, 61.5, 24});
  flexButton_->setBackgroundColor(platform::Color::clear());
  flexButton_->addTarget(this, "togglePadButton", [this](Control&) { togglePadButton(); }, CE::TouchUpInside);
  setButtonImages(*flexButton_, im("flexButton"), im("flexButtonSelected"), im("flexButtonSelected_Highlighted"));
  flexButton_->setHidden(true);
  canvas.addSubview(flexButton_);

  // The part buttons: the part view makes them; they join their group.
  partButtonMediator_ = std::make_shared<RadioButtonMediator>();
  partView_ = std::make_shared<TIPartView>(images_);
  canvas.addSubview(partView_);
  for (int64_t i = 0; i < TIPartView::kParts; ++i) {
    std::shared_ptr<TIButton> b = partView_->partButtonAt(i);
    // partButtons_ is filled by position, while the group keys each button by its own tag.
    partButtons_[static_cast<size_t>(i)] = b;
    partButtonMediator_->appendButton(b, b->tag());
    installPartAction(b.get());
    b->addTarget(this, "partButtonReleased:", [this](Control& c) { partButtonReleased(as<TIButton>(c)); }, kUp);
  }

  // Faces and start states.
  setButtonImages(*shiftButton_, im("utilityButton"), im("utilityButtonActive"), im("utilityButtonActive_Highlighted"));
  setButtonImages(*synthWaveButton_, im("waveButton"), im("waveButtonActive"), im("waveButtonActive_Highlighted"));
  setButtonImages(*synthModTypeButton_, im("typeButton"), im("typeButtonActive"), im("typeButtonActive_Highlighted"));
  setButtonImages(*synthMotionSeqButton_, im("motionButton"), im("motionButtonActive"),
                  im("motionButtonActive_Highlighted"));
  setButtonImages(*loopButton_, im("loopButton"), im("loopButtonActive"), im("loopButtonActive_Highlighted"));
  // The casts give the braced list one element type, as std::initializer_list needs.
  for (TIButton* b : {shiftButton_.get(), static_cast<TIButton*>(synthWaveButton_.get()),
                      static_cast<TIButton*>(synthModTypeButton_.get()),
                      static_cast<TIButton*>(synthMotionSeqButton_.get()), static_cast<TIButton*>(loopButton_.get()),
                      static_cast<TIButton*>(flexButton_.get())}) {
    b->setButtonState(0);
    b->setButtonPossibilityState(0);
  }

  // The banner lies over the panel, on the root view: the messages of the
  // bounce and of pattern-set mode reach it as notifications.
  notificationController_ = std::make_shared<TINotificationViewController>();
  notificationController_->observeNotifications();
  // Added to the root view, not the canvas, so the panel's scale does not touch it; its frame is
  // set at each layout.
  view()->addSubview(notificationController_->viewPtr());
}

void Z31647ViewController::buildKnobs() {
  // The dial's range runs over the pattern numbers: 64 patterns give 0 to 63; with no synth or
  // data provider it is 0 to 0.
  mainDial_->setMaxValue(synth_ && synth_->dataProvider() ? synth_->dataProvider()->numberOfPatterns() - 1 : 0);
  mainDial_->setMinValue(0);
  mainDial_->setBaseImage(im("Encoder"));
  mainDial_->setBaseImageActive(im("Encoder"));
  mainDial_->setInfiniteRotationMode(false);
  mainDial_->setRotateResolution(24);
  mainDial_->setRotaryMode(false);
  mainDial_->setEncoderMode(true);
  mainDial_->setSensitivity(0.27);

  lcdManager_ = std::make_shared<LCDManager>();
  lcdView_->setCharacters(im("lcdFont"));
  lcdView_->setNumOfCharacters(128);
  lcdView_->setUserInteractionEnabled(true);
  lcdView_->setPartSignIndex(0);
  lcdManager_->setLcd(lcdView_);
  // A tap on the LCD opens the browser, like the save button.
  lcdView_->addTarget(this, "openIPhoneBrowser:", [this](Control&) { openIPhoneBrowser(); }, CE::TouchUpInside);

  // Sets range, name and faces from the table row and adds the edit start and end handlers, beside
  // the value handler each knob got in viewDidLoad.
  auto configure = [this](UISliderButton& knob, const PanelParamRow& row, const std::string& image, int64_t resolution) {
    knob.setMaxValue(row.max);
    knob.setMinValue(row.min);
    knob.setName(row.name);
    knob.setBaseImage(bundleImage(image));
    knob.setBaseImageActive(bundleImage(image + "_Active"));
    knob.setRotateResolution(resolution);
    knob.setInfiniteRotationMode(false);
    knob.setRotaryMode(false);
    knob.addTarget(this, "valueEditFinished:", [this](Control& c) { valueEditFinished(as<TIControl>(c)); }, kUp);
    knob.addTarget(this, "valueEditAboutToStart:", [this](Control& c) { valueEditAboutToStart(as<TIControl>(c)); },
                   CE::TouchDown);
  };
  for (size_t i = 0; i < 7; ++i) configure(*synthKnobs_[i], kPanelPartParams[kSynthKnobSlots[i].tag], kSynthKnobSlots[i].image, 128);
  for (size_t i = 0; i < 3; ++i) {
    const PanelParamRow& row = kPanelEffectParams[kEffectKnobSlots[i].tag];
    // One rotation step per value: a row of 0 to 12 gets 13 steps.
    configure(*effectKnobs_[i], row, kEffectKnobSlots[i].image, row.max + 1);
  }
  // The effect type wraps round past its last type.
  effectKnobs_[0]->setInfiniteRotationMode(true);

  UISliderButton& master = *masterKnobs_[0];
  master.setTag(0);
  configure(master, kPanelMasterParams[0], "Master_Volume_Knob", 128);
  // Set after configure, so the knob has its range first; it starts at the synth's master value,
  // or 0 with no synth.
  master.setValue(synth_ ? synth_->masterParameter(0) : 0);
}

void Z31647ViewController::viewWillLayoutSubviews() {
  platform::ViewController::viewWillLayoutSubviews();
  platform::View* root = view();
  const Rect b = root->bounds();
  const double w = b.width();
  beatLed_->setFrame({214, 48, 17, 17});
  // A uniform scale of width over kCanvasWidth, so the canvas fills the root view's width whatever
  // its size.
  baseImageView_->setTransform(platform::AffineTransform::makeScale(w / kCanvasWidth, w / kCanvasWidth));
  // Height is 0.5625 × width, centred vertically with its top truncated: width 640 and midY 240
  // give height 360 and top 240 − 180 = 60.
  baseImageView_->setFrame({0, std::trunc(b.midY() - 0.28125 * w), w, 0.5625 * w});
  // In root-view points, not scaled with the panel.
  if (notificationController_) notificationController_->view()->setFrame({b.maxX() - 324, 15, 324, 100});
  layoutOverlays();
}

platform::Rect Z31647ViewController::menuBarFrame(bool shown) const {
  const Rect b = const_cast<Z31647ViewController*>(this)->view()->bounds();
  // A 32-point bar across the top; when hidden it lies just above the bounds, at minY − 32 (−32
  // for bounds at 0).
  return {b.minX(), shown ? b.minY() : b.minY() - 32.0, b.width(), 32.0};
}

void Z31647ViewController::detachViewController(platform::ViewController* child) {
  // A null child does nothing.
  if (!child) return;
  child->viewWillDisappear(false);
  child->viewDidDisappear(false);
  child->willMoveToParentViewController(nullptr);
  // Checking isViewLoaded first avoids touching view() on a child whose view was never loaded.
  if (child->isViewLoaded()) child->view()->removeFromSuperview();
  child->removeFromParentViewController();
}
