// A well-behaved module with what the other test modules lack: an input of
// every datatype that takes a value, a GUI-only pin description, a GUI side
// that declares pins, calls it schedules for itself (HC_ADD_EVENT), a
// per-block function that changes with a choice, and a descriptor that sets
// GUI flags. The validator must pass it on every check.
#include <cstring>

#include "se_gui_base.h"
#include "se_module_base.h"
#include "se_pin_declaration.h"
#include "se_shell.h"

namespace every_type {

enum Pin : int32_t {
  AUDIO_INPUT,
  LEVEL_INPUT,
  GAIN_INPUT,
  LABEL_INPUT,
  MODE_INPUT,
  ENABLE_INPUT,
  MIDI_INPUT,
  AUDIO_OUTPUT,
  MIDI_OUTPUT,
  LENGTH_OUTPUT,
  GUI_VALUE,  // GUI-side only: no DSP pin
  PIN_COUNT
};

constexpr int16_t MODE_HIGH = 4;

class Module : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, SEPinProperties* properties) override {
    // The last row is the GUI side's.
    using Pins = se_kit::Pins<Module>;
    static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
        Pins::audioIn<&Module::in_>(AUDIO_INPUT, "Audio In", "2.5", "5,-5,5,-5"),
        Pins::intIn<&Module::level_>(LEVEL_INPUT, "Level", "3"),
        Pins::floatIn<&Module::gain_>(GAIN_INPUT, "Gain", "0.5"),
        Pins::textIn<&Module::label_>(LABEL_INPUT, "Label", "hello"),
        Pins::choiceIn<&Module::mode_>(MODE_INPUT, "Mode", "2", "Off=0,Low=2,High=4"),
        Pins::boolIn<&Module::enable_>(ENABLE_INPUT, "Enable", "1"),
        Pins::midiIn(MIDI_INPUT, "MIDI In"),
        Pins::audioOut<&Module::out_>(AUDIO_OUTPUT, "Audio Out"),
        Pins::midiOut(MIDI_OUTPUT, "MIDI Out"),
        Pins::pin<DT_INT, &Module::length_>(LENGTH_OUTPUT, "Label Length", DR_OUT),
        Pins::floatIn(GUI_VALUE, "Gui Value", "0").withFlags(IO_UI_COMMUNICATION),
    });
    return pins.describe(*this, index, properties);
  }

  void onOpen() override { setSubProcess(&Module::processLow); }

  void onInputStatus(SEPin* pin) override {
    switch (pin->index()) {
      case LABEL_INPUT:
        length_ = label_ != nullptr ? static_cast<int32_t>(std::strlen(label_)) : 0;
        pinAt(LENGTH_OUTPUT)->sendStatus(SampleClock(), STREAM_ONE_CHANGE);
        break;
      case MODE_INPUT:
        if (mode_ == MODE_HIGH) {
          setSubProcess(&Module::processHigh);
        } else {
          setSubProcess(&Module::processLow);
        }
        break;
      default:
        break;
    }
    pinAt(AUDIO_OUTPUT)->sendStatus(SampleClock(), STREAM_RUNNING);
  }

  // MIDI comes back out 16 samples later, through a call the host holds.
  void onMidiData(uint32_t clock, uint32_t message) override {
    scheduleCall(clock + 16, &Module::echo, static_cast<int32_t>(message));
  }

  void onStateReset(int32_t) override { echoes_ = 0; }

 private:
  static void echo(se_kit::ModuleCore& core, int32_t message) {
    auto& module = static_cast<Module&>(core);
    ++module.echoes_;
    module.pinAt(MIDI_OUTPUT)->sendMidi(module.SampleClock(), static_cast<uint32_t>(message));
  }

  float offset() const { return static_cast<float>(level_) * 1e-3f; }

  void processLow(int32_t bufferOffset, int32_t sampleCount) {
    const float gain = enable_ ? gain_ : 0.0f;
    for (int32_t i = bufferOffset; i < bufferOffset + sampleCount; ++i) {
      out_[i] = in_[i] * gain + offset();
    }
  }

  void processHigh(int32_t bufferOffset, int32_t sampleCount) {
    const float gain = enable_ ? 2.0f * gain_ : 0.0f;
    for (int32_t i = bufferOffset; i < bufferOffset + sampleCount; ++i) {
      out_[i] = in_[i] * gain - offset();
    }
  }

  float* in_ = nullptr;
  int32_t level_ = 0;
  float gain_ = 0.0f;
  const char* label_ = nullptr;
  int16_t mode_ = 0;
  bool enable_ = false;
  float* out_ = nullptr;
  int32_t length_ = 0;
  int32_t echoes_ = 0;
};

// Three GUI-side pins; a change of "Gui Value" sets "Gui Flag".
class Gui : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;

  void initialise(bool alreadyDeclared) override {
    if (alreadyDeclared) return;
    addPin(DT_FLOAT, DR_IN, "Gui Value");
    addPin(DT_BOOLEAN, DR_OUT, "Gui Flag");
    addPin(DT_INT, DR_IN, "Gui Count");
  }

  void onPinChanged(int32_t pin) override {
    if (pin == 0) setPinValue(1, pinValueAsFloat(0) > 0.0f ? 1 : 0);
  }
};

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info,
                           {"QZ_Every_Type", "EVERY_TYPE_QZ2026", "Validator test module", 2230});
  info->guiFlags = 256;  // this module has a panel of its own
}

}  // namespace every_type

SE_MODULE_EXPORTS(every_type::Module, every_type::Gui, every_type::fillDescriptor)
