// A module's pin table: one constexpr row per pin, so that describePin is a
// table lookup plus the address of the field that carries the pin's value.
#pragma once

#include <cstdint>
#include <span>

#include "se_abi.h"

namespace se_kit {

struct PinDescription {
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* defaultValue = nullptr;
  const char* datatypeExtra = nullptr;
  int32_t flags = 0;
};

// Fills `properties` from row `index` of `table` with `variable` as the pin's
// field; false for an index outside the table.
inline bool describeFromTable(std::span<const PinDescription> table, int32_t index, void* variable,
                              SEPinProperties* properties) {
  if (index < 0 || static_cast<size_t>(index) >= table.size()) return false;
  const PinDescription& row = table[static_cast<size_t>(index)];
  properties->variable = variable;
  properties->direction = row.direction;
  properties->datatype = row.datatype;
  properties->name = row.name;
  properties->defaultValue = row.defaultValue;
  properties->datatypeExtra = row.datatypeExtra;
  properties->flags = row.flags;
  return true;
}

// The same with every pin's field listed in index order, one per row:
//   void* const variables[] = {&pitch_, &out_, &mode_};
//   static_assert(std::size(variables) == PIN_COUNT);
//   return describeFromTable(pinTable, index, variables, properties);
inline bool describeFromTable(std::span<const PinDescription> table, int32_t index,
                              std::span<void* const> variables, SEPinProperties* properties) {
  if (index < 0 || static_cast<size_t>(index) >= variables.size()) return false;
  return describeFromTable(table, index, variables[static_cast<size_t>(index)], properties);
}

}  // namespace se_kit
