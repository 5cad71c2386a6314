// The record of everything a module asks of the host, in order, as plain
// structs (tests compare them; trace_json.h turns them into JSON).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace modhost {

enum class Call {
  sendStatus,        // HC_SET_OUTPUT_STATUS
  sendMidi,          // HC_SEND_MIDI
  requestSleep,      // HC_REQUEST_SLEEP
  setSubProcess,     // HC_PROCESS_CHANGED
  sharedTable,       // HC_SHARED_TABLE
  timeInfo,          // HC_TIME_INFO
  isConnected,       // HC_IS_PIN_CONNECTED
  pinCount,          // HC_PIN_COUNT
  addEvent,          // HC_ADD_EVENT
  unknown,           // a host-call code the host does not know
  error,             // a call the host refused (bad pin index, null pointer, ...)
  transportWritten,  // the module wrote into the time-information record
  guiAddPin,         // GC_ADD_PIN
  guiGetPinValue,    // GC_GET_PIN_VALUE
  guiSetPinValue     // GC_SET_PIN_VALUE
};

const char* callName(Call call);  // "sendStatus", ...

// A pin value in a trace entry: none, an integer, a float, or a text.
using TraceValue = std::variant<std::monostate, int64_t, double, std::string>;

struct TraceEntry {
  uint32_t clock = 0;      // the clock the call names (sendStatus, sendMidi), else hostClock
  uint32_t hostClock = 0;  // the host's sample clock during the call
  Call call = Call::unknown;
  int32_t pin = -1;      // pin index (DSP, or GUI for gui* calls); -1 if none
  std::string pinName;   // "" if the index names no pin
  int32_t status = -1;   // sendStatus: STREAM_*
  TraceValue value;      // sendStatus on a non-audio output: its value; gui*: the value
  uint32_t message = 0;  // sendMidi: the short message
  std::string name;      // sharedTable: the table's name
  bool created = false;  // sharedTable: the table is new
  bool granted = true;   // sharedTable: an address was given
  int32_t size = 0;      // sharedTable: floats asked for
  float tableRate = 0;   // sharedTable: the sample-rate argument
  int32_t flags = 0;     // timeInfo: request flags
  int64_t result = 0;    // isConnected, pinCount, timeInfo (1: a record was given)
  uint32_t at = 0;       // addEvent: the clock the event was queued for
  int32_t opcode = -1;   // unknown, error: the call's code
  std::string text;      // error: what was wrong

  bool operator==(const TraceEntry&) const = default;
};

// Queries that are counted but not traced: they have no effect, and some
// modules make them every stretch.
struct QueryCounts {
  uint64_t sampleClock = 0;      // HC_SAMPLE_CLOCK
  uint64_t blockStartClock = 0;  // HC_BLOCK_START_CLOCK
  uint64_t pinBuffer = 0;        // HC_PIN_BUFFER
  uint64_t pinText = 0;          // HC_PIN_TEXT
  bool operator==(const QueryCounts&) const = default;
};

struct Trace {
  std::vector<TraceEntry> entries;
  QueryCounts queries;

  void add(TraceEntry entry) { entries.push_back(std::move(entry)); }
  void clear() {
    entries.clear();
    queries = {};
  }
};

// The bytes of a short message: status in bits 0 to 7, data in 8 to 15 and
// 16 to 23; as many bytes as the status byte calls for (1 to 3).
std::vector<uint8_t> midiBytes(uint32_t message);
int midiMessageLength(uint8_t status);

}  // namespace modhost
