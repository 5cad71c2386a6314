/*
 * Supplies stream samples block by block, either copied from a shared vector or computed from a
 * ramp's formula.
 */
#include "core/stream_source.h"

#include <algorithm>

namespace modhost {

// The base is initialised before samples_, so `samples` is still intact when its size and ends are
// read.
VectorStreamSource::VectorStreamSource(std::shared_ptr<const std::vector<float>> samples)
    : StreamSource(static_cast<uint32_t>(samples->size()),
                   samples->empty() ? 0.0f : samples->front(),
                   samples->empty() ? 0.0f : samples->back()),
      samples_(std::move(samples)) {}

void VectorStreamSource::read(uint32_t offset, std::span<float> out) {
  const auto begin = samples_->begin() + static_cast<std::ptrdiff_t>(offset);
  std::copy(begin, begin + static_cast<std::ptrdiff_t>(out.size()), out.begin());
}

RampStreamSource::RampStreamSource(double from, double to, uint32_t length)
    : StreamSource(length, sample(from, to, length, 0), sample(from, to, length, length - 1)),
      from_(from),
      to_(to) {}

void RampStreamSource::read(uint32_t offset, std::span<float> out) {
  // Computed from the absolute index, so block size does not affect the result. From 0 to 1 over 4
  // samples gives 0, 0.25, 0.5, 0.75; `to` itself is not reached.
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = sample(from_, to_, length(), offset + static_cast<uint32_t>(i));
}

}  // namespace modhost
