/*
 * Sends one copy of a message per voice and records how far each note's Note Ons reached, so that
 * a Note Off follows the record and not the current settings.
 */
#include "voice_fanout.h"

#include <algorithm>

namespace note_keeper {

void sendVoices(MidiSink& out, int16_t voicingSystem, uint32_t clock, int32_t count,
                int32_t channel, uint32_t message) {
  const uint32_t base = message & ~0x0Fu;
  if (voicingSystem == VOICING_ORIGINAL) {
    const uint32_t onChannel = base | (static_cast<uint32_t>(channel) & 0x0Fu);
    for (int32_t i = 0; i < count; ++i) out.send(clock, onChannel);
  } else {
    // The mask keeps the voice number out of the message kind: voice 16 goes out with channel bits
    // 0 again.
    for (int32_t i = 0; i < count; ++i) out.send(clock, base | (static_cast<uint32_t>(i) & 0x0Fu));
  }
}

void sendNoteOn(MidiSink& out, VoiceReach& reach, int16_t voicingSystem, uint32_t clock,
                int32_t count, int32_t channel, uint32_t message) {
  if (!reach.sounding) reach = VoiceReach{};
  const int32_t voices = std::max(count, 0);
  if (voicingSystem == VOICING_ORIGINAL) {
    // The larger count covers both Note Ons: 4 voices, then 2 while still sounding, leaves 4 to
    // release.
    reach.oldVoices = std::max(reach.oldVoices, voices);
  } else {
    reach.newVoices = std::max(reach.newVoices, voices);
  }
  reach.sounding = reach.newVoices > 0 || reach.oldVoices > 0;
  sendVoices(out, voicingSystem, clock, count, channel, message);
}

void sendNoteOff(MidiSink& out, VoiceReach& reach, uint32_t clock, int32_t channel,
                 uint32_t message) {
  // A note retriggered after a change of system can have voices in both; a count of 0 sends
  // nothing.
  sendVoices(out, VOICING_NEW, clock, reach.newVoices, channel, message);
  sendVoices(out, VOICING_ORIGINAL, clock, reach.oldVoices, channel, message);
  reach.sounding = false;
}

}  // namespace note_keeper
