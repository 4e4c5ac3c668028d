// ADPCM files through the WAV reader: random codes, and a last block cut short, come out as
// the block decoders make them, up to the fact count.
#include <gtest/gtest.h>

#include <random>

#include "ground/LittleEndian.h"
#include "audio/wave/AdpcmProcs.h"
#include "audio/wave/TWaveIn.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok {
namespace {

using test::Bytes;
using test::WavBuilder;

// Blocks with random codes and sane headers (step index and predictor index in range).
Bytes RandomBlocks(std::size_t blocks, std::uint16_t align, std::uint16_t channels, bool ms) {
  std::mt19937 rng(align + channels);
  Bytes b(blocks * align);
  for (auto& x : b) x = std::uint8_t(rng());
  for (std::size_t k = 0; k < blocks; ++k) {
    std::uint8_t* h = &b[k * align];
    for (std::uint16_t c = 0; c < channels; ++c) {
      if (ms) {
        h[c] = std::uint8_t(h[c] % 7);
        le::PutI16(&h[channels + 2 * c], std::int16_t(16 + h[channels + 2 * c] % 200));
      } else {
        h[4 * c + 2] = std::uint8_t(h[4 * c + 2] % 89);
      }
    }
  }
  return b;
}

// What the blocks decode to, one after another, with missing bytes as zeros.
Bytes DecodeBlocks(Bytes data, std::uint16_t align, std::uint16_t channels, bool ms,
                   std::uint16_t samplesPerBlock) {
  data.resize((data.size() + align - 1) / align * align, 0);
  Bytes all, out(16384);
  TDVIState ima;
  TMSState st;
  st.CoefficientCount = 7;
  const std::int16_t c1[] = {256, 512, 0, 192, 240, 460, 392};
  const std::int16_t c2[] = {0, -256, 0, 64, 0, -208, -232};
  for (int i = 0; i < 7; ++i) st.Coefficients[i] = {c1[i], c2[i]};
  for (std::size_t pos = 0; pos < data.size(); pos += align) {
    const std::uint8_t* h = &data[pos];
    std::int32_t n;
    if (ms) {
      for (std::uint16_t c = 0; c < channels; ++c) {
        const std::size_t d = channels == 2 ? 2 + 2 * c : 1;
        st.Channels[c] = {h[c], le::I16(h + d), le::I16(h + d + 2 * channels),
                          le::I16(h + d + 4 * channels)};
      }
      const std::size_t header = 7u * channels;
      n = samplesPerBlock - 2;
      const std::span part(h + header, align - header);
      if (channels == 2)
        DecodeMSStereo(part, out, n, st);
      else
        DecodeMSMono(part, out, n, st);
    } else {
      for (std::uint16_t c = 0; c < channels; ++c) ima[c] = {le::I16(h + 4 * c), h[4 * c + 2]};
      const std::size_t header = 4u * channels;
      n = std::int32_t(align - header);
      const std::span part(h + header, align - header);
      if (channels == 2)
        DecodeDVIStereo(part, out, n, ima);
      else
        DecodeDVIMono(part, out, n, ima);
      n *= 2 * channels;
    }
    all.insert(all.end(), out.begin(), out.begin() + n);
  }
  return all;
}

struct TAdpcmFile {
  const char* Name;
  bool Ms;
  std::uint16_t Channels, Align, SamplesPerBlock;
};

const TAdpcmFile kFiles[] = {
    {"IMA mono", false, 1, 256, 505},
    {"IMA stereo", false, 2, 2048, 2041},
    {"MS mono", true, 1, 256, 500},
    {"MS stereo", true, 2, 512, 500},
};

// The frames a block cut to `bytes` holds, as ffmpeg and sox decode it: the header's frame(s),
// then the whole code groups present (IMA: 4 bytes a channel for 8 frames; MS: a byte a
// channel for two frames of mono or one of stereo).
std::uint32_t FramesOfCutBlock(const TAdpcmFile& f, std::uint32_t bytes) {
  const std::uint32_t c = f.Channels;
  return f.Ms ? (bytes - 6 * c) * 2 / c : 1 + (bytes - 4 * c) / (4 * c) * 8;
}

WavBuilder Build(const TAdpcmFile& f, const Bytes& data, std::uint32_t frames) {
  WavBuilder b;
  if (f.Ms)
    b.FmtMsAdpcm(f.Channels, 22050, f.Align, f.SamplesPerBlock);
  else
    b.FmtImaAdpcm(f.Channels, 22050, f.Align, f.SamplesPerBlock);
  b.Fact(frames).Data(data);
  return b;
}

TEST(AdpcmWaveIn, DeliversTheFactFramesOfWholeAndShortBlocks) {
  test::TempDir dir;
  for (const TAdpcmFile& f : kFiles) {
    SCOPED_TRACE(f.Name);
    // Three whole blocks and a last one cut after a third of its bytes; the fact chunk
    // announces frames into that last block, beyond the bytes actually present: only the
    // frames the data hold are delivered.
    Bytes data = RandomBlocks(4, f.Align, f.Channels, f.Ms);
    data.resize(3 * f.Align + f.Align / 3);
    const std::uint32_t fact = 3 * f.SamplesPerBlock + f.SamplesPerBlock / 2;
    const std::uint32_t frames = 3 * f.SamplesPerBlock + FramesOfCutBlock(f, f.Align / 3);
    ASSERT_LT(frames, fact);
    const auto path = dir.File(std::string(f.Name) + ".wav");
    Build(f, data, fact).WriteTo(path);
    TWaveIn in;
    in.SetFileName(path.string());
    ASSERT_TRUE(in.Valid());
    EXPECT_EQ(in.WavType(), f.Ms ? TWavType::wtMSADPCM : TWavType::wtDVIADPCM);
    EXPECT_EQ(in.GetBitsPerSample(), 16);
    EXPECT_EQ(in.GetChannels(), f.Channels);
    EXPECT_EQ(in.TotalBytes, std::int64_t(frames) * 2 * f.Channels);
    Bytes want = DecodeBlocks(data, f.Align, f.Channels, f.Ms, f.SamplesPerBlock);
    want.resize(std::size_t(frames) * 2 * f.Channels);
    EXPECT_EQ(test::ReadAll(in, 1000), want);
  }
}

// Reads up to `frames` frames from the current position, in small requests.
Bytes ReadFrames(TWaveIn& in, std::size_t frames, std::uint16_t channels) {
  Bytes got;
  while (got.size() < frames * 2 * channels) {
    std::uint8_t* data = nullptr;
    std::int32_t bytes = std::int32_t(std::min<std::size_t>(1000, frames * 2 * channels - got.size()));
    bytes -= bytes % (2 * channels);
    in.ReadData(data, bytes);
    if (bytes <= 0) break;
    got.insert(got.end(), data, data + bytes);
  }
  return got;
}

TEST(AdpcmWaveIn, FilesOfManyBlocksReadAndSeekAsTheirBlocksDecode) {
  // Far more blocks than the reader takes from the file at a time: whole reads, and seeks
  // back and forth in the middle of a read, give the blocks' own decode from the block that
  // holds the frame asked for.
  test::TempDir dir;
  for (const TAdpcmFile& f : kFiles) {
    SCOPED_TRACE(f.Name);
    const std::size_t blocks = 600;
    Bytes data = RandomBlocks(blocks, f.Align, f.Channels, f.Ms);
    data.resize(data.size() - f.Align / 2);   // the last block cut short
    const std::uint32_t fact = std::uint32_t(blocks * f.SamplesPerBlock);
    const std::uint32_t frames =
        std::uint32_t((blocks - 1) * f.SamplesPerBlock + FramesOfCutBlock(f, f.Align - f.Align / 2));
    const auto path = dir.File(std::string(f.Name) + ".wav");
    Build(f, data, fact).WriteTo(path);
    const Bytes want = DecodeBlocks(data, f.Align, f.Channels, f.Ms, f.SamplesPerBlock);
    const std::size_t frameBytes = 2u * f.Channels;
    TWaveIn in;
    in.SetFileName(path.string());
    Bytes whole = test::ReadAll(in, 1000);
    EXPECT_TRUE(whole == Bytes(want.begin(), want.begin() + std::ptrdiff_t(frames * frameBytes)));

    in.BeginRead();
    const std::size_t starts[] = {3, 590, 1, 300, 0, 599};   // the end comes last
    // Each part reads into the next block, so the reader holds blocks beyond the seek.
    EXPECT_EQ(ReadFrames(in, f.SamplesPerBlock + 7, f.Channels),
              Bytes(want.begin(), want.begin() + std::ptrdiff_t((f.SamplesPerBlock + 7) * frameBytes)));
    for (std::size_t block : starts) {
      SCOPED_TRACE(block);
      ASSERT_TRUE(in.Seek(std::int64_t(block * f.SamplesPerBlock + 5)));
      const std::size_t from = block * f.SamplesPerBlock * frameBytes;
      const std::size_t n = std::min<std::size_t>(f.SamplesPerBlock + 9, frames - block * f.SamplesPerBlock);
      EXPECT_EQ(ReadFrames(in, n, f.Channels),
                Bytes(want.begin() + std::ptrdiff_t(from), want.begin() + std::ptrdiff_t(from + n * frameBytes)));
    }
    in.EndRead();
  }
}

}  // namespace
}  // namespace marvok
