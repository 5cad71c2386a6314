/*
 * Joins the host to the remapper. A change on a rule pin hands that pin's text to the rule parser,
 * and an arriving MIDI word goes to the remapper together with the current sample clock. The
 * remapper was given this object as its sink, so whatever it produces comes back through the
 * private send and leaves on the output pin. The module has no per-block work of its own, so both
 * the pin handler and the per-block function ask for sleep once the queue is empty.
 */
#include "midi_remapper.h"

#include "se_pin_declaration.h"

namespace midi_remapper {

// ----------------------------------------------------------- descriptor ---

const char* const aboutText =
    "MIDIWeaver SynthEdit module v 1.0.2\n"
    "\n"
    "Summary:\n"
    "\tChanges MIDI messages on the fly. Any Note Off, Note On, Polyphonic\n"
    "\tKey Pressure, Control Change, Program Change, Channel Aftertouch or\n"
    "\tPitch Bend message, or RPN or NRPN message sequence, can be changed\n"
    "\tto any other, making substitutions as specified in a set of rules.\n"
    "\n"
    "The full rule format, the handling of RPN and NRPN sequences and worked\n"
    "examples are in the module's documentation (midi_remapper.md).\n"
    "\n"
    "Quick Notes:\n"
    "\n"
    "Basic Rule Format - 13 comma-separated values:\n"
    "\n"
    "<Channel In>,<Status In>,<Data1 Min In>,<Data1 Max In>,<Data2 Min In>,<Data2 Max In>,\n"
    "<Pass Message On Flag>,\n"
    "<Channel Out>,<Status Out>,<Data1 Min Out>,<Data1 Max Out>,<Data2 Min Out>,<Data2 Max Out>\n"
    "\n"
    "Example: 1,PitchB,*,*,65,127,N,*,Ctrl,5,5,0,127\n"
    "\n"
    "This would change positive Pitch Bend messages on Channel 1 into CC05 (Portamento Time) "
    "messages.\n"
    "\n"
    "Channels range from 1 - 16.\n"
    "The following status abbreviations are used: (they are NOT case-sensitive)\n"
    "\tNoteOff\t\tNote Off\n"
    "\tNoteOn\t\tNote On\n"
    "\tKeyAft\t\tPolyphonic Key Pressure\n"
    "\tCtrl\t\tControl Change\n"
    "\tProgChg\t\tProgram Change\n"
    "\tChanAft\t\tChannel Aftertouch\n"
    "\tPitchB\t\tPitch Bend\n"
    "\tRPN\t\tRegistered Parameter Number*\n"
    "\tNRPN\t\tNon-Registered Parameter Number*\n"
    "\n"
    "\t(*Rules that use these codes automatically recognize and/or generate the proper\n"
    "\t  sequences of CC messages, with MSBs and LSBs combined/separated as needed)\n"
    "\n"
    "Data fields range from 0 - 127, except in RPN/NRPNs, where they range from 0 - 16383.\n"
    "Use a 0 in the data2 field for ProgChg and ChanAft messages, which don't use the field.\n"
    "A * in an \"In\" field will match anything; use a * in an \"Out\" field to indicate no "
    "change.\n";

// The per-block function is set before anything else runs, so a block that comes round with no
// events waiting just asks for sleep.
Module::Module(SEHostCallback host) : SEModule_base(host) { setSubProcess(&Module::sleepWhenIdle); }

bool Module::getModuleInfo(SEModuleInfo* info) {
  info->name = "MIDI Weaver";
  info->id = "vorlick MIDI message mapper";
  info->about = aboutText;
  return true;
}

// ----------------------------------------------------------------- pins ---

bool Module::describePin(int32_t index, SEPinProperties* properties) {
  using Pins = se_kit::Pins<Module>;
  // The entries name members through template arguments, not addresses, so one constant table
  // serves every instance; describe is given *this to reach the right one.
  static constexpr auto pins = se_kit::pinTable<PIN_COUNT>({
      Pins::midiIn(MIDI_INPUT, "MIDI In"),
      Pins::midiOut(MIDI_OUTPUT, "MIDI Out"),
      Pins::textIn<&Module::ruleText_, 0>(RULE_1_INPUT + 0, "Rule 1", ""),
      Pins::textIn<&Module::ruleText_, 1>(RULE_1_INPUT + 1, "Rule 2", ""),
      Pins::textIn<&Module::ruleText_, 2>(RULE_1_INPUT + 2, "Rule 3", ""),
      Pins::textIn<&Module::ruleText_, 3>(RULE_1_INPUT + 3, "Rule 4", ""),
      Pins::textIn<&Module::ruleText_, 4>(RULE_1_INPUT + 4, "Rule 5", ""),
      Pins::textIn<&Module::ruleText_, 5>(RULE_1_INPUT + 5, "Rule 6", ""),
      Pins::textIn<&Module::ruleText_, 6>(RULE_1_INPUT + 6, "Rule 7", ""),
      Pins::textIn<&Module::ruleText_, 7>(RULE_1_INPUT + 7, "Rule 8", ""),
      Pins::textIn<&Module::ruleText_, 8>(RULE_1_INPUT + 8, "Rule 9", ""),
      Pins::textIn<&Module::ruleText_, 9>(RULE_1_INPUT + 9, "Rule 10", ""),
  });
  return pins.describe(*this, index, properties);
}

// --------------------------------------------------------------- events ---

// A rule pin's new text is parsed at once; the module sleeps while nothing
// waits in the kit's queue.
void Module::onInputStatus(SEPin* pin) {
  const int32_t index = pin->index();
  // The MIDI pins have no text to parse. Subtracting RULE_1_INPUT turns pins 2 to 11 into rule
  // indices 0 to 9, which index both ruleText_ and the remapper's rules.
  if (index >= RULE_1_INPUT && index <= RULE_10_INPUT) {
    remapper_.parseRule(index - RULE_1_INPUT, ruleText_[index - RULE_1_INPUT]);
  }
  if (!eventsWaiting()) requestSleep();
}

// Two times are passed: the message's own and the present one. Output leaves at the later, so a
// message stamped 100 but handled at 130 is sent at 130.
void Module::onMidiData(uint32_t clock, uint32_t message) {
  remapper_.receive(clock, message, SampleClock());
}

// Both arguments are ignored, as no audio is read or written. Sleep is withheld while events wait.
void Module::sleepWhenIdle(int32_t, int32_t) {
  if (!eventsWaiting()) requestSleep();
}

// Called from inside onMidiData, possibly several times for one input message. The order of the
// calls matters for parameter sequences, whose controllers share one clock.
void Module::send(uint32_t clock, uint32_t message) {
  pinAt(MIDI_OUTPUT)->sendMidi(clock, message);
}

}  // namespace midi_remapper
