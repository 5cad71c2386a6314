/*
 * Turns trace values into plain forms: call kinds into their names, and packed short messages into
 * separate bytes, whose number the status byte alone decides.
 */
#include "core/trace.h"

namespace modhost {

const char* callName(Call call) {
  switch (call) {
    case Call::sendStatus:
      return "sendStatus";
    case Call::sendMidi:
      return "sendMidi";
    case Call::requestSleep:
      return "requestSleep";
    case Call::setSubProcess:
      return "setSubProcess";
    case Call::sharedTable:
      return "sharedTable";
    case Call::timeInfo:
      return "timeInfo";
    case Call::isConnected:
      return "isConnected";
    case Call::pinCount:
      return "pinCount";
    case Call::addEvent:
      return "addEvent";
    case Call::unknown:
      return "unknown";
    case Call::error:
      return "error";
    case Call::transportWritten:
      return "transportWritten";
    case Call::guiAddPin:
      return "guiAddPin";
    case Call::guiGetPinValue:
      return "guiGetPinValue";
    case Call::guiSetPinValue:
      return "guiSetPinValue";
  }
  // Reached only by a value that is no enumerator; the switch has no default case, so a compiler
  // can warn when a new Call lacks a name.
  return "?";
}

int midiMessageLength(uint8_t status) {
  if (status < 0x80) return 1;  // not a status byte: shown as it is
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 2;
    // The low four bits matter here, unlike for the channel messages above.
    case 0xF0:
      if (status == 0xF1 || status == 0xF3) return 2;
      if (status == 0xF2) return 3;
      return 1;
    default:
      return 3;
  }
}

std::vector<uint8_t> midiBytes(uint32_t message) {
  const auto status = static_cast<uint8_t>(message & 0xFF);
  const int length = midiMessageLength(status);
  std::vector<uint8_t> bytes;
  // The status is the lowest byte: 0x403C90 gives 90, 3C, 40, while 0x05C0 gives only C0, 05.
  for (int i = 0; i < length; ++i)
    bytes.push_back(static_cast<uint8_t>((message >> (8 * i)) & 0xFF));
  return bytes;
}

}  // namespace modhost
