// Playback against a private sound server: what the null sink's monitor records must be the
// file's samples, and a stop must silence it. The server is started here and stopped at the
// end; a server that cannot be started fails the tests.
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <optional>

#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include "services/sound/TSoundPlayer.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Script = std::string(MARVOK_SOURCE_DIR) + "/scripts/pulse-null-sink";

class SoundServer {
public:
  SoundServer() {
    QProcess start;
    start.start(QString::fromStdString(Script),
                {"start", QString::fromStdString(FDir.Path().string())});
    start.waitForFinished(10000);
    FServer = start.readAllStandardOutput().trimmed().toStdString();
    FStarted = start.exitStatus() == QProcess::NormalExit && start.exitCode() == 0 && !FServer.empty();
    FError = start.readAllStandardError().toStdString();
    if (FStarted)
      setenv("PULSE_SERVER", FServer.c_str(), 1);
  }
  ~SoundServer() {
    QProcess::execute(QString::fromStdString(Script), {"stop", QString::fromStdString(FDir.Path().string())});
    setenv("PULSE_SERVER", "unix:/nonexistent/marvok-no-sound-server", 1);
  }
  bool Started() const { return FStarted; }
  const std::string& Error() const { return FError; }

private:
  TempDir FDir;
  std::string FServer;
  std::string FError;
  bool FStarted = false;
};

// Records the sink's monitor as 16-bit stereo frames at 44100 Hz. An idle null sink starts
// to run (and to deliver to its monitor) only up to two seconds after a stream arrives; once
// running it keeps running while the recorder is connected, so the test waits for that once.
class MonitorRecording {
public:
  void Start() {
    FRecorder.start("parec", {"-d", "marvok_null.monitor", "--raw", "--format=s16le",
                              "--channels=2", "--rate=44100", "--latency-msec=10"});
    ASSERT_TRUE(FRecorder.waitForStarted(5000));
    ASSERT_TRUE(FRecorder.waitForReadyRead(5000)) << "the sink's monitor delivers nothing";
    Take();
  }
  // Keeps reading for `span`, so that the recorder never waits on a full pipe.
  void Collect(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      FRecorder.waitForReadyRead(10);
      FBytes += FRecorder.readAllStandardOutput();
    }
  }
  // The samples recorded since the last call.
  std::vector<std::int16_t> Take() {
    Collect(std::chrono::milliseconds(30));
    std::vector<std::int16_t> samples(std::size_t(FBytes.size()) / 4 * 2);
    std::memcpy(samples.data(), FBytes.constData(), samples.size() * 2);
    FBytes.remove(0, qsizetype(samples.size() * 2));
    return samples;
  }
  ~MonitorRecording() {
    FRecorder.terminate();
    FRecorder.waitForFinished(5000);
  }

private:
  QProcess FRecorder;
  QByteArray FBytes;
};

constexpr std::size_t Samples50ms = 2 * 44100 / 20;

std::size_t EndOfSound(const std::vector<std::int16_t>& recorded) {
  std::size_t end = recorded.size();
  while (end > 0 && recorded[end - 1] == 0)
    --end;
  return end + end % 2;
}

std::size_t FirstSound(const std::vector<std::int16_t>& recorded) {
  std::size_t i = 0;
  while (i < recorded.size() && recorded[i] == 0)
    ++i;
  return i - i % 2;   // frame start
}

// Where in `file` the recording from `from` on starts: the first place where 64 samples agree.
std::optional<std::size_t> FindInFile(const std::vector<std::int16_t>& recorded, std::size_t from,
                                      const std::vector<std::int16_t>& file) {
  constexpr std::size_t Run = 64;
  if (recorded.size() < from + Run)
    return std::nullopt;
  for (std::size_t k = 0; k + Run <= file.size(); k += 2)
    if (std::equal(file.begin() + long(k), file.begin() + long(k + Run), recorded.begin() + long(from)))
      return k;
  return std::nullopt;
}

class SoundPlaybackTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(server.Started()) << "the sound server for the playback tests did not start "
                                     "(install pulseaudio and pulseaudio-utils): " << server.Error();
    recording.Start();
  }
  SoundServer server;
  MonitorRecording recording;
  ProgramFolder program{ProgramFolder::Tool::Missing};
};

TEST_F(SoundPlaybackTest, TheSinkReceivesTheFilesSamplesAndStopSilencesIt) {
  const std::size_t frames = 44100 * 3 / 10;
  // Test signals that are never silent, so the recording aligns on the first sound.
  std::vector<std::uint8_t> mono8(frames);
  std::vector<std::int16_t> stereo16(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    mono8[i] = std::uint8_t(168 + (i * 13) % 80);
    stereo16[2 * i] = std::int16_t(1000 + (i * 37) % 20000);
    stereo16[2 * i + 1] = std::int16_t(-1000 - int((i * 53) % 15000));
  }
  WavBuilder().FmtPcm(1, 44100, 8).Data(Pcm8(mono8)).WriteTo(program.File("mono8.wav"));
  WavBuilder().FmtPcm(2, 44100, 16).Data(Pcm16(stereo16)).WriteTo(program.File("stereo16.wav"));
  // What the 16-bit stereo sink holds for each: 8-bit samples scaled up on both channels.
  std::vector<std::int16_t> expectedMono(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    expectedMono[2 * i] = expectedMono[2 * i + 1] = std::int16_t((mono8[i] - 128) * 256);

  FormDriver form;
  for (const auto& [name, expected] : {std::pair{QString("mono8.wav"), expectedMono},
                                       std::pair{QString("stereo16.wav"), stereo16}}) {
    SCOPED_TRACE(name.toStdString());
    recording.Take();
    form.SelectInList(name);
    form->btPlayClick();   // by its bare name, from the current directory
    for (int i = 0; i < 500 && form->SoundPlayer().Playing(); ++i)
      recording.Collect(10ms);
    ASSERT_FALSE(form->SoundPlayer().Playing());
    recording.Collect(100ms);
    const std::vector<std::int16_t> recorded = recording.Take();
    form->btStopClick();

    // The monitor may miss a few milliseconds where a stream starts and ends: align the
    // recording on the file by content; what was heard (the test signals are never 0) must
    // be the file's samples exactly.
    const std::size_t first = FirstSound(recorded);
    const std::size_t last = EndOfSound(recorded);
    const std::optional<std::size_t> at = FindInFile(recorded, first, expected);
    ASSERT_TRUE(at.has_value()) << "the recording holds no stretch of the file";
    const std::size_t compared = std::min(expected.size() - *at, last - first);
    EXPECT_GE(compared, expected.size() - 2 * Samples50ms) << "more than the edges of the sound is missing";
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < compared; ++i)
      mismatches += recorded[first + i] != expected[*at + i];
    EXPECT_EQ(mismatches, 0u);
  }

  // Stop: a three-second sound stopped after 300 ms.
  std::vector<std::int16_t> tone(44100 * 3 * 2);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = std::int16_t(2000 + (i * 31) % 10000);
  WavBuilder().FmtPcm(2, 44100, 16).Data(Pcm16(tone)).WriteTo(program.File("long.wav"));
  recording.Take();
  TSoundPlayer player;
  player.Play(program.File("long.wav").string());
  recording.Collect(300ms);
  player.Stop();
  EXPECT_FALSE(player.Playing());
  recording.Collect(500ms);
  const std::vector<std::int16_t> recorded = recording.Take();
  const std::size_t first = FirstSound(recorded);
  const std::size_t last = EndOfSound(recorded);
  ASSERT_LT(first, recorded.size()) << "nothing was heard";
  const double heardSeconds = double(last - first) / 2 / 44100;
  const double silentTail = double(recorded.size() - last) / 2 / 44100;
  EXPECT_LT(heardSeconds, 0.6) << "the sound went on after Stop";
  EXPECT_GT(silentTail, 0.3) << "the recording did not go on in silence after Stop";
}

}  // namespace
}  // namespace marvok::test
