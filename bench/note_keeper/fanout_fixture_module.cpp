// A yardstick for note_keeper's unison fan-out: for every MIDI message in, it
// sends that message with its channel bits set to each of 0 to 15 (a Note On
// arrives as Note Ons on channels 1 to 16, as sixteen voices under
// New(Restricted) receive it), and does nothing else. What it pays per
// message is what the host costs to take those sixteen messages.
#include "se_gui_base.h"
#include "se_module_base.h"
#include "se_pin_declaration.h"
#include "se_shell.h"

namespace fanout_fixture {

enum Pin : int32_t { MIDI_INPUT, MIDI_OUTPUT, PIN_COUNT };

class Module final : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, SEPinProperties* properties) override {
    using Pins = se_kit::Pins<Module>;
    static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
        Pins::midiIn(MIDI_INPUT, "MIDI In"),
        Pins::midiOut(MIDI_OUTPUT, "MIDI Out>"),
    });
    return pins.describe(*this, index, properties);
  }
  void onOpen() override {
    midiOut_ = pinAt(MIDI_OUTPUT);
    setSubProcess(&Module::process);
  }
  void onMidiData(uint32_t clock, uint32_t message) override {
    const uint32_t base = message & ~0x0Fu;
    for (uint32_t channel = 0; channel < 16; ++channel) midiOut_->sendMidi(clock, base | channel);
  }
  void process(int32_t, int32_t) {}

 private:
  SEPin* midiOut_ = nullptr;
};

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"QZ_Fanout16", "FANOUT16_BENCH_QZ2026",
                                  "Sends each message on channels 1 to 16", 2230});
}

}  // namespace fanout_fixture

SE_MODULE_EXPORTS(fanout_fixture::Module, se_kit::GuiModule, fanout_fixture::fillDescriptor)
