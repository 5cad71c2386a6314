// Per-sample cost of svf_chain's filter functions: each of the six responses
// for one to eight sections, with the cutoff static (read once per call) and
// streamed per sample, beside a peer in the same run: a trapezoidal-
// integrator (zero-delay-feedback) state-variable filter, one section, in
// double, g = tan(pi fc / fs) and k = 2 - 2 res. The module is set up
// through modhost, so the function measured is the one the host would have
// installed; its per-block call is then made directly, with no host work
// around it. "s/sample" is the cost of one output sample.
//
// "Ratios/..." times the peer, one section and eight sections in turn within
// each iteration, and reports "one/peer" and "eight/one": the targets are
// one section no slower than the peer (one/peer <= 1) and eight sections at
// most 2.5 times one (eight/one <= 2.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "core/library.h"

namespace {

using modhost::PinValue;

constexpr float kRate = 48000.0f;
constexpr float kCutoff = 0.3f;  // about 2.3 kHz at 48 kHz
constexpr float kRes = 0.5f;

const char* const kResponses[] = {"Lpf", "Hpf", "Bpf", "Notch", "Peak A", "Peak B"};

std::shared_ptr<modhost::Library> svfLibrary() {
  return modhost::Library::load(std::string(SE_MODULE_BIN_DIR) + "/svf_chain" + SE_MODULE_SUFFIX);
}

void perSample(benchmark::State& state, int32_t blockSize) {
  state.SetItemsProcessed(state.iterations() * blockSize);
  state.counters["s/sample"] = benchmark::Counter(
      static_cast<double>(blockSize),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A saw with a slower one added, about 0.7 of full scale, one block long
// and one sample more (so that the stream is still running after the first
// block).
std::vector<float> audioInput(int32_t blockSize) {
  std::vector<float> x(static_cast<size_t>(blockSize) + 1);
  for (size_t i = 0; i < x.size(); ++i) {
    const double a = std::fmod(static_cast<double>(i) * 0.0123, 1.0);
    const double b = std::fmod(static_cast<double>(i) * 0.00311, 1.0);
    x[i] = static_cast<float>(0.5 * (2.0 * a - 1.0) + 0.2 * (2.0 * b - 1.0));
  }
  return x;
}

// A cutoff coefficient sweep from 0.2 to 0.4 over the block.
std::vector<float> cutoffSweep(int32_t blockSize) {
  std::vector<float> c(static_cast<size_t>(blockSize) + 1);
  for (size_t i = 0; i < c.size(); ++i) {
    c[i] = static_cast<float>(0.2 + 0.2 * static_cast<double>(i) / c.size());
  }
  return c;
}

// One svf_chain instance, its first block run (which fills the input buffers
// that every measured call then reads again).
class SvfRun {
 public:
  SvfRun(const char* response, int sections, bool streamedCutoff, int32_t blockSize)
      : blockSize_(blockSize) {
    modhost::InstanceOptions options;
    options.record = std::vector<std::string>{};
    instance_ = std::make_unique<modhost::Instance>(svfLibrary(), options);
    instance_->setPin("Active", PinValue::text("ON"));
    instance_->setPin("Filter Choice", PinValue::text(response));
    instance_->setPin("Cascade", PinValue::text(std::to_string(sections)));
    instance_->setPin("Res Balancing", PinValue::text("Auto"));
    instance_->setPin("Cutoff (0-10v coeff)", PinValue::number(kCutoff));
    instance_->setPin("Res 0-10v", PinValue::number(kRes));
    instance_->open(kRate, blockSize);
    instance_->scheduleStream(0, "Audio_in", audioInput(blockSize));
    if (streamedCutoff)
      instance_->scheduleStream(0, "Cutoff (0-10v coeff)", cutoffSweep(blockSize));
    instance_->runBlock();
    record_ = instance_->record();
  }
  void call() { record_->process(record_, 0, blockSize_); }

 private:
  int32_t blockSize_;
  std::unique_ptr<modhost::Instance> instance_;
  SEModuleRecord* record_ = nullptr;
};

// The peer: the trapezoidal SVF with its two integrator states, in double.
// Static: g and the three gains formed once. Streamed: the cutoff comes per
// sample, as a frequency (tan per sample) or as g itself (one division per
// sample for the gains).
enum class PeerCutoff { fixed, perSampleG, perSampleTan };

class PeerSvf {
 public:
  PeerSvf(const char* response, PeerCutoff cutoff, int32_t blockSize)
      : response_(indexOf(response)),
        cutoff_(cutoff),
        in_(audioInput(blockSize)),
        out_(static_cast<size_t>(blockSize)),
        blockSize_(blockSize) {
    // The module's coefficient f = 2 sin(pi fc / fs): fc / fs = asin(f / 2) / pi.
    for (float f : cutoffSweep(blockSize)) {
      const double fcOverFs = std::asin(f / 2.0) / std::numbers::pi;
      fcOverFs_.push_back(fcOverFs);
      g_.push_back(std::tan(std::numbers::pi * fcOverFs));
    }
    setGains(std::tan(std::asin(kCutoff / 2.0)));
  }

  void call() {
    switch (cutoff_) {
      case PeerCutoff::fixed:
        dispatch<PeerCutoff::fixed>();
        break;
      case PeerCutoff::perSampleG:
        dispatch<PeerCutoff::perSampleG>();
        break;
      case PeerCutoff::perSampleTan:
        dispatch<PeerCutoff::perSampleTan>();
        break;
    }
    benchmark::DoNotOptimize(out_.data());
  }

 private:
  static int indexOf(const std::string& response) {
    for (int k = 0; k < 6; ++k) {
      if (response == kResponses[k]) return k;
    }
    return 0;
  }

  struct Gains {
    double a1, a2, a3;
  };
  Gains gainsFor(double g) const {
    const double a1 = 1.0 / (1.0 + g * (g + k_));
    return {a1, g * a1, g * g * a1};
  }
  void setGains(double g) { gains_ = gainsFor(g); }

  template <PeerCutoff Cutoff>
  void dispatch() {
    switch (response_) {
      case 0:
        run<0, Cutoff>();
        break;
      case 1:
        run<1, Cutoff>();
        break;
      case 2:
        run<2, Cutoff>();
        break;
      case 3:
        run<3, Cutoff>();
        break;
      case 4:
        run<4, Cutoff>();
        break;
      default:
        run<5, Cutoff>();
        break;
    }
  }

  template <int Response, PeerCutoff Cutoff>
  void run() {
    double ic1 = ic1_, ic2 = ic2_;
    Gains gains = gains_;
    const double k = k_;
    for (int32_t i = 0; i < blockSize_; ++i) {
      if constexpr (Cutoff == PeerCutoff::perSampleG) gains = gainsFor(g_[i]);
      if constexpr (Cutoff == PeerCutoff::perSampleTan) {
        gains = gainsFor(std::tan(std::numbers::pi * fcOverFs_[i]));
      }
      const double v0 = in_[i];
      const double v3 = v0 - ic2;
      const double v1 = gains.a1 * ic1 + gains.a2 * v3;
      const double v2 = ic2 + gains.a2 * ic1 + gains.a3 * v3;
      ic1 = 2.0 * v1 - ic1;
      ic2 = 2.0 * v2 - ic2;
      const double low = v2, band = v1, high = v0 - k * v1 - v2;
      double y;
      if constexpr (Response == 0) y = low;
      if constexpr (Response == 1) y = high;
      if constexpr (Response == 2) y = band;
      if constexpr (Response == 3) y = high + low;
      if constexpr (Response == 4) y = v0 + band;
      if constexpr (Response == 5) y = low - high;
      out_[i] = static_cast<float>(y);
    }
    ic1_ = ic1;
    ic2_ = ic2;
  }

  int response_;
  PeerCutoff cutoff_;
  std::vector<float> in_;
  std::vector<float> out_;
  std::vector<double> fcOverFs_;
  std::vector<double> g_;
  int32_t blockSize_;
  double k_ = 2.0 - 2.0 * kRes;
  Gains gains_{};
  double ic1_ = 0.0, ic2_ = 0.0;
};

const char* variantName(bool streamed) { return streamed ? "PerSample" : "Static"; }

std::string nameOf(const char* response) {
  std::string name = response;
  std::erase(name, ' ');
  return name;
}

void runModule(benchmark::State& state, const char* response, bool streamed) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  const auto sections = static_cast<int>(state.range(1));
  SvfRun svf(response, sections, streamed, blockSize);
  for (auto _ : state) {
    svf.call();
    benchmark::ClobberMemory();
  }
  perSample(state, blockSize);
}

void runPeer(benchmark::State& state, const char* response, PeerCutoff cutoff) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  PeerSvf peer(response, cutoff, blockSize);
  for (auto _ : state) {
    peer.call();
    benchmark::ClobberMemory();
  }
  perSample(state, blockSize);
}

// The peer, one section and eight sections timed in turn, each for a few
// calls, within every iteration; the ratios of their totals.
void ratios(benchmark::State& state, const char* response, bool streamed) {
  const auto blockSize = static_cast<int32_t>(state.range(0));
  PeerSvf peer(response, streamed ? PeerCutoff::perSampleG : PeerCutoff::fixed, blockSize);
  SvfRun one(response, 1, streamed, blockSize);
  SvfRun eight(response, 8, streamed, blockSize);
  using Clock = std::chrono::steady_clock;
  Clock::duration spent[3] = {};
  constexpr int kCalls = 4;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    for (int k = 0; k < kCalls; ++k) peer.call();
    Clock::time_point end = Clock::now();
    spent[0] += end - start;
    start = end;
    for (int k = 0; k < kCalls; ++k) one.call();
    benchmark::ClobberMemory();
    end = Clock::now();
    spent[1] += end - start;
    start = end;
    for (int k = 0; k < kCalls; ++k) eight.call();
    benchmark::ClobberMemory();
    end = Clock::now();
    spent[2] += end - start;
  }
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  state.counters["one/peer"] = seconds(spent[1]) / seconds(spent[0]);
  state.counters["eight/one"] = seconds(spent[2]) / seconds(spent[1]);
  const double samples = static_cast<double>(state.iterations()) * kCalls * blockSize;
  state.counters["peer_ns"] = 1e9 * seconds(spent[0]) / samples;
  state.counters["one_ns"] = 1e9 * seconds(spent[1]) / samples;
  state.counters["eight_ns"] = 1e9 * seconds(spent[2]) / samples;
}

const bool registered = [] {
  for (const char* response : kResponses) {
    const std::string name = nameOf(response);
    const std::pair<const char*, PeerCutoff> peers[] = {{"Static", PeerCutoff::fixed},
                                                        {"PerSampleG", PeerCutoff::perSampleG},
                                                        {"PerSampleTan", PeerCutoff::perSampleTan}};
    for (const auto& peer : peers) {
      const PeerCutoff cutoff = peer.second;
      benchmark::RegisterBenchmark(
          ("Peer/TrapezoidalSvf/" + name + "/" + peer.first).c_str(),
          [response, cutoff](benchmark::State& state) { runPeer(state, response, cutoff); })
          ->Arg(256);
    }
  }
  for (const char* response : kResponses) {
    for (bool streamed : {false, true}) {
      benchmark::RegisterBenchmark(
          ("Svf/" + nameOf(response) + "/" + variantName(streamed)).c_str(),
          [response, streamed](benchmark::State& state) { runModule(state, response, streamed); })
          ->ArgNames({"block", "sections"})
          ->ArgsProduct({{256}, {1, 2, 3, 4, 5, 6, 7, 8}});
    }
  }
  for (const char* response : kResponses) {
    for (bool streamed : {false, true}) {
      benchmark::RegisterBenchmark(
          ("Ratios/" + nameOf(response) + "/" + variantName(streamed)).c_str(),
          [response, streamed](benchmark::State& state) { ratios(state, response, streamed); })
          ->Arg(256);
    }
  }
  return true;
}();

}  // namespace
