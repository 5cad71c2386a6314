// Standard MIDI File reading and writing through libsmf.
// smf.h includes glib.h inside its extern "C" block, which C++ headers do
// not survive: glib.h comes first, so that smf.h finds it included already.
#include <glib.h>
// clang-format off
#include <smf.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "run/media_files.h"

namespace modhost {
namespace {

constexpr int kPulsesPerQuarter = 960;
constexpr double kTempoBpm = 120.0;

// libsmf reports through GLib's log; while it works, its messages are
// collected here instead of going to stderr, to become one error line.
class SmfLogCapture {
 public:
  SmfLogCapture() { previous_ = g_log_set_default_handler(&SmfLogCapture::collect, this); }
  ~SmfLogCapture() { g_log_set_default_handler(previous_, nullptr); }
  SmfLogCapture(const SmfLogCapture&) = delete;
  SmfLogCapture& operator=(const SmfLogCapture&) = delete;

  std::string text(const char* fallback) const { return messages_.empty() ? fallback : messages_; }

 private:
  static void collect(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    auto* capture = static_cast<SmfLogCapture*>(self);
    if (message == nullptr) return;
    if (!capture->messages_.empty()) capture->messages_ += "; ";
    capture->messages_ += message;
  }

  GLogFunc previous_ = nullptr;
  std::string messages_;
};

// smf_delete frees each event through smf_event_delete, which finds it in
// its track by a search from the first event: quadratic in the events. The
// events are freed here unattached (smf_event_delete then frees only the
// event) and the tracks emptied, so that smf_delete frees the rest.
void deleteSmf(smf_t* smf) {
  for (int t = 1; t <= smf->number_of_tracks; ++t) {
    smf_track_t* track = smf_get_track_by_number(smf, t);
    if (track == nullptr) continue;
    GPtrArray* events = track->events_array;
    for (guint i = 0; i < events->len; ++i) {
      auto* event = static_cast<smf_event_t*>(g_ptr_array_index(events, i));
      event->track = nullptr;
      smf_event_delete(event);
    }
    g_ptr_array_set_size(events, 0);
    track->number_of_events = 0;
    track->next_event_number = -1;
  }
  smf_delete(smf);
}

// The file's chunk structure: an MThd header and as many MTrk chunks as it
// names, each inside the file. libsmf leaks its state when it gives up on a
// file, so files it would reject for their structure are turned away first.
void checkChunks(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
  auto word = [&](size_t at, int size) {
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
  };
  if (bytes.size() < 14 || std::memcmp(bytes.data(), "MThd", 4) != 0) {
    throw MediaFileError("no MThd header: not a Standard MIDI File");
  }
  const uint32_t headerLength = word(4, 4);
  const uint32_t format = word(8, 2);
  const uint32_t tracks = word(10, 2);
  if (headerLength < 6 || format > 2 || tracks == 0 || word(12, 2) == 0) {
    throw MediaFileError("the MThd header is damaged");
  }
  size_t at = 8 + static_cast<size_t>(headerLength);
  uint32_t found = 0;
  while (at + 8 <= bytes.size() && found < tracks) {
    const size_t length = word(at + 4, 4);
    if (length > bytes.size() - at - 8) throw MediaFileError("a chunk runs past the file's end");
    if (std::memcmp(bytes.data() + at, "MTrk", 4) == 0) ++found;
    at += 8 + length;
  }
  if (found < tracks) throw MediaFileError("the file holds fewer tracks than its header names");
}

}  // namespace

std::vector<TimedMidiMessage> readMidiFile(const std::string& path) {
  checkChunks(path);
  SmfLogCapture log;
  smf_t* smf = smf_load(path.c_str());
  if (smf == nullptr) throw MediaFileError(log.text("not a readable Standard MIDI File"));
  std::vector<TimedMidiMessage> messages;
  smf_rewind(smf);
  // smf_get_next_event merges the tracks; at equal times the lower track wins.
  while (smf_event_t* event = smf_get_next_event(smf)) {
    if (smf_event_is_metadata(event) || event->midi_buffer_length < 1) continue;
    const unsigned char status = event->midi_buffer[0];
    if (status < 0x80 || status >= 0xF0) continue;  // system messages, sysex
    uint32_t message = status;
    for (int i = 1; i < std::min(event->midi_buffer_length, 3); ++i) {
      message |= static_cast<uint32_t>(event->midi_buffer[i]) << (8 * i);
    }
    messages.push_back({event->time_seconds, message});
  }
  deleteSmf(smf);
  return messages;
}

int writeMidiFile(const std::string& path, const std::vector<MidiClockMessage>& messages,
                  double sampleRate) {
  SmfLogCapture log;
  std::vector<MidiClockMessage> sorted = messages;
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const MidiClockMessage& a, const MidiClockMessage& b) { return a.clock < b.clock; });
  smf_t* smf = smf_new();
  if (smf == nullptr || smf_set_ppqn(smf, kPulsesPerQuarter) != 0) {
    if (smf != nullptr) smf_delete(smf);
    throw MediaFileError(log.text("cannot make a MIDI file"));
  }
  smf_track_t* track = smf_track_new();
  smf_add_track(smf, track);

  const int microsecondsPerQuarter = static_cast<int>(60000000.0 / kTempoBpm);
  unsigned char tempo[] = {0xFF,
                           0x51,
                           0x03,
                           static_cast<unsigned char>(microsecondsPerQuarter >> 16),
                           static_cast<unsigned char>(microsecondsPerQuarter >> 8),
                           static_cast<unsigned char>(microsecondsPerQuarter)};
  smf_track_add_event_pulses(track, smf_event_new_from_pointer(tempo, sizeof tempo), 0);

  const double pulsesPerSample = kPulsesPerQuarter * kTempoBpm / 60.0 / sampleRate;
  int skipped = 0;
  int lastPulse = 0;
  for (const MidiClockMessage& midi : sorted) {
    const int bytes[3] = {static_cast<int>(midi.message & 0xFF),
                          static_cast<int>((midi.message >> 8) & 0xFF),
                          static_cast<int>((midi.message >> 16) & 0xFF)};
    const int status = bytes[0];
    const int length = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
    bool valid = status >= 0x80 && status < 0xF0;
    for (int i = 1; i < length; ++i) valid = valid && bytes[i] < 0x80;
    smf_event_t* event =
        valid ? smf_event_new_from_bytes(bytes[0], bytes[1], length == 3 ? bytes[2] : -1) : nullptr;
    if (event == nullptr) {
      ++skipped;
      continue;
    }
    lastPulse = static_cast<int>(std::llround(midi.clock * pulsesPerSample));
    smf_track_add_event_pulses(track, event, lastPulse);
  }
  if (smf_track_add_eot_pulses(track, lastPulse) != 0 || smf_save(smf, path.c_str()) != 0) {
    smf_delete(smf);
    throw MediaFileError(log.text("cannot write the MIDI file"));
  }
  smf_delete(smf);
  return skipped;
}

}  // namespace modhost
