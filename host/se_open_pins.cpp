// The kit's open step: turns the module's pin descriptions into pin objects.
#include <algorithm>
#include <vector>

#include "se_module_core.h"

namespace se_kit {
namespace {

bool isGuiOnly(const SEPinProperties& props) {
  return (props.flags & IO_UI_COMMUNICATION) != 0 && (props.flags & IO_DSP_SHADOW) == 0;
}

// Descriptions asked for at most: a module whose describePin never says
// false cannot hold the open step forever.
constexpr int32_t kMostDescriptions = 4096;

// The text a text field the host never fills reads.
const char* const kNoText = "";

}  // namespace

void ModuleCore::openPins(DescribeFunction describe) {
  hostPinCount_ = std::max(static_cast<int32_t>(callHost(HC_PIN_COUNT)), 0);
  pinCount_ = 0;
  pins_.reset();
  kitBuffers_.reset();
  armSleepCountdown();

  // Every description, until the first false. A GUI-only one (current form)
  // makes no pin object.
  const bool current = form_ == Form::current;
  auto makesPin = [current](const SEPinProperties& props) { return !current || !isGuiOnly(props); };
  std::vector<SEPinProperties> described;
  int32_t lastDescribed = -1;
  for (int32_t j = 0; j < kMostDescriptions; ++j) {
    SEPinProperties props{};
    if (!describe(*this, j, &props)) break;
    lastDescribed = j;
    if (makesPin(props)) described.push_back(props);
  }

  // A repeating last pin is copied, without a field, up to the host's count.
  int32_t repeats = 0;
  SEPinProperties last{};
  if (lastDescribed >= 0) {
    describe(*this, lastDescribed, &last);
    const auto describedCount = static_cast<int32_t>(described.size());
    if (makesPin(last) && (last.flags & IO_REPEATING) != 0 && hostPinCount_ > describedCount) {
      repeats = hostPinCount_ - describedCount;
    }
  }

  const auto total = static_cast<int32_t>(described.size()) + repeats;
  if (total == 0) return;
  pins_ = std::make_unique<SEPin[]>(static_cast<size_t>(total));
  for (int32_t i = 0; i < total; ++i) {
    const bool copy = i >= static_cast<int32_t>(described.size());
    const SEPinProperties& props = copy ? last : described[static_cast<size_t>(i)];
    SEPin& pin = pins_[i];
    pin.module_ = this;
    pin.index_ = i;
    pin.datatype_ = props.datatype;
    pin.direction_ = props.direction;
    pin.variable_ = copy ? nullptr : props.variable;
    pin.givenByHost_ = i < hostPinCount_;
  }
  pinCount_ = total;

  // Pins without a module field keep their value in the pin object.
  for (int32_t i = 0; i < pinCount_; ++i) {
    SEPin& pin = pins_[i];
    if (pin.variable_ != nullptr) continue;
    const bool ownsValue = pin.datatype_ == DT_CHOICE || pin.datatype_ == DT_BOOLEAN ||
                           pin.datatype_ == DT_FSAMPLE || pin.datatype_ == DT_FLOAT ||
                           (pin.datatype_ == DT_INT && current);
    if (ownsValue) pin.variable_ = &pin.ownValue_;
  }

  // Audio pins get their buffer: the host's, or, for a pin the host did not
  // give (or gave no buffer for), a block of the kit's own, silent, that
  // nobody else reads. A text field the host never fills reads "".
  int32_t kitAudioPins = 0;
  for (int32_t i = 0; i < pinCount_; ++i) {
    SEPin& pin = pins_[i];
    if (pin.datatype_ == DT_FSAMPLE) {
      float* buffer = nullptr;
      if (pin.givenByHost_) buffer = reinterpret_cast<float*>(callHost(HC_PIN_BUFFER, pin.index_));
      *static_cast<float**>(pin.variable_) = buffer;
      if (buffer == nullptr) ++kitAudioPins;
    } else if (pin.datatype_ == DT_STRING && !pin.givenByHost_ && pin.variable_ != nullptr &&
               *static_cast<const char**>(pin.variable_) == nullptr) {
      *static_cast<const char**>(pin.variable_) = kNoText;
    }
  }
  if (kitAudioPins == 0) return;
  const auto blockFloats = static_cast<size_t>(std::max(blockSize_, 1));
  kitBuffers_ = std::make_unique<float[]>(static_cast<size_t>(kitAudioPins) * blockFloats);
  float* nextKitBuffer = kitBuffers_.get();
  for (int32_t i = 0; i < pinCount_; ++i) {
    SEPin& pin = pins_[i];
    if (pin.datatype_ != DT_FSAMPLE || *static_cast<float**>(pin.variable_) != nullptr) continue;
    *static_cast<float**>(pin.variable_) = nextKitBuffer;
    nextKitBuffer += blockFloats;
  }
}

}  // namespace se_kit
