/*
 * Builds small WAV images in memory, writes each to its own file and checks what TWaveIn reports
 * and delivers against bytes known beforehand. One input is pointed at file after file within a
 * test, so the tests also show that nothing of an earlier file lingers. Samples are taken through
 * ReadAll or by hand: BeginRead, an optional Seek, ReadData until it gives zero bytes, then
 * EndRead. The cases go from accepted formats and layouts, through data sizes, whole frames and
 * seeking, to refused headers with their reasons and to damaged files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "ground/LittleEndian.h"
#include "audio/wave/TWaveIn.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok {
namespace {

using test::Bytes;
using test::WavBuilder;

// Members are destroyed in reverse order, so the input goes before the folder that holds its
// files. Keep dir declared first.
struct WaveInTest : ::testing::Test {
  test::TempDir dir;
  TWaveIn in;
  // Numbers the files f0.wav, f1.wav and so on. After a call of Use the current file is number
  // files - 1, which the test of bad files relies on.
  int files = 0;
  // Writes the image to a fresh file and points the input at it.
  void Use(const Bytes& image) {
    const auto path = dir.File("f" + std::to_string(files++) + ".wav");
    test::WriteFile(path, image);
    in.SetFileName(path.string());
  }
  void Use(const WavBuilder& b) { Use(b.Build()); }
};

// The sub-format identifier of a format tag, as extensible headers carry it.
Bytes SubFormat(std::uint16_t tag) {
  // Only the first two bytes of the identifier carry the tag, low byte first; the other 14 are the
  // same as for PCM. Tag 7 gives 07 00 and then the common tail.
  Bytes guid = WavBuilder::SubFormatPcm();
  le::PutU16(&guid[0], tag);
  return guid;
}

Bytes Int32s(std::initializer_list<std::int32_t> values) {
  return test::Pcm32(std::vector<std::int32_t>(values));
}

// A file together with what the reader should make of it. bits and delivered describe the output,
// so for float and G.711 data they differ from what the file stores.
struct FormatCase {
  const char* name;
  WavBuilder file;
  TWavType type;
  int channels, bits;
  Bytes delivered;
};

TEST_F(WaveInTest, EachKindIsDescribedAndDelivered) {
  // 240 bytes divide evenly by the frame sizes used below: 1 for 8-bit mono, 4 for 16-bit stereo,
  // 6 for 24-bit stereo and 24 for six channels of 32 bits.
  const Bytes pcm = test::Pattern(24 * 10);   // whole frames for every width and count here
  const std::vector<float> f32 = {0.0f, 1.0f, -1.0f, -0.5f, 0.5f, 0.25f, 2.0f, -3.0f};
  const std::vector<double> f64 = {0.0, 1.0, -1.0, -0.5, 0.5, 0.25, 1e-9, -1e-9};
  // Float data become 32-bit integers, rounded down and clipped at full scale.
  const Bytes fromF32 = Int32s({0, 2147483647, -2147483647 - 1, -1073741824, 1073741823,
                                536870911, 2147483647, -2147483647 - 1});
  // The last two values show the rounding: 1e-9 of full scale is about 2.147, so it gives 2, and
  // -1e-9 gives -3. Likewise 0.5 and -0.5 end in 823 and 824. The lowest integer is written as
  // -2147483647 - 1 because 2147483648 does not fit an int.
  const Bytes fromF64 = Int32s({0, 2147483647, -2147483647 - 1, -1073741824, 1073741823,
                                536870911, 2, -3});
  const FormatCase cases[] = {
      {"pcm8 mono", WavBuilder().FmtPcm(1, 11025, 8).Data(pcm), TWavType::wtPCM, 1, 8, pcm},
      {"pcm16 stereo", WavBuilder().FmtPcm(2, 44100, 16).Data(pcm), TWavType::wtPCM, 2, 16, pcm},
      {"pcm24 stereo", WavBuilder().FmtPcm(2, 48000, 24).Data(pcm), TWavType::wtPCM, 2, 24, pcm},
      {"pcm32 6ch", WavBuilder().FmtPcm(6, 48000, 32).Data(pcm), TWavType::wtPCM, 6, 32, pcm},
      {"ext pcm24",
       WavBuilder().FmtExtensible(2, 96000, 24, WavBuilder::SubFormatPcm(), 20, 3).Data(pcm),
       TWavType::wtExtPCM, 2, 24, pcm},
      {"float32", WavBuilder().FmtFloat(2, 44100, 32).Data(test::Float32(f32)),
       TWavType::wtIEEEFloat, 2, 32, fromF32},
      {"float64", WavBuilder().FmtFloat(1, 44100, 64).Data(test::Float64(f64)),
       TWavType::wtIEEEFloat, 1, 32, fromF64},
      {"ext float32",
       WavBuilder().FmtExtensible(1, 8000, 32, WavBuilder::SubFormatFloat()).Data(test::Float32(f32)),
       TWavType::wtExtIEEEFloat, 1, 32, fromF32},
      {"ext float64",
       WavBuilder().FmtExtensible(2, 8000, 64, WavBuilder::SubFormatFloat()).Data(test::Float64(f64)),
       TWavType::wtExtIEEEFloat, 2, 32, fromF64},
      // G.711: the smallest and largest steps of each sign, and µ-law's zero.
      {"a-law", WavBuilder().Fmt(6, 2, 8000, 8).Data({0xD5, 0x55, 0xAA, 0x2A}), TWavType::wtALaw, 2, 16,
       test::Pcm16(std::vector<std::int16_t>{8, -8, 32256, -32256})},
      {"mu-law", WavBuilder().Fmt(7, 1, 8000, 8).Data({0xFF, 0xEF, 0x80, 0x00}), TWavType::wtMuLaw, 1, 16,
       test::Pcm16(std::vector<std::int16_t>{0, 132, 32124, -32124})},
      {"ext mu-law", WavBuilder().FmtExtensible(1, 8000, 8, SubFormat(7)).Data({0x80, 0x00}), TWavType::wtMuLaw, 1,
       16, test::Pcm16(std::vector<std::int16_t>{32124, -32124})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.file);
    ASSERT_TRUE(in.Valid());
    EXPECT_EQ(in.WavType(), c.type);
    EXPECT_EQ(in.GetChannels(), c.channels);
    EXPECT_EQ(in.GetBitsPerSample(), c.bits);
    // The total is in delivered bytes: eight doubles take 64 bytes in the file but count as 32,
    // and four A-law codes count as 8.
    EXPECT_EQ(in.TotalBytes, std::int64_t(c.delivered.size()));
    // Requests of 168 bytes hold whole frames in every case and split the 240 bytes of PCM into
    // two reads.
    EXPECT_EQ(test::ReadAll(in, 7 * 24), c.delivered);
  }
}

TEST_F(WaveInTest, HeaderSpellingsAndLayoutsThatAreAccepted) {
  const Bytes pcm = test::Pattern(64);
  // The 16 standard fmt fields by hand, so that the chunk can be stored under other spellings of
  // its name: PCM, one channel, 8000 frames per second, 8000 * 2 = 16000 bytes per second, 2 bytes
  // per frame, 16 bits.
  const auto fmtPayload = [] {
    Bytes p(16);
    le::PutU16(&p[0], 1);
    le::PutU16(&p[2], 1);
    le::PutU32(&p[4], 8000);
    le::PutU32(&p[8], 16000);
    le::PutU16(&p[12], 2);
    le::PutU16(&p[14], 16);
    return p;
  }();
  // All of these hold the same mono 16-bit sound, so one set of expectations serves them. The
  // chunk name with a NUL is given an explicit length of 4, because a plain C string would end
  // before the NUL.
  const struct {
    const char* name;
    WavBuilder file;
  } cases[] = {
      {"other letter case",
       WavBuilder().RiffId("riff").WaveId("Wave").Chunk("FMT ", fmtPayload).Chunk("DATA", pcm)},
      {"fmt followed by NUL", WavBuilder().Chunk(std::string_view("fmt\0", 4), fmtPayload).Data(pcm)},
      {"junk before RIFF", WavBuilder().Prefix(test::Pattern(1000, 1)).FmtPcm(1, 8000, 16).Data(pcm)},
      {"odd chunks before fmt and data", WavBuilder()
                                             .Chunk("junk", test::Pattern(3))
                                             .FmtPcm(1, 8000, 16)
                                             .List("odd")
                                             .Chunk("bext", test::Pattern(601))
                                             .Data(pcm)},
      {"fact chunk in a PCM file", WavBuilder().FmtPcm(1, 8000, 16).Fact(32).Data(pcm)},
      {"chunk after the data", WavBuilder().FmtPcm(1, 8000, 16).Data(pcm).List("after")},
      {"lying RIFF size", WavBuilder().RiffSize(0xFFFFFFFF).FmtPcm(1, 8000, 16).Data(pcm)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.file);
    ASSERT_TRUE(in.Valid());
    EXPECT_EQ(in.WavType(), TWavType::wtPCM);
    EXPECT_EQ(in.GetSampleRate(), 8000);
    EXPECT_EQ(test::ReadAll(in), pcm);
  }
}

TEST_F(WaveInTest, DataSizeIsClampedToWhatTheFileHolds) {
  const Bytes pcm = test::Pattern(1000);
  // A declared size of 0 and one larger than the file both mean that the data run to the end of
  // the file. Only a smaller size that is not 0 is taken at its word, as in the last row: 600 of
  // the 1000 bytes.
  const struct {
    const char* name;
    std::uint32_t declared;
    std::size_t expected;
  } cases[] = {
      {"never finalised", 0, 1000},
      {"unfinished writer", 0xFFFFFFFF, 1000},
      {"cut file", 5000, 1000},
      {"true size", 1000, 1000},
      {"smaller size, trailing bytes ignored", 600, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(WavBuilder().FmtPcm(2, 8000, 16).Data(pcm, c.declared));
    ASSERT_TRUE(in.Valid());
    // 12 bytes of RIFF header, 8 + 16 of the fmt chunk and the 8-byte data header make 44.
    EXPECT_EQ(in.DataOffset(), 44);
    EXPECT_EQ(in.DataSize(), std::int64_t(c.expected));
    EXPECT_EQ(in.TotalBytes, std::int64_t(c.expected));
    EXPECT_EQ(test::ReadAll(in), Bytes(pcm.begin(), pcm.begin() + std::ptrdiff_t(c.expected)));
  }
  // The offset follows the chunks before the data.
  Use(WavBuilder().FmtPcm(1, 8000, 8).List("x").Data(pcm));
  EXPECT_EQ(in.DataOffset(), 44 + 22);   // LIST: 8 + INFO, ISFT, size, "x\0"
}

TEST_F(WaveInTest, RefillsHandOutWholeFramesOnly) {
  // 24-bit stereo: a refill is the largest multiple of 6 bytes that fits 16384.
  const Bytes pcm = test::Pattern(6 * 3000);
  Use(WavBuilder().FmtPcm(2, 44100, 24).Data(pcm));
  std::vector<std::int32_t> blocks;
  // The third argument collects the size of each block delivered, which the next checks compare
  // with the buffer limit.
  EXPECT_EQ(test::ReadAll(in, 16384, &blocks), pcm);
  ASSERT_EQ(blocks.size(), 2u);
  // 16384 / 6 is 2730 whole frames, or 16380 bytes. The other 270 of the 3000 frames come in the
  // second block.
  EXPECT_EQ(blocks[0], 16380);
  EXPECT_EQ(blocks[1], 18000 - 16380);

  // Requests are cut to whole frames; a request below one frame gets nothing.
  in.BeginRead();
  std::uint8_t* data = nullptr;
  // bytes goes in as the size wanted and comes back as the size delivered. Here 5 is less than one
  // 6-byte frame.
  std::int32_t bytes = 5;
  in.ReadData(data, bytes);
  EXPECT_EQ(bytes, 0);
  in.EndRead();
  in.BeginRead();
  bytes = 13;
  in.ReadData(data, bytes);
  EXPECT_EQ(bytes, 12);
  in.EndRead();

  // A data chunk cut inside its last frame delivers the whole frames before the cut.
  Bytes image = WavBuilder().FmtPcm(2, 8000, 24).Data(test::Pattern(6 * 10)).Build();
  // The header still declares 60 bytes but 56 are left: nine frames of 6 bytes and 2 bytes of the
  // tenth, which must not be delivered.
  image.resize(image.size() - 4);
  Use(image);
  EXPECT_EQ(test::ReadAll(in), test::Pattern(6 * 9));
}

TEST_F(WaveInTest, SeekingPositionsEveryFormThatHasFixedFrames) {
  const Bytes pcm = test::Pattern(4 * 400);
  // Each value differs from the one before it, so landing on a wrong frame shows. The highest is
  // 399 / 512, below 1, so nothing is clipped to the same number.
  const std::vector<float> ramp = [] {
    std::vector<float> v;
    for (int i = 0; i < 400; ++i) v.push_back(float(i) / 512.0f);
    return v;
  }();
  const struct {
    const char* name;
    WavBuilder file;
    int frameBytes;   // as delivered
  } cases[] = {
      {"pcm", WavBuilder().FmtPcm(2, 8000, 16).Data(pcm), 4},
      {"ext pcm", WavBuilder().FmtExtensible(2, 8000, 16, WavBuilder::SubFormatPcm()).Data(pcm), 4},
      {"float32", WavBuilder().FmtFloat(1, 8000, 32).Data(test::Float32(ramp)), 4},
      {"float64", WavBuilder().FmtFloat(1, 8000, 64).Data(test::Float64(std::vector<double>(ramp.begin(), ramp.end()))), 4},
      {"a-law", WavBuilder().Fmt(6, 2, 8000, 8).Data(test::Pattern(2 * 400)), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.file);
    const Bytes all = test::ReadAll(in);
    // Every case has 400 frames of 4 delivered bytes, though they store between 800 and 3200. That
    // lets one set of numbers serve them all.
    ASSERT_EQ(all.size(), 1600u);
    in.BeginRead();
    // The position is in frames, counted from the start of the data: frame 300 is delivered byte
    // 1200, and 400 bytes remain.
    EXPECT_TRUE(in.Seek(300));
    Bytes rest;
    for (;;) {
      std::uint8_t* data = nullptr;
      std::int32_t bytes = 1000;
      in.ReadData(data, bytes);
      if (bytes == 0) break;
      rest.insert(rest.end(), data, data + bytes);
    }
    // Only 400 bytes were handed out after the seek, yet the count is 1600: it tells the position
    // in the sound, with the frames skipped included.
    EXPECT_EQ(in.BytesDelivered, 1600);
    in.EndRead();
    EXPECT_EQ(rest, Bytes(all.begin() + 300 * c.frameBytes, all.end()));
  }
}

TEST_F(WaveInTest, UnusableHeadersAreNotValidAndDeliverNothing) {
  const Bytes pcm = test::Pattern(64);
  // 14 bytes end just before the bits-per-sample field, so the width of a sample is not known.
  Bytes shortFmt(14, 0);
  le::PutU16(&shortFmt[0], 1);
  le::PutU16(&shortFmt[2], 1);
  Bytes bigFmt(9000, 0);
  le::PutU16(&bigFmt[0], 1);
  // An extension of 8 bytes holds the valid bits, the channel mask and only 2 of the 16 identifier
  // bytes.
  const Bytes extNoSub = [] {
    Bytes e(10, 0);
    le::PutU16(&e[0], 8);
    return e;
  }();
  // The reason below prints the first three groups from little-endian fields, so 12 34 56 78 reads
  // as 78563412, and the last eight bytes in the order stored.
  const Bytes otherGuid = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const std::string notDecoded = ": data of this format are not decoded";
  // Where the format itself is refused, the reason names it; a broken header has none.
  const struct {
    // channels shows how far the header was taken in before it was refused: a plain GSM tag leaves
    // 0, the same tag as a sub-format leaves 2. A frame must also fit the buffer: 4200 channels of
    // 32 bits need 16800 bytes, and 4096 float channels, at exactly 16384, are refused too.
    const char* name;
    WavBuilder file;
    TWavType type;
    int channels;
    std::string reason;
  } cases[] = {
      {"GSM 6.10", WavBuilder().Fmt(0x0031, 1, 8000, 16).Data(pcm), TWavType::wtUnsupported, 0,
       "a GSM 6.10 WAV file" + notDecoded},
      {"unnamed tag", WavBuilder().Fmt(0x1234, 1, 8000, 16).Data(pcm), TWavType::wtUnsupported, 0,
       "a WAV file of format tag 0x1234" + notDecoded},
      {"AAC", WavBuilder().Fmt(0x00FF, 2, 44100, 16).Data(pcm), TWavType::wtUnsupported, 0, "an AAC WAV file" + notDecoded},
      {"GSM 6.10 as a sub-format", WavBuilder().FmtExtensible(2, 8000, 16, SubFormat(0x0031)).Data(pcm),
       TWavType::wtUnsupported, 2, "a GSM 6.10 WAV file" + notDecoded},
      {"unknown sub-format", WavBuilder().FmtExtensible(2, 8000, 16, otherGuid).Data(pcm), TWavType::wtUnsupported,
       2, "an extensible WAV file of sub-format {78563412-BC9A-F0DE-0123-456789ABCDEF}" + notDecoded},
      {"extensible too short", WavBuilder().Fmt(0xFFFE, 2, 8000, 16, 0, extNoSub).Data(pcm),
       TWavType::wtUnsupported, 2, ""},
      {"fmt shorter than 16 bytes", WavBuilder().Chunk("fmt ", shortFmt).Data(pcm), TWavType::wtUnsupported, 0, ""},
      {"fmt too large to keep", WavBuilder().Chunk("fmt ", bigFmt).Data(pcm), TWavType::wtUnsupported, 0, ""},
      {"no channels", WavBuilder().Fmt(1, 0, 8000, 16, 2).Data(pcm), TWavType::wtUnsupported, 0, ""},
      {"no bits", WavBuilder().Fmt(1, 1, 8000, 0, 2).Data(pcm), TWavType::wtUnsupported, 1,
       "a PCM WAV file: 0-bit samples are not read"},
      {"12-bit samples", WavBuilder().Fmt(1, 1, 8000, 12, 2).Data(pcm), TWavType::wtUnsupported, 1,
       "a PCM WAV file: 12-bit samples are not read"},
      {"12-bit extensible", WavBuilder().FmtExtensible(1, 8000, 12, WavBuilder::SubFormatPcm()).Data(pcm),
       TWavType::wtUnsupported, 1, "an extensible PCM WAV file: 12-bit samples are not read"},
      {"16-bit A-law", WavBuilder().Fmt(6, 1, 8000, 16).Data(pcm), TWavType::wtUnsupported, 1,
       "an A-law WAV file: 16-bit codes are not decoded"},
      {"frame over the buffer", WavBuilder().Fmt(1, 4200, 8000, 32).Data(pcm), TWavType::wtUnsupported, 4200, ""},
      {"float frame over the buffer", WavBuilder().Fmt(3, 4096, 8000, 32).Data(pcm), TWavType::wtUnsupported, 4096, ""},
      {"no data chunk", WavBuilder().FmtPcm(1, 8000, 16).Chunk("junk", pcm), TWavType::wtUnsupported, 1, ""},
      {"data before fmt", WavBuilder().Data(pcm).FmtPcm(1, 8000, 16), TWavType::wtUnsupported, 1, ""},
      {"no WAVE", WavBuilder().WaveId("AVI ").FmtPcm(1, 8000, 16).Data(pcm), TWavType::wtUnsupported, 0, ""},
      {"RIFF beyond 8192 bytes", WavBuilder().Prefix(Bytes(8200, 1)).FmtPcm(1, 8000, 16).Data(pcm),
       TWavType::wtUnsupported, 0, ""},
      {"huge chunk size", WavBuilder().FmtPcm(1, 8000, 16).Chunk("junk", pcm, true, 0xFFFFFFF0).Data(pcm),
       TWavType::wtUnsupported, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.file);
    EXPECT_FALSE(in.Valid());
    EXPECT_EQ(in.FailureReason(), c.reason);
    // A refused file must not be left open.
    EXPECT_EQ(in.Stream, nullptr);
    EXPECT_EQ(in.WavType(), c.type);
    EXPECT_EQ(in.GetChannels(), c.channels);
    EXPECT_EQ(in.TotalBytes, 0);
    // Reading a refused file may end in two ways, no data or an exception with exactly this text;
    // both count as delivering nothing.
    try {
      EXPECT_TRUE(test::ReadAll(in).empty());
    } catch (const EAuException& e) {
      EXPECT_STREQ(e.what(), "no usable audio format in the header");
    }
  }
  // IMA ADPCM of other than 4-bit codes keeps its type, and is refused by name.
  Use(WavBuilder().Fmt(0x11, 1, 8000, 3, 256, {2, 0, 0xF9, 0x01}).Data(Bytes(256)));
  EXPECT_FALSE(in.Valid());
  EXPECT_EQ(in.WavType(), TWavType::wtDVIADPCM);
  EXPECT_EQ(in.FailureReason(), "an IMA ADPCM WAV file: 3-bit codes are not decoded");
}

// A fact chunk counts only before the data: one after it is not seen, and the file reads
// from its blocks as if it had none (ffmpeg and sox read such files).
TEST_F(WaveInTest, ImaFactAfterTheDataIsNotSeen) {
  // A mono block of 256 bytes holds one sample in its 4-byte header and two in each of the other
  // 252 bytes: 1 + 504 = 505. The length therefore comes out right from the block alone.
  Use(WavBuilder().FmtImaAdpcm(1, 8000, 256, 505).Data(Bytes(256)).Fact(505));
  ASSERT_TRUE(in.Valid());
  EXPECT_EQ(in.WavType(), TWavType::wtDVIADPCM);
  EXPECT_EQ(in.TotalBytes, 505 * 2);
  EXPECT_EQ(test::ReadAll(in), Bytes(505 * 2, 0));   // zero codes from a zero predictor
}

// With or without a fact chunk (ffmpeg writes none to a pipe): the count is never used.
TEST_F(WaveInTest, MpegLayer3DataAreRecognisedButNotDecoded) {
  Bytes mp3Fmt(14, 0);   // MPEGLAYER3WAVEFORMAT after the 16 standard bytes
  le::PutU16(&mp3Fmt[0], 12);
  // Returns a new builder each time, so every case can add its own chunks to the same fmt header.
  const auto header = [&] { return WavBuilder().Fmt(0x55, 2, 44100, 0, 1, mp3Fmt); };
  const struct {
    const char* name;
    WavBuilder file;
  } cases[] = {
      {"fact before the data", header().Fact(1152).Data(test::Pattern(418))},
      {"no fact", header().Data(test::Pattern(418))},
      {"as ffmpeg writes to a pipe", header().RiffSize(0xFFFFFFFF).List("Lavf").Data(test::Pattern(418), 0xFFFFFFFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.file);
    EXPECT_FALSE(in.Valid());
    EXPECT_EQ(in.WavType(), TWavType::wtACM);
    EXPECT_EQ(in.GetChannels(), 2);
    EXPECT_EQ(in.GetSampleRate(), 44100);
    // The same in all three cases: the declared size of 0xFFFFFFFF is cut to the 418 bytes
    // present.
    EXPECT_EQ(in.DataSize(), 418);
    EXPECT_THROW(test::ReadAll(in), EAuException);   // no sample width: no frames to give
    EXPECT_EQ(in.Stream, nullptr);
    // The failed conversion was not counted as an open: the next query scans the file again.
    EXPECT_EQ(in.WavType(), TWavType::wtACM);
    EXPECT_EQ(in.OpenCount, 0);
  }
  // Replaces the file under the same name without calling SetFileName. The new type is seen only
  // if the header is read again and not remembered from the MP3 file.
  test::WavBuilder().FmtPcm(1, 8000, 16).Data(test::Pattern(8)).WriteTo(in.FileName());
  EXPECT_EQ(in.WavType(), TWavType::wtPCM);
}

TEST_F(WaveInTest, BadFilesNeverCrashAndAreLeftAsTheyWere) {
  const Bytes good = WavBuilder().FmtExtensible(2, 8000, 24, WavBuilder::SubFormatPcm())
                         .List("abc").Data(test::Pattern(600)).Build();
  // Every cut of a good file: valid once the data chunk header is complete (an empty data
  // chunk is a file of no frames), and then delivering exactly the whole frames that are there.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    const Bytes image(good.begin(), good.begin() + std::ptrdiff_t(cut));
    Use(image);
    const bool valid = in.Valid();
    const std::size_t header = good.size() - 600;
    // header is the offset of the first sample, so a cut there leaves the complete data header and
    // no data. One byte less and the file is not valid.
    EXPECT_EQ(valid, cut >= header);
    if (valid) {
      const Bytes got = test::ReadAll(in);
      // Integer division rounds down to whole 6-byte frames: 11 bytes of data give 6, and 5 give
      // none.
      EXPECT_EQ(got.size(), (cut - header) / 6 * 6);
    }
    EXPECT_EQ(test::ReadFile(dir.File("f" + std::to_string(files - 1) + ".wav")), image);
  }
  // Garbage of every sort.
  std::uint32_t seed = 12345;
  // The seed is fixed, so every run tries the same 200 files and a failure can be repeated. Sizes
  // run from 0 to 2999 bytes.
  for (int i = 0; i < 200; ++i) {
    Bytes junk(std::size_t(seed % 3000));
    for (auto& b : junk) {
      seed = seed * 1103515245u + 12345u;
      b = std::uint8_t(seed >> 16);
    }
    // Every second file begins like a real one, so that the random bytes reach the code that reads
    // the fmt chunk. The copy is limited to the size of junk, which may be shorter than 16 bytes
    // or empty.
    if (i % 2) std::memcpy(junk.data(), "RIFF\0\0\0\0WAVEfmt ", std::min<std::size_t>(16, junk.size()));
    Use(junk);
    // The bytes delivered are not checked; the point is that reading ends without a crash or an
    // exception.
    if (in.Valid()) test::ReadAll(in);
  }
  // A folder and a missing file are reported, never read.
  in.SetFileName(dir.Path().string());
  // Valid answers false for a path that cannot be read, while WavType throws for the same path.
  EXPECT_FALSE(in.Valid());
  EXPECT_THROW(in.WavType(), EAuException);
  in.SetFileName(dir.File("none.wav").string());
  EXPECT_FALSE(in.Valid());
  EXPECT_THROW(test::ReadAll(in), EAuException);
  // Trying to read a missing file must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.wav")));
}

}  // namespace
}  // namespace marvok
