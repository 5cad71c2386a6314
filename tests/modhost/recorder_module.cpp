// A module written straight against the C ABI (no kit in between), so that
// every request, event and per-block call the host makes reaches it as made.
// It logs them into a fixed-size log the tests read through recorderLog(),
// copies "Level" to "Out", and answers a status on "Flag", "Count" or "Name"
// with a status on the matching output, whose field then holds the new value.
// A MIDI message on "MIDI In" is a command (first data byte, see Command in
// recorder_log.h) with an argument (second data byte).
#include <cstring>
#include <new>

#include "recorder_log.h"
#include "se_abi.h"

// C linkage keeps the exported names unmangled, so that a host can look them up as written here.
#define RECORDER_EXPORT extern "C" __attribute__((visibility("default")))

namespace recorder {
namespace {

// Shared by all Recorder instances of the loaded library and never reset here: a new instance's
// entries follow those of earlier ones.
Log theLog;

// The fixed part of a pin's description; describe() adds the address of the member behind the pin.
struct PinText {
  int32_t direction;
  int32_t datatype;
  const char* name;
  const char* defaultValue;
  const char* extra;
};

// Indexed by Pin, so the rows must keep the order of that enum. A row too few would still compile
// and leave a zeroed last pin.
constexpr PinText pinTexts[PIN_COUNT] = {
    {DR_IN, DT_FSAMPLE, "Level", "5", "10,0,10,0"},
    {DR_IN, DT_CHOICE, "Mode", "2", "A,B,C,D=7"},
    {DR_IN, DT_BOOLEAN, "Flag", "1", nullptr},
    {DR_IN, DT_MIDI, "MIDI In", nullptr, nullptr},
    {DR_IN, DT_STRING, "Name", "abc", nullptr},
    {DR_IN, DT_INT, "Count", "7", nullptr},
    {DR_OUT, DT_FSAMPLE, "Out", nullptr, nullptr},
    {DR_OUT, DT_BOOLEAN, "Gate", nullptr, nullptr},
    {DR_OUT, DT_INT, "Count Out", nullptr, nullptr},
    {DR_OUT, DT_STRING, "Name Out", nullptr, nullptr},
};

// Returns a cleared entry with its kind set, or null once kCapacity entries are used; then only
// `dropped` grows, so the log keeps the earliest entries. Callers that fill in more must test the
// result first.
Entry* append(Kind kind) {
  if (theLog.count >= kCapacity) {
    ++theLog.dropped;
    return nullptr;
  }
  Entry* entry = &theLog.entries[theLog.count++];
  *entry = Entry{};
  entry->kind = kind;
  return entry;
}

// One module instance. The host holds only the embedded record, whose function pointers lead to
// the static functions below; these find the instance through record_.object and forward to it.
// makeModule() creates it, and SE_OP_CLOSE deletes it.
class Recorder {
 public:
  Recorder(SEHostCallback host, void* hostValue) {
    record_.magic = SE_RECORD_MAGIC;
    record_.form = SE_FORM_CURRENT;
    record_.dispatcher = &Recorder::dispatch;
    record_.process = &Recorder::process;
    record_.event = &Recorder::event;
    record_.host = host;
    record_.hostValue = hostValue;
    // self() casts this back, so a Recorder has to stay at the address where it was made and must
    // not be copied.
    record_.object = this;
  }
  SEModuleRecord* record() { return &record_; }

 private:
  static Recorder& self(SEModuleRecord* record) { return *static_cast<Recorder*>(record->object); }

  intptr_t host(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                float opt = 0.0f) {
    return record_.host(&record_, opcode, index, value, ptr, opt);
  }

  // The address the host is given for a pin's value. The member types follow the pins' datatypes,
  // such as int16_t for DT_CHOICE and uint8_t for DT_BOOLEAN; the MIDI pin has no variable and
  // gets null.
  void* variable(int32_t pin) {
    switch (pin) {
      case LEVEL_INPUT:
        return &level_;
      case MODE_INPUT:
        return &mode_;
      case FLAG_INPUT:
        return &flag_;
      case NAME_INPUT:
        return &name_;
      case COUNT_INPUT:
        return &count_;
      case AUDIO_OUTPUT:
        return &out_;
      case GATE_OUTPUT:
        return &gate_;
      case COUNT_OUTPUT:
        return &countOut_;
      case NAME_OUTPUT:
        return &nameOut_;
      default:
        return nullptr;
    }
  }

  intptr_t describe(int32_t index, SEPinProperties* props) {
    // Indexes 0 to 9 are described; index 10 gives 0 and leaves `props` untouched.
    if (index < 0 || index >= PIN_COUNT || props == nullptr) return 0;
    const PinText& pin = pinTexts[index];
    props->variable = variable(index);
    props->direction = pin.direction;
    props->datatype = pin.datatype;
    props->name = pin.name;
    props->defaultValue = pin.defaultValue;
    props->datatypeExtra = pin.extra;
    props->flags = 0;
    return 1;
  }

  void open() {
    theLog.hostPinCount = static_cast<int32_t>(host(HC_PIN_COUNT));
    // The host returns buffer addresses as integers; onProcess() tests both for null before it
    // copies.
    level_ = reinterpret_cast<float*>(host(HC_PIN_BUFFER, LEVEL_INPUT));
    out_ = reinterpret_cast<float*>(host(HC_PIN_BUFFER, AUDIO_OUTPUT));
    for (int32_t pin = 0; pin < PIN_COUNT; ++pin) {
      theLog.connected[pin] = static_cast<int32_t>(host(HC_IS_PIN_CONNECTED, pin));
    }
    float* table = nullptr;
    // The table's name travels as an integer in `value` and its size in `index`. `table` starts as
    // null, so that is what the log shows if the host fills in nothing.
    theLog.tableCreated = static_cast<int32_t>(
        host(HC_SHARED_TABLE, 16, reinterpret_cast<intptr_t>("PROBE_TABLE"), &table, -1.0f));
    theLog.table = table;
  }

  // Logs first and acts second, so an event that nothing answers, such as the EVT_CALL asked for
  // by post(), still leaves an entry. A full log does not stop the answers.
  void onEvent(const SEEvent& event) {
    if (Entry* entry = append(Kind::event)) {
      entry->clock = event.timeStamp;
      entry->eventType = event.eventType;
      entry->index = event.intParam1;
      entry->status = event.intParam2;
      entry->value = event.value;
      if (event.eventType == EVT_PIN_STATUS && event.intParam1 == NAME_INPUT &&
          event.ptrParam != nullptr) {
        // The log outlives the event, so it keeps a copy: at most 31 characters, with the last
        // byte left zero by append().
        std::strncpy(entry->text, static_cast<const char*>(event.ptrParam), sizeof entry->text - 1);
      }
    }
    if (event.eventType == EVT_MIDI) {
      command(event.timeStamp, static_cast<uint32_t>(event.intParam2));
      return;
    }
    if (event.eventType != EVT_PIN_STATUS) return;
    uint32_t clock = event.timeStamp;
    switch (event.intParam1) {
      case FLAG_INPUT:
        // The field is set before the host is told of the change, so that it can read the new
        // value during the call.
        gate_ = event.value != 0 ? 1 : 0;
        host(HC_SET_OUTPUT_STATUS, GATE_OUTPUT, STREAM_ONE_CHANGE, &clock);
        break;
      case COUNT_INPUT:
        // Doubled, so a Count of 7 shows as 14 and cannot be mistaken for the input.
        countOut_ = event.value * 2;
        host(HC_SET_OUTPUT_STATUS, COUNT_OUTPUT, STREAM_ONE_CHANGE, &clock);
        break;
      case NAME_INPUT:
        // Takes at most 63 characters; the last byte is zero from construction and is never
        // written. strncpy() pads with zeros, so nothing of a longer earlier name remains.
        std::strncpy(nameBuffer_,
                     event.ptrParam != nullptr ? static_cast<const char*>(event.ptrParam) : "",
                     sizeof nameBuffer_ - 1);
        nameOut_ = nameBuffer_;
        host(HC_SET_OUTPUT_STATUS, NAME_OUTPUT, STREAM_ONE_CHANGE, &clock);
        break;
      default:
        break;
    }
  }

  // Asks the host to hand back an EVT_CALL at `clock`, tagged command * 1000
  // + argument.
  void post(uint32_t clock, int32_t command, int32_t argument) {
    SEEvent call{};
    call.timeStamp = clock;
    call.eventType = EVT_CALL;
    // POST_LATER with argument 5 gives 1005. Arguments are at most 127, so they never run into the
    // command's digits.
    call.intParam1 = command * 1000 + argument;
    host(HC_ADD_EVENT, 0, 0, &call);
  }

  void command(uint32_t clock, uint32_t message) {
    // The status byte is the lowest, then come the two data bytes: 0x0501B0 is command 1 with
    // argument 5.
    const auto which = static_cast<int32_t>((message >> 8) & 0x7F);
    const auto argument = static_cast<int32_t>((message >> 16) & 0x7F);
    switch (which) {
      case POST_LATER:
        post(clock + static_cast<uint32_t>(argument), which, argument);
        break;
      case POST_EARLIER:
        // Unsigned arithmetic wraps, so clock 2 less 5 is posted at 4294967293.
        post(clock - static_cast<uint32_t>(argument), which, argument);
        break;
      case POST_IN_NEXT_CALL:
      case WRITE_TRANSPORT_IN_NEXT_CALL:
      case SCRIBBLE_LEVEL_IN_NEXT_CALL:
      case SCRIBBLE_NEGATIVE_ZERO_IN_NEXT_CALL:
        // There is one slot: a second such command before the next per-block call replaces the
        // first.
        armed_ = which;
        armedArgument_ = argument;
        break;
      case BAD_CALLS: {
        uint32_t at = clock;
        float* table = nullptr;
        // In turn: a pin past the last, a null clock, MIDI sent from an audio input, an unknown
        // opcode and a table without a name. The results are ignored; the host only has to survive
        // the calls.
        host(HC_SET_OUTPUT_STATUS, 42, STREAM_ONE_CHANGE, &at);
        host(HC_SET_OUTPUT_STATUS, GATE_OUTPUT, STREAM_ONE_CHANGE, nullptr);
        host(HC_SEND_MIDI, LEVEL_INPUT, 0x90, &at);
        host(77, 3, 0, nullptr);
        host(HC_SHARED_TABLE, 8, 0, &table, -1.0f);
        break;
      }
      default:
        break;
    }
  }

  void onProcess(int32_t offset, int32_t count) {
    const auto clock = static_cast<uint32_t>(host(HC_SAMPLE_CLOCK));
    auto* transport = reinterpret_cast<SETimeInfo*>(host(HC_TIME_INFO, 0, SE_TIME_TEMPO_VALID));
    if (Entry* entry = append(Kind::process)) {
      entry->clock = clock;
      entry->offset = offset;
      entry->count = count;
      entry->opt = transport != nullptr ? static_cast<float>(transport->tempo) : -1.0f;
    }
    // A host that gives fewer pins may have given neither buffer.
    if (out_ != nullptr && level_ != nullptr) {
      // Positions count from the start of the block: offset 16 and count 48 copy samples 16 to 63.
      // This comes before any scribbling, so "Out" gets the input as the host gave it.
      for (int32_t i = offset; i < offset + count; ++i) out_[i] = level_[i];
    }
    if (armed_ == POST_IN_NEXT_CALL) {
      post(clock + static_cast<uint32_t>(armedArgument_), armed_, armedArgument_);
    } else if (armed_ == WRITE_TRANSPORT_IN_NEXT_CALL && transport != nullptr) {
      transport->tempo = 1.0;  // a faulty module writing into the host's record
    } else if ((armed_ == SCRIBBLE_LEVEL_IN_NEXT_CALL ||
                armed_ == SCRIBBLE_NEGATIVE_ZERO_IN_NEXT_CALL) &&
               level_ != nullptr) {
      // A module using its input buffer as scratch space.
      const float scribble = armed_ == SCRIBBLE_LEVEL_IN_NEXT_CALL ? 9.75f : -0.0f;
      // Runs over the block rather than this call's part: argument 10 in a block of 64 overwrites
      // samples 10 to 63, whatever `offset` is.
      for (int32_t i = armedArgument_; i < blockSize_; ++i) level_[i] = scribble;
    }
    // Disarmed even if the command could not act for want of a transport or buffer, so it touches
    // one call at most.
    armed_ = 0;
  }

  static intptr_t SE_CALL dispatch(SEModuleRecord* record, int32_t opcode, int32_t index,
                                   intptr_t value, void* ptr, float opt) {
    Recorder& module = self(record);
    switch (opcode) {
      case SE_OP_DESCRIBE_PIN: {
        const intptr_t result = module.describe(index, static_cast<SEPinProperties*>(ptr));
        if (Entry* entry = append(Kind::describe)) {
          entry->index = index;
          entry->result = static_cast<int32_t>(result);
        }
        return result;
      }
      case SE_OP_SAMPLE_RATE:
        if (Entry* entry = append(Kind::sampleRate)) entry->opt = opt;
        return 0;
      case SE_OP_BLOCK_SIZE:
        if (Entry* entry = append(Kind::blockSize)) entry->value = value;
        module.blockSize_ = static_cast<int32_t>(value);
        return 0;
      case SE_OP_OPEN:
        // Logged before open() calls the host, so this entry precedes any that those calls bring
        // about.
        append(Kind::open);
        module.open();
        return 0;
      case SE_OP_CLOSE:
        append(Kind::close);
        // The record lies inside the module, so the host must not use it after this request.
        delete &module;
        return 0;
      case SE_OP_RESUME:
        if (Entry* entry = append(Kind::resume)) entry->value = value;
        return 0;
      default:
        if (Entry* entry = append(Kind::request)) entry->index = opcode;
        return 0;
    }
  }

  static void SE_CALL process(SEModuleRecord* record, int32_t offset, int32_t count) {
    self(record).onProcess(offset, count);
  }

  static void SE_CALL event(SEModuleRecord* record, const SEEvent* event) {
    if (event != nullptr) self(record).onEvent(*event);
  }

  SEModuleRecord record_{};
  float* level_ = nullptr;
  // The host can write mode_, flag_, name_ and count_ through describe()'s addresses; the answers
  // use the event's value instead.
  int16_t mode_ = 0;
  uint8_t flag_ = 0;
  const char* name_ = nullptr;
  int32_t count_ = 0;
  float* out_ = nullptr;
  uint8_t gate_ = 0;
  int32_t countOut_ = 0;
  const char* nameOut_ = nullptr;
  char nameBuffer_[64] = {};
  // The armed command, or 0 for none.
  int32_t armed_ = 0;
  int32_t armedArgument_ = 0;
  int32_t blockSize_ = 0;
};

}  // namespace
}  // namespace recorder

RECORDER_EXPORT int32_t SE_CALL getModuleProperties(int32_t flag, SEModuleInfo* info) {
  if (flag != 0 || info == nullptr) return 0;
  info->name = "QZ_Host_Recorder";
  info->id = "HOST_RECORDER_QZ2026";
  info->about = "Logs what the host asks";
  info->sdkVersion = 2230;
  return 1;
}

RECORDER_EXPORT SEModuleRecord* SE_CALL makeModule(int32_t flag, int32_t type, SEHostCallback host,
                                                   void* hostValue) {
  if (flag != 0 || type != SE_TYPE_DSP) return nullptr;
  // Without nothrow, running out of memory would send an exception across the C ABI; this way the
  // host gets null.
  auto* module = new (std::nothrow) recorder::Recorder(host, hostValue);
  return module != nullptr ? module->record() : nullptr;
}

RECORDER_EXPORT recorder::Log* recorderLog() { return &recorder::theLog; }
