/*
 * Loads a module library, gathers its descriptor and its pins, and renders the result either as
 * JSON or as a text table. Reading comes first and fills one ModuleInfo; both renderers only read
 * from it and reach the descriptor through the library it holds. The JSON keeps fields apart for
 * programs, while the text folds items, range and flags into one wrapped last column. Both take
 * their flag names from the same function, so they agree on them.
 */
#include "run/module_info.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <sstream>

#include "run/trace_json.h"

namespace modhost {
namespace {

std::string numberText(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

// The ", " between items is one of the separators wrapped() breaks after, so a long list folds
// between items.
std::string itemsText(const std::vector<ChoiceItem>& items) {
  std::string text;
  for (const ChoiceItem& item : items) {
    if (!text.empty()) text += ", ";
    text += item.text + "=" + std::to_string(item.value);
  }
  return text;
}

// Text at or over the width comes back whole: a long cell pushes the rest of its row to the right
// instead of being cut.
std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string indexText(int32_t index) { return index >= 0 ? std::to_string(index) : "-"; }

// `text` broken after its ", " and "  " separators into lines of at most
// `width` characters where it can be (a longer piece keeps its line), the
// lines after the first indented by `indent` spaces.
std::string wrapped(const std::string& text, size_t indent, size_t width) {
  // Each piece keeps its separator at its end, so the pieces joined together give the text again:
  // "a=1, b=2" becomes "a=1, " and "b=2".
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if ((text[i] == ',' && text[i + 1] == ' ') || (text[i] == ' ' && text[i + 1] == ' ')) {
      pieces.push_back(text.substr(start, i + 2 - start));
      start = i + 2;
      // Together with the loop's own step this moves past both separator characters, so the second
      // one cannot start another match.
      ++i;
    }
  }
  pieces.push_back(text.substr(start));
  std::string out;
  std::string line;
  // Trailing spaces neither count against the width nor end up in the output; a comma stays.
  auto trimmed = [](std::string piece) {
    while (!piece.empty() && piece.back() == ' ') piece.pop_back();
    return piece;
  };
  for (const std::string& piece : pieces) {
    // The test for an empty line keeps an overlong first piece from leaving a blank line before
    // it. With width 10, "a=1, b=2, c=3" fills "a=1, b=2," (9 characters); adding "c=3" would make
    // 13, so it starts a new line. The indent is not counted in the width.
    if (!line.empty() && trimmed(line + piece).size() > width) {
      out += trimmed(line) + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += piece;
  }
  return out + trimmed(line);
}

}  // namespace

std::vector<std::string> pinFlagNames(int32_t flags) {
  std::vector<std::string> names;
  const struct {
    int32_t bit;
    const char* name;
  } known[] = {{IO_REPEATING, "IO_REPEATING"},
               {IO_UI_COMMUNICATION, "IO_UI_COMMUNICATION"},
               {IO_DSP_SHADOW, "IO_DSP_SHADOW"}};
  // Starts with every set bit and loses each one that gets a name; what is left is shown as one
  // hexadecimal number, so no set bit goes unreported. Flags of 0 give an empty list.
  int32_t rest = flags;
  for (const auto& flag : known) {
    if ((flags & flag.bit) == 0) continue;
    names.emplace_back(flag.name);
    rest &= ~flag.bit;
  }
  if (rest != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(rest));
    names.emplace_back(hex);
  }
  return names;
}

// The library must be loaded before its pins can be described, and it stays in the result because
// both renderers dereference it: a ModuleInfo without a library must not be passed to them.
ModuleInfo readModuleInfo(const std::string& nameOrPath) {
  ModuleInfo info;
  info.library = Library::load(nameOrPath);
  info.pins = describeLibraryPins(*info.library);
  info.guiPins = describeGuiPins(info.library);
  return info;
}

// ordered_json keeps keys in the order they are inserted, so moving an assignment changes the
// output.
nlohmann::ordered_json moduleInfoJson(const ModuleInfo& info) {
  using Json = nlohmann::ordered_json;
  const Library& library = *info.library;
  const ModuleDescriptor& descriptor = library.descriptor();
  Json json;
  json["module"] = library.name();
  json["path"] = library.path();
  json["form"] = formName(library.form());
  json["descriptorValid"] = descriptor.valid;
  json["name"] = descriptor.name;
  json["id"] = descriptor.id;
  json["about"] = descriptor.about;
  json["flags"] = descriptor.flags;
  json["guiFlags"] = descriptor.guiFlags;
  json["sdkVersion"] = descriptor.sdkVersion;

  Json pins = Json::array();
  for (const PinInfo& pin : info.pins) {
    Json entry;
    entry["index"] = pin.isDsp() ? Json(pin.dspIndex) : Json(nullptr);
    entry["describeIndex"] = pin.describeIndex;
    entry["name"] = pin.name;
    entry["direction"] = directionName(pin.direction);
    entry["datatype"] = datatypeName(pin.datatype);
    // null means the pin has no default text, which differs from an empty string.
    entry["default"] = pin.defaultText ? Json(*pin.defaultText) : Json(nullptr);
    entry["extra"] = pin.extraText ? Json(*pin.extraText) : Json(nullptr);
    // "items" appears only for choice pins and "range" only where a range is set, so a reader has
    // to check for these keys.
    if (pin.datatype == DT_CHOICE) {
      Json items = Json::array();
      for (const ChoiceItem& item : pin.items)
        items.push_back({{"text", item.text}, {"value", item.value}});
      entry["items"] = std::move(items);
    }
    if (pin.range) entry["range"] = {{"upper", pin.range->upper}, {"lower", pin.range->lower}};
    entry["defaultParses"] = pin.defaultParses;
    entry["flags"] = pin.flags;
    entry["flagNames"] = pinFlagNames(pin.flags);
    pins.push_back(std::move(entry));
  }
  json["pins"] = std::move(pins);

  Json guiPins = Json::array();
  for (const GuiPin& pin : info.guiPins) {
    Json entry;
    entry["index"] = pin.index;
    entry["name"] = pin.name;
    entry["direction"] = directionName(pin.direction);
    entry["datatype"] = datatypeName(pin.datatype);
    entry["value"] = floatJson(pin.value);
    guiPins.push_back(std::move(entry));
  }
  json["guiPins"] = std::move(guiPins);
  return json;
}

std::string moduleInfoText(const ModuleInfo& info, size_t width) {
  const Library& library = *info.library;
  const ModuleDescriptor& descriptor = library.descriptor();
  std::ostringstream out;
  out << library.name() << " (" << formName(library.form()) << " form, " << library.path() << ")\n";
  if (!descriptor.valid) out << "  the library fills no descriptor\n";
  out << "  name        " << descriptor.name << "\n";
  out << "  id          \"" << descriptor.id << "\"\n";
  out << "  flags       " << descriptor.flags << "\n";
  out << "  guiFlags    " << descriptor.guiFlags << "\n";
  out << "  sdkVersion  " << descriptor.sdkVersion << "\n";
  out << "  about       ";
  std::istringstream about(descriptor.about);
  std::string line;
  // Stays true when the about text is empty, as getline then yields no line; the check after the
  // loop still ends the label's row. Later lines are indented by 14 spaces to stand under the
  // first.
  bool first = true;
  while (std::getline(about, line)) {
    out << (first ? "" : "              ") << line << "\n";
    first = false;
  }
  if (first) out << "\n";

  // Pin table: widths from the contents.
  size_t nameWidth = 4;
  // Both kinds of pin share one name width, so the two tables line up; it is never less than the
  // heading "name" needs.
  for (const PinInfo& pin : info.pins) nameWidth = std::max(nameWidth, pin.name.size());
  for (const GuiPin& pin : info.guiPins) nameWidth = std::max(nameWidth, pin.name.size());
  out << "\npins (" << info.pins.size() << ")\n";
  out << "  " << padded("#", 4) << padded("name", nameWidth + 2) << padded("dir", 5)
      << padded("datatype", 12) << padded("default", 10) << "items / range / flags\n";
  // This sum must match the row indent and the padded() widths used for the heading and rows, or
  // wrapped lines lose their column. A longest name of 8 gives 43, so a width of 100 leaves 57 for
  // details; a width of 60 gets the minimum of 20. Testing before subtracting keeps the unsigned
  // difference from wrapping around.
  const size_t detailColumn = 2 + 4 + nameWidth + 2 + 5 + 12 + 10;
  // A narrow screen still gets a column of some width.
  const size_t detailWidth = width > detailColumn + 20 ? width - detailColumn : 20;
  for (const PinInfo& pin : info.pins) {
    std::string detail;
    if (pin.datatype == DT_CHOICE) detail = itemsText(pin.items);
    // A range replaces the items text rather than joining it.
    if (pin.range) {
      detail =
          "range " + numberText(pin.range->lower) + " to " + numberText(pin.range->upper) + " V";
    } else if (pin.datatype == DT_FSAMPLE && pin.extraText && !pin.extraText->empty()) {
      detail = "range text \"" + *pin.extraText + "\" (does not parse)";
    }
    // Two spaces separate the parts, the other place where wrapped() may break a line.
    for (const std::string& flag : pinFlagNames(pin.flags))
      detail += (detail.empty() ? "" : "  ") + flag;
    if (!pin.defaultParses)
      detail += (detail.empty() ? "" : "  ") + std::string("(default does not parse)");
    // The quotes tell an empty default, shown as "", from a missing one, shown as -.
    std::string defaultText = pin.defaultText ? "\"" + *pin.defaultText + "\"" : "-";
    out << "  " << padded(indexText(pin.dspIndex), 4) << padded(pin.name, nameWidth + 2)
        << padded(directionName(pin.direction), 5) << padded(datatypeName(pin.datatype), 12)
        << padded(defaultText, 10) << wrapped(detail, detailColumn, detailWidth) << "\n";
  }
  // Unlike the table above, this one is left out entirely when it has no pins.
  if (!info.guiPins.empty()) {
    out << "\ngui pins (" << info.guiPins.size() << ")\n";
    for (const GuiPin& pin : info.guiPins) {
      out << "  " << padded(std::to_string(pin.index), 4) << padded(pin.name, nameWidth + 2)
          << padded(directionName(pin.direction), 5) << datatypeName(pin.datatype) << "\n";
    }
  }
  return out.str();
}

}  // namespace modhost
