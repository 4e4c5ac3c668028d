#include <gtest/gtest.h>

#include <fstream>

#include "audio/wm/TMP3In.h"
#include "tests/support/TempDir.h"
#include "tests/wm/FakeRuntime.h"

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

// A fake runtime with one audio output of the given format and play time, and a file for the
// input's file stream to open (the fake never reads it).
class WMInTest : public ::testing::Test {
protected:
  void SetUp() override {
    FileName = Dir.File("sound.mp3").string();
    std::ofstream(FileName) << "not read";
  }
  void Offer(FakeFormat format, std::int64_t durationCs) {
    FakeOutput o;
    o.Current = format;
    o.Formats = {format};
    Runtime.Script.Outputs = {o};
    Runtime.Script.Attributes.erase(u"Duration");
    if (durationCs >= 0) Runtime.Script.Attributes[u"Duration"] = QwordValue(std::uint64_t(durationCs) * 100000);
  }
  test::TempDir Dir;
  std::string FileName;
  FakeRuntime Runtime;
};

}  // namespace

TEST_F(WMInTest, LengthFromDurationInExtendedPrecision) {
  struct Case { FakeFormat format; std::int64_t cs; std::int64_t wmSamples, wmBytes, mp3Samples, mp3Bytes; };
  const Case cases[] = {
      {{2, 44100, 16}, 100, 44100, 176400, 58800, 235200},
      {{1, 44100, 16}, 53, 23372, 46744, 23372 + 14700, (23372 + 14700) * 2},
      {{1, 8000, 8}, 803, 64239, 64239, 64239 + 2666, 64239 + 2666},
      {{2, 44100, 16}, -1, 0, 0, 14700, 58800},   // no "Duration" attribute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cs);
    Offer(c.format, c.cs);
    {
    TWMIn wm;
    wm.SetFileName(FileName);
    ASSERT_TRUE(wm.Valid());
    EXPECT_EQ(wm.DurationCs, std::uint32_t(c.cs < 0 ? 0 : c.cs));
    EXPECT_EQ(wm.TotalSamples, c.wmSamples);
    EXPECT_EQ(wm.TotalBytes, c.wmBytes);
    EXPECT_EQ(wm.GetChannels(), c.format.Channels);
    EXPECT_EQ(wm.GetSampleRate(), int(c.format.Rate));
    EXPECT_EQ(wm.GetBitsPerSample(), c.format.Bits);
    TMP3In mp3;
    mp3.SetFileName(FileName);
    ASSERT_TRUE(mp3.Valid());
    EXPECT_EQ(mp3.TotalSamples, c.mp3Samples);
    EXPECT_EQ(mp3.TotalBytes, c.mp3Bytes);
    mp3.OpenFile();   // open already: no second third of a second
    EXPECT_EQ(mp3.TotalSamples, c.mp3Samples);
    EXPECT_EQ(Runtime.Readers.size(), 2u);
    }
    Runtime.Readers.clear();   // after the inputs that use them
  }
}

TEST_F(WMInTest, TagsComeFromTheTextAttributes) {
  Offer({2, 44100, 16}, 100);
  Runtime.Script.Attributes[u"Author"] = Utf16Value(u"Autor");
  Runtime.Script.Attributes[u"Copyright"] = Utf16Value(u"Direitos");
  Runtime.Script.Attributes[u"Title"] = Utf16Value(u"T\u00EDtulo");
  Runtime.Script.Attributes[u"WM/Track"] = Utf16Value(u"3/12");
  Runtime.Script.Attributes[u"WM/Year"] = Utf16Value(u"1999");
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
    Runtime.Script.ReadStreamSamplesStatus = NS_E_PROTECTED_CONTENT;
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
    WMCreateSyncReader = nullptr;   // the runtime missing: not valid, no error, nothing open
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
  Runtime.Script.Outputs = {};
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

TEST_F(WMInTest, ReadsStopAtTotalBytes) {
  Offer({2, 44100, 16}, 100);
  Runtime.Script.Samples = {std::vector<std::uint8_t>(4096, 1)};
  Probe<TWMIn> in;
  in.SetFileName(FileName);
  in.OpenFile();
  in.TotalBytes = 1000;
  in.BytesDelivered = 900;
  std::uint8_t* data = nullptr;
  std::int32_t bytes = 4096;
  in.ReadInternal(data, bytes);
  EXPECT_EQ(bytes, 100);
  in.BytesDelivered = 1000;
  bytes = 4096;
  in.ReadInternal(data, bytes);
  EXPECT_EQ(bytes, 0);
}

TEST_F(WMInTest, SeekMapsSamplesToHundredths) {
  Offer({2, 44100, 16}, 1000);   // 441000 samples
  Runtime.Script.Samples = {std::vector<std::uint8_t>(4096, 1)};
  Probe<TWMIn> in;
  in.SetFileName(FileName);
  std::int64_t sample = 22050;
  in.OpenFile();
  EXPECT_FALSE(in.SeekInternal(sample));   // outside a read cycle
  EXPECT_TRUE(Runtime.Last().Ranges.empty());
  in.BeginRead();
  EXPECT_EQ(in.TotalSamples, 441000);
  EXPECT_TRUE(in.Seek(22050));
  ASSERT_EQ(Runtime.Last().Ranges.size(), 1u);
  EXPECT_EQ(Runtime.Last().Ranges[0].first, 50u * 100000u);
  EXPECT_EQ(in.BytesDelivered, 22050 * 4);
  EXPECT_TRUE(in.Seek(33075));   // 75 hundredths exactly; 0.5 rounds to even elsewhere
  EXPECT_EQ(Runtime.Last().Ranges[1].first, 75u * 100000u);
  in.EndRead();
  EXPECT_EQ(in.OpenCount, 0);
}

// The MP3 input's extra third of a second and a sample range change TotalSamples; a seek still
// lands at the asked time of the file.
TEST_F(WMInTest, SeekIgnoresTheMp3TailAndTheRange) {
  Offer({2, 44100, 16}, 1000);
  Runtime.Script.Samples = {std::vector<std::uint8_t>(4096, 1)};
  TMP3In in;
  in.SetFileName(FileName);
  in.SetEndSample(88199);
  in.BeginRead();
  EXPECT_EQ(in.TotalSamples, 88200);
  EXPECT_TRUE(in.Seek(22050));
  ASSERT_EQ(Runtime.Last().Ranges.size(), 1u);
  EXPECT_EQ(Runtime.Last().Ranges[0].first, 50u * 100000u);
  in.EndRead();
  in.BeginRead();
  EXPECT_EQ(in.TotalSamples, 441000 + 14700);
  EXPECT_TRUE(in.Seek(22050));
  EXPECT_EQ(Runtime.Last().Ranges[0].first, 50u * 100000u);
  in.EndRead();
}

TEST_F(WMInTest, SettersReopenAndRenegotiate) {
  FakeOutput o;
  o.Current = {2, 44100, 16};
  o.Formats = {{2, 44100, 16}, {2, 44100, 24}, {6, 44100, 16}};
  Runtime.Script.Outputs = {o};
  Runtime.Script.Attributes[u"Duration"] = QwordValue(10'000'000);
  auto discrete = [&] { return Runtime.Last().Script.Outputs[0].Settings.at(u"EnableDiscreteOutput"); };
  TWMIn in;
  in.SetFileName(FileName);
  EXPECT_EQ(in.GetBitsPerSample(), 24);   // the widest of the file's own shape
  EXPECT_EQ(Runtime.Readers.size(), 1u);

  in.SetOutputChannels(TChannelsNumber::cn5dot1);   // open: re-opened at once
  EXPECT_TRUE(in.HighPrecision());
  EXPECT_EQ(Runtime.Readers.size(), 2u);
  EXPECT_EQ(in.GetChannels(), 6);
  EXPECT_EQ(in.GetBitsPerSample(), 16);
  EXPECT_EQ(discrete(), 0xFFFFFFFFu);

  in.SetHighPrecision(false);   // ignored while the layout is not mono or stereo
  EXPECT_TRUE(in.HighPrecision());
  EXPECT_EQ(Runtime.Readers.size(), 2u);

  in.SetOutputChannels(TChannelsNumber::cnMonoOrStereo);
  EXPECT_TRUE(in.HighPrecision());
  EXPECT_EQ(in.GetChannels(), 2);
  in.SetHighPrecision(false);
  EXPECT_FALSE(in.HighPrecision());
  EXPECT_EQ(Runtime.Readers.size(), 4u);
  EXPECT_EQ(discrete(), 0u);

  in.BeginRead();   // during a read cycle both setters do nothing
  in.SetOutputChannels(TChannelsNumber::cn7dot1);
  in.SetHighPrecision(true);
  EXPECT_EQ(in.OutputChannels(), TChannelsNumber::cnMonoOrStereo);
  EXPECT_FALSE(in.HighPrecision());
  EXPECT_EQ(Runtime.Readers.size(), 4u);
  in.EndRead();

  in.SetOutputChannels(TChannelsNumber::cnMaxAvailable);   // closed: stored, nothing opened
  EXPECT_EQ(Runtime.Readers.size(), 4u);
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
  Runtime.Script.OutputCountStatus = E_FAIL;   // the next file does not open in the runtime
  in.SetFileName(FileName);
  EXPECT_FALSE(in.Valid());
  EXPECT_EQ(in.GetChannels(), 0);
  EXPECT_EQ(in.GetSampleRate(), 0);
  EXPECT_EQ(in.GetBitsPerSample(), 0);
  EXPECT_EQ(in.TotalSamples, 0);
  EXPECT_EQ(in.TotalBytes, 0);
  EXPECT_EQ(in.DurationCs, 0u);
}
