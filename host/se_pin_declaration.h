// A module's pins, declared once: one row per pin carrying its index, name,
// direction, datatype, default, list text, flags and the module field it
// binds. describePin is a lookup in the table, and the table is checked when
// it is compiled: every row stands at its pin's index, there is one row per
// pin, and every field has the type its datatype carries.
//
//   bool Module::describePin(int32_t index, SEPinProperties* properties) {
//     using Pins = se_kit::Pins<Module>;
//     static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
//         Pins::audioIn<&Module::pitch_>(PITCH_INPUT, "Pitch"),
//         Pins::audioOut<&Module::out_>(OUT_OUTPUT, "Out"),
//         Pins::choiceIn<&Module::mode_>(MODE_INPUT, "Mode", "1", "Step,Realtime"),
//     });
//     return pins.describe(*this, index, properties);
//   }
//
// The table lives in describePin, where the module's private fields can be
// named. A field is named by a path from the module: members and array
// indices, e.g. <&Module::voice, &Module::Voice::pitch> or <&Module::outs_, 2>.
// A row with no path binds no field: the pin keeps its own value (MIDI pins
// never have one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "se_abi.h"

namespace se_kit {

template <class Module>
struct PinDeclaration {
  int32_t index;
  const char* name;
  int32_t direction;
  int32_t datatype;
  const char* defaultValue;
  const char* datatypeExtra;  // a choice pin's item list, an audio pin's range
  int32_t flags;
  void* (*field)(Module& module);  // the bound field's address; null: none

  // The same row with description flags (IO_*).
  constexpr PinDeclaration withFlags(int32_t pinFlags) const {
    PinDeclaration row = *this;
    row.flags = pinFlags;
    return row;
  }
};

namespace pin_fields {

// Follows a path of members and array indices from an object to a field.
template <auto... path>
struct Path;

template <>
struct Path<> {
  template <class T>
  static constexpr T& from(T& object) {
    return object;
  }
};

template <auto step, auto... rest>
struct Path<step, rest...> {
  template <class T>
  static constexpr auto& from(T& object) {
    if constexpr (std::is_member_object_pointer_v<decltype(step)>) {
      return Path<rest...>::from(object.*step);
    } else {
      return Path<rest...>::from(object[step]);
    }
  }
};

template <class Module, auto... path>
using FieldAt = std::remove_reference_t<decltype(Path<path...>::from(std::declval<Module&>()))>;

template <class Module, auto... path>
void* address(Module& module) {
  return &Path<path...>::from(module);
}

// The field a datatype binds, as the pin variable's type (see se_abi.h).
template <class Field>
constexpr bool binds(int32_t datatype) {
  switch (datatype) {
    case DT_CHOICE:
      return std::is_same_v<Field, int16_t>;
    case DT_STRING:
      return std::is_same_v<Field, const char*>;
    case DT_BOOLEAN:
      return std::is_same_v<Field, bool> || std::is_same_v<Field, uint8_t>;
    case DT_FSAMPLE:
      return std::is_same_v<Field, float*>;
    case DT_FLOAT:
      return std::is_same_v<Field, float>;
    case DT_INT:
      return std::is_same_v<Field, int32_t>;
    default:
      return false;
  }
}

}  // namespace pin_fields

// The rows of one module's table, by datatype and direction.
template <class Module>
struct Pins {
  using Row = PinDeclaration<Module>;

  // A row of `datatype` bound to the field at `path`, or to none.
  template <int32_t datatype, auto... path>
  static constexpr Row pin(int32_t index, const char* name, int32_t direction,
                           const char* defaultValue = nullptr,
                           const char* datatypeExtra = nullptr) {
    if constexpr (sizeof...(path) == 0) {
      return {index, name, direction, datatype, defaultValue, datatypeExtra, 0, nullptr};
    } else {
      static_assert(datatype != DT_MIDI, "a MIDI pin binds no field");
      static_assert(pin_fields::binds<pin_fields::FieldAt<Module, path...>>(datatype),
                    "the field's type is not the one the pin's datatype carries");
      return {index,        name,          direction, datatype,
              defaultValue, datatypeExtra, 0,         &pin_fields::address<Module, path...>};
    }
  }

  // An audio input; `range` is "upper,lower,upper,lower" in volts.
  template <auto... path>
  static constexpr Row audioIn(int32_t index, const char* name, const char* defaultValue = nullptr,
                               const char* range = nullptr) {
    return pin<DT_FSAMPLE, path...>(index, name, DR_IN, defaultValue, range);
  }
  template <auto... path>
  static constexpr Row audioOut(int32_t index, const char* name) {
    return pin<DT_FSAMPLE, path...>(index, name, DR_OUT);
  }
  template <auto... path>
  static constexpr Row choiceIn(int32_t index, const char* name, const char* defaultValue,
                                const char* items) {
    return pin<DT_CHOICE, path...>(index, name, DR_IN, defaultValue, items);
  }
  template <auto... path>
  static constexpr Row choiceOut(int32_t index, const char* name, const char* items) {
    return pin<DT_CHOICE, path...>(index, name, DR_OUT, nullptr, items);
  }
  template <auto... path>
  static constexpr Row boolIn(int32_t index, const char* name, const char* defaultValue) {
    return pin<DT_BOOLEAN, path...>(index, name, DR_IN, defaultValue);
  }
  template <auto... path>
  static constexpr Row boolOut(int32_t index, const char* name) {
    return pin<DT_BOOLEAN, path...>(index, name, DR_OUT);
  }
  template <auto... path>
  static constexpr Row textIn(int32_t index, const char* name, const char* defaultValue) {
    return pin<DT_STRING, path...>(index, name, DR_IN, defaultValue);
  }
  template <auto... path>
  static constexpr Row intIn(int32_t index, const char* name, const char* defaultValue) {
    return pin<DT_INT, path...>(index, name, DR_IN, defaultValue);
  }
  template <auto... path>
  static constexpr Row floatIn(int32_t index, const char* name, const char* defaultValue) {
    return pin<DT_FLOAT, path...>(index, name, DR_IN, defaultValue);
  }
  static constexpr Row midiIn(int32_t index, const char* name) {
    return pin<DT_MIDI>(index, name, DR_IN);
  }
  static constexpr Row midiOut(int32_t index, const char* name) {
    return pin<DT_MIDI>(index, name, DR_OUT);
  }
};

// Row i of a table must declare pin i; a table that breaks this does not
// compile (the throw is not a constant expression, and the compiler names
// it).
template <class Row, size_t n>
consteval bool inIndexOrder(const Row (&rows)[n]) {
  for (size_t i = 0; i < n; ++i) {
    if (rows[i].index != static_cast<int32_t>(i)) throw "a pin row does not stand at its index";
  }
  return true;
}

// A table checked when it is compiled (see pinTable).
template <class Module, size_t count>
class PinTable {
 public:
  using Row = PinDeclaration<Module>;

  consteval explicit PinTable(const Row (&rows)[count]) {
    inIndexOrder(rows);
    for (size_t i = 0; i < count; ++i) rows_[i] = rows[i];
  }

  static constexpr size_t size() { return count; }
  constexpr const Row& operator[](size_t index) const { return rows_[index]; }

  // Fills `properties` from row `index` with the address of the module's
  // field; false for an index outside the table.
  bool describe(Module& module, int32_t index, SEPinProperties* properties) const {
    if (index < 0 || static_cast<size_t>(index) >= count) return false;
    const Row& row = rows_[static_cast<size_t>(index)];
    properties->variable = row.field != nullptr ? row.field(module) : nullptr;
    properties->direction = row.direction;
    properties->datatype = row.datatype;
    properties->name = row.name;
    properties->defaultValue = row.defaultValue;
    properties->datatypeExtra = row.datatypeExtra;
    properties->flags = row.flags;
    return true;
  }

 private:
  Row rows_[count]{};
};

// The table of a module with `pinCount` pins (its enum's PIN_COUNT).
template <size_t pinCount, class Module, size_t n>
consteval PinTable<Module, n> pinTable(const PinDeclaration<Module> (&rows)[n]) {
  static_assert(n == pinCount, "one row per pin");
  return PinTable<Module, n>(rows);
}

// A GUI-side pin: the host gives it the next index when it is declared.
struct GuiPinDeclaration {
  int32_t index;
  const char* name;
  int32_t direction;
  int32_t datatype;
};

}  // namespace se_kit
