// The log the recorder module keeps of everything a host asks of it, read by
// the tests through the library's exported recorderLog(). Plain data with a
// fixed size, so that the module allocates nothing while it logs.
#pragma once

#include <cstdint>

namespace recorder {

enum Pin : int32_t {
  LEVEL_INPUT,
  MODE_INPUT,
  FLAG_INPUT,
  MIDI_INPUT,
  NAME_INPUT,
  COUNT_INPUT,
  AUDIO_OUTPUT,
  GATE_OUTPUT,
  COUNT_OUTPUT,
  NAME_OUTPUT,
  PIN_COUNT
};

// Commands given as MIDI messages on "MIDI In": the first data byte says
// which, the second is the argument n.
enum Command : int32_t {
  POST_LATER = 1,                    // HC_ADD_EVENT at the message's clock + n
  POST_EARLIER = 2,                  // HC_ADD_EVENT at the message's clock - n
  POST_IN_NEXT_CALL = 3,             // the next per-block call posts at its clock + n
  WRITE_TRANSPORT_IN_NEXT_CALL = 4,  // the next per-block call writes into the record
  // The next per-block call, after copying "Level" to "Out", writes into its
  // "Level" buffer from sample n to the block's end: 9.75, or -0.0.
  SCRIBBLE_LEVEL_IN_NEXT_CALL = 5,
  SCRIBBLE_NEGATIVE_ZERO_IN_NEXT_CALL = 6,
  BAD_CALLS = 9  // host calls with a bad pin, a null address, an unknown code
};

enum class Kind : int32_t {
  describe,    // index: pin asked for, result: 1 if described
  sampleRate,  // opt
  blockSize,   // value
  open,
  close,
  resume,   // value
  request,  // any other request: index: the opcode
  event,    // clock: time stamp, eventType, index: pin (EVT_CALL: the tag), status,
            // value, text
  process   // clock: HC_SAMPLE_CLOCK, offset, count, opt: the transport's tempo (-1: none)
};

struct Entry {
  Kind kind = Kind::request;
  int32_t index = -1;
  int32_t result = 0;
  int64_t value = 0;
  float opt = 0.0f;
  uint32_t clock = 0;
  int32_t eventType = -1;
  int32_t status = -1;
  int32_t offset = 0;
  int32_t count = 0;
  char text[32] = {};
};

inline constexpr int32_t kCapacity = 4096;

struct Log {
  int32_t count = 0;
  int32_t dropped = 0;  // entries that did not fit
  Entry entries[kCapacity];
  // What the last open found out from the host.
  int32_t hostPinCount = -1;
  int32_t connected[PIN_COUNT] = {};
  float* table = nullptr;  // "PROBE_TABLE", 16 floats, rate-independent
  int32_t tableCreated = -1;
};

}  // namespace recorder

// The library's export: the process-wide log (one per loaded library).
using RecorderLogFunction = recorder::Log* (*)();
