/*
 * The binary interface between a host and a module library.
 *
 * Plain C, fixed-width types, one calling convention (SE_CALL, cdecl on 32-bit
 * Windows). Every library exports either the current form
 * (getModuleProperties + makeModule) or the older form (main). A module object
 * is known to the host only through its SEModuleRecord, which the kit keeps
 * inside the object; the host passes it back on every call.
 *
 * Threads:
 *   [main-thread]  the host's control thread: loading, creation, describing,
 *                  sample rate and block size, open, close.
 *   [audio-thread] the host's processing thread: per-block calls, events,
 *                  resume. Calls into one object never overlap.
 *   [gui-thread]   the host's GUI side: GUI-side objects only.
 * A host may use one thread for all three, as modhost does.
 */
#ifndef SE_ABI_H
#define SE_ABI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define SE_CALL __cdecl
#else
#define SE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- pins --- */

/* Pin datatypes, and what the pin variable holds. */
enum {
  DT_CHOICE = 0,  /* int16_t: the chosen item's value (see item lists)    */
  DT_STRING = 1,  /* const char*: the current text, owned by the host     */
  DT_MIDI = 2,    /* no variable: messages arrive as EVT_MIDI events      */
  DT_BOOLEAN = 4, /* uint8_t: 0 or 1                                      */
  DT_FSAMPLE = 5, /* float*: the pin's sample buffer, owned by the host   */
  DT_FLOAT = 6,   /* float: GUI side only                                 */
  DT_INT = 8      /* int32_t                                              */
};

/* Pin directions. */
enum { DR_IN = 0, DR_OUT = 1 };

/* Pin description flags. */
enum {
  IO_REPEATING = 0x8,          /* the host may add copies of the last pin */
  IO_UI_COMMUNICATION = 0x400, /* a GUI-side pin ...                      */
  IO_DSP_SHADOW = 0x8000       /* ... that the DSP side sees as well      */
};

/* Stream status of a pin. */
enum {
  STREAM_IDLE = 0,       /* constant                                  */
  STREAM_ONE_CHANGE = 1, /* one new value at the event's sample clock */
  STREAM_RUNNING = 2     /* may change at every sample                */
};

/* ----------------------------------------------------------- descriptors --- */

/* The module descriptor. The texts are module-wide constants of the library
 * and stay valid as long as it is loaded. */
typedef struct SEModuleInfo {
  const char* name;   /* shown to the user                                  */
  const char* id;     /* unique identity of the module type                 */
  const char* about;  /* multi-line help text                               */
  int32_t flags;      /* left as the host passed it                         */
  int32_t guiFlags;   /* left as the host passed it unless the module sets  */
  int32_t sdkVersion; /* kit version the module was written for; the older
                         form leaves it as the host passed it               */
} SEModuleInfo;

/* One pin description. The host clears the record before every describe
 * request; the texts are module-wide constants. */
typedef struct SEPinProperties {
  void* variable;            /* the module field carrying the pin's value, or
                                null; its type follows the datatype         */
  int32_t direction;         /* DR_IN or DR_OUT                             */
  int32_t datatype;          /* DT_*                                        */
  const char* name;          /* shown to the user                           */
  const char* defaultValue;  /* initial value as text, or null              */
  const char* datatypeExtra; /* DT_CHOICE: the item list; DT_FSAMPLE input:
                                optional range "upper,lower,upper,lower"    */
  int32_t flags;             /* IO_*                                        */
} SEPinProperties;

/* ---------------------------------------------------------------- events --- */

enum {
  EVT_PIN_STATUS = 0, /* intParam1 pin, intParam2 new STREAM_* status,
                         value: the new value of a DT_CHOICE, DT_BOOLEAN or
                         DT_INT pin (a DT_FLOAT pin's value as its bits),
                         ptrParam: the new text of a DT_STRING pin.
                         A DT_FSAMPLE pin's value is in its buffer.         */
  EVT_MIDI = 2,       /* intParam1 pin, intParam2 the short message         */
  EVT_CALL = 21       /* a call the module scheduled with HC_ADD_EVENT:
                         intParam1 and ptrParam as the module gave them     */
};

typedef struct SEEvent {
  uint32_t timeStamp; /* sample clock at which the event takes effect */
  int32_t eventType;  /* EVT_*                                        */
  int32_t intParam1;
  int32_t intParam2;
  int32_t value;
  void* ptrParam;
} SEEvent;

/* ------------------------------------------------------- module records --- */

typedef struct SEModuleRecord SEModuleRecord;

/* Host-to-module request by operation code (SE_OP_*). [main-thread] unless
 * the code says otherwise. Returns the code's result, 0 for "none". */
typedef intptr_t(SE_CALL* SEDispatcher)(SEModuleRecord* record, int32_t opcode, int32_t index,
                                        intptr_t value, void* ptr, float opt);

/* The per-block call. [audio-thread] Processes sampleCount samples of every
 * pin buffer from index bufferOffset on. sampleCount may be 0. */
typedef void(SE_CALL* SEProcessFunction)(SEModuleRecord* record, int32_t bufferOffset,
                                         int32_t sampleCount);

/* Event delivery of the current form. [audio-thread] The host calls it when
 * the sample clock equals the event's time stamp, between per-block calls. */
typedef void(SE_CALL* SEEventFunction)(SEModuleRecord* record, const SEEvent* event);

/* Module-to-host call by host-call code (HC_* for DSP objects, GC_* for
 * GUI-side objects). The record identifies the calling object; its
 * hostValue field is the value the host gave at creation. */
typedef intptr_t(SE_CALL* SEHostCallback)(SEModuleRecord* record, int32_t opcode, int32_t index,
                                          intptr_t value, void* ptr, float opt);

#define SE_RECORD_MAGIC 0x51534d52 /* "QSMR" */

/* The host-facing record that the kit keeps inside every object. */
struct SEModuleRecord {
  int32_t magic;             /* SE_RECORD_MAGIC                              */
  int32_t form;              /* SE_FORM_*                                    */
  SEDispatcher dispatcher;   /* requests (SE_OP_* or SE_GUI_OP_*)            */
  SEProcessFunction process; /* per-block call; null for GUI-side objects    */
  SEEventFunction event;     /* current-form events; null in the older form
                                (events go through SE_OP_DELIVER_EVENT) and
                                for GUI-side objects                         */
  SEHostCallback host;       /* the callback given at creation               */
  void* hostValue;           /* the opaque value given at creation; the older
                                form's main has none, so it starts null and
                                the host may set it once main returns        */
  void* object;              /* the kit's object; the host never reads it    */
};

enum {
  SE_FORM_CURRENT = 1, /* DSP object of the current form   */
  SE_FORM_OLDER = 2,   /* DSP object of the older form     */
  SE_FORM_GUI = 3      /* GUI-side object                  */
};

/* Requests to a DSP object (dispatcher opcodes). */
enum {
  SE_OP_OPEN = 0,           /* run onOpen (older form: the kit's open step
                               also reads the sample clock). Returns 0.       */
  SE_OP_CLOSE = 1,          /* close; the kit destroys the object. The record
                               is invalid afterwards. Returns 0.              */
  SE_OP_SAMPLE_RATE = 2,    /* opt: the sample rate in Hz. Returns 0.         */
  SE_OP_BLOCK_SIZE = 3,     /* value: the block size in samples. Returns 0.   */
  SE_OP_DESCRIBE_PIN = 6,   /* index: pin index, ptr: SEPinProperties* the
                               host cleared. Returns 1 if the pin exists.     */
  SE_OP_DELIVER_EVENT = 7,  /* older form: ptr: const SEEvent*, copied into
                               the kit's queue. [audio-thread] Returns 0.     */
  SE_OP_RESUME = 8,         /* [audio-thread] value: argument; a positive one
                               also resets the module's state. The older form
                               re-reads the sample clock and moves overdue
                               events to it. Returns 0.                       */
  SE_OP_MODULE_INFO = 9,    /* older form: ptr: SEModuleInfo*. Returns 1 when
                               filled.                                        */
  SE_OP_QUEUE_EMPTY = 10,   /* older form: returns 1 while no event is queued,
                               else 0. [audio-thread]                         */
  SE_OP_QUEUE_CAPACITY = 11 /* older form: returns the number of events the
                               kit's queue holds (1000).                      */
};

/* Requests to a GUI-side object (dispatcher opcodes). [gui-thread] */
enum {
  SE_GUI_OP_INITIALISE = 0, /* value: 1 if the pins are already declared,
                               else the object declares them. Returns 0.   */
  SE_GUI_OP_CLOSE = 1,      /* close; the kit destroys the object.          */
  SE_GUI_OP_PIN_CHANGED = 7 /* index: the pin whose value changed.          */
};

/* Calls from a DSP object to the host (callback opcodes). [audio-thread]
 * unless the code says otherwise. "clock" arguments are passed as the address
 * of a uint32_t sample clock in ptr. */
enum {
  HC_SET_OUTPUT_STATUS = 0, /* index: pin, value: STREAM_*, ptr: clock.     */
  HC_IS_PIN_CONNECTED = 1,  /* index: pin. Returns non-zero when wired.
                               [main-thread or audio-thread]                */
  HC_PIN_TEXT = 2,          /* index: pin. Returns its current text as a
                               const char* (older form's status events).    */
  HC_SAMPLE_CLOCK = 3,      /* Returns the current sample clock (uint32_t):
                               the first sample of the stretch being
                               processed, or the stamp of the event being
                               delivered.                                   */
  HC_SEND_MIDI = 4,         /* index: pin, value: short message, ptr: clock,
                               not before the current sample clock.         */
  HC_ADD_EVENT = 5,         /* ptr: const SEEvent* (EVT_CALL) to deliver
                               back at its time stamp, not before the
                               current sample clock.                        */
  HC_PIN_BUFFER = 7,        /* index: pin. Returns its float* buffer, which
                               stays at the same address until close.
                               [main-thread or audio-thread]                */
  HC_BLOCK_START_CLOCK = 8, /* index: pin. Returns the clock of the buffer's
                               first sample.                                */
  HC_TIME_INFO = 9,         /* value: SE_TIME_* request flags. Returns an
                               SETimeInfo* valid for this call, or null.    */
  HC_REQUEST_SLEEP = 10,    /* No more calls until the next event.          */
  HC_PIN_COUNT = 14,        /* Returns the number of DSP pins the host has.
                               [main-thread]                                */
  HC_SHARED_TABLE = 20,     /* index: size in floats, value: the name
                               (const char*), ptr: float** receiving the
                               table's address (null if none), opt: sample
                               rate or -1.0 for a rate-independent table.
                               Returns 1 if the table is new, to be filled
                               by the caller; 0 if it exists.
                               [main-thread]                                */
  HC_PROCESS_CHANGED = 22   /* The per-block function changed.              */
};

/* Calls from a GUI-side object to the host (callback opcodes). [gui-thread] */
enum {
  GC_ADD_PIN = 8,        /* index: DT_*, value: DR_*, ptr: name text. The
                            pin gets the next index.                        */
  GC_GET_PIN_VALUE = 14, /* index: pin, ptr: float* receiving the value.    */
  GC_SET_PIN_VALUE = 15  /* index: pin, value: the new value as an integer. */
};

/* -------------------------------------------------------------- transport --- */

/* Request flags of HC_TIME_INFO. */
enum {
  SE_TIME_PPQ_POS_VALID = 0x200,   /* quarterNotePosition */
  SE_TIME_TEMPO_VALID = 0x400,     /* tempo               */
  SE_TIME_SIGNATURE_VALID = 0x2000 /* numerator and denominator */
};

/* Flag bits of SETimeInfo.flags. */
enum { SE_TRANSPORT_CHANGED = 1, SE_TRANSPORT_PLAYING = 2 };

/* The transport at the first sample of the current block. Byte offsets are
 * those of the widely used plug-in time-information record, so a module reads
 * the same fields at the same places on every host. */
typedef struct SETimeInfo {
  double samplePosition;      /*  0: samples since the song's start        */
  double sampleRate;          /*  8                                        */
  double nanoSeconds;         /* 16: system time, 0 if unknown             */
  double quarterNotePosition; /* 24: musical position in quarter notes     */
  double tempo;               /* 32: beats per minute                      */
  double barStartPosition;    /* 40: quarter-note position of the bar      */
  double cycleStartPosition;  /* 48                                        */
  double cycleEndPosition;    /* 56                                        */
  int32_t numerator;          /* 64: time signature                        */
  int32_t denominator;        /* 68                                        */
  int32_t smpteOffset;        /* 72                                        */
  int32_t smpteFrameRate;     /* 76                                        */
  int32_t samplesToNextClock; /* 80                                        */
  int32_t flags;              /* 84: SE_TRANSPORT_*                        */
} SETimeInfo;

/* ---------------------------------------------------------------- exports --- */

/* Current form. [main-thread]
 *   getModuleProperties: flag 0 fills the descriptor and returns 1; any other
 *     flag returns 0 and leaves it untouched.
 *   makeModule: flag 0 and type 1 (DSP) or 2 (GUI side) create an object and
 *     return its record; anything else, or a failed allocation, returns null.
 * Older form:
 *   main: creates the DSP object and returns its record, or null. */
typedef int32_t(SE_CALL* SEGetModulePropertiesFunction)(int32_t flag, SEModuleInfo* info);
typedef SEModuleRecord*(SE_CALL* SEMakeModuleFunction)(int32_t flag, int32_t type,
                                                       SEHostCallback host, void* hostValue);
typedef SEModuleRecord*(SE_CALL* SEOlderMainFunction)(SEHostCallback host);

enum { SE_TYPE_DSP = 1, SE_TYPE_GUI = 2 };

#ifdef __cplusplus
}

static_assert(offsetof(SETimeInfo, samplePosition) == 0, "time info layout");
static_assert(offsetof(SETimeInfo, quarterNotePosition) == 24, "time info layout");
static_assert(offsetof(SETimeInfo, tempo) == 32, "time info layout");
static_assert(offsetof(SETimeInfo, numerator) == 64, "time info layout");
static_assert(offsetof(SETimeInfo, denominator) == 68, "time info layout");
static_assert(offsetof(SETimeInfo, flags) == 84, "time info layout");
#endif

#endif /* SE_ABI_H */
