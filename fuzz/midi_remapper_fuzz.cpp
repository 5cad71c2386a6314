// The remapper's whole message path under libFuzzer: rule texts and a stream
// of messages with clocks, decoded from the fuzzer's bytes, and every message
// the remapper sends checked as it leaves. A second remapper with no rules
// takes the same messages: every message that can be no part of a parameter
// sequence must leave it at once, exactly once and unchanged. A violation
// prints what was being handled and aborts, which libFuzzer reports as a
// crash.
//
// Every byte string decodes to an input; make_corpus.py writes meaningful
// ones in this form:
//
//   byte 0     the number of rule texts that follow, modulo 11
//   rule text  an index byte (modulo 10), then the text: any bytes up to a NUL
//              byte or the end of the input (so of any length)
//   events     until the input ends, each a tag byte and what it names:
//     tag bits 0-1  0: a message of three bytes, status, data 1, data 2
//                   1: a message of four bytes, any 32-bit word (little-endian)
//                   2: a rule change, an index byte and a text as above
//                   3: a controller, three bytes: channel (low 4 bits),
//                      controller number, value
//     tag bits 2-3  how far the current clock `now` moves first: 0 not at all,
//                   1 one byte, 2 two bytes, 3 four bytes (saturating)
//     tag bits 4-5  the message's own time: 0 `now`; 1 a byte earlier, as the
//                   kit gives an overdue event; 2 a byte later; 3 the previous
//                   message's time. Times never go backwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "remapper.h"

namespace {

using midi_remapper::kRuleCount;
using midi_remapper::SequenceRecogniser;

// The most messages one input can make. A scan of the rules over one
// message sends at most 1 + kRuleCount messages (each rule's, then the
// message itself); a parameter message among them leaves as at most four
// controllers, and each of those meets the rules once more (kMaxReentry),
// where each rule's parameter message leaves as four controllers as they
// stand. So one scan sends at most (1 + 10) * 4 * (10 * 4 + 1) = 1804
// messages, and one input starts at most 1 + kSlotCount scans: the held
// controllers replayed when a sixth arrives, then that one.
static_assert(midi_remapper::kMaxReentry == 1, "the bound below counts one re-entry");
constexpr uint64_t kControllersPerParameter = 4;
constexpr uint64_t kPerGeneratedController = kRuleCount * kControllersPerParameter + 1;
constexpr uint64_t kPerScan = (1 + kRuleCount) * kControllersPerParameter * kPerGeneratedController;
constexpr uint64_t kScansPerInput = 1 + SequenceRecogniser::kSlotCount;
constexpr uint64_t kOutputCeiling = kPerScan * kScansPerInput;
static_assert(kPerScan == 1804);

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ == size_; }
  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  uint32_t little(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return value;
  }
  // The bytes up to the next NUL (or the end), and the NUL skipped.
  void text(const char** start, size_t* length) {
    *start = reinterpret_cast<const char*>(data_ + position_);
    const void* nul = std::memchr(data_ + position_, 0, size_ - position_);
    const size_t end =
        nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data_) : size_;
    *length = end - position_;
    position_ = end < size_ ? end + 1 : end;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// The message being handled, and what has left for it.
struct Handling {
  uint32_t time = 0;
  uint32_t message = 0;
  uint32_t now = 0;
  uint64_t sent = 0;
  uint32_t lastClock = 0;
  // Outputs that can be no part of a parameter sequence (see isPlain).
  uint64_t plainSent = 0;
  uint32_t plainMessage = 0;
  uint32_t plainClock = 0;
};

[[noreturn]] void violation(const Handling& h, const char* what, uint32_t clock, uint32_t message) {
  std::fprintf(stderr,
               "midi_remapper_fuzz: %s\n"
               "  handling 0x%08x at time %u, now %u; output %llu: 0x%08x at clock %u\n",
               what, h.message, h.time, h.now, static_cast<unsigned long long>(h.sent), message,
               clock);
  std::abort();
}

// The bytes a channel status takes after itself.
int dataBytes(uint32_t status) {
  const uint32_t kind = status & 0xF0u;
  return kind == 0xC0u || kind == 0xD0u ? 1 : 2;
}

// A status byte, and no controller of a parameter sequence (6, 38, 96 to
// 101): a message the recogniser never holds or makes.
bool isPlain(uint32_t message) {
  if ((message & 0x80u) == 0) return false;
  if ((message & 0xF0u) != 0xB0u) return true;
  const uint32_t controller = (message >> 8) & 0xFFu;
  return controller != 6 && controller != 38 && (controller < 96 || controller > 101);
}

// A channel message as it leaves when no rule changes it: data bytes limited
// to 127, the unused byte of a one-data-byte status 0, bits 24-31 0. A
// system message is left as it came.
uint32_t normalForm(uint32_t message) {
  if ((message & 0xF0u) == 0xF0u) return message;
  const uint32_t data1 = std::min<uint32_t>((message >> 8) & 0xFFu, 127);
  const uint32_t data2 = std::min<uint32_t>((message >> 16) & 0xFFu, 127);
  return (message & 0xFFu) | data1 << 8 | (dataBytes(message & 0xFFu) == 2 ? data2 << 16 : 0);
}

class CheckingSink final : public midi_remapper::MidiSink {
 public:
  Handling handling;

  void send(uint32_t clock, uint32_t message) override {
    const Handling& h = handling;
    ++handling.sent;
    if (isPlain(message)) {
      ++handling.plainSent;
      handling.plainMessage = message;
      handling.plainClock = clock;
    }
    if (h.sent > kOutputCeiling)
      violation(h, "more messages than the rules can make", clock, message);
    if (clock < h.now) violation(h, "stamped before the current clock", clock, message);
    if (clock > (h.time > h.now ? h.time : h.now)) {
      violation(h, "stamped after the message being handled", clock, message);
    }
    if (h.sent > 1 && clock < h.lastClock) violation(h, "clocks going backwards", clock, message);
    handling.lastClock = clock;

    const uint32_t status = h.message & 0xFFu;
    if ((status & 0xF0u) == 0xF0u) {
      // System messages leave as they came, alone.
      if (message != h.message || h.sent != 1) {
        violation(h, "a system message not passed as it came", clock, message);
      }
      return;
    }
    if ((status & 0x80u) == 0)
      violation(h, "output for a word with no status byte", clock, message);
    const uint32_t out = message & 0xFFu;
    if ((out & 0x80u) == 0 || (out & 0xF0u) == 0xF0u) {
      violation(h, "a channel message became no channel message", clock, message);
    }
    if ((message >> 24) != 0) violation(h, "bits 24-31 set", clock, message);
    if (((message >> 8) & 0x80u) != 0) violation(h, "data 1 above 127", clock, message);
    if (dataBytes(out) == 1 ? ((message >> 16) & 0xFFu) != 0 : ((message >> 16) & 0x80u) != 0) {
      violation(h, "data 2 above 127, or set where the status takes none", clock, message);
    }
  }
};

void parseRule(midi_remapper::Remapper& remapper, Reader& in) {
  const int32_t index = in.byte() % kRuleCount;
  const char* start = nullptr;
  size_t length = 0;
  in.text(&start, &length);
  // A NUL-terminated copy of exactly its size, so that a read past the end
  // shows.
  char* copy = static_cast<char*>(std::malloc(length + 1));
  std::memcpy(copy, start, length);
  copy[length] = '\0';
  remapper.parseRule(index, copy);
  std::free(copy);
}

uint32_t saturatingAdd(uint32_t a, uint32_t b) { return a + b < a ? UINT32_MAX : a + b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  CheckingSink sink;
  midi_remapper::Remapper remapper(sink);
  CheckingSink unruledSink;
  midi_remapper::Remapper unruled(unruledSink);

  const int rules = in.byte() % (kRuleCount + 1);
  for (int i = 0; i < rules && !in.empty(); ++i) parseRule(remapper, in);

  uint32_t now = 0;
  uint32_t time = 0;
  while (!in.empty()) {
    const uint8_t tag = in.byte();
    if ((tag & 3) == 2) {
      parseRule(remapper, in);
      continue;
    }
    static constexpr int kAdvanceBytes[] = {0, 1, 2, 4};
    now = saturatingAdd(now, in.little(kAdvanceBytes[(tag >> 2) & 3]));
    uint32_t own = time;
    switch ((tag >> 4) & 3) {
      case 0:
        own = now;
        break;
      case 1: {
        const uint32_t lag = in.byte();
        own = now > lag ? now - lag : 0;
        break;
      }
      case 2:
        own = saturatingAdd(now, in.byte());
        break;
      default:
        break;
    }
    if (own > time) time = own;

    uint32_t message = 0;
    switch (tag & 3) {
      case 0:
        message = in.little(3);
        break;
      case 1:
        message = in.little(4);
        break;
      default: {
        const uint32_t channel = in.byte() & 0x0Fu;
        const uint32_t controller = in.byte();
        message = 0xB0u | channel | controller << 8 | static_cast<uint32_t>(in.byte()) << 16;
        break;
      }
    }

    sink.handling = Handling{time, message, now};
    remapper.receive(time, message, now);
    const Handling& h = sink.handling;
    if ((message & 0x80u) != 0 && (message & 0xF0u) == 0xF0u && h.sent != 1) {
      violation(h, "a system message did not leave at once", 0, 0);
    }
    if ((message & 0x80u) == 0 && h.sent != 0) violation(h, "a word with no status left", 0, 0);
    const SequenceRecogniser& recogniser = remapper.recogniser();
    if (recogniser.state() < 0 || recogniser.state() > 3 || recogniser.heldCount() < 0 ||
        recogniser.heldCount() > SequenceRecogniser::kSlotCount ||
        (recogniser.state() == 0 && recogniser.heldCount() != 0)) {
      violation(h, "the recogniser's state is out of range", 0, 0);
    }

    unruledSink.handling = Handling{time, message, now};
    unruled.receive(time, message, now);
    const Handling& u = unruledSink.handling;
    const bool plain = isPlain(message);
    if (u.plainSent != (plain ? 1u : 0u)) {
      violation(u,
                plain ? "with no rules a plain message did not leave exactly once"
                      : "with no rules a plain message came of a sequence controller",
                u.plainClock, u.plainMessage);
    }
    if (plain &&
        (u.plainMessage != normalForm(message) || u.plainClock != (time > now ? time : now))) {
      violation(u, "with no rules a plain message left changed, or not at its time", u.plainClock,
                u.plainMessage);
    }
  }
  return 0;
}
