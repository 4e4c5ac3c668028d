#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>

#include "audio/wm/TMP3In.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"
#include "tests/wm/FakeDecoder.h"

using namespace marvok;
using namespace marvok::testing;

namespace {

// The inputs with their protected parts in reach.
template <class Base>
class Probe : public Base {
public:
  using Base::Base;
  using Base::ReadInternal;
  using Base::SeekInternal;
};

// A fake decoder with one sound stream of the given format and play time, and a file for the
// input's file stream to open (the fake never reads it).
class WMInTest : public ::testing::Test {
protected:
  void SetUp() override {
    FileName = Dir.File("sound.mp3").string();
    std::ofstream(FileName) << "not read";
  }
  void Offer(TPcmFormat format, std::int64_t durationCs) {
    Runtime.Script.Streams = {SoundStream({format})};
    Runtime.Script.PlayTime100ns = durationCs >= 0 ? durationCs * 100000 : -1;
  }
  test::TempDir Dir;
  std::string FileName;
  FakeRuntime Runtime;
};

}  // namespace

// The announced length is the play time's frames, in extended precision; the MP3 input adds
// nothing to it (its data end where the decoder's do, so no margin is needed).
TEST_F(WMInTest, LengthFromDurationInExtendedPrecision) {
  struct Case { TPcmFormat format; std::int64_t cs; std::int64_t samples, bytes; };
  const Case cases[] = {
      {{2, 44100, 16}, 100, 44100, 176400},
      {{1, 44100, 16}, 53, 23372, 46744},
      {{1, 8000, 8}, 803, 64239, 64239},
      {{2, 44100, 16}, -1, 0, 0},   // no "Duration" attribute: no estimate
      // Beyond the 32-bit field (about 497 days): the field holds at its limit, the length
      // and the play time keep the whole value instead of wrapping.
      {{2, 44100, 16}, 7200000000, 3175200000000, 12700800000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cs);
    Offer(c.format, c.cs);
    {
    TWMIn wm;
    wm.SetFileName(FileName);
    ASSERT_TRUE(wm.Valid());
    EXPECT_EQ(wm.DurationCs, std::uint32_t(std::clamp<std::int64_t>(c.cs, 0, 0xFFFFFFFF)));
    EXPECT_EQ(wm.PlayTimeCs(), std::max<std::int64_t>(c.cs, 0));
    EXPECT_EQ(wm.TotalSamples, c.samples);
    EXPECT_EQ(wm.TotalBytes, c.bytes);
    EXPECT_EQ(wm.GetChannels(), c.format.Channels);
    EXPECT_EQ(wm.GetSampleRate(), int(c.format.SampleRate));
    EXPECT_EQ(wm.GetBitsPerSample(), c.format.BitsPerSample);
    EXPECT_FALSE(wm.LengthIsExact());
    TMP3In mp3;
    mp3.SetFileName(FileName);
    ASSERT_TRUE(mp3.Valid());
    EXPECT_EQ(mp3.TotalSamples, c.samples);
    EXPECT_EQ(mp3.TotalBytes, c.bytes);
    EXPECT_EQ(Runtime.Made.size(), 2u);
    }
    Runtime.Made.clear();
  }
}

TEST_F(WMInTest, TagsComeFromTheTextAttributes) {
  Offer({2, 44100, 16}, 100);
  Runtime.Script.Tags = {{TTagKey::Artist, u"Autor"},
                         {TTagKey::Copyright, u"Direitos"},
                         {TTagKey::Title, u"T\u00EDtulo"},
                         {TTagKey::Track, u"3/12"},
                         {TTagKey::Year, u"1999"}};
  TMP3In in;
  in.SetFileName(FileName);
  ASSERT_TRUE(in.Valid());
  TId3v2Tags& tags = in.Id3v2Tags();
  EXPECT_EQ(tags.Artist(), u"Autor");
  EXPECT_EQ(tags.Comment(), u"Direitos");
  EXPECT_EQ(tags.Copyright(), u"");
  EXPECT_TRUE(tags.GetValue("TCOP").IsNull());
  EXPECT_EQ(tags.Title(), u"T\u00EDtulo");
  EXPECT_EQ(tags.GetValue("TRCK"), TTagValueInfo::Text("3/12"));   // 8-bit text
  EXPECT_EQ(tags.Year(), "1999");
  EXPECT_EQ(tags.Album(), u"");
  EXPECT_TRUE(in.Id3v1Tags().Blank);
  EXPECT_TRUE(in.APEv2Tags().Blank);
}

TEST_F(WMInTest, FailuresOfOpen) {
  {
    TWMIn in;
    EXPECT_THROW(in.OpenFile(), EAuException);   // no name
  }
  {
    TWMIn in;
    in.SetFileName(Dir.File("missing.mp3").string());
    EXPECT_THROW(in.OpenFile(), EAuException);
    EXPECT_FALSE(in.Valid());
  }
  {
    Offer({2, 44100, 16}, 100);
    Runtime.Script.Protected = true;
    TWMIn in;
    in.SetFileName(FileName);
    try {
      in.OpenFile();
      ADD_FAILURE() << "no error";
    } catch (const EAuException& e) {
      EXPECT_STREQ(e.what(), "File is protected");
    }
    EXPECT_EQ(in.OpenCount, 0);
    EXPECT_FALSE(in.Stream);
    EXPECT_EQ(Runtime.Last().Closes, 1);
  }
  {
    Runtime.Fails = true;   // no decoder: not valid, no error, nothing open
    TMP3In in;
    in.SetFileName(FileName);
    EXPECT_NO_THROW(in.OpenFile());
    EXPECT_EQ(in.OpenCount, 0);
    EXPECT_FALSE(in.Stream);
    EXPECT_FALSE(in.Valid());
    EXPECT_THROW(in.BeginRead(), EAuException);
  }
}

TEST_F(WMInTest, NoAudioOutputOpensWithAnEmptyFormat) {
  Runtime.Script.Streams = {};
  TWMIn in;
  in.SetFileName(FileName);
  in.OpenFile();
  EXPECT_EQ(in.OpenCount, 1);
  EXPECT_FALSE(in.HeaderValid);
  EXPECT_EQ(in.Channels + in.BitsPerSample + in.SampleRate, 0);
  EXPECT_FALSE(in.Id3v2Tags().GetValue("TPE1").IsNull());   // set, to empty text
  EXPECT_EQ(in.Id3v2Tags().Artist(), u"");
  EXPECT_FALSE(in.Valid());
  EXPECT_EQ(in.OpenCount, 0);
  EXPECT_FALSE(in.Stream);
}

// The announced length never ends the data: a decoder that gives more than its play time said,
// or less, is read to its end. Only a range end that was asked for bounds the read.
TEST_F(WMInTest, ReadsRunToTheDecodersEndWhateverTheEstimate) {
  struct Case { std::int64_t cs; std::vector<std::size_t> buffers; std::int64_t endSample; std::size_t expected; };
  const Case cases[] = {
      {100, {65536, 65536, 65536, 65536}, -1, 4 * 65536},   // 176400 announced, 262144 there
      {100, {4096}, -1, 4096},                              // far less than announced
      {-1, {65536, 65536, 1000}, -1, 2 * 65536 + 1000},     // no play time at all
      {100, {65536, 65536}, 9999, 40000},                   // a range end bounds the read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Offer({2, 44100, 16}, c.cs);
    Runtime.Script.Blocks.clear();
    for (std::size_t size : c.buffers) Runtime.Script.Blocks.push_back(std::vector<std::uint8_t>(size, 1));
    {
      TMP3In in;
      in.SetFileName(FileName);
      in.SetEndSample(c.endSample);
      EXPECT_EQ(test::ReadAll(in).size(), c.expected);
      EXPECT_EQ(in.BytesDelivered, std::int64_t(c.expected));
    }
    Runtime.Made.clear();
  }
}

// A sample number is a frame of the delivered format, passed to the decoder as it is, with or
// without a play time.
TEST_F(WMInTest, SeekPassesTheFrame) {
  for (const std::int64_t cs : {1000, -1}) {
    SCOPED_TRACE(cs);
    Offer({2, 44100, 16}, cs);
    Runtime.Script.Blocks = {std::vector<std::uint8_t>(4096, 1)};
    {
      Probe<TWMIn> in;
      in.SetFileName(FileName);
      std::int64_t sample = 22050;
      in.OpenFile();
      EXPECT_FALSE(in.SeekInternal(sample));   // outside a read cycle
      EXPECT_TRUE(Runtime.Last().Seeks.empty());
      in.BeginRead();
      EXPECT_TRUE(in.Seek(22050));
      EXPECT_EQ(in.BytesDelivered, 22050 * 4);
      EXPECT_TRUE(in.Seek(22051));   // between hundredths: still that frame
      EXPECT_EQ(Runtime.Last().Seeks, (std::vector<std::int64_t>{22050, 22051}));
      in.EndRead();
      EXPECT_EQ(in.OpenCount, 0);
    }
    Runtime.Made.clear();
  }
}

// A sample range changes TotalSamples; a seek still lands at the asked frame of the file.
TEST_F(WMInTest, SeekIgnoresTheRange) {
  Offer({2, 44100, 16}, 1000);
  Runtime.Script.Blocks = {std::vector<std::uint8_t>(4096, 1)};
  TMP3In in;
  in.SetFileName(FileName);
  in.SetEndSample(88199);
  in.BeginRead();
  EXPECT_EQ(in.TotalSamples, 88200);
  EXPECT_TRUE(in.Seek(22050));
  EXPECT_EQ(Runtime.Last().Seeks, std::vector<std::int64_t>{22050});
  in.EndRead();
  in.BeginRead();
  EXPECT_EQ(in.TotalSamples, 441000);
  EXPECT_TRUE(in.Seek(22050));
  EXPECT_EQ(Runtime.Last().Seeks, std::vector<std::int64_t>{22050});
  in.EndRead();
}

TEST_F(WMInTest, SettersReopenAndRenegotiate) {
  Runtime.Script.Streams = {SoundStream({{2, 44100, 16}, {2, 44100, 24}, {6, 44100, 16}})};
  Runtime.Script.PlayTime100ns = 10'000'000;
  auto highPrecision = [&] { return Runtime.Last().Requests.back().HighPrecision; };
  TWMIn in;
  in.SetFileName(FileName);
  EXPECT_EQ(in.GetBitsPerSample(), 24);   // the widest of the file's own shape
  EXPECT_EQ(Runtime.Made.size(), 1u);

  in.SetOutputChannels(TChannelsNumber::cn5dot1);   // open: re-opened at once
  EXPECT_TRUE(in.HighPrecision());
  EXPECT_EQ(Runtime.Made.size(), 2u);
  EXPECT_EQ(in.GetChannels(), 6);
  EXPECT_EQ(in.GetBitsPerSample(), 16);
  EXPECT_TRUE(highPrecision());
  EXPECT_EQ(Runtime.Last().Requests.back().Channels, 6);

  in.SetHighPrecision(false);   // ignored while the layout is not mono or stereo
  EXPECT_TRUE(in.HighPrecision());
  EXPECT_EQ(Runtime.Made.size(), 2u);

  in.SetOutputChannels(TChannelsNumber::cnMonoOrStereo);
  EXPECT_TRUE(in.HighPrecision());
  EXPECT_EQ(in.GetChannels(), 2);
  in.SetHighPrecision(false);
  EXPECT_FALSE(in.HighPrecision());
  EXPECT_EQ(Runtime.Made.size(), 4u);
  EXPECT_FALSE(highPrecision());

  in.BeginRead();   // during a read cycle both setters do nothing
  in.SetOutputChannels(TChannelsNumber::cn7dot1);
  in.SetHighPrecision(true);
  EXPECT_EQ(in.OutputChannels(), TChannelsNumber::cnMonoOrStereo);
  EXPECT_FALSE(in.HighPrecision());
  EXPECT_EQ(Runtime.Made.size(), 4u);
  in.EndRead();

  in.SetOutputChannels(TChannelsNumber::cnMaxAvailable);   // closed: stored, nothing opened
  EXPECT_EQ(Runtime.Made.size(), 4u);
  EXPECT_EQ(in.GetChannels(), 2);   // the climb takes 24 bits and then refuses 6 channels at 16
  EXPECT_EQ(in.GetBitsPerSample(), 24);
  in.CloseFile();
  in.CloseFile();
  EXPECT_EQ(in.OpenCount, 0);
}

TEST_F(WMInTest, AFileTheRuntimeCannotReadReportsNoFormatOfTheFileBefore) {
  Offer({2, 44100, 16}, 100);
  TMP3In in;
  in.SetFileName(FileName);
  ASSERT_TRUE(in.Valid());
  Runtime.Script.OpenFailures = 2;   // the next file does not open in the decoder
  in.SetFileName(FileName);
  EXPECT_FALSE(in.Valid());
  EXPECT_EQ(in.GetChannels(), 0);
  EXPECT_EQ(in.GetSampleRate(), 0);
  EXPECT_EQ(in.GetBitsPerSample(), 0);
  EXPECT_EQ(in.TotalSamples, 0);
  EXPECT_EQ(in.TotalBytes, 0);
  EXPECT_EQ(in.DurationCs, 0u);
}
