/*
 * Settings live in atomics and are read or written without a lock, while the figures come from the
 * attached output unit under unitMutex_, with defaults when none is attached. Notices reach
 * observers through notify, which holds the recursive deliveryMutex_ for the whole delivery;
 * removeObserver takes the same mutex first, so a removal waits for a delivery on another thread
 * to end. deliveryMutex_ is always taken before observersMutex_.
 */
#include "platform/audio/audio_session.h"

#include <algorithm>
#include <cstdio>

#include "platform/audio/audio_output_unit.h"

namespace platform {

AudioSession& AudioSession::sharedInstance() {
  // Never destroyed: an output unit's service thread posts to it, and a unit
  // still open at exit (one the shutdown did not reach) would otherwise post
  // into a destroyed session while the statics go, a call through freed
  // memory.
  static AudioSession* const session = new AudioSession;
  return *session;
}

// unitMutex_ and observersMutex_ are taken one after the other, never together. No observer line
// appears when there are none; one gives "1 observer", three give "3 observers".
std::vector<std::string> AudioSession::stateForTesting() const {
  std::vector<std::string> state{active_.load() ? "active" : "inactive"};
  state.push_back(category_.load() == AudioSessionCategory::Playback ? "category playback" : "category play and record");
  state.push_back("category options " + std::to_string(categoryOptions_.load()));
  char duration[64];
  std::snprintf(duration, sizeof duration, "preferred IO buffer duration %.17g s", preferredIOBufferDuration_.load());
  state.push_back(duration);
  {
    std::lock_guard<std::mutex> lock(unitMutex_);
    if (unit_) state.push_back("an output unit attached");
  }
  std::lock_guard<std::mutex> lock(observersMutex_);
  if (const size_t n = observers_.size()) state.push_back(std::to_string(n) + (n == 1 ? " observer" : " observers"));
  return state;
}

// unit_ and observers_ are left as they are.
void AudioSession::resetSettingsForTesting() {
  active_.store(false);
  category_.store(AudioSessionCategory::Playback);
  categoryOptions_.store(0);
  preferredIOBufferDuration_.store(kDefaultIOBufferDuration);
}

bool AudioSession::setActive(bool active) {
  active_.store(active);
  return true;
}

bool AudioSession::setCategory(AudioSessionCategory category, uint32_t options) {
  category_.store(category);
  categoryOptions_.store(options);
  return true;
}

bool AudioSession::setPreferredIOBufferDuration(double seconds) {
  // The negated test also rejects NaN, along with zero and negatives; the stored duration is then
  // unchanged.
  if (!(seconds > 0.0)) return false;
  preferredIOBufferDuration_.store(seconds);
  return true;
}

double AudioSession::IOBufferDuration() const {
  std::lock_guard<std::mutex> lock(unitMutex_);
  // The rate test keeps the division from running on a zero rate. For example, 512 frames at 48000
  // Hz gives about 0.0107 s. Holding unitMutex_ keeps the unit from being detached between the
  // reads.
  if (unit_ && unit_->deviceSampleRate() > 0) {
    return static_cast<double>(unit_->bufferFrames()) / unit_->deviceSampleRate();
  }
  return preferredIOBufferDuration_.load();
}

double AudioSession::sampleRate() const {
  std::lock_guard<std::mutex> lock(unitMutex_);
  if (unit_ && unit_->deviceSampleRate() > 0) return unit_->deviceSampleRate();
  return kDefaultSampleRate;
}

double AudioSession::outputLatency() const {
  std::lock_guard<std::mutex> lock(unitMutex_);
  // For example, 5,000,000 ns gives 0.005 s; with no unit the result is 0.
  return unit_ ? static_cast<double>(unit_->outputLatencyNanos()) * 1e-9 : 0.0;
}

void AudioSession::addObserver(AudioSessionObserver* observer) {
  if (!observer) return;
  std::lock_guard<std::mutex> lock(observersMutex_);
  // Null and duplicate observers are ignored, so each is called at most once per notice.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void AudioSession::removeObserver(AudioSessionObserver* observer) {
  // Because the mutex is recursive, a handler that removes an observer during delivery does not
  // deadlock.
  std::lock_guard<std::recursive_mutex> delivery(deliveryMutex_);
  std::lock_guard<std::mutex> lock(observersMutex_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

template <typename F>
void AudioSession::notify(F&& f) {
  std::lock_guard<std::recursive_mutex> delivery(deliveryMutex_);
  // Observers are called from this copy without observersMutex_ held, so handlers may add or
  // remove observers. One added during delivery is not in the copy and misses this notice.
  std::vector<AudioSessionObserver*> targets;
  {
    std::lock_guard<std::mutex> lock(observersMutex_);
    targets = observers_;
  }
  for (AudioSessionObserver* o : targets) {
    // An earlier observer may have removed a later one.
    bool present;
    {
      std::lock_guard<std::mutex> lock(observersMutex_);
      present = std::find(observers_.begin(), observers_.end(), o) != observers_.end();
    }
    if (present) f(o);
  }
}

void AudioSession::postInterruption(AudioSessionInterruptionType type) {
  notify([type](AudioSessionObserver* o) { o->sessionInterruption(type); });
}

void AudioSession::postRouteChange() {
  notify([](AudioSessionObserver* o) { o->sessionRouteChange(); });
}

void AudioSession::postOutputNotice(const std::string& text) {
  notify([&text](AudioSessionObserver* o) { o->sessionOutputNotice(text); });
}

void AudioSession::attachOutputUnit(AudioOutputUnit* unit) {
  std::lock_guard<std::mutex> lock(unitMutex_);
  unit_ = unit;
}

void AudioSession::detachOutputUnit(AudioOutputUnit* unit) {
  std::lock_guard<std::mutex> lock(unitMutex_);
  // A detach by a unit that is no longer attached leaves the current one in place.
  if (unit_ == unit) unit_ = nullptr;
}

}  // namespace platform
