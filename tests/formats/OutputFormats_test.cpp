#include "audio/formats/OutputFormats.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ground/EAuException.h"
#include "ground/LittleEndian.h"
#include "audio/wave/TWaveIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {

// An input file of `frames` frames of 16-bit or wider PCM.
std::string InputFile(TempDir& dir, int channels, int bits, std::size_t frames) {
  const std::string path = dir.File("in-" + std::to_string(channels) + "-" + std::to_string(bits) + ".wav").string();
  WavBuilder().FmtPcm(channels, 22050, bits).Data(Pattern(frames * std::size_t(channels * bits / 8))).WriteTo(path);
  return path;
}

// The output's run on the calling thread, in the worker's order; its failure, if any.
std::string Run(TAuOutput& out) {
  try {
    out.PrepareOutput();
  } catch (const EAuException& e) {
    out.FinishOutput();
    return e.what();
  }
  while (out.OutputStep(false)) {
  }
  out.FinishOutput();
  return out.ThreadErrorText();
}

// Writes `input` in `format` with `settings`; the run's failure, if any.
std::string Write(const TOutputFormat& format, TOutputSettings settings, const std::string& input) {
  TComponent owner;
  auto* in = owner.Create<TWaveIn>();
  in->SetFileName(input);
  TAuFileOut* out = format.Create(owner, settings);
  out->SetInput(in);
  return Run(*out);
}

// Each row writes the WAV kind its name says, with the settings it takes.
TEST(OutputFormats, EachRowWritesItsKindWithItsSettings) {
  struct TCase {
    const char* Name;
    int Channels, Bits;
    bool PlainHeader;
    std::optional<std::uint16_t> BlockSize;
    std::uint16_t Tag, BlockAlign;
    TWavType ReadBack;
  } cases[] = {
      {"pcm", 2, 16, false, {}, 1, 4, TWavType::wtPCM},
      {"pcm", 3, 24, false, {}, 0xFFFE, 9, TWavType::wtExtPCM},
      {"pcm", 3, 24, true, {}, 1, 9, TWavType::wtPCM},
      {"ima-adpcm", 1, 16, false, {}, 0x11, 512, TWavType::wtDVIADPCM},
      {"ima-adpcm", 2, 16, false, 256, 0x11, 256, TWavType::wtDVIADPCM},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Channels) + " ch " + std::to_string(c.Bits) + " bit");
    TempDir dir;
    const TOutputFormat* format = FindOutputFormat(c.Name);
    ASSERT_NE(format, nullptr);
    TOutputSettings s;
    s.FileName = dir.File("out.wav").string();
    s.PlainHeader = c.PlainHeader;
    s.BlockSize = c.BlockSize;
    ASSERT_EQ(Write(*format, s, InputFile(dir, c.Channels, c.Bits, 3000)), "");
    const Bytes f = ReadFile(s.FileName);
    EXPECT_EQ(le::U16(&f.at(20)), c.Tag);
    EXPECT_EQ(le::U16(&f.at(32)), c.BlockAlign);
    TWaveIn back;
    back.SetFileName(s.FileName);
    ASSERT_TRUE(back.Valid());
    EXPECT_EQ(back.WavType(), c.ReadBack);
    EXPECT_EQ(back.GetChannels(), c.Channels);
    EXPECT_EQ(back.TotalBytes / (back.GetChannels() * back.GetBitsPerSample() / 8), 3000);
  }
}

TEST(OutputFormats, AppendSettingAppends) {
  TempDir dir;
  const std::string input = InputFile(dir, 1, 16, 1000);
  TOutputSettings s;
  s.FileName = dir.File("out.wav").string();
  ASSERT_EQ(Write(DefaultOutputFormat(), s, input), "");
  s.Append = true;
  ASSERT_EQ(Write(DefaultOutputFormat(), s, input), "");
  const Bytes f = ReadFile(s.FileName);
  EXPECT_EQ(f.size(), 44u + 2 * 2000u);
  EXPECT_EQ(le::U32(&f.at(40)), 2 * 2000u);
}

// A row's refusal is the text its output's run raises, for every width and channel count a
// front end may ask; CodedBits names the one width it takes.
TEST(OutputFormats, ARefusalIsWhatTheRunWouldRaise) {
  for (const TOutputFormat& format : OutputFormats()) {
    for (const int channels : {1, 2, 3}) {
      for (const int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(std::string(format.Name) + " " + std::to_string(channels) + " ch " + std::to_string(bits) + " bit");
        TempDir dir;
        TOutputSettings s;
        s.FileName = dir.File("out.wav").string();
        const std::string refusal = format.Refusal(channels, bits, s);
        EXPECT_EQ(Write(format, s, InputFile(dir, channels, bits, 600)), refusal);
        if (format.CodedBits != 0 && bits != format.CodedBits) {
          EXPECT_NE(refusal, "");
        }
        if (format.CodedBits == 0) {
          EXPECT_EQ(refusal, "");
        }
      }
    }
  }
}

// WritesToPipes says whether the row's output takes a FIFO: the ones that do send a whole
// WAV file, the others refuse before a byte.
TEST(OutputFormats, WritesToPipesSaysWhetherAPipeIsTaken) {
  for (const TOutputFormat& format : OutputFormats()) {
    SCOPED_TRACE(format.Name);
    TempDir dir;
    TOutputSettings s;
    s.FileName = dir.File("fifo").string();
    ASSERT_EQ(::mkfifo(s.FileName.c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] {
      const int fd = ::open(s.FileName.c_str(), O_RDONLY);
      std::uint8_t buffer[65536];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
      ::close(fd);
    });
    const std::string failure = Write(format, s, InputFile(dir, 1, 16, 5000));
    if (const int fd = ::open(s.FileName.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);   // a reader still waiting
    reader.join();
    if (format.WritesToPipes) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(received.size(), 44u + 10000u);
    } else {
      EXPECT_NE(failure, "");
      EXPECT_EQ(received, Bytes());
    }
  }
}

// The names are the command line's: the default first, each found by its name alone.
TEST(OutputFormats, NamesFindTheirRows) {
  EXPECT_EQ(DefaultOutputFormat().Name, "pcm");
  for (const TOutputFormat& format : OutputFormats()) EXPECT_EQ(FindOutputFormat(format.Name), &format);
  EXPECT_EQ(FindOutputFormat("PCM"), nullptr);
  EXPECT_EQ(FindOutputFormat(""), nullptr);
  EXPECT_EQ(OutputFormatNames(), "pcm or ima-adpcm");
  EXPECT_EQ(OutputFormatNames([](const TOutputFormat& f) { return f.HasBlocks; }), "ima-adpcm");
}

}  // namespace
}  // namespace marvok::test
