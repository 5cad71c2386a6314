// The kit's open step: turns the module's pin descriptions into pin objects.
#include "se_module_core.h"

namespace se_kit {
namespace {

bool isGuiOnly(const SEPinProperties& props) {
  return (props.flags & IO_UI_COMMUNICATION) != 0 && (props.flags & IO_DSP_SHADOW) == 0;
}

}  // namespace

void ModuleCore::openPins(DescribeFunction describe) {
  const auto hostPinCount = static_cast<int32_t>(callHost(HC_PIN_COUNT));
  pinCount_ = 0;
  if (hostPinCount <= 0) return;
  pins_ = std::make_unique<SEPin[]>(static_cast<size_t>(hostPinCount));

  const bool current = form_ == Form::current;
  auto makesPin = [current](const SEPinProperties& props) { return !current || !isGuiOnly(props); };
  auto addPin = [this](const SEPinProperties& props, void* variable) {
    SEPin& pin = pins_[pinCount_];
    pin.module_ = this;
    pin.index_ = pinCount_;
    pin.datatype_ = props.datatype;
    pin.direction_ = props.direction;
    pin.variable_ = variable;
    ++pinCount_;
  };

  int32_t lastDescribed = -1;
  for (int32_t j = 0; pinCount_ < hostPinCount; ++j) {
    SEPinProperties props{};
    if (!describe(*this, j, &props)) break;
    lastDescribed = j;
    if (makesPin(props)) addPin(props, props.variable);
  }

  if (lastDescribed >= 0) {
    SEPinProperties last{};
    describe(*this, lastDescribed, &last);
    if (makesPin(last) && (last.flags & IO_REPEATING) != 0) {
      while (pinCount_ < hostPinCount) addPin(last, nullptr);
    }
  }

  // Pins without a module field keep their value in the pin object.
  for (int32_t i = 0; i < pinCount_; ++i) {
    SEPin& pin = pins_[i];
    if (pin.variable_ == nullptr) {
      const bool ownsValue = pin.datatype_ == DT_CHOICE || pin.datatype_ == DT_BOOLEAN ||
                             pin.datatype_ == DT_FSAMPLE || pin.datatype_ == DT_FLOAT ||
                             (pin.datatype_ == DT_INT && current);
      if (ownsValue) pin.variable_ = &pin.ownValue_;
    }
    if (pin.datatype_ == DT_FSAMPLE) {
      *static_cast<float**>(pin.variable_) =
          reinterpret_cast<float*>(callHost(HC_PIN_BUFFER, pin.index_));
    }
  }
}

}  // namespace se_kit
