// bool_gate's shell: descriptor, creation by type, and the pins each side has.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bool_gate_test_support.h"
#include "core/gui_instance.h"
#include "core/pin_info.h"
#include "export_checks.h"

namespace {

using bool_gate_test::boolGate;

TEST(BoolGateShell, Descriptor) {
  const auto library = boolGate();
  const modhost::ModuleDescriptor& descriptor = library->descriptor();
  ASSERT_TRUE(descriptor.valid);
  EXPECT_EQ(descriptor.name, "bool_gate");
  EXPECT_EQ(descriptor.id, "vorlick bool_gate ") << "the trailing blank belongs to the id";
  EXPECT_EQ(descriptor.about.rfind("bool_gate module v1.0\n", 0), 0u) << descriptor.about;
  EXPECT_EQ(descriptor.guiFlags, 256);
  EXPECT_EQ(descriptor.sdkVersion, 2080);
}

// The flag decides; flags stay as the host passed them, GUI flags become 256,
// and the id is the same text at every call.
TEST(BoolGateShell, PropertiesFollowTheFlag) {
  const auto library = boolGate();
  se_test::expectExportsAnswerIndexZeroOnly(*library, 256);

  SEModuleInfo info{};
  ASSERT_EQ(library->getModuleProperties()(0, &info), 1);
  const std::string firstId = info.id;
  SEModuleInfo again{};
  ASSERT_EQ(library->getModuleProperties()(0, &again), 1);
  EXPECT_EQ(std::string(again.id), firstId);
  EXPECT_EQ(std::strlen(again.id), std::strlen("vorlick bool_gate "));
}

intptr_t SE_CALL silentHost(SEModuleRecord*, int32_t, int32_t, intptr_t, void*, float) { return 0; }

// Type 1 makes the DSP object, type 2 the GUI-side object; anything else,
// or a non-zero flag, makes nothing.
TEST(BoolGateShell, CreationByType) {
  const auto library = boolGate();
  SEMakeModuleFunction make = library->makeModule();

  SEModuleRecord* dsp = make(0, SE_TYPE_DSP, &silentHost, nullptr);
  ASSERT_NE(dsp, nullptr);
  EXPECT_EQ(dsp->form, SE_FORM_CURRENT);
  EXPECT_NE(dsp->process, nullptr);
  dsp->dispatcher(dsp, SE_OP_CLOSE, 0, 0, nullptr, 0.0f);

  SEModuleRecord* gui = make(0, SE_TYPE_GUI, &silentHost, nullptr);
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(gui->form, SE_FORM_GUI);
  EXPECT_EQ(gui->process, nullptr);
  EXPECT_EQ(gui->event, nullptr);
  gui->dispatcher(gui, SE_GUI_OP_CLOSE, 0, 0, nullptr, 0.0f);

  EXPECT_EQ(make(0, 3, &silentHost, nullptr), nullptr);
  EXPECT_EQ(make(0, 0, &silentHost, nullptr), nullptr);
  EXPECT_EQ(make(1, SE_TYPE_DSP, &silentHost, nullptr), nullptr);
  EXPECT_EQ(make(1, SE_TYPE_GUI, &silentHost, nullptr), nullptr);
}

// The DSP object describes no pin at any index; the GUI-side object declares
// "Float In" (in, float) and "Bool Out" (out, boolean), in that order.
TEST(BoolGateShell, PinsOfEachSide) {
  const auto library = boolGate();
  EXPECT_TRUE(modhost::describeLibraryPins(*library).empty());

  SEModuleRecord* dsp = library->makeModule()(0, SE_TYPE_DSP, &silentHost, nullptr);
  ASSERT_NE(dsp, nullptr);
  for (int32_t index : {0, 1, 2, -1}) {
    SEPinProperties properties{};
    EXPECT_EQ(dsp->dispatcher(dsp, SE_OP_DESCRIBE_PIN, index, 0, &properties, 0.0f), 0) << index;
  }
  dsp->dispatcher(dsp, SE_OP_CLOSE, 0, 0, nullptr, 0.0f);

  const std::vector<modhost::GuiPin> pins = modhost::describeGuiPins(library);
  ASSERT_EQ(pins.size(), 2u);
  EXPECT_EQ(pins[0].index, 0);
  EXPECT_EQ(pins[0].name, "Float In");
  EXPECT_EQ(pins[0].direction, DR_IN);
  EXPECT_EQ(pins[0].datatype, DT_FLOAT);
  EXPECT_EQ(pins[1].index, 1);
  EXPECT_EQ(pins[1].name, "Bool Out");
  EXPECT_EQ(pins[1].direction, DR_OUT);
  EXPECT_EQ(pins[1].datatype, DT_BOOLEAN);
}

}  // namespace
