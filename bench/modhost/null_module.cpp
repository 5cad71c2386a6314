// The cheapest module there is: one audio output, and a per-block function
// that does nothing. What the host spends around it is the host's overhead.
#include "se_gui_base.h"
#include "se_module_base.h"
#include "se_pin_description.h"
#include "se_shell.h"

namespace null_module {

constexpr se_kit::PinDescription pinTable[] = {{"Out", DR_OUT, DT_FSAMPLE}};

class Module : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;

  bool describePin(int32_t index, SEPinProperties* properties) override {
    return se_kit::describeFromTable(pinTable, index, &out_, properties);
  }
  void onOpen() override {
    SEModule_base::onOpen();
    setSubProcess(&Module::process);
  }
  void process(int32_t, int32_t) {}

 private:
  float* out_ = nullptr;
};

void fillDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"QZ_Null", "NULL_BENCH_QZ2026", "Does nothing", 2230});
}

}  // namespace null_module

SE_MODULE_EXPORTS(null_module::Module, se_kit::GuiModule, null_module::fillDescriptor)
