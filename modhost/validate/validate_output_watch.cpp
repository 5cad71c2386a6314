/*
 * Compares what a module reports about its outputs with the samples and messages it produces, one
 * call at a time. before() notes where the trace stands and, for a per-block call, puts a marker
 * into the samples the module owes; after() reads the trace entries added since, files status
 * reports by clock, and then runs the checks. The reports outlive the call, so a held value is
 * followed from block to block. The two methods must enclose the same call, and the buffers are
 * touched only after buffersReady(). Clocks and buffer positions convert through the block's
 * start: clock = blockStart + position.
 */
#include "validate/validate_output_watch.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "validate/validate_call_monitor.h"

namespace modhost {
namespace {

// Samples are looked at by their bits: no floating-point operation of the
// host's touches the environment the module's next call starts from.
uint32_t bitsOf(float value) {
  uint32_t bits;
  // Copying the bytes is the defined way to see a float's bits; reading it through a cast pointer
  // is not.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float valueOf(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// An exponent field of all ones means an infinity or a NaN.
bool isFinite(uint32_t bits) { return (bits & 0x7F80'0000u) != 0x7F80'0000u; }
bool isSubnormal(uint32_t bits) { return (bits & 0x7F80'0000u) == 0 && (bits & 0x007F'FFFFu) != 0; }
// A key that orders finite samples as their values do (both zeros alike).
uint32_t orderKey(uint32_t bits) {
  // Both zeros sit in the middle. Positive samples get the top bit and lie above; negative ones
  // are inverted, so a larger magnitude gives a smaller key: -2 becomes 0x3FFFFFFF, -1 becomes
  // 0x407FFFFF and 1 becomes 0xBF800000.
  if ((bits & 0x7FFF'FFFFu) == 0) return 0x8000'0000u;
  return (bits & 0x8000'0000u) != 0 ? ~bits : bits | 0x8000'0000u;
}
// One value: the same bits, or two zeros of either sign.
bool sameValue(uint32_t a, uint32_t b) {
  // Unlike == on floats, this takes a NaN as equal to itself when the bits match, so an output
  // holding one counts as unchanged.
  return a == b || ((a & 0x7FFF'FFFFu) == 0 && (b & 0x7FFF'FFFFu) == 0);
}

// The first position in [from, to) whose sample's bits pass `test`, or `to`.
// A first pass without an early exit, which the compiler can vectorise, tells
// whether there is one at all: nearly always there is none.
template <class Test>
int32_t firstWhere(std::span<const float> samples, int32_t from, int32_t to, Test test) {
  bool any = false;
  for (int32_t p = from; p < to; ++p) any |= test(bitsOf(samples[static_cast<size_t>(p)]));
  // An empty range ends here too, so callers can compare the result with `to` in each case.
  if (!any) return to;
  for (int32_t p = from; p < to; ++p) {
    if (test(bitsOf(samples[static_cast<size_t>(p)]))) return p;
  }
  return to;
}

std::string sampleText(uint32_t bits) {
  // The marker is a NaN, and as a number its text would not tell it from other NaNs.
  if (bits == kUnwrittenBits) return "the unwritten marker";
  const float value = valueOf(bits);
  char text[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same float,
  // whatever the locale.
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return "?";
  return std::string(text, end);
}

std::string hex(uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  // Eight digits come out for any value, which messageProblem relies on: substr(8) of "0x00000090"
  // leaves "90".
  for (int shift = 28; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
  return text;
}

// The data bytes a status byte takes, or -1 if it starts no short message
// (no status byte, system exclusive, undefined system statuses).
int dataBytes(uint32_t status) {
  if (status < 0x80) return -1;
  // Masking with 0xE0 joins 0xC0 and 0xD0 in one test; 0x80 to 0xB0 give 0x80 and 0xE0 gives 0xE0,
  // and these take two.
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 1 : 2;  // 0xC0 and 0xD0 take one
  switch (status) {
    case 0xF1:  // time-code quarter frame
    case 0xF3:  // song select
      return 1;
    case 0xF2:  // song position
      return 2;
    case 0xF6:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
      return 0;
    default:  // 0xF0, 0xF7 (system exclusive), 0xF4, 0xF5, 0xF9, 0xFD (undefined)
      return -1;
  }
}

// What is wrong with a message as a short message, or "".
std::string messageProblem(uint32_t message) {
  // The status is the lowest byte and the data bytes follow upwards. 0x00403C90 has status 90,
  // which takes two, then 3C and 40, and a zero top byte, so it passes.
  const uint32_t status = message & 0xFF;
  const int taken = dataBytes(status);
  // Tested before `taken`, since dataBytes gives -1 in this case as well.
  if (status < 0x80) return "status byte " + hex(status).substr(8) + " lacks its top bit";
  if (taken < 0) return "status " + hex(status).substr(8) + " starts no short message";
  for (int i = 1; i <= 3; ++i) {
    const uint32_t byte = (message >> (8 * i)) & 0xFF;
    if (i <= taken && byte >= 0x80) {
      return "data byte " + std::to_string(i) + " is " + hex(byte).substr(8) +
             ", with its top bit set";
    }
    // Bytes beyond those the status takes must be zero: 0x004005C0 fails at byte 2, as C0 takes
    // one. The top byte is checked in the same way, since no status takes three.
    if (i > taken && byte != 0) {
      return "byte " + std::to_string(i) + " is " + hex(byte).substr(8) + ", but status " +
             hex(status).substr(8) + " takes " + std::to_string(taken) + " data byte(s)";
    }
  }
  return {};
}

}  // namespace

// ------------------------------------------------------------- reports ---

template <class F>
void OutputWatch::forEachSegment(Output& output, uint32_t from, uint32_t to, F f) {
  // With reports at clocks 100 and 130, the range [110, 150) gives f(first, 110, 130) and
  // f(second, 130, 150). f gets pointers into the vector, so it must not add or remove reports.
  std::vector<Report>& reports = output.reports;
  uint32_t at = from;
  size_t k = 0;
  // Before the first report that stands at `from`.
  while (k < reports.size() && reports[k].clock <= from) ++k;
  Report* standing = k > 0 ? &reports[k - 1] : nullptr;
  while (at < to) {
    const uint32_t next = k < reports.size() ? std::min(reports[k].clock, to) : to;
    // Of several reports at one clock, the earlier ones would cover an empty range and are passed
    // over; the last one stands.
    if (next > at) f(standing, at, next);
    at = std::max(at, next);
    if (k < reports.size()) standing = &reports[k++];
  }
}

uint32_t OutputWatch::obligedUntil(const Report* report, uint32_t from, uint32_t to) {
  if (report == nullptr) return from;
  switch (report->status) {
    case STREAM_RUNNING:
      return to;
    case STREAM_ONE_CHANGE:
      // Clamped because the change may end before this range or after it. With a block size of 64,
      // a change at clock 100 runs to 164: it binds 128 to 164 of the range [128, 192) and nothing
      // of the next.
      return std::clamp(report->until, from, to);
    default:
      return from;
  }
}

void OutputWatch::addReport(Output& output, uint32_t clock, int32_t status) {
  Report report;
  report.clock = clock;
  report.status = status;
  report.until = clock + static_cast<uint32_t>(std::max(instance_.blockSize(), 0));
  // upper_bound puts the new report behind those at the same clock, so the latest one governs. The
  // order by clock is what forEachSegment walks on.
  const auto position =
      std::upper_bound(output.reports.begin(), output.reports.end(), clock,
                       [](uint32_t at, const Report& other) { return at < other.clock; });
  output.reports.insert(position, report);
}

// A single change is written up to the sleep request that ends it.
void OutputWatch::endSingleChanges(uint32_t clock) {
  for (Output& output : outputs_) {
    for (Report& report : output.reports) {
      // min, so that a later sleep request never lengthens a change that has already ended.
      if (report.status == STREAM_ONE_CHANGE) report.until = std::min(report.until, clock);
    }
  }
}

// ---------------------------------------------------------------- watch ---

OutputWatch::OutputWatch(Instance& instance, CallFindings& findings)
    : instance_(instance), findings_(findings) {
  const int32_t pins = instance.dspPinCount();
  // Each DSP pin has a slot, so a pin number from the trace can serve as an index; -1 marks the
  // pins that are not watched.
  outputOfPin_.assign(static_cast<size_t>(pins), -1);
  midi_.resize(static_cast<size_t>(pins));
  for (int32_t pin = 0; pin < pins; ++pin) {
    const PinInfo& info = instance.dspPin(pin);
    if (!info.isOutput() || !info.isAudio() || !instance.isGiven(pin)) continue;
    Output output;
    output.pin = pin;
    output.name = info.name;
    output.wired = instance.isConnected(pin);
    if (info.range) {
      // The range is in volts and a sample is a tenth of that: -10 to 10 becomes -1 to 1. min and
      // max below put a range given upside down in order.
      const double a = info.range->lower / 10.0;
      const double b = info.range->upper / 10.0;
      output.bound =
          std::make_pair(static_cast<float>(std::min(a, b)), static_cast<float>(std::max(a, b)));
    }
    // Taken before the push_back, while the size is still the new output's index.
    outputOfPin_[static_cast<size_t>(pin)] = static_cast<int32_t>(outputs_.size());
    outputs_.push_back(std::move(output));
  }
}

void OutputWatch::before(const ModuleCall& call) {
  traceMark_ = instance_.trace().size();
  if (call.kind == ModuleCall::Kind::process && ready_) fill(call);
}

void OutputWatch::fill(const ModuleCall& call) {
  const uint32_t block = instance_.blockStart();
  for (Output& output : outputs_) {
    // Cleared even for outputs skipped below, so that checkWritten finds nothing left from an
    // earlier call.
    output.filled.clear();
    output.saved.clear();
    const std::span<float> samples = instance_.buffer(output.pin);
    const auto size = static_cast<int32_t>(samples.size());
    // The stretch is cut to the buffer; the lower limit of `to` makes a negative count an empty
    // stretch.
    const int32_t from = std::clamp(call.bufferOffset, 0, size);
    const int32_t to = std::clamp(call.bufferOffset + call.sampleCount, from, size);
    const uint32_t start = block + static_cast<uint32_t>(from);
    // Reports no later call can stand on.
    std::vector<Report>& reports = output.reports;
    // The last report at or before the start still stands and is kept. With reports at 10, 50 and
    // 200 and a start of 64, only the one at 10 goes.
    size_t stale = 0;
    while (stale + 1 < reports.size() && reports[stale + 1].clock <= start) ++stale;
    reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(stale));
    // Comes after the pruning, so that the report list of an unwired output does not grow without
    // end.
    if (!output.wired || from == to) continue;
    // A whole-block stretch holds the module's last output at its last position.
    const int32_t lastOutput = from == 0 && to == size ? size - 1 : -1;
    forEachSegment(output, start, block + static_cast<uint32_t>(to),
                   [&](const Report* report, uint32_t a, uint32_t b) {
                     const uint32_t end = obligedUntil(report, a, b);
                     auto p0 = static_cast<int32_t>(a - block);
                     auto p1 = static_cast<int32_t>(end - block);
                     // In a 64-sample buffer processed whole, position 63 keeps its value and the
                     // marker stops at 62, so the module can still read its last output there.
                     if (lastOutput >= p0 && lastOutput < p1) p1 = lastOutput;
                     if (p1 <= p0) return;
                     // `filled` and `saved` go together: the saved bits of all ranges lie end to
                     // end in the order of the ranges, and checkWritten walks them with one index.
                     output.filled.emplace_back(p0, p1);
                     const size_t saved = output.saved.size();
                     const auto count = static_cast<size_t>(p1 - p0);
                     output.saved.resize(saved + count);
                     float* first = samples.data() + p0;
                     std::memcpy(output.saved.data() + saved, first, count * sizeof(float));
                     for (size_t k = 0; k < count; ++k) {
                       // Copied as bytes, so that no floating-point operation can alter the
                       // payload the later comparison looks for.
                       std::memcpy(first + k, &kUnwrittenBits, sizeof(float));
                     }
                   });
  }
}

void OutputWatch::after(const ModuleCall& call, const std::string& label) {
  bool slept = false;
  // All entries are taken in before any sample is checked, so a report made during this call
  // already counts in the checks below.
  const std::vector<TraceEntry>& trace = instance_.trace();
  for (size_t i = traceMark_; i < trace.size(); ++i) {
    const TraceEntry& entry = trace[i];
    switch (entry.call) {
      case Call::sendStatus: {
        // The pin number comes from the module's call and may lie outside the table.
        if (entry.pin < 0 || static_cast<size_t>(entry.pin) >= outputOfPin_.size()) break;
        const int32_t index = outputOfPin_[static_cast<size_t>(entry.pin)];
        // A clock before the current one was refused; it binds from now.
        if (index >= 0) {
          addReport(outputs_[static_cast<size_t>(index)], std::max(entry.clock, entry.hostClock),
                    entry.status);
        }
        break;
      }
      case Call::sendMidi:
        checkMidi(entry, label);
        break;
      case Call::requestSleep:
        slept = true;
        break;
      default:
        break;
    }
  }
  traceMark_ = trace.size();
  const bool process = call.kind == ModuleCall::Kind::process;
  if (process && ready_) {
    // Has to come first: it puts the host's samples back, and a marker left in place would look
    // like a changed value to the held and sleep checks.
    checkWritten(label, slept);
    checkStretch(call, label);
  }
  if (slept) {
    ++findings_.sleepRequests;
    // A per-block call ends its changes at the end of its stretch: block start 128, offset 0 and
    // 64 samples give 192. Other calls end them at the current clock.
    const uint32_t end =
        process ? instance_.blockStart() +
                      static_cast<uint32_t>(std::max(call.bufferOffset + call.sampleCount, 0))
                : instance_.clock();
    endSingleChanges(end);
    if (ready_) checkAsleep(label);
  }
}

// ------------------------------------------------------------- checks ---

void OutputWatch::checkWritten(const std::string& label, bool slept) {
  const uint32_t block = instance_.blockStart();
  auto marked = [](uint32_t bits) { return bits == kUnwrittenBits; };
  for (Output& output : outputs_) {
    if (output.filled.empty()) continue;
    const std::span<float> samples = instance_.buffer(output.pin);
    bool left = false;
    // One quick look for any marker left. If there is none, the sample loops below do not run,
    // though the obliged samples are still counted.
    for (const auto& [p0, p1] : output.filled) left |= firstWhere(samples, p0, p1, marked) < p1;
    // Still to be written after the call's own reports (the older form's come
    // from inside it); none in a call that asked to sleep.
    uint64_t unwritten = 0;
    uint32_t firstClock = 0;
    const Report* firstReport = nullptr;
    for (const auto& [p0, p1] : output.filled) {
      if (slept) break;
      // The obligation is worked out anew, as a report from inside the call may have lifted it. If
      // a running output reports STREAM_IDLE at clock 140 in the block [128, 192), markers from
      // 140 on are no finding.
      forEachSegment(output, block + static_cast<uint32_t>(p0), block + static_cast<uint32_t>(p1),
                     [&](const Report* report, uint32_t a, uint32_t b) {
                       const uint32_t end = obligedUntil(report, a, b);
                       findings_.obligedSamples += end - a;
                       for (uint32_t clock = a; left && clock < end; ++clock) {
                         if (!marked(bitsOf(samples[clock - block]))) continue;
                         // Every sample counts towards the total, but only the first is remembered
                         // for the text.
                         if (unwritten++ == 0) {
                           firstClock = clock;
                           firstReport = report;
                         }
                       }
                     });
    }
    // The host's samples back where the module left the marker.
    size_t k = 0;
    for (const auto& [p0, p1] : output.filled) {
      // k moves with p across all the ranges, written samples included, or the saved bits would go
      // to the wrong positions.
      for (int32_t p = p0; left && p < p1; ++p, ++k) {
        float* sample = samples.data() + p;
        // Only markers are replaced; what the module wrote stays.
        if (marked(bitsOf(*sample))) std::memcpy(sample, &output.saved[k], sizeof(float));
      }
    }
    output.filled.clear();
    if (unwritten == 0 || firstReport == nullptr) continue;
    findings_.unwritten.add(
        "\"" + output.name + "\": " + std::to_string(unwritten) +
        " sample(s) to write left unwritten by " + label + ", first at clock " +
        std::to_string(firstClock) + " (" + statusName(firstReport->status) +
        " reported at clock " + std::to_string(firstReport->clock) +
        (firstReport->status == STREAM_ONE_CHANGE
             ? ", to be written up to clock " + std::to_string(firstReport->until)
             : std::string()) +
        ")");
  }
}

void OutputWatch::checkStretch(const ModuleCall& call, const std::string& label) {
  const uint32_t block = instance_.blockStart();
  for (Output& output : outputs_) {
    if (!output.wired) continue;
    const std::span<const float> samples = instance_.buffer(output.pin);
    const auto size = static_cast<int32_t>(samples.size());
    const int32_t from = std::clamp(call.bufferOffset, 0, size);
    const int32_t to = std::clamp(call.bufferOffset + call.sampleCount, from, size);
    if (from == to) continue;
    auto at = [&](int32_t p) { return bitsOf(samples[static_cast<size_t>(p)]); };
    auto clockAt = [&](int32_t p) { return std::to_string(block + static_cast<uint32_t>(p)); };

    findings_.samplesLooked += static_cast<uint64_t>(to - from);
    // At most one finding for an output in each call: the first such sample stands for the rest.
    const int32_t subnormal = firstWhere(samples, from, to, isSubnormal);
    if (subnormal < to) {
      findings_.subnormal.add("\"" + output.name + "\" holds the subnormal " +
                              sampleText(at(subnormal)) + " at clock " + clockAt(subnormal) +
                              ", written by " + label);
    }
    if (output.bound) {
      findings_.rangedSamples += static_cast<uint64_t>(to - from);
      const auto [low, high] = *output.bound;
      const uint32_t lowKey = orderKey(bitsOf(low));
      const uint32_t highKey = orderKey(bitsOf(high));
      // Keys stand in for float comparisons, and both ends belong to the range. For -1 to 1 the
      // keys run from 0x407FFFFF to 0xBF800000; 1.5 has 0xBFC00000 and lies outside. Infinities
      // and NaNs are left out of this check.
      const int32_t outside = firstWhere(samples, from, to, [lowKey, highKey](uint32_t bits) {
        const uint32_t key = orderKey(bits);
        return isFinite(bits) && (key < lowKey || key > highKey);
      });
      if (outside < to) {
        findings_.outOfRange.add("\"" + output.name + "\" holds " + sampleText(at(outside)) +
                                 " at clock " + clockAt(outside) + ", outside its range " +
                                 sampleText(bitsOf(low)) + " to " + sampleText(bitsOf(high)) +
                                 " (the range text in volts / 10), written by " + label);
      }
    }

    // Held outputs: every sample from a static report on equals its first.
    forEachSegment(
        output, block + static_cast<uint32_t>(from), block + static_cast<uint32_t>(to),
        [&](Report* report, uint32_t a, uint32_t b) {
          // A running output, or one with no report yet, promises no steady value.
          if (report == nullptr || report->status == STREAM_RUNNING) return;
          findings_.heldSamples += b - a;
          // One finding for each report: after the first change, later samples are counted but no
          // longer compared.
          if (report->changed) return;
          auto p = static_cast<int32_t>(a - block);
          const auto end = static_cast<int32_t>(b - block);
          // The first sample seen under the report becomes its reference and stays in the report,
          // so later blocks are compared with it as well. ++p passes over that sample itself.
          if (!report->referenced) {
            report->referenced = true;
            report->reference = at(p);
            report->referenceClock = a;
            ++p;
          }
          const uint32_t reference = report->reference;
          const int32_t changed = firstWhere(
              samples, p, end, [reference](uint32_t bits) { return !sameValue(bits, reference); });
          if (changed == end) return;
          report->changed = true;
          findings_.heldChanged.add(
              "\"" + output.name + "\", reported " + statusName(report->status) + " at clock " +
              std::to_string(report->clock) + ", holds " + sampleText(reference) + " at clock " +
              std::to_string(report->referenceClock) + " and " + sampleText(at(changed)) +
              " at clock " + clockAt(changed) + ", written by " + label);
        });
  }
}

void OutputWatch::checkAsleep(const std::string& label) {
  for (const Output& output : outputs_) {
    if (!output.wired) continue;
    // The whole buffer is looked at, not just the call's stretch, because all of it goes on being
    // presented.
    const std::span<float> samples = instance_.buffer(output.pin);
    if (samples.empty()) continue;
    ++findings_.asleepBuffers;
    const uint32_t first = bitsOf(samples[0]);
    const auto size = static_cast<int32_t>(samples.size());
    // Starts at index 1, as index 0 is the reference; a buffer of one sample passes.
    const int32_t other =
        firstWhere(samples, 1, size, [first](uint32_t bits) { return !sameValue(bits, first); });
    if (other == size) continue;
    findings_.asleepChanging.add(
        "\"" + output.name + "\" holds " + sampleText(first) + " at index 0 and " +
        sampleText(bitsOf(samples[static_cast<size_t>(other)])) + " at index " +
        std::to_string(other) + " when " + label + " asked to sleep");
  }
}

void OutputWatch::checkMidi(const TraceEntry& entry, const std::string& label) {
  ++findings_.midiMessages;
  const std::string where = "message " + hex(entry.message) + " on \"" + entry.pinName +
                            "\" at clock " + std::to_string(entry.clock) + ", sent by " + label;
  const std::string problem = messageProblem(entry.message);
  // The byte and clock tests are independent, so one message can give several findings.
  if (!problem.empty()) findings_.midiBytes.add(where + ": " + problem);

  const auto size = static_cast<uint32_t>(std::max(instance_.blockSize(), 0));
  // Outside a block, the window of allowed clocks begins at the current clock.
  const uint32_t start = instance_.inBlock() ? instance_.blockStart() : instance_.clock();
  if (entry.clock < entry.hostClock) {
    findings_.midiClocks.add(where + ": before the current sample clock " +
                             std::to_string(entry.hostClock));
  } else if (entry.clock >= start + size) {
    findings_.midiClocks.add(where + ": past the block [" + std::to_string(start) + ", " +
                             std::to_string(start + size) + ")");
  }
  // A pin outside the table has no history to compare with; the tests above have still been made.
  if (entry.pin < 0 || static_cast<size_t>(entry.pin) >= midi_.size()) return;
  MidiPin& pin = midi_[static_cast<size_t>(entry.pin)];
  // Equal clocks are in order; only a step back is a finding.
  if (pin.sent && entry.clock < pin.last) {
    findings_.midiClocks.add(where + ": back from clock " + std::to_string(pin.last) +
                             " on the same pin");
  }
  // Keeps the highest clock so far, not the latest: after 10, 5 and 7, both 5 and 7 have been
  // found to go back from 10.
  pin.last = pin.sent ? std::max(pin.last, entry.clock) : entry.clock;
  pin.sent = true;
}

}  // namespace modhost
