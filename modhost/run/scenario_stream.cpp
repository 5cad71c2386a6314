// The samples of a scenario's streams, produced for a run or written out.
#include <type_traits>

#include "run/media_files.h"
#include "run/scenario.h"

namespace modhost {

// Finds the length without producing a sample: a WAV stream answers from the info taken when its
// file was inspected, and a null vector counts as empty.
uint32_t ScenarioStream::length() const {
  return std::visit(
      [](const auto& given) -> uint32_t {
        using Form = std::decay_t<decltype(given)>;
        if constexpr (std::is_same_v<Form, StreamRamp>) {
          return given.length;
        } else if constexpr (std::is_same_v<Form, StreamWav>) {
          return static_cast<uint32_t>(given.info.frames);
        } else {
          return given == nullptr ? 0 : static_cast<uint32_t>(given->size());
        }
      },
      form);
}

// The source made from a vector shares it instead of copying the samples; a null one is replaced
// by an empty vector so that the source has something to point to.
std::shared_ptr<StreamSource> makeStreamSource(const ScenarioStream& stream) {
  return std::visit(
      [](const auto& given) -> std::shared_ptr<StreamSource> {
        using Form = std::decay_t<decltype(given)>;
        if constexpr (std::is_same_v<Form, StreamRamp>) {
          return std::make_shared<RampStreamSource>(given.from, given.to, given.length);
        } else if constexpr (std::is_same_v<Form, StreamWav>) {
          return openWavStream(given.path, given.info);
        } else {
          return std::make_shared<VectorStreamSource>(
              given != nullptr ? given : std::make_shared<const std::vector<float>>());
        }
      },
      stream.form);
}

std::vector<float> streamSamples(const ScenarioStream& stream) {
  // Samples already in memory are copied out without a source.
  if (const auto* samples = std::get_if<std::shared_ptr<const std::vector<float>>>(&stream.form))
    return *samples != nullptr ? **samples : std::vector<float>();
  // Sized to the full length first, because read fills exactly the span it is given; one read from
  // offset 0 takes the whole stream.
  std::vector<float> all(stream.length());
  makeStreamSource(stream)->read(0, all);
  return all;
}

}  // namespace modhost
