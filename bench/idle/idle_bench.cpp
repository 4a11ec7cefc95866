// What the engine costs per device buffer once stopped, against rendering:
// the live entry (Synth::render) called as the audio output calls it, one
// buffer per iteration, on a device clock of its own.
//
//   bench_idle [--benchmark_filter=...]
//
// BM_Stopped/block/type/skips: the dense test pattern plays a bar through
// effect `type` and stops; its tails die away (until the engine has left
// eight buffers in a row unrendered); then every iteration is a buffer of
// that silence. skips:1 is the engine as it runs, leaving silence
// unrendered; skips:0 is the engine forced to render every slice (what it
// did before), which gives the same samples. BM_Playing/block: the dense
// pattern playing, for scale.
//
// Counters, from the time of the render calls alone: ns_per_callback,
// core_percent (that time over the buffer's duration at 44,100 Hz: the
// share of one core the engine takes at this buffer size), silent_share
// (the share of buffers written as zeros unrendered), and nonzero_samples
// (samples of the timed buffers that were not zero: 0 for a stopped
// engine, whichever way it got its zeros).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/provider/memory_data_provider.h"
#include "engine/synth/synth.h"
#include "engine/voices/drum_data.h"
#include "platform/foundation/host_time.h"
#include "support/stepping_audio_io.h"
#include "tools/render/dense_pattern.h"

namespace {

struct DrumMemory {
  DrumMemory() { createDrumData(IGB_BUNDLE_DIR); }
  ~DrumMemory() { destroyDrumData(); }
};

// The engine on a device whose clock moves by the frames it renders.
class LiveEngine {
 public:
  LiveEngine(int32_t effectType, int32_t block) : block_(block), left_(static_cast<size_t>(block)), right_(left_) {
    static DrumMemory drums;
    synth_ = Synth::getInstance(44100.0f);
    synth_->setDataProvider(&provider_);
    const PatternRecord pattern = makeDensePattern({1200, effectType, 1});
    synth_->setPatternRecord(&pattern);
    synth_->setMasterParameter(1, 127);
    io_.time = kStart;
  }
  ~LiveEngine() { Synth::destroyInstance(); }

  Synth& synth() { return *synth_; }
  uint64_t now() const { return io_.time.load(); }

  // One buffer; its time in seconds.
  double buffer() {
    int16_t* ch[2] = {left_.data(), right_.data()};
    const auto t0 = std::chrono::steady_clock::now();
    synth_->render(&io_, ch, block_);
    const auto t1 = std::chrono::steady_clock::now();
    frames_ += static_cast<uint64_t>(block_);
    io_.time = kStart + platform::nanosToHostTicks(frames_ * 1'000'000'000ull / 44100);
    for (size_t i = 0; i < left_.size(); ++i) nonzero_ += (left_[i] != 0) + (right_[i] != 0);
    return std::chrono::duration<double>(t1 - t0).count();
  }
  void resetCount() { nonzero_ = 0; }
  uint64_t nonzeroSamples() const { return nonzero_; }

  // Plays `seconds`, stops and waits until the engine has left eight
  // buffers in a row unrendered (at most a minute). False if it never did.
  bool playThenFallSilent(double seconds) {
    synth_->startSequencer(now());
    for (int k = 0; k < static_cast<int>(seconds * 44100.0 / block_); ++k) buffer();
    synth_->stopSequencer(now());
    int inRow = 0;
    for (int k = 0; k < 60 * 44100 / block_ && inRow < 8; ++k) {
      const uint64_t before = synth_->silentBlocks();
      buffer();
      inRow = synth_->silentBlocks() != before ? inRow + 1 : 0;
    }
    return inRow >= 8;
  }

 private:
  static constexpr uint64_t kStart = 1'000'000'000;
  MemoryDataProvider provider_;
  Synth* synth_ = nullptr;
  igbtest::FakeAudioIO io_;
  int32_t block_;
  uint64_t frames_ = 0;
  uint64_t nonzero_ = 0;
  std::vector<int16_t> left_;
  std::vector<int16_t> right_;
};

void report(benchmark::State& state, LiveEngine& engine, int32_t block, double total, uint64_t silentBefore) {
  const double calls = static_cast<double>(state.iterations());
  const double perCall = calls > 0 ? total / calls : 0.0;
  state.counters["ns_per_callback"] = perCall * 1e9;
  state.counters["core_percent"] = 100.0 * perCall / (static_cast<double>(block) / 44100.0);
  state.counters["silent_share"] =
      calls > 0 ? static_cast<double>(engine.synth().silentBlocks() - silentBefore) / calls : 0.0;
  state.counters["nonzero_samples"] = static_cast<double>(engine.nonzeroSamples());
}

void BM_Stopped(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  LiveEngine engine(static_cast<int32_t>(state.range(1)), block);
  if (!engine.playThenFallSilent(2.0)) {
    state.SkipWithError("the engine never fell silent");
    return;
  }
  engine.synth().setSkipsSilence(state.range(2) != 0);
  engine.resetCount();
  const uint64_t silentBefore = engine.synth().silentBlocks();
  double total = 0.0;
  for (auto _ : state) total += engine.buffer();
  report(state, engine, block, total, silentBefore);
}
BENCHMARK(BM_Stopped)
    ->ArgNames({"block", "type", "skips"})
    ->ArgsProduct({{128}, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0}})
    ->Args({256, 3, 1})
    ->Args({256, 3, 0})
    ->Args({512, 3, 1})
    ->Args({512, 3, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_Playing(benchmark::State& state) {
  const int32_t block = static_cast<int32_t>(state.range(0));
  LiveEngine engine(3, block);
  engine.synth().startSequencer(engine.now());
  for (int k = 0; k < 64; ++k) engine.buffer();
  engine.resetCount();
  const uint64_t silentBefore = engine.synth().silentBlocks();
  double total = 0.0;
  for (auto _ : state) total += engine.buffer();
  report(state, engine, block, total, silentBefore);
}
BENCHMARK(BM_Playing)->ArgName("block")->Arg(128)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
