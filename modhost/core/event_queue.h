// The host's queue of events for one instance, kept in clock order. Events
// with the same clock stay in the order they were added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/pin_values.h"
#include "core/stream_source.h"
#include "se_abi.h"

namespace modhost {

struct ScheduledEvent {
  enum class Kind : uint8_t {
    pinValue,     // static change of an input: EVT_PIN_STATUS STREAM_ONE_CHANGE
    streamStart,  // audio input streams samples from here: STREAM_RUNNING
    streamEnd,    // the stream's last sample as a static change (skipped if superseded)
    midi,         // EVT_MIDI
    call,         // EVT_CALL the module posted with HC_ADD_EVENT
    resume,       // SE_OP_RESUME with event.value
    raw,          // `event` delivered as it is, the host's pin values untouched
    wireStatus    // a status arriving over a wire: EVT_PIN_STATUS `status`, buffer untouched
  };

  uint32_t clock = 0;
  Kind kind = Kind::raw;
  int32_t pin = -1;                      // DSP index
  ResolvedValue value;                   // pinValue, streamEnd
  std::shared_ptr<StreamSource> stream;  // streamStart
  uint64_t source = 0;   // pinValue, streamStart: its own id; streamEnd: the stream's
  bool initial = false;  // pinValue, wireStatus: one of the statuses delivered after open
  int32_t status = STREAM_ONE_CHANGE;  // wireStatus
  SEEvent event{};                     // midi, call, raw; resume: event.value
};

class EventQueue {
 public:
  void reserve(size_t count) { events_.reserve(count); }

  // After every queued event with the same clock.
  void add(ScheduledEvent event);
  // Before every queued event with the same clock (the initial statuses).
  void addFirst(std::span<const ScheduledEvent> events);

  bool empty() const { return head_ == events_.size(); }
  size_t size() const { return events_.size() - head_; }
  const ScheduledEvent& front() const { return events_[head_]; }
  // Removes the front event and returns it (a copy: adding may move the rest).
  ScheduledEvent pop();

  // The queued events with a clock before `end`, front first.
  std::span<const ScheduledEvent> before(uint32_t end) const;
  // Every queued event, front first, for changing one in place (not its clock).
  std::span<ScheduledEvent> queued() { return {events_.data() + head_, events_.size() - head_}; }

  // Drops delivered events from storage once they are many (keeps capacity).
  void compact();
  void clear();

 private:
  std::vector<ScheduledEvent> events_;
  size_t head_ = 0;  // events before head_ are delivered
};

}  // namespace modhost
