/*
 * Drives the sync_reader functions against a scripted fake decoder and an in-memory source, so
 * every choice, position and failure is known beforehand. Each test that opens a reader first
 * creates a FakeRuntime and fills its Script, because the open takes its decoder and stream offers
 * from there. The open fills a wma_sync_reader record, and the format, text, read, seek and close
 * calls all work on that record. The tests then compare the record and the bytes handed out with
 * the script, and ask the runtime what reached the decoder.
 */
#include <gtest/gtest.h>

#include "audio/wm/libwma1.h"
#include "tests/wm/FakeDecoder.h"

using namespace marvok;
using namespace marvok::testing;

namespace {

// Byte i is seed + 7 * i modulo 256, so the first byte equals the seed and tells which block a
// read came from. Neighbouring bytes differ, so data taken from a wrong offset shows: with seed 1,
// byte 100 is 701 mod 256 = 189, not 1.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 7);
  return bytes;
}

// The order here is channels, bits, rate, while TPcmFormat is written channels, rate, bits: the
// offer {1, 22050, 16} is expected back as {1, 16, 22050}. The defaulted comparison is what lets
// EXPECT_EQ take the whole format at once.
struct Format3 {
  std::uint16_t Channels, Bits;
  std::uint32_t Rate;
  bool operator==(const Format3&) const = default;
};
Format3 FormatOf(wma_sync_reader& r) {
  // Zeroed first, so the {0, 0, 0} expected without audio holds whether the call writes zeros or
  // leaves its arguments alone.
  Format3 f{};
  sync_reader_format(r, f.Channels, f.Bits, f.Rate);
  return f;
}

const TPcmFormat Stereo16{2, 44100, 16};

}  // namespace

// The request reaches the decoder as given, and the record reports what it chose.
TEST(ReaderBridge, OpenPassesTheRequestAndReportsTheChoice) {
  FakeRuntime runtime;
  runtime.Script.Streams = {TStreamOffer{false, {}, {}}, SoundStream({{1, 22050, 8}, {1, 22050, 16}})};
  runtime.Script.PlayTime100ns = 1234567890;
  runtime.Script.CodecName = "flac";
  runtime.Script.CodedBits = 24;
  MemoryStream source;
  wma_sync_reader r;
  sync_reader_open(r, &source, true, -1);
  ASSERT_TRUE(r.reader);
  ASSERT_TRUE(r.has_audio);
  ASSERT_EQ(runtime.Last().Requests.size(), 1u);
  EXPECT_TRUE(runtime.Last().Requests[0].HighPrecision);
  EXPECT_EQ(runtime.Last().Requests[0].Channels, -1);
  EXPECT_EQ(runtime.Last().Source, &source);
  // The index counts every stream of the source, not just the sound ones: the stream at 0 has no
  // audio, so the chosen one is 1.
  EXPECT_EQ(r.output_number, 1u);
  EXPECT_EQ(FormatOf(r), (Format3{1, 16, 22050}));
  EXPECT_FALSE(r.is_protected);
  EXPECT_EQ(r.duration, 1234567890u);
  // A hundredth of a second is 100,000 units of 100 ns, so 1234567890 units are 12345.68
  // hundredths, rounded to 12346.
  EXPECT_EQ(sync_reader_duration_cs(r), 12346);
  EXPECT_EQ(r.codec_name, "flac");
  EXPECT_EQ(r.coded_bits, 24);
  sync_reader_close(r);
}

TEST(ReaderBridge, NoAudioKeepsTheReaderButReportsNothing) {
  struct Case { const char* Name; std::vector<TStreamOffer> Streams; std::int8_t Request; };
  const Case cases[] = {
      {"a picture only", {TStreamOffer{false, {}, {Stereo16}}}, 0},
      {"no streams", {}, 0},
      {"6 channels asked of a stereo file", {SoundStream({Stereo16})}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeRuntime runtime;
    runtime.Script.Streams = c.Streams;
    // An artist and a play time are scripted so that the empty text and zero duration below come
    // from the lack of a usable stream, not from a source with nothing to tell.
    runtime.Script.Tags[TTagKey::Artist] = u"ABC";
    runtime.Script.PlayTime100ns = 5'000'000;
    MemoryStream source;
    wma_sync_reader r;
    sync_reader_open(r, &source, false, c.Request);
    EXPECT_TRUE(r.reader);
    EXPECT_FALSE(r.has_audio);
    EXPECT_EQ(FormatOf(r), (Format3{0, 0, 0}));
    EXPECT_EQ(sync_reader_duration_cs(r), 0);
    EXPECT_EQ(sync_reader_author(r), u"");
    sync_reader_close(r);
  }
}

TEST(ReaderBridge, SecondOpenAttemptStartsAtByte30) {
  FakeRuntime runtime;
  // One failure uses up the first attempt only. That one starts where the source stands, at 5, and
  // the second at 30; its success must leave no failure text behind.
  runtime.Script.OpenFailures = 1;
  runtime.Script.Streams = {SoundStream({Stereo16})};
  MemoryStream source;
  source.Pos = 5;
  wma_sync_reader r;
  sync_reader_open(r, &source, false, 0);
  EXPECT_EQ(runtime.Last().OpenPositions, (std::vector<std::int64_t>{5, 30}));
  EXPECT_TRUE(r.has_audio);
  EXPECT_EQ(r.failure, "");
  sync_reader_close(r);
}

// Nothing is raised: the record is empty, with the reason where one is known.
TEST(ReaderBridge, FailedOpenLeavesTheRecordEmpty) {
  // Two failures exhaust both attempts of an open. A null Failure means the text is not compared.
  struct Case { const char* Name; int OpenFailures; const char* ReadFailure; bool Factory; const char* Failure; };
  const Case cases[] = {
      {"the source does not open twice", 2, "", true, ""},
      {"a read of the source failed", 2, "Input/output error", true, "reading it failed: Input/output error"},
      {"no decoder", 0, "", false, nullptr},   // the module's own reason, whatever it is here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeRuntime runtime;
    runtime.Script.OpenFailures = c.OpenFailures;
    runtime.Script.OpenReadFailure = c.ReadFailure;
    runtime.Script.Streams = {SoundStream({Stereo16})};
    runtime.Fails = !c.Factory;
    MemoryStream source;
    wma_sync_reader r;
    sync_reader_open(r, &source, false, 0);
    EXPECT_FALSE(r.reader);
    EXPECT_FALSE(r.has_audio);
    if (c.Failure) {
      EXPECT_EQ(r.failure, c.Failure);
    }
    // Starts from a non-null pointer and a non-zero count, so the checks prove that a read on an
    // empty record resets both instead of leaving them untouched.
    std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
    std::uint32_t bytes = 100;
    sync_reader_read(r, data, bytes);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(sync_reader_seek(r, 10));
  }
}

TEST(ReaderBridge, ProtectedContentIsFlagged) {
  for (bool locked : {true, false}) {
    FakeRuntime runtime;
    runtime.Script.Streams = {SoundStream({Stereo16})};
    runtime.Script.Protected = locked;
    MemoryStream source;
    wma_sync_reader r;
    sync_reader_open(r, &source, false, 0);
    EXPECT_EQ(r.is_protected, locked);
    // Protection is only reported: the stream is still chosen and its audio announced.
    EXPECT_TRUE(r.has_audio);
    sync_reader_close(r);
  }
}

TEST(ReaderBridge, PlayTimeAndTexts) {
  // Halves go to the even hundredth: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2 again.
  struct Case { std::uint64_t duration; std::int64_t cs; };
  for (Case c : {Case{50000, 0}, Case{150000, 2}, Case{250000, 2}, Case{1234567890, 12346}}) {
    // No open is needed here, as the conversion works from the duration field alone.
    wma_sync_reader r;
    r.duration = c.duration;
    EXPECT_EQ(sync_reader_duration_cs(r), c.cs) << c.duration;
  }
  FakeRuntime runtime;
  runtime.Script.Streams = {SoundStream({Stereo16})};
  runtime.Script.Tags = {{TTagKey::Artist, u"ABC"},      {TTagKey::Title, u"T\u00EDtulo"}, {TTagKey::Album, u"Al"},
                         {TTagKey::Genre, u"Rock"},      {TTagKey::Track, u"3"},           {TTagKey::Year, u"1999"},
                         {TTagKey::Copyright, u"(c)"}};
  runtime.Script.PlayTime100ns = -1;   // nothing says: 0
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
  EXPECT_EQ(sync_reader_text(r, u"author"), u"");   // the names are exact
  sync_reader_close(r);
  EXPECT_EQ(sync_reader_author(r), u"");   // nothing once closed
}

TEST(ReaderBridge, ReadsNeverSpanTwoBlocksAndSeeksDropTheHeldOne) {
  FakeRuntime runtime;
  runtime.Script.Streams = {SoundStream({Stereo16})};
  runtime.Script.Blocks = {Pattern(4096, 1), {}, Pattern(512, 2), Pattern(300, 3)};
  runtime.Script.BlocksAfterSeek = {Pattern(64, 9)};
  MemoryStream source;
  wma_sync_reader r;
  sync_reader_open(r, &source, false, 0);
  const std::vector<std::uint8_t> first = Pattern(4096, 1);

  std::uint8_t* data = nullptr;
  std::uint32_t bytes = 100;
  sync_reader_read(r, data, bytes);
  ASSERT_EQ(bytes, 100u);
  EXPECT_TRUE(std::equal(data, data + 100, first.begin()));
  // Asks for more than the block has left: 4096 - 100 = 3996 bytes come back, and the count is
  // lowered to match.
  bytes = 10000;
  sync_reader_read(r, data, bytes);
  ASSERT_EQ(bytes, 3996u);
  EXPECT_TRUE(std::equal(data, data + 3996, first.begin() + 100));
  bytes = 10000;
  sync_reader_read(r, data, bytes);   // the empty block is passed over
  ASSERT_EQ(bytes, 512u);
  EXPECT_EQ(data[0], Pattern(512, 2)[0]);
  // Takes 10 of the 300 bytes, so 290 are still held when the seek comes and would show up after
  // it if they were kept.
  bytes = 10;
  sync_reader_read(r, data, bytes);
  ASSERT_EQ(bytes, 10u);
  EXPECT_EQ(data[0], 3);

  // Hundredths become frames of the chosen rate, to the nearest one.
  EXPECT_TRUE(sync_reader_seek(r, 50));
  // Frames pass through unchanged, while the 50 hundredths above become 50 * 44100 / 100 = 22050.
  EXPECT_TRUE(sync_reader_seek_frames(r, 22051));
  EXPECT_EQ(runtime.Last().Seeks, (std::vector<std::int64_t>{22050, 22051}));
  bytes = 10000;
  sync_reader_read(r, data, bytes);   // not the rest of the block held before the seek
  ASSERT_EQ(bytes, 64u);
  EXPECT_EQ(data[0], 9);
  bytes = 10000;
  sync_reader_read(r, data, bytes);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(bytes, 0u);
  sync_reader_close(r);
}

TEST(ReaderBridge, SeekOfHundredthsRoundsToTheNearestFrame) {
  struct Case { std::uint32_t Rate; std::uint32_t Cs; std::int64_t Frame; };
  // At 22050 Hz one hundredth is 220.5 frames and goes up to 221, unlike the play time, whose
  // halves go to the even number. At 11025 Hz it is 110.25, which goes down to 110.
  const Case cases[] = {{44100, 1, 441}, {22050, 1, 221}, {11025, 1, 110}, {8000, 803, 64240}, {44100, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Rate);
    FakeRuntime runtime;
    runtime.Script.Streams = {SoundStream({{1, c.Rate, 16}})};
    MemoryStream source;
    wma_sync_reader r;
    sync_reader_open(r, &source, false, 0);
    EXPECT_TRUE(sync_reader_seek(r, c.Cs));
    EXPECT_EQ(runtime.Last().Seeks, std::vector<std::int64_t>{c.Frame});
    sync_reader_close(r);
  }
}

// Only the decoder's end of the data ends them; a failure raises with the decoder's reason,
// the source's own text where a read of it failed, so that a run fails instead of ending short.
TEST(ReaderBridge, AFailureOfTheDecoderOrOfTheSourceRaisesInsteadOfEnding) {
  struct Case {
    const char* Name;
    const char* FailureAtEnd;
    std::int64_t FailAt;
    const char* Raised;   // null: the data end
  };
  const Case cases[] = {
      {"the end of the data", "", -1, nullptr},
      {"the decoder fails", "the media decoder failed: no memory", -1, "the media decoder failed: no memory"},
      {"a read of the source fails", "", 150, "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeRuntime runtime;
    runtime.Script.Streams = {SoundStream({Stereo16})};
    runtime.Script.Blocks = {Pattern(64, 1), Pattern(64, 2)};
    runtime.Script.FailureAtEnd = c.FailureAtEnd;
    // Each block costs 100 source bytes, so with FailAt at 150 the first block arrives and the
    // second read runs into the failure.
    runtime.Script.SourceBytesPerRead = 100;
    MemoryStream source(std::vector<std::uint8_t>(1000));
    source.FailAt = c.FailAt;
    wma_sync_reader r;
    sync_reader_open(r, &source, false, 0);
    std::uint8_t* data = nullptr;
    std::uint32_t bytes = 64;
    sync_reader_read(r, data, bytes);
    ASSERT_EQ(bytes, 64u);
    EXPECT_EQ(data[0], 1);
    // The count is both request and result, so it has to be set again before every call.
    auto next = [&] {
      bytes = 64;
      sync_reader_read(r, data, bytes);
    };
    // Without a source failure the second block must still arrive: the end, or the decoder's
    // failure, comes only after all the decoded data.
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

TEST(ReaderBridge, CloseReleasesTheDecoderButNotTheSource) {
  FakeRuntime runtime;
  runtime.Script.Streams = {SoundStream({Stereo16})};
  runtime.Script.Blocks = {Pattern(64, 1)};
  MemoryStream source;
  wma_sync_reader r;
  sync_reader_open(r, &source, false, 0);
  std::uint8_t* data = nullptr;
  // Reads only part of the 64 bytes, so the close finds a block still held at a non-zero offset
  // and has to clear both.
  std::uint32_t bytes = 10;
  sync_reader_read(r, data, bytes);
  sync_reader_close(r);
  EXPECT_EQ(runtime.Last().Closes, 1);
  // The one remaining reference is the runtime's own list, which also keeps the fake alive for the
  // checks after the close.
  EXPECT_EQ(runtime.Made.back().use_count(), 1) << "the bridge must let the decoder go";
  EXPECT_FALSE(r.reader);
  EXPECT_EQ(r.sample, nullptr);
  EXPECT_EQ(r.sample_offset, 0u);
  sync_reader_close(r);   // a second close does nothing
  EXPECT_EQ(runtime.Last().Closes, 1);
  bytes = 10;
  sync_reader_read(r, data, bytes);
  EXPECT_EQ(bytes, 0u);
  // The source belongs to the caller and keeps its bytes through both closes.
  EXPECT_EQ(source.Bytes.size(), 100u);
}
