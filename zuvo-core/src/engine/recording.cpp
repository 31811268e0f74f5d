// Call recording. liblinphone fixes a call's record file when the call is set up, so every call
// records into a staging file of its own; starting a recording renames that open file to the
// wanted name, stopping it closes the file and repairs the WAV header.

#include <cstdio>
#include <system_error>

#include "event_tx.hpp"
#include "status.hpp"
#include "wav_file.hpp"
#include "wav_resample.hpp"
#include "worker.hpp"
#include "zuvo/core/private_files.hpp"

namespace zuvo::core::engine {

namespace {
bool media_established(LinphoneCallState state) {
  switch (state) {
    case LinphoneCallStateStreamsRunning:
    case LinphoneCallStatePausing:
    case LinphoneCallStatePaused:
    case LinphoneCallStatePausedByRemote:
    case LinphoneCallStateResuming:
    case LinphoneCallStateUpdating:
    case LinphoneCallStateUpdatedByRemote:
      return true;
    default:
      return false;
  }
}

// Rename, or copy and remove across file systems. Returns 0 or an errno.
int move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return 0;
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return ec.value();
  std::filesystem::remove(from, ec);
  return 0;
}
}  // namespace

std::filesystem::path Worker::next_staging_path(int id) {
  return staging_dir_ / ("call-" + std::to_string(id) + "-" + std::to_string(++staging_counter_) + ".wav");
}

void Worker::handle_start_recording(std::int32_t call_id, const std::string& file_path) {
  CallSlot* slot = call_slot(call_id);
  if (!slot) {
    emit_event(event::Error{"Cannot record: call " + std::to_string(call_id) + " is not active"});
    return;
  }
  if (ACTIVE_RECORDERS.contains(call_id)) finish_recording(call_id, *slot);

  if (!media_established(linphone_call_get_state(slot->call.get())) || slot->staging.empty()) {
    emit_event(event::Error{"Failed to get conference ports for recording call " + std::to_string(call_id)});
    return;
  }
  std::error_code ec;
  const std::filesystem::path wanted(file_path);
  if (!wanted.parent_path().empty() && !std::filesystem::is_directory(wanted.parent_path(), ec)) {
    emit_event(event::Error{"Failed to create recorder for call " + std::to_string(call_id) +
                            ": status=" + std::to_string(os_status(ENOENT))});
    return;
  }
  // Two starts within the same second get the same name from the shell: never overwrite.
  const auto path = unused_path(wanted);

  std::filesystem::remove(slot->staging, ec);
  linphone_call_start_recording(slot->call.get());
  Recording recording{path, false};
  recording.moved = std::rename(slot->staging.c_str(), path.c_str()) == 0;
  if (recording.moved) make_private_file(path);  // the stack created it with the umask's mode
  ACTIVE_RECORDERS[call_id] = std::move(recording);

  log_->info("Recording started for call {} \u2192 {}", call_id, path.string());
  emit_event(event::RecordingState{call_id, true, path.string()});
}

void Worker::handle_stop_recording(std::int32_t call_id) {
  if (call_id < 0 || call_id >= kCallSlots) return;
  if (!ACTIVE_RECORDERS.contains(call_id)) return;
  finish_recording(call_id, calls_[call_id]);
}

void Worker::finish_recording(int id, CallSlot& slot) {
  const auto entry = ACTIVE_RECORDERS.extract(id);
  const auto path = entry.mapped().path;
  if (slot.call && !slot.terminated) linphone_call_stop_recording(slot.call.get());
  if (!entry.mapped().moved) {
    if (const int error = move_file(slot.staging, path); error != 0) {
      log_->warn("Recording for call {} could not be moved to {}: {}", id, path.string(),
                 std::generic_category().message(error));
    }
  }
  fix_wav_sizes(path);
  // The stack records at the codec's rate (8 kHz for G.711): every file is 16 kHz mono.
  if (!convert_wav(path, kRecordingRate)) {
    log_->warn("Recording for call {} could not be converted to {} Hz mono: {}", id, kRecordingRate, path.string());
  }
  make_private_file(path);
  log_->info("Recording stopped for call {} \u2014 {}", id, path.string());
  emit_event(event::RecordingState{id, false, path.string()});
}

}  // namespace zuvo::core::engine
