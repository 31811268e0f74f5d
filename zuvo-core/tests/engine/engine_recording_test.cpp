// Call recording against sipp, which plays PCMA audio into the call.

#include <gtest/gtest.h>

#include <algorithm>

#include "sip_fixture.hpp"

using namespace zuvo;
using namespace zuvo::test;
using core::CallState;
namespace cmd = core::command;

namespace {

// Records calls with sipp and checks the events, the WAV files and what ends a recording: a new
// start, the far end's hangup or the engine's shutdown. Each start and end arrives as an event
// carrying the file path, and the tests take the path from there, since the engine may pick
// another name than the one asked for. Format and samples are examined after the closing event,
// when the file is complete.
std::optional<core::event::RecordingState> wait_recording(EngineHarness& h, std::chrono::milliseconds timeout = 10s) {
  auto e = h.wait_event([](const core::ZuvoEvent& e) { return std::holds_alternative<core::event::RecordingState>(e); },
                        timeout);
  if (!e) return std::nullopt;
  return std::get<core::event::RecordingState>(*e);
}

std::size_t loud_samples(const fs::path& path) {
  const auto samples = wav_samples(path);
  // Separates audio from near silence: 200 is under 1 % of the 16-bit range. A sample of 201 or
  // -201 counts, one of 200 does not.
  return static_cast<std::size_t>(std::ranges::count_if(samples, [](std::int16_t s) { return s > 200 || s < -200; }));
}

}  // namespace

TEST(EngineRecording, RecordsTheCallNeverOverwritesAndClosesWhenTheCallEnds) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  // Calls the engine's SIP port directly, without the registrar in between.
  Sipp sipp(h.dir(), "uac_call.xml", "127.0.0.1:" + std::to_string(h.sip_port()));
  ASSERT_TRUE(h.wait_call_state(0, CallState::EarlyMedia)) << sipp.output();
  const auto wanted = h.dir() / "call.wav";

  // No media yet: nothing to record.
  h.send(cmd::StartRecording{0, wanted.string()});
  auto error = h.wait_error();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Failed to get conference ports for recording call 0");

  h.send(cmd::AnswerCall{0, 200});
  ASSERT_TRUE(h.wait_call_state(0, CallState::Connected));
  // The first Connected is the answer, the second says that media runs; a start between the two
  // could still fail as the one above did.
  ASSERT_TRUE(h.wait_call_state(0, CallState::Connected));
  h.send(cmd::StartRecording{0, wanted.string()});
  auto first = wait_recording(h);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->recording);
  EXPECT_EQ(first->file_path, wanted.string());
  EXPECT_TRUE(h.log().contains("Recording started for call 0 \u2192 " + wanted.string()));

  std::this_thread::sleep_for(1200ms);
  // The same name again within the same second (the shell names files by the second).
  h.send(cmd::StartRecording{0, wanted.string()});
  // Starting while a recording runs yields two events in a fixed order: the first file is closed,
  // then the second is opened.
  auto stopped = wait_recording(h);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->recording);
  EXPECT_EQ(stopped->file_path, wanted.string());
  EXPECT_TRUE(h.log().contains("Recording stopped for call 0 \u2014 " + wanted.string()));
  auto second = wait_recording(h);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->recording);
  // The first file already has the wanted name, so the second must get another one; otherwise it
  // would overwrite what was just recorded.
  EXPECT_NE(second->file_path, wanted.string());

  // The far end hangs up: the recording ends with the call.
  ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated, 20s));
  auto closed = wait_recording(h);
  ASSERT_TRUE(closed) << "a recording never outlives its call";
  EXPECT_FALSE(closed->recording);
  EXPECT_EQ(closed->file_path, second->file_path);
  EXPECT_TRUE(sipp.finished_ok()) << sipp.output();

  // The call ran PCMA at 8 kHz; recordings are 16-bit PCM mono at 16 kHz all the same.
  const WavFormat recording_format{1, 1, 16000, 16};
  EXPECT_EQ(wav_format(wanted), recording_format);
  EXPECT_EQ(wav_format(second->file_path), recording_format);
  // The user's alone, whatever the umask the stack created them under.
  for (const auto& file : {wanted, std::filesystem::path(second->file_path)})
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << file;
  int rate = 0;
  const auto samples = wav_samples(wanted, &rate);
  // The 1200 ms pause before the second start pays for this: at 16000 samples a second it gives
  // about 19200, more than the 16000 required.
  EXPECT_GT(samples.size(), static_cast<std::size_t>(rate)) << "more than a second of audio";
  EXPECT_GT(loud_samples(wanted), 100u) << "the far end's audio is in the first file";
  EXPECT_GT(loud_samples(second->file_path), 100u) << "and in the second";
  // Stopping a recording that ended with its call does nothing more.
  h.send(cmd::StopRecording{0});
  EXPECT_FALSE(wait_recording(h, 500ms));
}

// Shutdown during a recorded call has to finish everything in progress: close the file, end the
// call with a BYE and unregister the account.
TEST(EngineRecording, ShutdownEndsCallsClosesRecordingsAndUnregisters) {
  EngineHarness h;
  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  Sipp sipp(h.dir(), "uas_answer.xml");
  h.send(cmd::MakeCall{0, sipp.uri()});
  ASSERT_TRUE(h.wait_call_state(0, CallState::Connected)) << sipp.output();
  ASSERT_TRUE(h.wait_call_state(0, CallState::Connected));
  const auto path = h.dir() / "kept.wav";
  h.send(cmd::StartRecording{0, path.string()});
  ASSERT_TRUE(wait_recording(h));
  // Half a second, about 8000 samples at 16 kHz, so that the closed file has audio in it.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(h.engine().shutdown(10s));
  // Shutdown has returned, so its events only need picking up, and 1 s is enough for each.
  auto closed = wait_recording(h, 1s);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closed->recording);
  EXPECT_TRUE(h.wait_call_state(0, CallState::Terminated, 1s));
  auto unregistered = h.wait_registration(0, 1s);
  ASSERT_TRUE(unregistered);
  EXPECT_EQ(unregistered->state, core::RegState::Unregistered);
  EXPECT_TRUE(sipp.finished_ok()) << "the far end got its BYE: " << sipp.output();
  EXPECT_FALSE(wav_samples(path).empty());
  // The WAV header is completed on closing, so a correct format here shows that the file was
  // closed properly and not just abandoned.
  EXPECT_EQ(wav_format(path), (WavFormat{1, 1, 16000, 16})) << "also when shutdown closes it";
}
