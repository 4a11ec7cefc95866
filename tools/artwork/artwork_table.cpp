/*
 * Builds, once, the list of images the artwork generator paints, as one Entry per image with its
 * kind, size in points, caption, key shape, lamp colour and look. classify turns one name into an
 * Entry: exact names first, then prefixes in a fixed order, with the name's ending choosing the
 * look through lookOf. build feeds it the image table's names, then the bundle faces, then adds
 * hand-made entries for the remaining images, dropping unclassified and repeated names so that the
 * first one added wins. table caches that list for the life of the program, find searches it, and
 * imageSize, highScale and highSuffix derive each file's full size and the scale of its finer
 * copy.
 */
#include "tools/artwork/artwork_table.h"

#include <cmath>

#include <map>
#include <set>

#include "controls/image_table.h"

namespace artwork {

namespace {

// The size test comes first, so the start offset passed to substr can never wrap below zero.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
// substr clamps the length to what s has, so a name shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The look named by a face's suffix.
Look lookOf(std::string_view name) {
  // Matching is case-sensitive and exact at the end: "muteButtonActive" gives Active,
  // "ringModNormal" or "hold_active" give Normal.
  if (endsWith(name, "Selected_Highlighted")) return Look::SelectedPressed;
  if (endsWith(name, "Active_Highlighted")) return Look::ActivePressed;
  if (endsWith(name, "Selected")) return Look::Selected;
  if (endsWith(name, "Active")) return Look::Active;
  return Look::Normal;
}

// The look is read from name before name is moved into the entry; reversing these two lines would
// classify an emptied string.
Entry face(std::string name, platform::Size size, std::string label, Shape shape, Lamp lamp) {
  Entry e;
  e.look = lookOf(name);
  e.name = std::move(name);
  e.kind = Kind::Face;
  e.size = size;
  e.label = std::move(label);
  e.shape = shape;
  e.lamp = lamp;
  return e;
}

// The sizes of the panel's keys (points).
constexpr platform::Size kPartSize{46, 57};
// Half-point widths such as 34.5 come to 103.5 pixels at three per point, which is what sends
// these keys to the @4x copy in highScale.
constexpr platform::Size kStepSize{34.5, 62};
constexpr platform::Size kFunctionSize{62.5, 48};
constexpr platform::Size kTransportSize{62.5, 48.5};
constexpr platform::Size kSmallSize{62.5, 24};
constexpr platform::Size kParamSize{62, 24};
constexpr platform::Size kNarrowSize{61.5, 24};
constexpr platform::Size kArrowSize{46, 24};

// One row of kFaces: every name starting with prefix becomes a face of this size, caption, shape
// and lamp.
struct FaceKind {
  std::string_view prefix;
  platform::Size size;
  const char* label;
  Shape shape;
  Lamp lamp;
};

// Faces by the first part of their names; the rest of a name is its look.
const FaceKind kFaces[] = {
    {"muteButton", kFunctionSize, "MUTE", Shape::Function, Lamp::Amber},
    {"soloButton", kFunctionSize, "SOLO", Shape::Function, Lamp::Amber},
    {"waveButton", kParamSize, "WAVE", Shape::Small, Lamp::Amber},
    {"typeButton", kParamSize, "MOD TYPE", Shape::Small, Lamp::Amber},
    {"motionButton", kParamSize, "MOTION", Shape::Small, Lamp::Amber},
    {"recButton", kTransportSize, "REC", Shape::Function, Lamp::Red},
    {"playButton", kTransportSize, "PLAY", Shape::Function, Lamp::Green},
    {"stopButton", kTransportSize, "STOP", Shape::Function, Lamp::White},
    {"utilityButton", kSmallSize, "SHIFT", Shape::Small, Lamp::Amber},
    {"clearmotionButton", kFunctionSize, "CLEAR\nMOTION", Shape::Function, Lamp::Red},
    {"clearpartButton", kFunctionSize, "CLEAR\nPART", Shape::Function, Lamp::Red},
    {"movedataButton", kFunctionSize, "MOVE\nDATA", Shape::Function, Lamp::Amber},
    {"copystepButton", kFunctionSize, "COPY\nSTEP", Shape::Function, Lamp::Amber},
    {"tapButton", kTransportSize, "TAP", Shape::Function, Lamp::Amber},
    {"patternSetButton", kFunctionSize, "PATTERN\nSET", Shape::Function, Lamp::Amber},
    {"loopButton", kTransportSize, "LOOP", Shape::Function, Lamp::Green},
    {"fxSend", kFunctionSize, "FX SEND", Shape::Function, Lamp::Amber},
    {"crossMod", kNarrowSize, "CROSS", Shape::Small, Lamp::Amber},
    {"flexButton", kNarrowSize, "FLEX", Shape::Small, Lamp::Cyan},
    {"partAccent", kNarrowSize, "ACCENT", Shape::Small, Lamp::Amber},
    // Faces the main screen loads from the bundle by name.
    {"tempoButton", kTransportSize, "TEMPO", Shape::Function, Lamp::Amber},
    {"saveButton", kSmallSize, "SAVE", Shape::Small, Lamp::Amber},
    {"menuButton", kSmallSize, "MENU", Shape::Small, Lamp::Amber},
    {"stepJumpButton", kSmallSize, "JUMP", Shape::Small, Lamp::Amber},
    {"initButton", kSmallSize, "INIT", Shape::Small, Lamp::Red},
    {"programDecButton", kSmallSize, "PROG -", Shape::Small, Lamp::Amber},
    {"programIncButton", kSmallSize, "PROG +", Shape::Small, Lamp::Amber},
    {"ringMod", kNarrowSize, "RING", Shape::Small, Lamp::Amber},
};

// classify indexes this by a name's position in image_table::kPartNames, so the two lists are read
// in step.
const char* const kPartLabels[8] = {"S1", "S2", "S3", "S4", "CH", "OH", "CY", "SD"};

// Faces the main screen loads by name that the image table does not hold.
const char* const kBundleFaces[] = {
    "tempoButton",      "tempoButtonActive",      "tempoButtonActive_Highlighted",
    "saveButton",       "saveButtonActive",       "saveButtonActive_Highlighted",
    "menuButton",       "menuButtonActive",       "menuButtonActive_Highlighted",
    "stepJumpButton",   "stepJumpButtonActive",   "stepJumpButtonActive_Highlighted",
    "initButton",       "initButtonActive",       "initButtonActive_Highlighted",
    "programDecButton", "programDecButtonActive", "programDecButtonActive_Highlighted",
    "programIncButton", "programIncButtonActive", "programIncButtonActive_Highlighted",
    "ringModNormal",    "ringModActive",          "ringModActive_Highlighted",
};

// The first match wins, so the order of the tests decides ties. An unmatched name yields a default
// Entry with an empty name, which build then drops.
Entry classify(const std::string& name) {
  if (name == "Encoder") {
    Entry e;
    e.name = name;
    e.kind = Kind::EncoderStrip;
    e.size = {66, 66};
    // Twenty-four frames at the painter's 15 degrees each make one full turn of the endless dial.
    e.frames = 24;
    return e;
  }
  if (name == "lcdFont") {
    Entry e;
    e.name = name;
    e.kind = Kind::LcdFont;
    e.size = {12, 18};
    // One frame per character code from 0 to 127, each 12 by 18 points, stacked downward.
    e.frames = 128;
    return e;
  }
  if (name == "ledRed" || name == "ledGreen") {
    Entry e;
    e.name = name;
    e.kind = Kind::Led;
    e.size = {17, 17};
    // The painter lights variant 1 green and any other value red.
    e.variant = name == "ledGreen" ? 1 : 0;
    return e;
  }
  if (name == "knob_gesture_linear" || name == "knob_gesture_rotary") {
    Entry e;
    e.name = name;
    e.kind = Kind::Pictogram;
    e.size = {100, 100};
    e.variant = name == "knob_gesture_rotary" ? 1 : 0;
    return e;
  }
  // Part keys are checked before every other prefix and take the caption at the same index, with
  // the look still coming from the name's ending.
  for (size_t p = 0; p < image_table::kPartNames.size(); ++p) {
    if (startsWith(name, image_table::kPartNames[p]))
      return face(name, kPartSize, kPartLabels[p], Shape::Part, Lamp::Amber);
  }
  // The caption is the run of digits after "seq": for "seq12Selected" i stops at 5 and the label
  // is "12". With no digits the label is empty.
  if (startsWith(name, "seq")) {
    size_t i = 3;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
    return face(name, kStepSize, name.substr(3, i - 3), Shape::Step, Lamp::Red);
  }
  for (const char* prefix : {"sourceStep", "destStep"}) {
    if (!startsWith(name, prefix)) continue;
    // For "sourceStep1-4Active", rest is "1-4Active", range is "1-4", the caption is "SRC\n1-4"
    // and the lamp is green.
    const std::string rest = name.substr(std::string_view(prefix).size());
    // When nothing but digits and dashes follows the prefix, find_first_not_of returns npos and
    // substr keeps the whole rest.
    const std::string range = rest.substr(0, rest.find_first_not_of("0123456789-"));
    // The first letter tells the two prefixes apart: 's' for sourceStep, anything else for
    // destStep.
    return face(name, kPartSize, std::string(prefix[0] == 's' ? "SRC" : "DST") + "\n" + range, Shape::Part,
                prefix[0] == 's' ? Lamp::Green : Lamp::Red);
  }
  // Rows are tried in array order, so a name matching two prefixes takes the earlier row.
  for (const FaceKind& k : kFaces) {
    if (startsWith(name, k.prefix)) return face(name, k.size, k.label, k.shape, k.lamp);
  }
  return {};
}

// The order of the add calls is the table's order, which main relies on when it keeps the first
// file of identical images.
std::vector<Entry> build() {
  std::vector<Entry> out;
  std::set<std::string> seen;
  const auto add = [&](Entry e) {
    // Names are skipped when empty (classify found no match) or already added; seen.insert reports
    // a repeat through its bool.
    if (e.name.empty() || !seen.insert(e.name).second) return;
    out.push_back(std::move(e));
  };
  // Names present in both the image table and kBundleFaces are kept from the image table.
  for (const std::string& name : image_table::names()) add(classify(name));
  for (const char* name : kBundleFaces) add(classify(name));
  for (const char* name : {"arrowLeftButton", "arrowLeftButtonActive_Highlighted", "arrowRightButton",
                           "arrowRightButtonActive_Highlighted"}) {
    Entry e = face(name, kArrowSize, "", Shape::Arrow, Lamp::Amber);
    // Names containing "Left" get -1, which makes paintFace point the triangle left; the look
    // still comes from lookOf, so the _Highlighted names are ActivePressed.
    e.variant = std::string_view(name).find("Left") != std::string_view::npos ? -1 : 1;
    add(std::move(e));
  }
  for (const std::string& knob : knobNames()) {
    for (bool active : {false, true}) {
      Entry e;
      // Each knob gets two strips, such as "Pitch_Knob" and "Pitch_Knob_Active". Kind and active
      // are set directly, so lookOf plays no part here.
      e.name = knob + (active ? "_Active" : "");
      e.kind = Kind::KnobStrip;
      e.size = {53, 53};
      // Eight frames match the eight scale positions panelKnobs gives FX TYPE; every other knob
      // gets 128.
      e.frames = knob == "Fx_Type_Knob" ? 8 : 128;
      e.active = active;
      add(std::move(e));
    }
  }
  {
    Entry e;
    e.name = "led_Off";
    e.kind = Kind::LedBackplate;
    e.size = {17, 17};
    add(std::move(e));
  }
  {
    Entry e;
    e.name = "Background_Main_iPhone";
    e.kind = Kind::Panel;
    e.size = {736, 414};
    add(std::move(e));
  }
  // The program's icon on the information screen: a key face with its initials.
  add(face("AppIcon_iPhone", {50, 50}, "iGB", Shape::Function, Lamp::Amber));
  // The menu bar's icons (the Link one lit while Link sync is on).
  for (const auto& [name, label] : {std::pair{"MenuBarBrowser", "LIB"}, std::pair{"MenuBarSettings", "SET"},
                                    std::pair{"MenuBarExport", "WAV"}, std::pair{"MenuBarFile", "FILE"},
                                    std::pair{"MenuBarInfo", "INFO"}, std::pair{"MenuBarLinkDisable", "LINK"}}) {
    // None of these names ends in a look suffix, so all six are Normal, the Link key included.
    add(face(name, {25, 25}, label, Shape::Menu, Lamp::Cyan));
  }
  {
    Entry e = face("MenuBarLinkEnable", {25, 25}, "LINK", Shape::Menu, Lamp::Cyan);
    // "MenuBarLinkEnable" carries no suffix lookOf knows, so the lit look is set by hand.
    e.look = Look::Active;
    add(std::move(e));
  }
  // The XY pad: its surface, the lamp under the finger, Hold and close.
  add(face("PadControlViewBase", {410, 260}, "", Shape::Function, Lamp::Cyan));
  {
    Entry e;
    e.name = "PadLed";
    e.kind = Kind::Led;
    e.size = {40, 40};
    // Variant 1 makes paintLed draw the pad's lamp green.
    e.variant = 1;
    add(std::move(e));
  }
  for (const auto& [name, look] : {std::pair{"hold_normal", Look::Normal}, std::pair{"hold_active", Look::Active},
                                   std::pair{"Hold_Active_Highlighted", Look::ActivePressed}}) {
    Entry e = face(name, {59.5, 25}, "HOLD", Shape::Small, Lamp::Cyan);
    // The look is set explicitly: lookOf reads "hold_active" as Normal because of its lower-case,
    // underscore-joined ending.
    e.look = look;
    add(std::move(e));
  }
  add(face("padClose", {23.5, 24}, "X", Shape::Small, Lamp::White));
  // Only the suffix tells the two close faces apart: the second is ActivePressed.
  add(face("padClose_Active_Highlighted", {23.5, 24}, "X", Shape::Small, Lamp::White));
  return out;
}

}  // namespace

const std::vector<std::string>& knobNames() {
  // A function-local static, built on the first call and shared afterwards.
  static const std::vector<std::string> names = {
      "Master_Volume_Knob", "Pitch_Knob",   "Mod_Depth_Knob", "Mod_Speed_Knob", "Decay_Knob",     "Level_Knob",
      "Pan_Knob",           "Low_Boost_Knob", "Fx_Type_Knob", "Fx_Edit_1_Knob", "Fx_Edit_2_Knob"};
  return names;
}

const std::vector<Entry>& table() {
  // build runs once, on the first call; C++ guarantees a single initialisation even if several
  // threads make that first call together.
  static const std::vector<Entry> entries = build();
  return entries;
}

// A linear scan in table order. The pointer stays valid because the static vector is never changed
// after it is built.
const Entry* find(std::string_view name) {
  for (const Entry& e : table())
    if (e.name == name) return &e;
  return nullptr;
}

// Strip frames stack downward: the encoder's 66 by 66 points times 24 frames gives 66 by 1584.
platform::Size imageSize(const Entry& e) { return {e.size.width, e.size.height * e.frames}; }

double highScale(const Entry& e) {
  const platform::Size s = imageSize(e);
  const auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-9; };
  // Part keys of 46 by 57 points give 138 by 171 pixels at three, both whole, so 3 is kept. Step
  // keys of 34.5 points give 103.5, so the result is 2 * kScale, which is 4. The 1e-9 tolerance
  // absorbs rounding error in the product.
  return whole(s.width * kHighScale) && whole(s.height * kHighScale) ? kHighScale : 2 * kScale;
}

// The exact comparison holds because highScale returns kHighScale itself when it picks three.
std::string highSuffix(const Entry& e) { return highScale(e) == kHighScale ? "@3x.png" : "@4x.png"; }

}  // namespace artwork
