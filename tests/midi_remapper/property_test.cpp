// Seeded random streams of thousands of messages. With no rules, what leaves
// is what arrived, in order, nothing lost or doubled, except that complete
// RPN/NRPN sequences leave in normal form: the stream's model below says
// what each segment it writes must give. With random valid rule sets, every
// message that leaves is well-formed MIDI, stamped at the clock of the
// message being handled, and the module gives what its core gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "remapper_test_support.h"

namespace {

using namespace remap_test;

constexpr size_t kStreamLength = 5000;

// A random stream, written segment by segment, with the output the
// documented behaviour gives it when no rule is set. The recogniser's state
// is modelled as far as the segments need: idle, or a parameter selected
// (after a completed sequence) on a channel.
class StreamModel {
 public:
  explicit StreamModel(uint32_t seed) : random_(seed) {}

  void write(size_t messages) {
    while (input.size() < messages) {
      switch (between(0, 9)) {
        case 0:
        case 1:
          plain();
          break;
        case 2:
          if (!selected_) rawDataEntry();
          break;
        case 3:
        case 4:
          completeSequence();
          break;
        case 5:
          if (selected_) valueAgain();
          break;
        case 6:
        case 7:
          brokenSequence();
          break;
        default:
          manyHalves();
          break;
      }
    }
  }

  std::vector<Timed> input;
  std::vector<Timed> expected;

 private:
  uint32_t between(uint32_t low, uint32_t high) { return low + random_() % (high - low + 1); }
  bool chance(uint32_t percent) { return random_() % 100 < percent; }
  int channel() { return static_cast<int>(between(1, 16)); }

  uint32_t in(uint32_t message) {
    clock_ += between(0, 4);
    input.push_back({clock_, message});
    return clock_;
  }
  void out(uint32_t clock, uint32_t message) { expected.push_back({clock, message}); }
  void passes(uint32_t message) { out(in(message), message); }

  // System messages may stand anywhere: they leave at once and touch no
  // sequence.
  void maybeSystem() {
    static constexpr uint32_t kSystem[] = {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};
    if (chance(15)) passes(kSystem[between(0, 5)]);
  }

  // Any channel message but a parameter sequence's controllers; with
  // `noController`, no control change at all.
  uint32_t plainMessage(bool noController = false) {
    const int ch = channel();
    switch (between(0, noController ? 5 : 6)) {
      case 0:
        return noteOff(ch, between(0, 127), between(0, 127));
      case 1:
        return noteOn(ch, between(0, 127), chance(20) ? 0 : between(1, 127));
      case 2:
        return keyPressure(ch, between(0, 127), between(0, 127));
      case 3:
        return programChange(ch, between(0, 127));
      case 4:
        return channelPressure(ch, between(0, 127));
      case 5:
        return pitchBend(ch, between(0, 127), between(0, 127));
      default: {
        uint32_t number = 0;
        do {
          number = between(0, 127);
        } while (number == 6 || number == 38 || (number >= 96 && number <= 101));
        return cc(ch, number, between(0, 127));
      }
    }
  }

  void plain() {
    passes(plainMessage());
    selected_ = false;
  }

  void rawDataEntry() {
    static constexpr uint32_t kData[] = {6, 38, 96, 97};
    passes(cc(channel(), kData[between(0, 3)], between(0, 127)));
  }

  static uint32_t msbController(bool rpn) { return rpn ? 101 : 99; }
  static uint32_t lsbController(bool rpn) { return rpn ? 100 : 98; }

  // The normal form of a parameter message.
  enum class Data { entry, increment, decrement };
  void outParameter(uint32_t clock, int ch, bool rpn, uint32_t number, Data data, uint32_t value) {
    out(clock, cc(ch, msbController(rpn), number / 128));
    out(clock, cc(ch, lsbController(rpn), number % 128));
    switch (data) {
      case Data::entry:
        out(clock, cc(ch, 6, value / 128));
        out(clock, cc(ch, 38, value % 128));
        break;
      case Data::increment:
        out(clock, cc(ch, 96, value));
        break;
      case Data::decrement:
        out(clock, cc(ch, 97, value));
        break;
    }
  }

  // Data entry (both halves in either order, one half then another
  // message), increment or decrement of the selected number.
  void dataFor(int ch, bool rpn, uint32_t number) {
    const uint32_t value = between(0, 16383);
    const uint32_t msb = value / 128;
    const uint32_t lsb = value % 128;
    switch (between(0, 5)) {
      case 0:
        in(cc(ch, 6, msb));
        maybeSystem();
        outParameter(in(cc(ch, 38, lsb)), ch, rpn, number, Data::entry, value);
        break;
      case 1:
        in(cc(ch, 38, lsb));
        maybeSystem();
        outParameter(in(cc(ch, 6, msb)), ch, rpn, number, Data::entry, value);
        break;
      case 2: {
        in(cc(ch, 6, msb));
        maybeSystem();
        const uint32_t other = plainMessage(true);
        const uint32_t at = in(other);
        outParameter(at, ch, rpn, number, Data::entry, msb * 128);
        out(at, other);
        break;
      }
      case 3: {
        in(cc(ch, 38, lsb));
        maybeSystem();
        const uint32_t other = plainMessage(true);
        const uint32_t at = in(other);
        outParameter(at, ch, rpn, number, Data::entry, lsb);
        out(at, other);
        break;
      }
      case 4:
        outParameter(in(cc(ch, 96, lsb)), ch, rpn, number, Data::increment, lsb);
        break;
      default:
        outParameter(in(cc(ch, 97, lsb)), ch, rpn, number, Data::decrement, lsb);
        break;
    }
    selected_ = true;
    selectedChannel_ = ch;
    selectedRpn_ = rpn;
    selectedNumber_ = number;
  }

  void completeSequence() {
    const int ch = channel();
    const bool rpn = chance(50);
    const uint32_t number = between(0, 16383);
    const bool msbFirst = chance(50);
    const uint32_t first = msbFirst ? cc(ch, msbController(rpn), number / 128)
                                    : cc(ch, lsbController(rpn), number % 128);
    const uint32_t second = msbFirst ? cc(ch, lsbController(rpn), number % 128)
                                     : cc(ch, msbController(rpn), number / 128);
    // A stray half before the sequence leaves as it is when the same half
    // comes again.
    const bool stray = !selected_ && chance(20);
    uint32_t strayMessage = 0;
    if (stray) {
      strayMessage = (first & 0x00FFFF) | between(0, 127) << 16;
      in(strayMessage);
      maybeSystem();
    }
    const uint32_t at = in(first);
    if (stray) out(at, strayMessage);
    maybeSystem();
    in(second);
    maybeSystem();
    dataFor(ch, rpn, number);
  }

  void valueAgain() { dataFor(selectedChannel_, selectedRpn_, selectedNumber_); }

  // Half a number or a whole one, then a message that breaks the sequence:
  // the held controllers leave unchanged before it.
  void brokenSequence() {
    const int ch = channel();
    const bool rpn = chance(50);
    std::vector<uint32_t> held;
    held.push_back(cc(ch, chance(50) ? msbController(rpn) : lsbController(rpn), between(0, 127)));
    in(held.back());
    maybeSystem();
    if (chance(50)) {
      const uint32_t firstController = (held.back() >> 8) & 0xFF;
      const uint32_t other =
          firstController == msbController(rpn) ? lsbController(rpn) : msbController(rpn);
      held.push_back(cc(ch, other, between(0, 127)));
      in(held.back());
      maybeSystem();
    }
    uint32_t breaker = plainMessage();
    if (chance(30)) {
      static constexpr uint32_t kData[] = {6, 38, 96, 97};
      breaker = cc(ch % 16 + 1, kData[between(0, 3)], between(0, 127));
    }
    const uint32_t at = in(breaker);
    for (uint32_t message : held) out(at, message);
    out(at, breaker);
    selected_ = false;
  }

  // Three to eight halves of a number, alternating, then a plain message:
  // five held controllers are replayed when a sixth comes.
  void manyHalves() {
    const int ch = channel();
    const bool rpn = chance(50);
    bool msb = chance(50);
    std::vector<uint32_t> held;
    const uint32_t count = between(3, 8);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t message =
          cc(ch, msb ? msbController(rpn) : lsbController(rpn), between(0, 127));
      const uint32_t at = in(message);
      if (held.size() == 5) {
        for (uint32_t replayed : held) out(at, replayed);
        held.clear();
      }
      held.push_back(message);
      msb = !msb;
      maybeSystem();
    }
    const uint32_t breaker = plainMessage();
    const uint32_t at = in(breaker);
    for (uint32_t message : held) out(at, message);
    out(at, breaker);
    selected_ = false;
  }

  std::mt19937 random_;
  uint32_t clock_ = 0;
  bool selected_ = false;
  int selectedChannel_ = 1;
  bool selectedRpn_ = false;
  uint32_t selectedNumber_ = 0;
};

// The first place two message lists part, for a readable failure.
std::string firstDifference(const std::vector<Timed>& got, const std::vector<Timed>& expected) {
  size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  if (i == got.size() && i == expected.size()) return "";
  auto show = [](const std::vector<Timed>& list, size_t at) {
    return at < list.size() ? testing::PrintToString(list[at]) : std::string("(end)");
  };
  return "at output " + std::to_string(i) + ": got " + show(got, i) + ", expected " +
         show(expected, i) + " (" + std::to_string(got.size()) + " and " +
         std::to_string(expected.size()) + " messages)";
}

TEST(NoRules, OutputIsTheInputWithSequencesInNormalForm) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    StreamModel model(seed);
    model.write(kStreamLength);
    ASSERT_GE(model.input.size(), kStreamLength);
    EXPECT_EQ(firstDifference(runModule({}, model.input), model.expected), "") << "seed " << seed;
  }
}

TEST(NoRules, CoreGivesTheModelsOutputForManySeeds) {
  for (uint32_t seed = 100; seed < 140; ++seed) {
    StreamModel model(seed);
    model.write(kStreamLength);
    Core core;
    EXPECT_EQ(firstDifference(core.play(model.input), model.expected), "") << "seed " << seed;
  }
}

// ------------------------------------------------------ random rules ---

class RuleWriter {
 public:
  explicit RuleWriter(uint32_t seed) : random_(seed) {}

  std::string rule() {
    static const char* const kIn[] = {"NoteOff", "NoteOn", "KeyAft", "Ctrl", "ProgChg",
                                      "ChanAft", "PitchB", "RPN",    "NRPN", "*"};
    static const char* const kOut[] = {"NoteOff", "NoteOn",  "KeyAft", "Ctrl",
                                       "ProgChg", "ChanAft", "PitchB", "RPN",
                                       "NRPN",    "Discard", "*"};
    static const char* const kArrows[] = {"", ",<", ",>", ",<,>", ",>,<", ",x"};
    const std::string statusIn = kIn[between(0, 9)];
    const std::string statusOut = kOut[between(0, 10)];
    const bool wideIn = statusIn == "RPN" || statusIn == "NRPN" || statusIn == "*";
    const bool wideOut = statusOut == "RPN" || statusOut == "NRPN";
    std::string text = channelField() + "," + statusIn + "," + bound(wideIn) + "," + bound(wideIn) +
                       "," + bound(wideIn) + "," + bound(wideIn) + ",";
    text += chance(45) ? "Y" : chance(80) ? "N" : "x";
    text += ',';  // on its own: "," + std::string&& trips a false -Wrestrict in g++ 12 at -O3
    text += channelField() + "," + statusOut + "," + bound(wideOut) + "," + bound(wideOut) + "," +
            bound(wideOut) + "," + bound(wideOut) + kArrows[between(0, 5)];
    return text;
  }

  std::vector<std::string> ruleSet() {
    std::vector<std::string> rules(between(1, 10));
    for (std::string& text : rules) text = chance(10) ? "" : rule();
    return rules;
  }

 private:
  uint32_t between(uint32_t low, uint32_t high) { return low + random_() % (high - low + 1); }
  bool chance(uint32_t percent) { return random_() % 100 < percent; }

  std::string channelField() {
    if (chance(40)) return "*";
    if (chance(10)) {
      static const char* const kOdd[] = {"0", "17", "-3", "130", "1000"};
      return kOdd[between(0, 4)];
    }
    return std::to_string(between(1, 16));
  }

  // A data bound: "*", a value in range, or one well beyond it.
  std::string bound(bool wide) {
    if (chance(35)) return "*";
    if (chance(8)) {
      static const char* const kOdd[] = {"-5", "128", "200", "16384", "20000", "99999999999"};
      return kOdd[between(0, 5)];
    }
    return std::to_string(between(0, wide && chance(50) ? 16383 : 127));
  }

  std::mt19937 random_;
};

// Each message handled by the core on its own: everything sent while it is
// handled is well-formed and stamped at its clock.
TEST(RandomRules, EveryOutputWellFormedAndNeverBeforeItsInput) {
  size_t sent = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    RuleWriter writer(seed);
    const std::vector<std::string> rules = writer.ruleSet();
    Core core(rules);
    for (size_t i = 0; i < rules.size(); ++i) {
      ASSERT_EQ(core.remapper.rules().rules[i] == midi_remapper::RemapRule{}, rules[i].empty())
          << "every rule written parses: " << rules[i];
    }
    StreamModel model(seed + 1000);
    model.write(1000);
    for (const Timed& message : model.input) {
      core.out.sent.clear();
      core.remapper.receive(message.clock, message.message, message.clock);
      for (const Timed& out : core.out.sent) {
        ASSERT_TRUE(wellFormed(out.message))
            << testing::PrintToString(out) << " for " << testing::PrintToString(message)
            << ", seed " << seed;
        ASSERT_EQ(out.clock, message.clock) << testing::PrintToString(out) << " for "
                                            << testing::PrintToString(message) << ", seed " << seed;
      }
      sent += core.out.sent.size();
    }
  }
  EXPECT_GT(sent, 100000u) << "the rules made something of the streams";
}

// Arbitrary words on "MIDI In", malformed ones among them, and rule texts
// pieced together from fields, words and stray bytes: every channel message
// that leaves is well-formed; only a system message leaves as it came.
TEST(RandomRules, ArbitraryWordsAndTextsGiveWellFormedChannelMessages) {
  static const char* const kPieces[] = {
      "*",      "1",       "16",      "0", "-7", "129", "16383", "NRPN", "RPN", "Ctrl",
      "NoteOn", "ProgChg", "Discard", "Y", "N",  "<",   ">",     " ",    "\t",  "x"};
  std::mt19937 random(7);
  auto between = [&](uint32_t low, uint32_t high) { return low + random() % (high - low + 1); };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> rules(10);
    for (std::string& text : rules) {
      const uint32_t fields = between(0, 18);
      for (uint32_t f = 0; f < fields; ++f) {
        text += random() % 8 == 0 ? std::string(1, static_cast<char>(between(1, 255)))
                                  : kPieces[between(0, std::size(kPieces) - 1)];
        text += random() % 10 == 0 ? ",," : ",";
      }
    }
    Core core(rules);
    for (int i = 0; i < 400; ++i) {
      uint32_t word = static_cast<uint32_t>(random());
      if (random() % 3 == 0) word &= 0x7F7FFF;  // data bytes in range
      if (random() % 3 == 0) word = (word & 0xFFFF00FF) | between(98, 101) << 8 | 0xB0;
      core.out.sent.clear();
      core.remapper.receive(static_cast<uint32_t>(i), word, static_cast<uint32_t>(i));
      for (const Timed& out : core.out.sent) {
        if ((out.message & 0xF0) == 0xF0) {
          ASSERT_EQ(out.message, word) << "a system message leaves as it came";
        } else {
          ASSERT_TRUE(wellFormed(out.message))
              << testing::PrintToString(out) << " for 0x" << std::hex << word;
        }
        ASSERT_EQ(out.clock, static_cast<uint32_t>(i));
      }
    }
  }
}

// The module through modhost gives what its core gives, in blocks, and its
// clocks never go back.
TEST(RandomRules, ModuleGivesWhatItsCoreGives) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    RuleWriter writer(seed);
    const std::vector<std::string> rules = writer.ruleSet();
    StreamModel model(seed + 1000);
    model.write(kStreamLength / 5);
    Core core(rules);
    const std::vector<Timed> fromCore = core.play(model.input);
    const std::vector<Timed> fromModule = runModule(rules, model.input, 32);
    EXPECT_EQ(firstDifference(fromModule, fromCore), "") << "seed " << seed;
    for (size_t i = 1; i < fromModule.size(); ++i) {
      ASSERT_LE(fromModule[i - 1].clock, fromModule[i].clock) << "seed " << seed;
    }
  }
}

}  // namespace
