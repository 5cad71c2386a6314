// The shell's flag and type handling, the descriptor fill and the GUI base.
#include <gtest/gtest.h>

#include "se_gui_base.h"
#include "se_shell.h"
#include "test_modules.h"

namespace kit_test {
namespace {

// Takes over the base's constructors and overrides nothing, so the answers the tests see are the
// kit's defaults.
class EmptyModule : public SEModule_base {
 public:
  using SEModule_base::SEModule_base;
};

void fillTestDescriptor(SEModuleInfo* info) {
  se_shell::fillDescriptor(info, {"Name", "Id_QZ2026", "About", 2230});
}

TEST(Shell, ModulePropertiesFillOnlyForFlagZero) {
  SEModuleInfo info{};
  // Values the fill does not use, so a record that was cleared or partly written shows up in the
  // checks below.
  info.flags = 0x11;
  info.guiFlags = 0x22;
  info.sdkVersion = -5;
  EXPECT_EQ(se_shell::moduleProperties<fillTestDescriptor>(1, &info), 0);
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(info.sdkVersion, -5) << "a non-zero flag leaves the record untouched";

  EXPECT_EQ(se_shell::moduleProperties<fillTestDescriptor>(0, &info), 1);
  EXPECT_STREQ(info.name, "Name");
  EXPECT_STREQ(info.id, "Id_QZ2026");
  EXPECT_STREQ(info.about, "About");
  EXPECT_EQ(info.sdkVersion, 2230);
  EXPECT_EQ(info.flags, 0x11) << "flags stay as the host passed them";
  EXPECT_EQ(info.guiFlags, 0x22);
}

struct MakeCase {
  int32_t flag;
  int32_t type;
  int32_t expectedForm;  // 0: null
};

class MakeModule : public testing::TestWithParam<MakeCase> {};

TEST_P(MakeModule, CreatesOnlyForFlagZeroAndKnownTypes) {
  FakeHost host;
  const MakeCase& c = GetParam();
  SEModuleRecord* record = se_shell::makeModule<EmptyModule, se_kit::GuiModule>(
      c.flag, c.type, &FakeHost::callback, &host);
  if (c.expectedForm == 0) {
    // No module was made, so there is nothing to close and the record must not be read.
    EXPECT_EQ(record, nullptr);
    return;
  }
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->magic, SE_RECORD_MAGIC);
  EXPECT_EQ(record->form, c.expectedForm);
  EXPECT_EQ(record->hostValue, &host);
  // Only the current form has a process function in its record; for a GUI module the pointer is
  // null and must not be called.
  EXPECT_EQ(record->process != nullptr, c.expectedForm == SE_FORM_CURRENT);
  // The two forms have different close requests, and the int32_t conversions give both arms of the
  // conditional one type.
  request(record, c.expectedForm == SE_FORM_GUI ? int32_t{SE_GUI_OP_CLOSE} : int32_t{SE_OP_CLOSE});
}

// Types 3 and 0 are unknown, and flags 1 and -1 are non-zero, so each of these gives null even
// when the other argument is good.
INSTANTIATE_TEST_SUITE_P(Kit, MakeModule,
                         testing::Values(MakeCase{0, SE_TYPE_DSP, SE_FORM_CURRENT},
                                         MakeCase{0, SE_TYPE_GUI, SE_FORM_GUI}, MakeCase{0, 3, 0},
                                         MakeCase{0, 0, 0}, MakeCase{1, SE_TYPE_DSP, 0},
                                         MakeCase{-1, SE_TYPE_GUI, 0}));

TEST(Shell, KitDescribesNoPins) {
  FakeHost host;
  SEModuleRecord* record = se_shell::makeModule<EmptyModule, se_kit::GuiModule>(
      0, SE_TYPE_DSP, &FakeHost::callback, &host);
  SEPinProperties props{};
  EXPECT_EQ(request(record, SE_OP_DESCRIBE_PIN, 0, 0, &props), 0);
  // A null properties pointer must also be answered with 0 and not written through.
  EXPECT_EQ(request(record, SE_OP_DESCRIBE_PIN, 0, 0, nullptr), 0);
  request(record, SE_OP_CLOSE);
}

class DeclaringGui : public SEGUI_base {
 public:
  using SEGUI_base::SEGUI_base;
  // Pins are added only the first time, as a second declaration would duplicate them. The value is
  // sent on every call: 2.5 is above 1, so pin 0 is set to 1.
  void initialise(bool alreadyDeclared) override {
    if (!alreadyDeclared) addPin(DT_FLOAT, DR_IN, "In");
    setPinValue(0, pinValueAsFloat(0) > 1.0f ? 1 : 0);
  }
  void onPinChanged(int32_t pin) override { changed.push_back(pin); }
  std::vector<int32_t> changed;
};

TEST(GuiBase, RequestsReachTheGuiOperations) {
  FakeHost host;
  host.guiValues[0] = 2.5f;
  auto* gui = new DeclaringGui(&FakeHost::callback, &host);
  SEModuleRecord* record = gui->record();
  EXPECT_EQ(record->form, SE_FORM_GUI);
  request(record, SE_GUI_OP_INITIALISE, 0, 0);
  // The value 1 arrives as alreadyDeclared, so the list of names must still hold a single "In"
  // after both requests.
  request(record, SE_GUI_OP_INITIALISE, 0, 1);  // already declared
  EXPECT_EQ(host.guiPinNames, std::vector<std::string>{"In"});
  EXPECT_EQ(host.calls.back(), (HostCall{GC_SET_PIN_VALUE, 0, 1, 0}));
  request(record, SE_GUI_OP_PIN_CHANGED, 3);
  EXPECT_EQ(gui->changed, std::vector<int32_t>{3});
  request(record, SE_GUI_OP_CLOSE);
}

TEST(GuiBase, DoNothingGuiModuleCallsNoHost) {
  FakeHost host;
  SEModuleRecord* record = se_shell::create<se_kit::GuiModule>(&FakeHost::callback, &host);
  request(record, SE_GUI_OP_INITIALISE, 0, 0);
  request(record, SE_GUI_OP_PIN_CHANGED, 0);
  // Checked before the close request, so it covers creation, initialising and the pin change.
  EXPECT_TRUE(host.calls.empty());
  request(record, SE_GUI_OP_CLOSE);
}

}  // namespace
}  // namespace kit_test
