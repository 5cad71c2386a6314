// A module instance set up for a benchmark of its MIDI handling, and a
// phrase of MIDI messages played to it in one block, one message a clock.
// A wrapped event function asks the phrase which of its steps each MIDI
// event is, to decide whether to time it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/instance.h"
#include "core/library.h"
#include "se_abi.h"

namespace se_bench {

inline uint32_t messageOf(uint32_t message) { return message; }
template <typename Step>
uint32_t messageOf(const Step& step) {
  return step.message;
}

// Schedules the messages (or steps' messages) on "MIDI In", one a clock
// from the instance's clock on.
template <typename Item>
void scheduleOneAClock(modhost::Instance& instance, const std::vector<Item>& items) {
  const uint32_t start = instance.clock();
  for (size_t k = 0; k < items.size(); ++k) {
    instance.scheduleMidi(start + static_cast<uint32_t>(k), "MIDI In", messageOf(items[k]));
  }
}

// An instance of `library` that records no audio, its pins set by
// `setPins(instance)`, opened at 44.1 kHz with blocks of `blockSize`; one
// block run for the patch's statuses, then one with `setup` played, and what
// it sent and traced cleared.
template <typename Item, typename SetPins>
std::unique_ptr<modhost::Instance> openPlayed(std::shared_ptr<modhost::Library> library,
                                              int32_t blockSize, SetPins setPins,
                                              const std::vector<Item>& setup) {
  modhost::InstanceOptions options;
  options.record = std::vector<std::string>{};
  auto instance = std::make_unique<modhost::Instance>(std::move(library), options);
  setPins(*instance);
  instance->open(44100.0f, blockSize);
  instance->runBlock();  // the patch's statuses
  scheduleOneAClock(*instance, setup);
  instance->runBlock();
  instance->clearMidiOut();
  instance->clearTrace();
  return instance;
}

// The phrase being played, stepped through by the wrapped event function.
template <typename Step>
class Phrase {
 public:
  // Runs one block of `instance` with `phrase` scheduled one message a clock
  // from the block start on; false if its MIDI events did not arrive one for
  // one (each taken by take()).
  bool play(modhost::Instance& instance, const std::vector<Step>& phrase) {
    scheduleOneAClock(instance, phrase);
    steps_ = phrase.data();
    count_ = phrase.size();
    next_ = 0;
    instance.runBlock();
    const bool complete = next_ == count_;
    steps_ = nullptr;
    return complete;
  }

  // The step a MIDI event of the phrase being played is; null for any other
  // event, or when no phrase is playing.
  const Step* take(const SEEvent* e) {
    return e->eventType == EVT_MIDI && steps_ != nullptr && next_ < count_ ? &steps_[next_++]
                                                                           : nullptr;
  }

 private:
  const Step* steps_ = nullptr;
  size_t count_ = 0;
  size_t next_ = 0;
};

}  // namespace se_bench
