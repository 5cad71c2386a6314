// The older form's event queue: a fixed number of events kept in time order,
// an event with the same stamp as earlier ones going after them.
#pragma once

#include <array>
#include <cstdint>

#include "se_abi.h"

namespace se_kit {

class EventQueue {
 public:
  static constexpr int32_t capacity = 1000;

  bool empty() const { return count_ == 0; }
  int32_t size() const { return count_; }
  const SEEvent& front() const { return events_[head_]; }

  // False, and the event is dropped, when the queue is full.
  bool push(const SEEvent& event);
  SEEvent pop();

  // Events stamped before `clock` are moved to it (their order is kept, and
  // they stay ahead of the events already at `clock`).
  void moveOverdueTo(uint32_t clock);

 private:
  SEEvent& at(int32_t i) { return events_[static_cast<size_t>((head_ + i) % capacity)]; }

  std::array<SEEvent, capacity> events_{};
  int32_t head_ = 0;
  int32_t count_ = 0;
};

}  // namespace se_kit
