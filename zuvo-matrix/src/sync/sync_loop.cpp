#include "zuvo/matrix/sync/sync_loop.hpp"

#include <pthread.h>

#include <algorithm>

#include "zuvo/core/log.hpp"
#include "zuvo/matrix/sync/timeline_gap.hpp"

namespace zuvo::matrix {

namespace {
const char* const kLogTarget = "zuvo_matrix::client";
constexpr const char* kUnknownToken = "M_UNKNOWN_TOKEN";
}  // namespace

struct SyncLoop::Failure {
  std::string message;
  bool token_refused = false;
  std::optional<std::chrono::milliseconds> retry_after;

  static Failure of(const http::MatrixError& error) {
    return {error.to_string(), error.errcode == kUnknownToken, error.retry_after};
  }
};

SyncLoop::SyncLoop(std::shared_ptr<const Session> session, EmitFn emit, SyncSettings settings)
    : session_(std::move(session)), emit_(std::move(emit)), settings_(settings) {}

SyncLoop::~SyncLoop() { stop(); }

void SyncLoop::start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "matrix-sync");
}

void SyncLoop::stop() {
  {
    std::scoped_lock lock(wake_mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool SyncLoop::wait_or_stop(std::chrono::milliseconds duration) {
  std::unique_lock lock(wake_mutex_);
  return wake_.wait_for(lock, duration, [this] { return stop_.load(); });
}

// The thread's one guard: nothing thrown below may end the process.
void SyncLoop::run() noexcept {
  try {
    run_loop();
  } catch (const std::exception& e) {
    zuvo::log::get(kLogTarget)->error("Matrix sync error: {}", e.what());
    emit_(matrix_event::SyncError{e.what()});
  } catch (...) {
    zuvo::log::get(kLogTarget)->error("Matrix sync error: {}", "unknown failure");
    emit_(matrix_event::SyncError{"unknown failure"});
  }
}

// One /sync request, the gaps its limited timelines leave, and the processing of it all. Nothing
// is stored or published unless every request succeeded, so a retry starts from the same place
// and a message missing from a cut timeline is fetched again rather than lost.
std::optional<SyncLoop::Failure> SyncLoop::sync_once(SyncProcessor& processor) {
  const auto since = session_->store->sync_position(session_->account);
  http::CallOptions options;
  options.query.emplace_back("timeout", std::to_string(settings_.long_poll.count()));
  if (since) options.query.emplace_back("since", *since);
  options.deadline = settings_.long_poll + settings_.deadline_grace;
  options.cancel = &stop_;
  options.max_body_bytes = http::kSyncReplyBytes;
  options.cut_deep_parts = true;
  auto reply = session_->api.call("GET", http::client_path({"sync"}), std::nullopt, options);
  if (!reply) return Failure::of(reply.error());
  if (stop_) return std::nullopt;

  GapEvents gaps;
  // The first sync of a store has nothing to join up with: it shows the newest events only.
  if (since) {
    auto fetched = fetch_gaps(session_->api, *reply, *since, settings_.gap_per_room, &stop_);
    if (!fetched) return Failure::of(fetched.error());
    gaps = std::move(*fetched);
  }
  if (auto processed = processor.process(*reply, gaps); !processed) return Failure{processed.error(), false, std::nullopt};
  return std::nullopt;
}

void SyncLoop::end_sign_in(const std::string& why) {
  zuvo::log::get(kLogTarget)->warn("Matrix sign-in refused by the homeserver: {}", why);
  session_->ended->store(true);
  emit_(matrix_event::AuthStateChanged{
      MatrixAuthState::LoggedOut, std::nullopt, std::nullopt,
      "The homeserver no longer accepts this chat sign-in (it was signed out or expired). Sign in again."});
}

void SyncLoop::run_loop() {
  auto log = zuvo::log::get(kLogTarget);
  if (wait_or_stop(settings_.start_delay)) return;

  SyncProcessor processor(session_->store, session_->account, session_->user_id, emit_, session_->e2ee, session_->media);
  processor.publish_rooms();
  log->info("Matrix sync loop started");

  auto pause = settings_.retry_first;
  bool failing = false;
  while (!stop_) {
    std::optional<Failure> failure;
    try {
      failure = sync_once(processor);
    } catch (const std::exception& e) {
      // A store or encryption fault in one response is retried like a network fault.
      failure = Failure{e.what(), false, std::nullopt};
    }
    if (stop_) return;
    if (!failure) {
      if (failing) {
        log->info("Matrix sync resumed");
        // The homeserver may have been replaced or upgraded meanwhile.
        session_->media_api->refresh(session_->api, session_->ended.get());
      }
      failing = false;
      pause = settings_.retry_first;
      continue;
    }
    if (failure->token_refused) {
      end_sign_in(failure->message);
      return;
    }
    if (!failing) {
      // The page hears of a failure once; the streak ends quietly when syncing works again.
      log->error("Matrix sync error: {}", failure->message);
      emit_(matrix_event::SyncError{failure->message});
      failing = true;
    } else {
      log->warn("Matrix sync failed again, next try in {} ms: {}", pause.count(), failure->message);
    }
    // The server's own pause is clamped where the reply is read; this keeps any other bound too.
    const auto wait = std::min(std::max(pause, failure->retry_after.value_or(std::chrono::milliseconds{0})),
                               http::kLongestRetryPause);
    if (wait_or_stop(wait)) return;
    pause = std::min(pause * 2, settings_.retry_longest);
  }
}

}  // namespace zuvo::matrix
