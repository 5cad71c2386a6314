#include "core/event_queue.h"

#include <algorithm>

namespace modhost {

void EventQueue::add(ScheduledEvent event) {
  const auto position = std::upper_bound(
      events_.begin() + static_cast<std::ptrdiff_t>(head_), events_.end(), event.clock,
      [](uint32_t clock, const ScheduledEvent& queued) { return clock < queued.clock; });
  events_.insert(position, std::move(event));
}

void EventQueue::addFirst(std::span<const ScheduledEvent> events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    const auto position = std::lower_bound(
        events_.begin() + static_cast<std::ptrdiff_t>(head_), events_.end(), it->clock,
        [](const ScheduledEvent& queued, uint32_t clock) { return queued.clock < clock; });
    events_.insert(position, *it);
  }
}

ScheduledEvent EventQueue::pop() { return std::move(events_[head_++]); }

std::span<const ScheduledEvent> EventQueue::before(uint32_t end) const {
  size_t last = head_;
  while (last < events_.size() && events_[last].clock < end) ++last;
  return {events_.data() + head_, last - head_};
}

void EventQueue::compact() {
  if (head_ < 256 || head_ * 2 < events_.size()) return;
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
}

void EventQueue::clear() {
  events_.clear();
  head_ = 0;
}

}  // namespace modhost
