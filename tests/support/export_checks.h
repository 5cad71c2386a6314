// What every module library's two exports must do, whatever the module:
// describe and make only index 0, leave the flags as the host passed them
// (the GUI flags too, unless the module sets its own), and make nothing of
// an unknown object type. A module with no GUI of its own makes a
// do-nothing GUI-side object.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/library.h"

namespace se_test {

// `guiFlags` is what the descriptor leaves in GUI flags the host set to
// 0x5678.
inline void expectExportsAnswerIndexZeroOnly(const modhost::Library& library,
                                             int32_t guiFlags = 0x5678) {
  SEModuleInfo info{};
  info.flags = 0x1234;
  info.guiFlags = 0x5678;
  EXPECT_EQ(library.getModuleProperties()(1, &info), 0);
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(info.guiFlags, 0x5678) << "a refused call leaves the record untouched";
  EXPECT_EQ(library.getModuleProperties()(0, &info), 1);
  EXPECT_EQ(info.flags, 0x1234);
  EXPECT_EQ(info.guiFlags, guiFlags);
  EXPECT_EQ(library.makeModule()(1, SE_TYPE_DSP, nullptr, nullptr), nullptr);
  EXPECT_EQ(library.makeModule()(1, SE_TYPE_GUI, nullptr, nullptr), nullptr);
  EXPECT_EQ(library.makeModule()(0, 3, nullptr, nullptr), nullptr);
}

// Index 0 of type GUI makes an object of the GUI form, which closes.
inline void expectDoNothingGuiObject(const modhost::Library& library) {
  SEModuleRecord* gui = library.makeModule()(0, SE_TYPE_GUI, nullptr, nullptr);
  ASSERT_NE(gui, nullptr) << "the do-nothing GUI-side object";
  EXPECT_EQ(gui->form, SE_FORM_GUI);
  gui->dispatcher(gui, SE_GUI_OP_CLOSE, 0, 0, nullptr, 0.0f);
}

}  // namespace se_test
