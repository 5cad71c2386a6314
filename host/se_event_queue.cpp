#include "se_event_queue.h"

namespace se_kit {

bool EventQueue::push(const SEEvent& event) {
  if (count_ == capacity) return false;
  // Walk back from the end past every later stamp; equal stamps stay ahead.
  int32_t i = count_;
  while (i > 0 && at(i - 1).timeStamp > event.timeStamp) {
    at(i) = at(i - 1);
    --i;
  }
  at(i) = event;
  ++count_;
  return true;
}

SEEvent EventQueue::pop() {
  SEEvent event = events_[static_cast<size_t>(head_)];
  head_ = (head_ + 1) % capacity;
  --count_;
  return event;
}

void EventQueue::moveOverdueTo(uint32_t clock) {
  // The queue is sorted, so the overdue events are a prefix.
  for (int32_t i = 0; i < count_ && at(i).timeStamp < clock; ++i) at(i).timeStamp = clock;
}

}  // namespace se_kit
