#include <gtest/gtest.h>

#include <numeric>

#include "audio/wm/libwma1.h"
#include "tests/wm/FakeRuntime.h"

using namespace marvok;
using namespace marvok::testing;

namespace {

FakeOutput AudioOutput(FakeFormat current, std::vector<FakeFormat> formats) {
  FakeOutput o;
  o.Current = current;
  o.Formats = std::move(formats);
  return o;
}

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 7);
  return bytes;
}

struct Format3 {
  std::uint16_t Channels, Bits;
  std::uint32_t Rate;
  bool operator==(const Format3&) const = default;
};
Format3 FormatOf(wma_sync_reader& r) {
  Format3 f{};
  sync_reader_format(r, f.Channels, f.Bits, f.Rate);
  return f;
}

}  // namespace

TEST(ReaderBridge, FormatChoiceFollowsTheRequest) {
  const FakeFormat stereo16{2, 44100, 16}, stereo24{2, 44100, 24}, stereo48k24{2, 48000, 24};
  const FakeFormat six16{6, 44100, 16}, six48k24{6, 48000, 24}, eight16{8, 44100, 16}, mono8{1, 22050, 8};
  struct Case {
    const char* name;
    std::int8_t request;
    std::vector<FakeFormat> formats;
    bool hasAudio;
    Format3 chosen;
    std::vector<FakeFormat> propsSet;
    std::uint32_t speakerConfig;   // 0: not set
  };
  const Case cases[] = {
      {"0 takes the widest of the current shape", 0, {stereo16, stereo24, stereo48k24, mono8}, true, {2, 24, 44100},
       {stereo16, stereo24}, 0},
      {"0 of two equally wide formats takes the later", 0, {stereo24, stereo16, stereo24}, true, {2, 24, 44100},
       {stereo24, stereo24}, 0},
      {"-1 climbs through the list", -1, {stereo16, six16, stereo48k24}, true, {6, 16, 44100}, {stereo16, six16}, 0},
      {"6 takes the last six-channel format", 6, {stereo16, six16, six48k24, stereo24}, true, {6, 24, 48000},
       {six16, six48k24}, 6},
      {"6 on stereo formats takes nothing", 6, {stereo16, stereo24}, false, {0, 0, 0}, {}, 6},
      {"8 takes the eight-channel format", 8, {six16, eight16, stereo16}, true, {8, 16, 44100}, {eight16}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRuntime runtime;
    runtime.Script.Outputs = {AudioOutput(stereo16, c.formats)};
    MemoryStream source;
    wma_sync_reader r;
    sync_reader_open(r, &source, false, c.request);
    ASSERT_TRUE(r.reader);
    EXPECT_EQ(r.has_audio, c.hasAudio);
    EXPECT_EQ(FormatOf(r), c.chosen);
    const FakeOutput& out = runtime.Last().Script.Outputs[0];
    EXPECT_EQ(out.PropsSet, c.propsSet);
    EXPECT_EQ(out.Settings.count(u"SpeakerConfig") ? out.Settings.at(u"SpeakerConfig") : 0u, c.speakerConfig);
    EXPECT_EQ(out.Settings.at(u"EnableDiscreteOutput"), 0u);
    sync_reader_close(r);
  }
}

TEST(ReaderBridge, HighPrecisionEnablesDiscreteOutputWithAllBits) {
  FakeRuntime runtime;
  runtime.Script.Outputs = {AudioOutput({2, 44100, 16}, {{2, 44100, 16}})};
  MemoryStream source;
  wma_sync_reader r;
  sync_reader_open(r, &source, true, 0);
  EXPECT_EQ(runtime.Last().Script.Outputs[0].Settings.at(u"EnableDiscreteOutput"), 0xFFFFFFFFu);
  sync_reader_close(r);
}

TEST(ReaderBridge, VideoOutputIsPassedOverUntouched) {
  FakeRuntime runtime;
  FakeOutput video = AudioOutput({0, 0, 0, MEDIATYPE_Video, false}, {{2, 44100, 16}});
  runtime.Script.Outputs = {video, AudioOutput({1, 22050, 16}, {{1, 22050, 8}, {1, 22050, 16}})};
  runtime.Script.Attributes[u"Duration"] = QwordValue(1234567890);
  MemoryStream source;
  wma_sync_reader r;
  sync_reader_open(r, &source, false, 0);
  ASSERT_TRUE(r.has_audio);
  const FakeReader& fake = runtime.Last();
  EXPECT_TRUE(fake.Script.Outputs[0].Settings.empty());
  EXPECT_TRUE(fake.Script.Outputs[0].PropsSet.empty());
  EXPECT_FALSE(fake.Script.Outputs[0].FormatsVisited);
  EXPECT_EQ(r.output_number, 1u);
  EXPECT_EQ(r.stream_number, 8);
  EXPECT_EQ(FormatOf(r), (Format3{1, 16, 22050}));
  ASSERT_EQ(fake.ReadStreamSamples.size(), 1u);
  EXPECT_EQ(fake.ReadStreamSamples[0], (std::pair<std::uint16_t, bool>{8, false}));
  EXPECT_FALSE(r.is_protected);
  EXPECT_EQ(r.duration, 1234567890u);
  EXPECT_EQ(sync_reader_duration_cs(r), 12346);
  EXPECT_EQ(fake.AttributeStreams, std::vector<std::uint16_t>{0});   // the whole file
  sync_reader_close(r);
}

TEST(ReaderBridge, NoAudioOutputKeepsTheReaderButReportsNothing) {
  struct Case { const char* name; std::vector<FakeOutput> outputs; };
  const Case cases[] = {
      {"a video output only", {AudioOutput({0, 0, 0, MEDIATYPE_Video, false}, {})}},
      {"an output count of 0", {}},
      {"audio without wave formats", {AudioOutput({2, 44100, 16}, {{2, 44100, 16, MEDIATYPE_Audio, false}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRuntime runtime;
    runtime.Script.Outputs = c.outputs;
    runtime.Script.Attributes[u"Author"] = Utf16Value(u"ABC");
    runtime.Script.Attributes[u"Duration"] = QwordValue(5'000'000);
    MemoryStream source;
    wma_sync_reader r;
    sync_reader_open(r, &source, false, 0);
    EXPECT_TRUE(r.reader);
    EXPECT_FALSE(r.has_audio);
    EXPECT_EQ(FormatOf(r), (Format3{0, 0, 0}));
    EXPECT_EQ(sync_reader_duration_cs(r), 0);
    EXPECT_EQ(sync_reader_author(r), u"");
    EXPECT_TRUE(runtime.Last().ReadStreamSamples.empty());
    if (c.outputs.empty()) {
      EXPECT_EQ(runtime.Last().OutputPropsCalls, 0);
    }
    sync_reader_close(r);
  }
}

TEST(ReaderBridge, SecondOpenAttemptStartsAtByte30) {
  FakeRuntime runtime;
  runtime.Script.OpenFailures = 1;
  runtime.Script.Outputs = {AudioOutput({2, 44100, 16}, {{2, 44100, 16}})};
  MemoryStream source;
  source.Pos = 5;
  wma_sync_reader r;
  sync_reader_open(r, &source, false, 0);
  EXPECT_EQ(runtime.Last().OpenPositions, (std::vector<std::int64_t>{5, 30}));
  EXPECT_TRUE(r.has_audio);
  sync_reader_close(r);
}

TEST(ReaderBridge, FailedOpenLeavesTheRecordEmpty) {
  struct Case { const char* name; int openFailures; HRESULT countStatus; HRESULT createStatus; bool runtime; };
  const Case cases[] = {
      {"OpenStream fails twice", 2, S_OK, S_OK, true},
      {"GetOutputCount fails", 0, E_FAIL, S_OK, true},
      {"the factory fails", 0, S_OK, E_FAIL, true},
      {"no runtime", 0, S_OK, S_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRuntime runtime;
    runtime.Script.OpenFailures = c.openFailures;
    runtime.Script.OutputCountStatus = c.countStatus;
    runtime.Script.Outputs = {AudioOutput({2, 44100, 16}, {{2, 44100, 16}})};
    runtime.CreateStatus = c.createStatus;
    if (!c.runtime) WMCreateSyncReader = nullptr;
    MemoryStream source;
    wma_sync_reader r;
    sync_reader_open(r, &source, false, 0);
    EXPECT_FALSE(r.reader);
    EXPECT_FALSE(r.adapter_stream);
    EXPECT_EQ(r.adapter, nullptr);
    EXPECT_FALSE(r.has_audio);
    if (!runtime.Readers.empty()) {
      EXPECT_EQ(runtime.Last().Refs, 0) << "the reader must be released";
    }
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
    std::uint32_t bytes = 100;
    sync_reader_read(r, data, bytes);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(bytes, 0u);
  }
}

TEST(ReaderBridge, ProtectedContentIsFlaggedOnlyForItsStatus) {
  for (HRESULT status : {NS_E_PROTECTED_CONTENT, E_FAIL, S_OK}) {
    FakeRuntime runtime;
    runtime.Script.Outputs = {AudioOutput({2, 44100, 16}, {{2, 44100, 16}})};
    runtime.Script.ReadStreamSamplesStatus = status;
    MemoryStream source;
    wma_sync_reader r;
    sync_reader_open(r, &source, false, 0);
    EXPECT_EQ(r.is_protected, status == NS_E_PROTECTED_CONTENT) << std::hex << status;
    EXPECT_TRUE(r.has_audio);
    sync_reader_close(r);
  }
}

TEST(ReaderBridge, PlayTimeAndTexts) {
  struct Case { std::uint64_t duration; std::int64_t cs; };
  for (Case c : {Case{50000, 0}, Case{150000, 2}, Case{250000, 2}, Case{1234567890, 12346}}) {
    wma_sync_reader r;
    r.duration = c.duration;
    EXPECT_EQ(sync_reader_duration_cs(r), c.cs) << c.duration;
  }
  FakeRuntime runtime;
  runtime.Script.Outputs = {AudioOutput({2, 44100, 16}, {{2, 44100, 16}})};
  std::vector<std::uint8_t> abc = Utf16Value(u"ABC");
  abc.insert(abc.end(), {'x', 0, 'y', 0});   // bytes after the terminator are not text
  runtime.Script.Attributes[u"Author"] = abc;
  runtime.Script.Attributes[u"Title"] = Utf16Value(u"T\u00EDtulo", false);
  runtime.Script.Attributes[u"WM/AlbumTitle"] = Utf16Value(u"Al");
  runtime.Script.Attributes[u"WM/Genre"] = Utf16Value(u"Rock");
  runtime.Script.Attributes[u"WM/Track"] = Utf16Value(u"3");
  runtime.Script.Attributes[u"WM/Year"] = Utf16Value(u"1999");
  runtime.Script.Attributes[u"Copyright"] = Utf16Value(u"(c)");
  runtime.Script.Attributes[u"Duration"] = std::vector<std::uint8_t>(4);   // too short to read: fails
  MemoryStream source;
  wma_sync_reader r;
  sync_reader_open(r, &source, false, 0);
  EXPECT_EQ(r.duration, 0u);
  EXPECT_EQ(sync_reader_author(r), u"ABC");
  EXPECT_EQ(sync_reader_title(r), u"T\u00EDtulo");
  EXPECT_EQ(sync_reader_album(r), u"Al");
  EXPECT_EQ(sync_reader_genre(r), u"Rock");
  EXPECT_EQ(sync_reader_track(r), u"3");
  EXPECT_EQ(sync_reader_year(r), u"1999");
  EXPECT_EQ(sync_reader_copyright(r), u"(c)");
  EXPECT_EQ(sync_reader_text(r, u"Missing"), u"");
  sync_reader_close(r);
}

TEST(ReaderBridge, ReadsNeverSpanTwoBuffersAndSeeksDropTheHeldOne) {
  FakeRuntime runtime;
  runtime.Script.Outputs = {AudioOutput({2, 44100, 16}, {{2, 44100, 16}})};
  runtime.Script.Samples = {Pattern(4096, 1), {}, Pattern(512, 2), Pattern(300, 3)};
  runtime.Script.SamplesAfterSeek = {Pattern(64, 9)};
  MemoryStream source;
  wma_sync_reader r;
  sync_reader_open(r, &source, false, 0);
  const std::vector<std::uint8_t> first = Pattern(4096, 1);

  std::uint8_t* data = nullptr;
  std::uint32_t bytes = 100;
  sync_reader_read(r, data, bytes);
  ASSERT_EQ(bytes, 100u);
  EXPECT_TRUE(std::equal(data, data + 100, first.begin()));
  bytes = 10000;
  sync_reader_read(r, data, bytes);
  ASSERT_EQ(bytes, 3996u);
  EXPECT_TRUE(std::equal(data, data + 3996, first.begin() + 100));
  bytes = 10000;
  sync_reader_read(r, data, bytes);   // the empty buffer is skipped
  ASSERT_EQ(bytes, 512u);
  EXPECT_EQ(data[0], Pattern(512, 2)[0]);
  bytes = 10;
  sync_reader_read(r, data, bytes);
  ASSERT_EQ(bytes, 10u);
  EXPECT_EQ(data[0], 3);

  sync_reader_seek(r, 50);
  ASSERT_EQ(runtime.Last().Ranges.size(), 1u);
  EXPECT_EQ(runtime.Last().Ranges[0], (std::pair<std::uint64_t, std::int64_t>{5'000'000, 0}));
  bytes = 10000;
  sync_reader_read(r, data, bytes);   // not the rest of the buffer held before the seek
  ASSERT_EQ(bytes, 64u);
  EXPECT_EQ(data[0], 9);
  bytes = 10000;
  sync_reader_read(r, data, bytes);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(bytes, 0u);
  for (std::uint16_t stream : runtime.Last().SampleStreams) EXPECT_EQ(stream, 7);
  sync_reader_close(r);
}

// Only the decoder's end of the data ends them; any other answer raises, with the source's
// own text where a read of it failed, so that a run fails instead of ending short.
TEST(ReaderBridge, AFailureOfTheDecoderOrOfTheSourceRaisesInsteadOfEnding) {
  struct Case {
    const char* Name;
    HRESULT EndStatus;
    std::int64_t FailAt;
    const char* Raised;   // null: the data end
  };
  const Case cases[] = {
      {"the end of the data", NS_E_NO_MORE_SAMPLES, -1, nullptr},
      {"the decoder fails", E_FAIL, -1, "the media decoder failed (status 0x80004005)"},
      {"a read of the source fails", NS_E_NO_MORE_SAMPLES, 150, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeRuntime runtime;
    runtime.Script.Outputs = {AudioOutput({2, 44100, 16}, {{2, 44100, 16}})};
    runtime.Script.Samples = {Pattern(64, 1), Pattern(64, 2)};
    runtime.Script.EndStatus = c.EndStatus;
    runtime.Script.SourceBytesPerSample = 100;
    MemoryStream source(std::vector<std::uint8_t>(1000));
    source.FailAt = c.FailAt;
    wma_sync_reader r;
    sync_reader_open(r, &source, false, 0);
    std::uint8_t* data = nullptr;
    std::uint32_t bytes = 64;
    sync_reader_read(r, data, bytes);
    ASSERT_EQ(bytes, 64u);
    EXPECT_EQ(data[0], 1);
    auto next = [&] {
      bytes = 64;
      sync_reader_read(r, data, bytes);
    };
    if (c.FailAt < 0) {
      next();
      EXPECT_EQ(bytes, 64u);
    }
    if (c.Raised) {
      try {
        next();
        ADD_FAILURE() << "no failure raised";
      } catch (const EAuException& e) {
        EXPECT_STREQ(e.what(), c.Raised);
      }
    } else {
      next();
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(bytes, 0u);
    }
    sync_reader_close(r);
  }
}

TEST(ReaderBridge, CloseReleasesEverythingButTheSource) {
  FakeRuntime runtime;
  runtime.Script.Outputs = {AudioOutput({2, 44100, 16}, {{2, 44100, 16}})};
  runtime.Script.Samples = {Pattern(64, 1)};
  MemoryStream source;
  wma_sync_reader r;
  sync_reader_open(r, &source, false, 0);
  std::uint8_t* data = nullptr;
  std::uint32_t bytes = 10;
  sync_reader_read(r, data, bytes);
  sync_reader_close(r);
  EXPECT_EQ(runtime.Last().Closes, 1);
  EXPECT_EQ(runtime.Last().Refs, 0);
  EXPECT_FALSE(r.reader);
  EXPECT_FALSE(r.sample);
  EXPECT_FALSE(r.header_info);
  EXPECT_FALSE(r.adapter_stream);
  EXPECT_EQ(r.adapter, nullptr);
  sync_reader_close(r);   // a second close does nothing
  EXPECT_EQ(runtime.Last().Closes, 1);
}
