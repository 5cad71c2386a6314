// A module one wire can pass through: "Out" copies "In". Chained in a patch,
// or run alone with its input at a static value, it costs the same; what
// differs is the host's work around it.
#include <algorithm>

#include "se_gui_base.h"
#include "se_module_base.h"
#include "se_pin_declaration.h"
#include "se_shell.h"

namespace thru_module {

enum Pin : int32_t { INPUT, OUTPUT, PIN_COUNT };

class Module : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, SEPinProperties* properties) override {
    using Pins = se_kit::Pins<Module>;
    static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
        Pins::audioIn<&Module::in_>(INPUT, "In", "1"),
        Pins::audioOut<&Module::out_>(OUTPUT, "Out"),
    });
    return pins.describe(*this, index, properties);
  }
  void onOpen() override { setSubProcess(&Module::process); }
  void onInputStatus(SEPin* pin) override {
    pinAt(OUTPUT)->sendStatus(SampleClock(), pin->status());
  }
  void process(int32_t bufferOffset, int32_t sampleCount) {
    std::copy(in_ + bufferOffset, in_ + bufferOffset + sampleCount, out_ + bufferOffset);
  }

 private:
  float* in_ = nullptr;
  float* out_ = nullptr;
};

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"QZ_Thru", "THRU_BENCH_QZ2026", "Out copies In", 2230});
}

}  // namespace thru_module

SE_MODULE_EXPORTS(thru_module::Module, se_kit::GuiModule, thru_module::fillDescriptor)
