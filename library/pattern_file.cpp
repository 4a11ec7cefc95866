/*
 * Reads and writes one pattern's fixed-size record and brings stored values back into range.
 * readPatternRecord chooses the format from the byte count alone. writePatternFile stamps the
 * running build's data version and device onto a copy before an atomic write. Version reads its
 * strings from the bundle's Info.plist. clampPatternRecord repairs out-of-range fields in place
 * and reports whether it changed any.
 */
#include "library/pattern_file.h"

#include <algorithm>

#include "engine/record/param_id.h"
#include "engine/record/param_tables.h"
#include "library/utilities.h"
#include "platform/foundation/atomic_file.h"
#include "platform/foundation/property_list.h"

namespace {

// Gives an empty string when the plist is unreadable, or the key is absent or not a string;
// version() then falls back to IGB_VERSION.
std::string infoValue(const char* key) {
  auto info = platform::readPropertyList(Utilities::bundleResourcePath() / "Info.plist");
  if (info) {
    if (const platform::Value* v = info->find(key); v && v->isString()) return *v->string();
  }
  return {};
}

template <typename T>
bool clampField(T& field, int32_t lo, int32_t hi) {
  // Example: a field of 200 with hi 127 becomes 127 and the call returns true; a value already in
  // range is left untouched and gives false.
  const T v = std::clamp<T>(field, static_cast<T>(lo), static_cast<T>(hi));
  if (v == field) return false;
  field = v;
  return true;
}

// Any stored byte above 1 becomes 1, e.g. 5 to 1; 0 and 1 are kept.
bool clampFlag(uint8_t& b) {
  if (b <= 1) return false;
  b = 1;
  return true;
}

}  // namespace

std::string Version::version() {
  std::string v = infoValue("CFBundleShortVersionString");
  return v.empty() ? std::string(IGB_VERSION) : v;
}

std::string Version::buildDate() { return infoValue("Build Date"); }

PatternFileVersion readPatternRecord(std::span<const uint8_t> data, PatternRecord* record) {
  // Only these two exact sizes are accepted. For any other size the record is left untouched and
  // kPatternFileUnusable is returned.
  if (data.size() == PatternRecord::kSize) {
    *record = PatternRecord::fromBytes(std::span<const uint8_t, PatternRecord::kSize>(data.data(), data.size()));
    return kPatternFileCurrent;
  }
  // A body-only record carries no version fields, so they are filled with the running build's
  // values.
  if (data.size() == PatternRecord::kBodySize) {
    *record = PatternRecord::fromBodyBytes(
        std::span<const uint8_t, PatternRecord::kBodySize>(data.data(), data.size()));
    record->versionParams.dataVersion = Version::dataVersion();
    record->versionParams.allowableDevice = Version::allowableDevice();
    record->versionParams.alignment = 0;
    return kPatternFileConverted;
  }
  return kPatternFileUnusable;
}

bool writePatternFile(const std::filesystem::path& path, const PatternRecord& record, std::string* error) {
  platform::WriteFailure failure;
  if (writePatternFile(path, record, failure)) return true;
  if (error) *error = failure.detail;
  return false;
}

bool writePatternFile(const std::filesystem::path& path, const PatternRecord& record, platform::WriteFailure& failure) {
  // Stamps a copy, so the caller's record keeps whatever version it was read with.
  PatternRecord copy = record;
  copy.versionParams.dataVersion = Version::dataVersion();
  copy.versionParams.allowableDevice = Version::allowableDevice();
  const auto bytes = copy.toBytes();
  return platform::writeFileAtomically(path, bytes, failure);
}

bool clampPatternRecord(PatternRecord* r) {
  bool changed = false;
  // Only the first effect slot is clamped.
  fxParams& fx = r->effectParams[0];
  changed |= clampField(fx.type, 0, kNumEffectTypes - 1);
  changed |= clampField(fx.edit1, 0, 127);
  changed |= clampField(fx.edit2, 0, 127);
  changed |= clampField(fx.trigger, 0, 1);
  for (int p = 0; p < kNumParts; ++p) {
    for (int i = 0; i < kNumPartParams; ++i) {
      const PartParamInfo* info = partParamInfo(p, i);
      int32_t& v = r->synthParams[p][i];
      changed |= clampField(v, info->min, info->max);
    }
  }
  for (motionParams& m : r->motionParams) {
    // The engine gives every enabled slot its track when it loads the
    // pattern; a stale or foreign track number elsewhere means none.
    if (m.enabled != 0 && m.enabled != 1) {
      m.enabled = 1;
      changed = true;
    }
    // This runs after the enabled byte has been normalised, so a slot stored with enabled 2 counts
    // as enabled and keeps an in-range motionId. Example: enabled 0 with motionId 3 is reset to
    // kNoParam.
    if (m.motionId < kNoParam || m.motionId >= kNumParamIds || (!m.enabled && m.motionId != kNoParam)) {
      m.motionId = kNoParam;
      changed = true;
    }
    for (int s = 0; s < kNumSteps; ++s) {
      changed |= clampField(m.value[s], 0, 127);
      changed |= clampFlag(m.trigger[s]);
    }
  }
  seqParams& q = r->sequencerParams;
  changed |= clampField(q.tempo, 200, 6000);
  changed |= clampField(q.swing, 50, 75);
  changed |= clampField(q.length, 1, 4);
  changed |= clampField(q.lastStep, 1, 16);
  changed |= clampField(q.accentLevel, 0, 127);
  changed |= clampField(q.accentMotionType, 0, 2);
  changed |= clampField(q.crossRingMod, 0, 2);
  for (auto& row : q.trigger)
    for (uint8_t& b : row) changed |= clampFlag(b);
  for (uint8_t& b : q.accent) changed |= clampFlag(b);
  return changed;
}
