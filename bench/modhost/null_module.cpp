// The cheapest module there is: one audio output, and a per-block function
// that does nothing. What the host spends around it is the host's overhead.
#include "se_gui_base.h"
#include "se_module_base.h"
#include "se_pin_declaration.h"
#include "se_shell.h"

namespace null_module {

enum Pin : int32_t { OUTPUT, PIN_COUNT };

class Module : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, SEPinProperties* properties) override {
    using Pins = se_kit::Pins<Module>;
    static constexpr auto pins =
        se_kit::pinTable<PIN_COUNT>({Pins::audioOut<&Module::out_>(OUTPUT, "Out")});
    return pins.describe(*this, index, properties);
  }
  void onOpen() override { setSubProcess(&Module::process); }
  void process(int32_t, int32_t) {}

 private:
  float* out_ = nullptr;
};

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"QZ_Null", "NULL_BENCH_QZ2026", "Does nothing", 2230});
}

}  // namespace null_module

SE_MODULE_EXPORTS(null_module::Module, se_kit::GuiModule, null_module::fillDescriptor)
