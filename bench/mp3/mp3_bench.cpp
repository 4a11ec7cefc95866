// Time and memory a stream of 200 KB of bare free-format MPEG 2.5 layer II
// headers costs before the decoder refuses it (it would otherwise decode to
// two hours of silence, 1.27 GB whole): through decodeMp3, and through a
// DecodedStream as the players decode, until it reports the failure. Each
// reports the frames decoded before the refusal and the process's peak RSS
// (run one benchmark per process, --benchmark_filter, for a figure of that
// one alone); both should stay well under a second and 64 MB.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "soundcloud/screens/decoded_stream.h"
#include "soundcloud/screens/mp3_decoder.h"

namespace {

std::vector<uint8_t> bareHeaders(size_t bytes) {
  const uint8_t header[4] = {0xFF, 0xE5, 0x08, 0xC0};  // free format, 8,000 Hz, mono
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = header[i % 4];
  return out;
}

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "bench_mp3: %s\n", why.c_str());
  std::exit(1);
}

double peakRssMb() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_maxrss) / 1024.0;
}

void BM_BareHeadersThroughDecodeMp3(benchmark::State& state) {
  const auto bytes = bareHeaders(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string why;
    if (tssc::decodeMp3(bytes, &why)) stop("bare headers were accepted");
    benchmark::DoNotOptimize(why);
  }
  state.counters["peak_rss_mb"] = peakRssMb();
}
BENCHMARK(BM_BareHeadersThroughDecodeMp3)->Arg(200 * 1024)->Unit(benchmark::kMillisecond);

void BM_BareHeadersThroughWindowedDecoding(benchmark::State& state) {
  const auto bytes = bareHeaders(static_cast<size_t>(state.range(0)));
  size_t decoded = 0;
  for (auto _ : state) {
    auto body = std::make_shared<tssc::EncodedBody>();
    body->append(bytes);
    body->finish();
    tssc::DecodedStream stream(body);
    while (stream.state() == tssc::DecodedStream::State::Decoding) std::this_thread::yield();
    if (stream.state() != tssc::DecodedStream::State::Failed) stop("bare headers played to their end");
    decoded = stream.endFrame().value_or(0);
  }
  state.counters["frames_before_refusal"] = static_cast<double>(decoded);
  state.counters["peak_rss_mb"] = peakRssMb();
}
BENCHMARK(BM_BareHeadersThroughWindowedDecoding)->Arg(200 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
