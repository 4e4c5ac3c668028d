// The media module's decoder over a stream in memory, through the reader bridge: where it
// takes the source to start, and what it makes of a source whose reads fail.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "audio/wm/libwma1.h"
#include "platform/base/MediaModule.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/wm/MemoryStream.h"

using namespace marvok;
using namespace marvok::testing;
using test::RunProgram;

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Two seconds of a sweep, as FLAC (decoded in line) and as MP3 (in segments where there are
// several cores), the latter also without the frame count lame writes, and the source's PCM.
class Sounds {
public:
  static Sounds& Get() {
    static Sounds sounds;
    return sounds;
  }
  bool Ok = true;
  std::vector<std::uint8_t> Flac, Mp3, PlainMp3, Pcm;

private:
  Sounds() {
    const std::string wav = Dir.File("sweep.wav").string(), flac = Dir.File("sweep.flac").string();
    const std::string mp3 = Dir.File("sweep.mp3").string(), raw = Dir.File("sweep.raw").string();
    const std::string plain = Dir.File("plain.mp3").string();
    Ok = RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "2.0", "sine", "200-2000",
                     "sine", "3000-300", "vol", "0.5"}) == 0 &&
         RunProgram({"sox", wav, flac}) == 0 && RunProgram({"sox", wav, "-t", "raw", raw}) == 0 &&
         RunProgram({"lame", "--quiet", "-b", "128", wav, mp3}) == 0 &&
         RunProgram({"ffmpeg", "-v", "error", "-i", wav, "-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0",
                     plain}) == 0;
    Flac = FileBytes(flac);
    Mp3 = FileBytes(mp3);
    PlainMp3 = FileBytes(plain);
    Pcm = FileBytes(raw);
  }
  test::TempDir Dir;
};

// Everything the bridge hands out until the end, or until it raises (`failure` then says why).
std::vector<std::uint8_t> ReadToEnd(wma_sync_reader& r, std::string* failure = nullptr) {
  std::vector<std::uint8_t> out;
  try {
    for (;;) {
      std::uint8_t* data = nullptr;
      std::uint32_t bytes = 65536;
      sync_reader_read(r, data, bytes);
      if (bytes == 0) return out;
      out.insert(out.end(), data, data + bytes);
    }
  } catch (const EAuException& e) {
    if (failure) *failure = e.what();
  }
  return out;
}

class MediaDecoderInterop : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Sounds::Get().Ok) << "sox, lame or ffmpeg missing";
    ASSERT_TRUE(LoadMediaModule()) << MediaModuleLoadError();
  }
};

}  // namespace

// The decoder takes the stream's position at the open as the file's start: bytes before it
// (here a whole WAV file of another shape) are not the file's, and its size counts from there,
// which is what the play time of an MP3 without a frame count is estimated from.
TEST_F(MediaDecoderInterop, TheSourceStartsWhereTheStreamStands) {
  const std::vector<std::uint8_t>& mp3 = Sounds::Get().PlainMp3;
  MemoryStream alone(mp3);
  wma_sync_reader plain;
  sync_reader_open(plain, &alone, false, 0);
  ASSERT_TRUE(plain.has_audio);
  const std::int64_t playTime = sync_reader_duration_cs(plain);
  EXPECT_NEAR(playTime, 200, 5);
  const std::vector<std::uint8_t> expected = ReadToEnd(plain);
  sync_reader_close(plain);

  std::vector<std::uint8_t> bytes = test::WavBuilder().FmtPcm(1, 8000, 16).Data(test::Pattern(32000)).Build();
  const auto start = std::int64_t(bytes.size());
  bytes.insert(bytes.end(), mp3.begin(), mp3.end());
  MemoryStream source(bytes);
  source.Pos = start;
  wma_sync_reader r;
  sync_reader_open(r, &source, false, 0);
  ASSERT_TRUE(r.has_audio);
  EXPECT_EQ(r.sample_rate, 44100u);
  EXPECT_EQ(sync_reader_duration_cs(r), playTime);
  EXPECT_TRUE(ReadToEnd(r) == expected);
  sync_reader_close(r);
}

// A read that fails is never the end of the data: every read from there raises the source's
// own text, until a seek reads the data afresh.
TEST_F(MediaDecoderInterop, AFailedReadFailsTheDataUntilASeek) {
  for (const bool mp3 : {false, true}) {
    SCOPED_TRACE(mp3 ? "MP3" : "FLAC");
    const std::vector<std::uint8_t>& file = mp3 ? Sounds::Get().Mp3 : Sounds::Get().Flac;
    MemoryStream source(file);
    wma_sync_reader r;
    sync_reader_open(r, &source, false, 0);
    ASSERT_TRUE(r.has_audio);
    source.FailAt = std::int64_t(file.size() / 2);
    std::string failure;
    const std::vector<std::uint8_t> first = ReadToEnd(r, &failure);
    EXPECT_EQ(failure, "Input/output error");
    EXPECT_LT(first.size(), Sounds::Get().Pcm.size() * 3 / 4);
    failure.clear();
    EXPECT_TRUE(ReadToEnd(r, &failure).empty());
    EXPECT_EQ(failure, "Input/output error");

    source.FailAt = -1;
    ASSERT_TRUE(sync_reader_seek_frames(r, 0));
    failure.clear();
    const std::vector<std::uint8_t> again = ReadToEnd(r, &failure);
    EXPECT_EQ(failure, "");
    if (!mp3) {
      EXPECT_TRUE(again == Sounds::Get().Pcm);
    } else {
      EXPECT_GT(again.size(), Sounds::Get().Pcm.size() * 9 / 10);
    }
    sync_reader_close(r);
  }
}

// A read failing while the decoder looks at the file fails the open, with the reason, rather
// than opening what was read before it.
TEST_F(MediaDecoderInterop, AReadFailingAtTheOpenFailsIt) {
  MemoryStream source(Sounds::Get().Flac);
  source.FailAt = 1000;
  wma_sync_reader r;
  sync_reader_open(r, &source, false, 0);
  EXPECT_FALSE(r.reader);
  EXPECT_FALSE(r.has_audio);
  EXPECT_EQ(r.failure, "reading it failed: Input/output error");
}
