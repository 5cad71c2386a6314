/*
 * Keeps pending events in two ordered stores and reads them as one. An add that continues the
 * clock order goes to the vector, an earlier one to the side map; front and pop then compare the
 * heads of both. Delivered vector entries stay in place behind head_ until a merge, compact or
 * clear removes them.
 */
#include "core/event_queue.h"

namespace modhost {
namespace {

// The side map is merged into the vector once it holds as many events as
// the vector has left, so that each merge is paid for by the adds before it.
constexpr size_t kLateMergeAt = 64;

}  // namespace

void EventQueue::add(ScheduledEvent event) { insert(nextOrder_++, std::move(event)); }

void EventQueue::addFirst(std::span<const ScheduledEvent> events) {
  // Orders count down by whole batches: three events get -3, -2, -1, and a later batch of two gets
  // -5, -4 and so comes before them.
  firstOrder_ -= static_cast<int64_t>(events.size());
  int64_t order = firstOrder_;
  for (const ScheduledEvent& event : events) insert(order++, event);
}

void EventQueue::insert(int64_t order, ScheduledEvent event) {
  const Key key{event.clock, order};
  // Once head_ has reached the end, the last entry is already delivered, so its key no longer
  // restricts what may be appended.
  if (head_ == sorted_.size() || sorted_.back().key() < key) {
    sorted_.push_back({order, std::move(event)});
    return;
  }
  late_.emplace(key, std::move(event));
  if (late_.size() >= kLateMergeAt && late_.size() >= sorted_.size() - head_) mergeLate();
}

void EventQueue::mergeLate() {
  std::vector<Entry> merged;
  merged.reserve(size());
  auto sorted = sorted_.begin() + static_cast<std::ptrdiff_t>(head_);
  auto late = late_.begin();
  while (sorted != sorted_.end() || late != late_.end()) {
    if (late != late_.end() && (sorted == sorted_.end() || late->first < sorted->key())) {
      merged.push_back({late->first.second, std::move(late->second)});
      ++late;
    } else {
      merged.push_back(std::move(*sorted));
      ++sorted;
    }
  }
  sorted_ = std::move(merged);
  head_ = 0;
  late_.clear();
}

bool EventQueue::lateFirst() const {
  return !late_.empty() && (head_ == sorted_.size() || late_.begin()->first < sorted_[head_].key());
}

// The queue must not be empty, here and in pop().
const ScheduledEvent& EventQueue::front() const {
  return lateFirst() ? late_.begin()->second : sorted_[head_].event;
}

ScheduledEvent EventQueue::pop() {
  if (lateFirst()) return std::move(late_.extract(late_.begin()).mapped());
  return std::move(sorted_[head_++].event);
}

void EventQueue::compact() {
  // At least half the entries must be delivered, so the erase moves no more entries than it drops:
  // 256 of 512 compacts, 256 of 513 waits.
  if (head_ < 256 || head_ * 2 < sorted_.size()) return;
  sorted_.erase(sorted_.begin(), sorted_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
}

void EventQueue::clear() {
  sorted_.clear();
  late_.clear();
  head_ = 0;
}

}  // namespace modhost
