// Real audio: the engine on one private PulseAudio daemon (a 440 Hz microphone), linphonec as the
// far end on another (a 1000 Hz microphone).

#include <gtest/gtest.h>

#include <cstdlib>

#include "sip_fixture.hpp"

using namespace zuvo;
using namespace zuvo::test;
using core::CallState;
namespace cmd = core::command;

namespace {
// Measures whether each side's microphone reaches the other, by giving the two daemons different
// tones and reading the power at those frequencies out of recorded audio. One call runs through
// open, muted, reopened, muted across hold and resume, and unmuted again, and each phase records
// two seconds of the far daemon's speaker. The level checks come after the hangup and mostly
// compare phases with each other, so they depend little on absolute loudness.
constexpr double kNear = 600;
constexpr double kFar = 1000;

double near_tone_heard_by_far_end(PulseAudio& far, const std::string& phase) {
  const auto path = far.record_speaker(phase, 2s);
  int rate = 0;
  const auto samples = wav_samples(path, &rate);
  std::printf("%s: %zu samples at %d Hz, 440 Hz %.6f, 1000 Hz %.6f\n", phase.c_str(), samples.size(), rate,
              tone_power(samples, rate, kNear), tone_power(samples, rate, kFar));
  return tone_power(samples, rate, kNear);
}
}  // namespace

TEST(EngineMedia, MuteSilencesTheFarEndThroughReInvitesAndARecordingHoldsBothSides) {
  const auto base = fs::temp_directory_path() / ("zuvo-media-" + std::to_string(::getpid()));
  PulseAudio near(base / "near", static_cast<int>(kNear));
  PulseAudio far(base / "far", static_cast<int>(kFar));
  ::setenv("PULSE_SERVER", near.server().c_str(), 1);
  // PULSE_SERVER has to be set before the engine starts, because its audio client reads it when
  // connecting; linphonec is given the far daemon's address separately. With files off, the engine
  // uses that daemon's devices.
  EngineHarness h([](core::EngineOptions& options) {
    options.use_files = false;
    options.play_file.clear();
  });
  ASSERT_TRUE(h.log().wait_for("PJSIP initialized and started successfully.", 10s));
  const auto devices = h.engine().list_audio_devices();
  EXPECT_TRUE(std::ranges::any_of(devices, [](auto& d) { return d.input_count > 0; })) << "the PulseAudio source";
  EXPECT_TRUE(std::ranges::any_of(devices, [](auto& d) { return d.output_count > 0; })) << "the PulseAudio sink";
  h.send(cmd::ListAudioDevices{});
  EXPECT_TRUE(h.log().wait_for("Audio device 0: ", 5s));

  Kamailio kamailio(h.dir());
  h.register_account(kamailio);
  Linphonec linphonec(base / "linphonec", far.server());
  h.send(cmd::MakeCall{0, linphonec.uri()});
  ASSERT_TRUE(h.wait_call_state(0, CallState::Connected, 20s)) << linphonec.output();
  // A call reports Connected twice, at the answer and again once media runs. StartRecording needs
  // the second, as there is nothing to record before it.
  ASSERT_TRUE(h.wait_call_state(0, CallState::Connected));
  const auto recording = h.dir() / "both-sides.wav";
  h.send(cmd::StartRecording{0, recording.string()});
  std::this_thread::sleep_for(1s);

  (void)near_tone_heard_by_far_end(far, "settle");
  // The first measurement is thrown away, so that the start of the audio stream does not distort
  // the level which the later phases are compared with.
  const double open = near_tone_heard_by_far_end(far, "open");
  h.send(cmd::SetMute{0, true});
  std::this_thread::sleep_for(1500ms);  // what was already on its way drains
  const double muted = near_tone_heard_by_far_end(far, "muted");
  h.send(cmd::SetMute{0, false});
  std::this_thread::sleep_for(1500ms);
  const double reopened = near_tone_heard_by_far_end(far, "reopened");

  // Muted again, the far end holds and resumes: its re-INVITEs must not open the microphone.
  h.send(cmd::SetMute{0, true});
  // Pause and resume each renegotiate the media, and the engine then reconnects its audio. A mute
  // applied just to the old connection would be lost at this point.
  linphonec.command("pause");
  std::this_thread::sleep_for(1500ms);
  linphonec.command("resume");
  std::this_thread::sleep_for(2000ms);
  const double after_reinvite = near_tone_heard_by_far_end(far, "after-reinvite");
  h.send(cmd::SetMute{0, false});
  std::this_thread::sleep_for(2000ms);
  const double after_resume = near_tone_heard_by_far_end(far, "after-resume-unmuted");

  h.send(cmd::StopRecording{0});
  ASSERT_TRUE(h.log().wait_for("Recording stopped for call 0", 5s));
  h.send(cmd::Hangup{0});
  ASSERT_TRUE(h.wait_call_state(0, CallState::Terminated));

  std::printf("near tone at the far end: open %.6f muted %.6f after re-INVITE %.6f reopened %.6f\n", open, muted,
              after_reinvite, reopened);
  EXPECT_GT(open, 1e-5) << "the far end hears the microphone";
  // A ratio, since the absolute level depends on codec and volume: with 0.02 while open, the muted
  // phase must stay below 0.001.
  EXPECT_LT(muted, open / 20) << "mute silences it";
  EXPECT_LT(after_reinvite, open / 20) << "and stays on across the far end's re-INVITEs";
  EXPECT_GT(reopened, 1e-5) << "unmute opens it again";
  EXPECT_GT(reopened, 20 * muted);
  EXPECT_GT(after_resume, 20 * after_reinvite) << "audio flows again once unmuted after the re-INVITEs";

  int rate = 0;
  const auto samples = wav_samples(recording, &rate);
  ASSERT_FALSE(samples.empty());
  const double near_in_recording = tone_power(samples, rate, kNear);
  const double far_in_recording = tone_power(samples, rate, kFar);
  // Neither microphone plays 800 Hz, so this is the recording's noise floor. A side counts as
  // recorded when its tone is more than 20 times stronger.
  const double elsewhere = tone_power(samples, rate, 800);
  std::printf("recording: near %.6f, 1000 Hz %.6f, 800 Hz %.6f\n", near_in_recording, far_in_recording, elsewhere);
  EXPECT_GT(near_in_recording, 20 * elsewhere) << "our side is in the recording";
  EXPECT_GT(far_in_recording, 20 * elsewhere) << "the far side is in the recording";
  if (HasFailure()) std::printf("linphonec:\n%s\n", linphonec.output().c_str());
  linphonec.command("quit");
  fs::remove_all(base);
}
