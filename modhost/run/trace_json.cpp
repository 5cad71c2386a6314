/*
 * Turns the results of runs into ordered JSON and writes JSON as text, one item a line down to a
 * given depth and inline below it. The same writer gives either the whole text or, with a
 * TraceTextFrame, the text cut where each run's calls belong. TraceCallsText then supplies the
 * brackets and separators for calls written one at a time. Its layout has to stay equal to that of
 * writeExpanded, or a trace written during the run would differ from one written at the end.
 */
#include "run/trace_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/pin_info.h"

namespace modhost {

// 0.1f gives the text "0.1" and so the double 0.1, printed as 0.1. Converting the float directly
// would print 0.10000000149011612.
OrderedJson floatJson(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest text that reads back as this float; as a double it prints
  // with the same digits.
  char text[32];
  // One byte is held back for the terminator: to_chars writes none and strtod needs it.
  const auto [end, error] = std::to_chars(text, text + sizeof text - 1, value);
  if (error != std::errc()) return static_cast<double>(value);
  *end = '\0';
  return std::strtod(text, nullptr);
}

namespace {

// A whole rate as an integer, any other as floatJson gives it.
OrderedJson sampleRateJson(float rate) {
  // 44100 is written as 44100, where a double would be printed as 44100.0.
  if (std::floor(rate) == rate) return static_cast<int64_t>(rate);
  return floatJson(rate);
}

// A real value is narrowed to float so that it prints with a float's short digits; a value that
// holds nothing becomes null.
OrderedJson traceValueJson(const TraceValue& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) return *integer;
  if (const auto* real = std::get_if<double>(&value)) return floatJson(static_cast<float>(*real));
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

// The name is preferred to the index. An entry with neither, its index being negative, gets no pin
// key at all.
void addPin(OrderedJson& json, const TraceEntry& entry) {
  if (!entry.pinName.empty()) {
    json["pin"] = entry.pinName;
  } else if (entry.pin >= 0) {
    json["pinIndex"] = entry.pin;
  }
}

}  // namespace

OrderedJson traceEntryJson(const TraceEntry& entry) {
  OrderedJson json;
  json["clock"] = entry.clock;
  json["call"] = callName(entry.call);
  // Written only when the two clocks differ, so a missing "hostClock" means the same clock.
  if (entry.hostClock != entry.clock) json["hostClock"] = entry.hostClock;
  // There is no default case: a Call added without a case here would be written with the common
  // keys alone.
  switch (entry.call) {
    case Call::sendStatus:
      addPin(json, entry);
      json["status"] = statusName(entry.status);
      if (!std::holds_alternative<std::monostate>(entry.value))
        json["value"] = traceValueJson(entry.value);
      break;
    case Call::sendMidi: {
      addPin(json, entry);
      json["message"] = entry.message;
      OrderedJson bytes = OrderedJson::array();
      for (uint8_t byte : midiBytes(entry.message)) bytes.push_back(byte);
      json["bytes"] = bytes;
      break;
    }
    case Call::sharedTable:
      json["name"] = entry.name;
      json["created"] = entry.created;
      // Written only when false; a missing "granted" means the table was granted.
      if (!entry.granted) json["granted"] = false;
      json["size"] = entry.size;
      json["sampleRate"] = floatJson(entry.tableRate);
      break;
    case Call::timeInfo:
      json["flags"] = entry.flags;
      json["given"] = entry.result != 0;
      break;
    case Call::isConnected:
      addPin(json, entry);
      json["connected"] = entry.result != 0;
      break;
    case Call::pinCount:
      json["count"] = entry.result;
      break;
    case Call::addEvent:
      json["at"] = entry.at;
      break;
    case Call::unknown:
      json["opcode"] = entry.opcode;
      break;
    case Call::error:
      addPin(json, entry);
      json["opcode"] = entry.opcode;
      json["message"] = entry.text;
      break;
    case Call::guiAddPin:
      addPin(json, entry);
      // A value that is not an integer leaves "datatype" out.
      if (const auto* datatype = std::get_if<int64_t>(&entry.value)) {
        json["datatype"] = datatypeName(static_cast<int32_t>(*datatype));
      }
      break;
    case Call::guiGetPinValue:
    case Call::guiSetPinValue:
      addPin(json, entry);
      json["value"] = traceValueJson(entry.value);
      break;
    case Call::requestSleep:
    case Call::setSubProcess:
    case Call::transportWritten:
      break;
  }
  return json;
}

OrderedJson runResultJson(const RunResult& result, const TraceJsonOptions& options) {
  OrderedJson json;
  json["module"] = result.module;
  json["sampleRate"] = sampleRateJson(result.sampleRate);
  json["blockSize"] = result.blockSize;
  json["samples"] = result.samples;

  OrderedJson calls = OrderedJson::array();
  for (const TraceEntry& entry : result.calls) calls.push_back(traceEntryJson(entry));
  json["calls"] = std::move(calls);

  OrderedJson outputs = OrderedJson::object();
  for (size_t i = 0; i < result.outputs.size(); ++i) {
    const RecordedOutput& output = result.outputs[i];
    OrderedJson entry;
    // WAV names are matched to outputs by position, and a list that is too short leaves the later
    // outputs without one.
    if (i < options.wavFiles.size()) entry["wav"] = options.wavFiles[i];
    if (options.inlineSamples) {
      OrderedJson samples = OrderedJson::array();
      // Reserves in the underlying array, since a long recording would otherwise make it grow
      // again and again.
      samples.get_ref<OrderedJson::array_t&>().reserve(output.samples.size());
      for (float sample : output.samples) samples.push_back(floatJson(sample));
      entry["samples"] = std::move(samples);
    }
    // With neither a file nor inline samples the entry is still null; it is written as {} so that
    // each output is an object.
    if (entry.is_null()) entry = OrderedJson::object();
    outputs[output.pin] = std::move(entry);
  }
  json["outputs"] = std::move(outputs);
  if (!options.midiFile.empty()) json["midiOut"] = options.midiFile;
  // Set after the single name, so the object per pin wins if both are given.
  if (!options.midiFiles.empty()) {
    OrderedJson midi = OrderedJson::object();
    for (const auto& [pin, file] : options.midiFiles) midi[pin] = file;
    json["midiOut"] = std::move(midi);
  }

  if (result.gui) {
    OrderedJson gui = OrderedJson::object();
    for (const GuiPin& pin : *result.gui) {
      // Pins of the two float types keep their fraction; the value of any other type is cut to an
      // integer.
      if (pin.datatype == DT_FLOAT || pin.datatype == DT_FSAMPLE) {
        gui[pin.name] = floatJson(pin.value);
      } else {
        gui[pin.name] = static_cast<int64_t>(pin.value);
      }
    }
    json["gui"] = std::move(gui);
  } else {
    // null tells a run without a GUI side from one whose GUI side has no pins, which gives {}.
    json["gui"] = nullptr;
  }
  // The key has to be there even as null: isRunCalls recognizes a run's object by "module" and
  // "validation" together.
  json["validation"] = nullptr;
  return json;
}

OrderedJson patchResultJson(const PatchRunResult& result,
                            const std::vector<TraceJsonOptions>& options) {
  OrderedJson json;
  json["sampleRate"] = sampleRateJson(result.sampleRate);
  json["blockSize"] = result.blockSize;
  json["samples"] = result.samples;
  json["order"] = result.order;
  OrderedJson instances = OrderedJson::object();
  for (size_t i = 0; i < result.instances.size(); ++i) {
    const PatchInstanceResult& instance = result.instances[i];
    // Instances beyond the end of `options` are written with the default options.
    instances[instance.name] =
        runResultJson(instance.run, i < options.size() ? options[i] : TraceJsonOptions{});
  }
  json["instances"] = std::move(instances);
  return json;
}

namespace {

// One line: {"a": 1, "b": [2, 3]}.
void writeInline(const OrderedJson& json, std::string& out) {
  if (json.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : json.items()) {
      if (!first) out += ", ";
      first = false;
      // Dumped as a JSON string so that quotes and control characters in a key are escaped.
      out += OrderedJson(key).dump();
      out += ": ";
      writeInline(value, out);
    }
    out += '}';
  } else if (json.is_array()) {
    out += '[';
    for (size_t i = 0; i < json.size(); ++i) {
      if (i > 0) out += ", ";
      writeInline(json[i], out);
    }
    out += ']';
  } else {
    out += json.dump();
  }
}

}  // namespace

namespace {

// A run's object in a trace: its calls are what a frame cuts out.
bool isRunCalls(const OrderedJson& parent, const std::string& key, const OrderedJson& value) {
  // Looks at the sibling keys as well, so that an array keyed "calls" in some other object is not
  // cut out.
  return key == "calls" && value.is_array() && parent.contains("module") &&
         parent.contains("validation");
}

// `json` at `indent`, its containers `depth` levels down one item a line.
// With a frame, each run's calls are cut out (the text so far becomes a piece).
void writeExpanded(const OrderedJson& json, int indent, int depth, std::string& out,
                   TraceTextFrame* frame) {
  // With depth 2 the top-level object and the containers in it are expanded and their entries stay
  // inline. A patch needs 4: the top, "instances", an instance, its "calls". Empty containers are
  // written inline at any depth.
  const bool nested = (json.is_array() || json.is_object()) && !json.empty();
  if (depth == 0 || !nested) {
    writeInline(json, out);
    return;
  }
  const std::string inner(static_cast<size_t>(indent) + 2, ' ');
  out += json.is_array() ? "[\n" : "{\n";
  size_t index = 0;
  for (const auto& [key, value] : json.items()) {
    out += inner;
    if (json.is_object()) out += OrderedJson(key).dump() + ": ";
    if (frame != nullptr && json.is_object() && isRunCalls(json, key, value)) {
      // The piece ends right after `"calls": `. `out` is cleared because a moved-from string may
      // hold anything.
      frame->pieces.push_back(std::move(out));
      out.clear();
      // The array's closing bracket lines up with its key, at indent + 2. Its calls get lines of
      // their own only if the depth left would have expanded the array.
      frame->calls.push_back({indent + 2, depth - 1 > 0});
    } else {
      writeExpanded(value, indent + 2, depth - 1, out, frame);
    }
    out += ++index < json.size() ? ",\n" : "\n";
  }
  out += std::string(static_cast<size_t>(indent), ' ') + (json.is_array() ? "]" : "}");
}

}  // namespace

std::string traceJsonText(const OrderedJson& json, int depth) {
  std::string out;
  if (json.is_object()) {
    writeExpanded(json, 0, depth, out, nullptr);
  } else {
    writeInline(json, out);
  }
  return out + "\n";
}

std::string traceEntryText(const TraceEntry& entry) {
  std::string out;
  writeInline(traceEntryJson(entry), out);
  return out;
}

// The text after the last cut is added as a final piece, so there is one piece more than there are
// calls arrays, even when nothing was cut.
TraceTextFrame traceTextFrame(const OrderedJson& json, int depth) {
  TraceTextFrame frame;
  std::string out;
  if (json.is_object()) {
    writeExpanded(json, 0, depth, out, &frame);
  } else {
    writeInline(json, out);
  }
  out += '\n';
  frame.pieces.push_back(std::move(out));
  return frame;
}

// Counts the call as well, so it must be asked for exactly once before each call. With indent 2
// and a call a line, the first gets a line break and 4 spaces, the later ones a comma before that.
std::string TraceCallsText::separator() {
  const bool first = count_++ == 0;
  if (!layout_.oneALine) return first ? "" : ", ";
  return (first ? "\n" : ",\n") + std::string(static_cast<size_t>(layout_.indent) + 2, ' ');
}

// Without calls the bracket follows directly, giving "[]" as writeInline does for an empty array.
std::string TraceCallsText::close() const {
  if (count_ == 0 || !layout_.oneALine) return "]";
  std::string text = "\n";
  text.append(static_cast<size_t>(layout_.indent), ' ');
  return text + "]";
}

}  // namespace modhost
