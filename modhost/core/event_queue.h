// The host's queue of events for one instance, kept in clock order. Events
// with the same clock stay in the order they were added.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <span>
#include <utility>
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

// Events come in mostly in clock order (a scenario's, a patch's), and those
// are appended to a sorted vector; an event for a clock before the last one
// queued (a file listed out of order, an event a module posts while later
// ones wait) goes into an ordered side map. Both are ordered by clock and then
// by the order of adding, and the queue reads as their merge: adding and
// taking an event costs O(log n) at worst, O(1) in clock order. The map's
// nodes come from a pool that keeps them, so that a queue that has grown to
// what a run posts allocates nothing more.
class EventQueue {
 public:
  EventQueue() = default;
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Room for `count` more events added in clock order.
  void reserve(size_t count) { sorted_.reserve(sorted_.size() + count); }

  // After every queued event with the same clock.
  void add(ScheduledEvent event);
  // Before every queued event with the same clock (the initial statuses).
  void addFirst(std::span<const ScheduledEvent> events);

  bool empty() const { return size() == 0; }
  size_t size() const { return sorted_.size() - head_ + late_.size(); }
  const ScheduledEvent& front() const;
  // Removes the front event and returns it.
  ScheduledEvent pop();

  // Calls visit(event) for the queued events with a clock from `from` up to
  // (not including) `end`, front first.
  template <class Visit>
  void forEachBetween(uint32_t from, uint32_t end, Visit&& visit) const;
  // Calls visit(event) for every queued event, front first, for changing one
  // in place (not its clock).
  template <class Visit>
  void forEach(Visit&& visit);

  // Drops delivered events from storage once they are many (keeps capacity).
  void compact();
  void clear();

 private:
  // Clock, then the order of adding (negative: added first).
  using Key = std::pair<uint32_t, int64_t>;
  struct Entry {
    int64_t order = 0;
    ScheduledEvent event;
    Key key() const { return {event.clock, order}; }
  };

  void insert(int64_t order, ScheduledEvent event);
  bool lateFirst() const;
  void mergeLate();

  std::vector<Entry> sorted_;  // in key order from head_ on
  size_t head_ = 0;            // entries before head_ are delivered
  std::pmr::unsynchronized_pool_resource pool_;
  std::pmr::map<Key, ScheduledEvent> late_{&pool_};
  int64_t nextOrder_ = 0;
  int64_t firstOrder_ = 0;  // the next addFirst batch ends below this
};

template <class Visit>
void EventQueue::forEachBetween(uint32_t from, uint32_t end, Visit&& visit) const {
  auto sorted = std::lower_bound(
      sorted_.begin() + static_cast<std::ptrdiff_t>(head_), sorted_.end(), from,
      [](const Entry& entry, uint32_t clock) { return entry.event.clock < clock; });
  auto late = late_.lower_bound(Key{from, INT64_MIN});
  for (;;) {
    const bool sortedDue = sorted != sorted_.end() && sorted->event.clock < end;
    const bool lateDue = late != late_.end() && late->first.first < end;
    if (!sortedDue && !lateDue) return;
    if (lateDue && (!sortedDue || late->first < sorted->key())) {
      visit(late->second);
      ++late;
    } else {
      visit(sorted->event);
      ++sorted;
    }
  }
}

template <class Visit>
void EventQueue::forEach(Visit&& visit) {
  auto sorted = sorted_.begin() + static_cast<std::ptrdiff_t>(head_);
  auto late = late_.begin();
  while (sorted != sorted_.end() || late != late_.end()) {
    if (late != late_.end() && (sorted == sorted_.end() || late->first < sorted->key())) {
      visit(late->second);
      ++late;
    } else {
      visit(sorted->event);
      ++sorted;
    }
  }
}

}  // namespace modhost
