// Files whose chunks, sizes and counts disagree, read against sox's or ffmpeg's decode of the
// same bytes; and what the writer leaves where a length is odd, cut short or too large.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "ground/LittleEndian.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/TWaveOut.h"
#include "tests/support/Programs.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/wave/WaveOutFixture.h"

namespace marvok::test {
namespace {

bool HavePeers() { return HaveProgram("sox") && HaveProgram("ffmpeg"); }

enum class TOracle { Sox, Ffmpeg };

// The peer's decode of `file` as interleaved signed 16-bit samples.
Bytes PeerSamples(TOracle oracle, const std::filesystem::path& file) {
  std::string out;
  const std::vector<std::string> args =
      oracle == TOracle::Sox
          ? std::vector<std::string>{"sox", "-V1", file.string(), "-t", "raw", "-e", "signed", "-b", "16", "-"}
          : std::vector<std::string>{"ffmpeg", "-v", "quiet", "-i", file.string(), "-f", "s16le", "-"};
  RunProgram(args, &out);
  return Bytes(out.begin(), out.end());
}

// The chunks of a file as a peer wrote it, by identifier (the payloads, without pad bytes).
std::map<std::string, Bytes> ChunksOf(const Bytes& file) {
  std::map<std::string, Bytes> chunks;
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::uint32_t size = le::U32(&file[at + 4]);
    const std::size_t end = std::min<std::size_t>(file.size(), at + 8 + size);
    chunks[std::string(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 4))] =
        Bytes(file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(end));
    at += 8 + size + (size & 1);
  }
  return chunks;
}

// A peer-encoded ADPCM file, its fmt and data payloads.
struct TAdpcmSource {
  const char* name;
  const char* encoding;   // sox -e
  int channels;
};

const TAdpcmSource kAdpcm[] = {
    {"IMA mono", "ima-adpcm", 1}, {"IMA stereo", "ima-adpcm", 2},
    {"MS mono", "ms-adpcm", 1},   {"MS stereo", "ms-adpcm", 2}};

std::map<std::string, Bytes> SoxAdpcm(const TAdpcmSource& s, const TempDir& d) {
  const auto path = d.File(std::string("sox-") + s.name + ".wav");
  EXPECT_EQ(RunProgram({"sox", "-n", "-r", "22050", "-c", std::to_string(s.channels), "-e", s.encoding,
                        path.string(), "synth", "1.01", "sine", "300-3000", "gain", "-2"}),
            0);
  return ChunksOf(ReadFile(path));
}

// The largest difference between two runs of 16-bit samples, over the shorter one.
int MaxDifference(const Bytes& a, const Bytes& b) {
  int most = 0;
  for (std::size_t i = 0; i + 1 < std::min(a.size(), b.size()); i += 2)
    most = std::max(most, std::abs(le::I16(&a[i]) - le::I16(&b[i])));
  return most;
}

// Our whole read of `path` next to ffmpeg's: as many frames, the same samples (for IMA, sox's
// within 1: sox decodes with the reference shift-adds as we do, ffmpeg multiplies).
void ExpectSameAsPeer(const std::filesystem::path& path, bool ima) {
  const Bytes want = PeerSamples(TOracle::Ffmpeg, path);
  TWaveIn in;
  in.SetFileName(path.string());
  ASSERT_TRUE(in.Valid());
  const Bytes got = ReadAll(in, 1000);
  EXPECT_EQ(got.size(), want.size()) << "frames: ours vs ffmpeg's, in bytes";
  if (ima)
    EXPECT_LE(MaxDifference(got, PeerSamples(TOracle::Sox, path)), 1);
  else
    EXPECT_TRUE(got == want) << "the samples differ";
  // The announced length is the delivered one: never a fact count beyond the data.
  in.GetChannels();
  EXPECT_EQ(in.TotalBytes, std::int64_t(got.size()));
}

// ADPCM data followed by other chunks: the data chunk ends the sound, whatever the fact
// chunk says (0: unknown, as streaming writers leave it; too large; a cut last block).
TEST(WavIntegrity, AdpcmStopsAtTheEndOfTheDataChunk) {
  if (!HavePeers()) GTEST_SKIP() << "sox or ffmpeg missing";
  TempDir d;
  for (const TAdpcmSource& s : kAdpcm) {
    auto chunks = SoxAdpcm(s, d);
    const Bytes& fmt = chunks["fmt "];
    const Bytes& data = chunks["data"];
    const std::uint16_t align = le::U16(&fmt[12]);
    const Bytes cut(data.begin(), data.end() - align / 3);
    struct TCase {
      const char* what;
      Bytes file;
    };
    const std::vector<TCase> cases = {
        {"fact 0, LIST after the data", WavBuilder().Chunk("fmt ", fmt).Fact(0).Data(data).List("a tag").Build()},
        {"fact 10^9, LIST after the data",
         WavBuilder().Chunk("fmt ", fmt).Fact(1000000000).Data(data).List("a tag").Build()},
        {"fact 10^9, the last block cut", WavBuilder().Chunk("fmt ", fmt).Fact(1000000000).Data(cut).Build()},
        {"fact 0, id3 after the data",
         WavBuilder().Chunk("fmt ", fmt).Fact(0).Data(data).Chunk("id3 ", Bytes(300, 0x55)).Build()},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(s.name) + ", " + c.what);
      const auto path = d.File("case.wav");
      WriteFile(path, c.file);
      ExpectSameAsPeer(path, std::string(s.encoding) == "ima-adpcm");
    }
  }
}

// A nonzero fact count smaller than the data only shortens them.
TEST(WavIntegrity, AdpcmFactCountShortens) {
  if (!HavePeers()) GTEST_SKIP() << "sox or ffmpeg missing";
  TempDir d;
  for (const TAdpcmSource& s : kAdpcm) {
    SCOPED_TRACE(s.name);
    auto chunks = SoxAdpcm(s, d);
    const auto full = d.File("full.wav"), shortened = d.File("short.wav");
    WriteFile(full, WavBuilder().Chunk("fmt ", chunks["fmt "]).Fact(0).Data(chunks["data"]).Build());
    WriteFile(shortened, WavBuilder().Chunk("fmt ", chunks["fmt "]).Fact(1234).Data(chunks["data"]).Build());
    const bool ima = std::string(s.encoding) == "ima-adpcm";
    const Bytes all = PeerSamples(ima ? TOracle::Sox : TOracle::Ffmpeg, full);
    TWaveIn in;
    in.SetFileName(shortened.string());
    const Bytes got = ReadAll(in, 1000);
    const std::size_t frame = 2u * std::size_t(s.channels);
    ASSERT_EQ(got.size(), 1234 * frame);
    EXPECT_LE(MaxDifference(got, all), ima ? 1 : 0);
  }
}

// 4000 bytes of sound whose first eight read as an identifier of printable bytes and a size
// the file could hold.
Bytes ChunkLikeSound() {
  Bytes b = {'a', 'b', '!', '?', 4, 0, 0, 0};
  const Bytes rest = Pattern(3992);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// PCM files whose data chunk is empty, unfinished, odd or behind large chunks.
TEST(WavIntegrity, PcmDataAsThePeersReadThem) {
  if (!HavePeers()) GTEST_SKIP() << "sox or ffmpeg missing";
  const Bytes pcm = Pattern(4000);
  Bytes bext(65536, 0);
  for (std::size_t i = 0; i < bext.size(); ++i) bext[i] = std::uint8_t(i * 7);
  struct TCase {
    const char* what;
    Bytes file;
    TOracle oracle;
    std::size_t samples;   // what the peers find
  };
  const std::vector<TCase> cases = {
      {"empty data chunk ending the file", WavBuilder().FmtPcm(1, 8000, 16).Data({}).Build(), TOracle::Sox, 0},
      {"empty data chunk, then LIST", WavBuilder().FmtPcm(1, 8000, 16).Data({}).List("tag").Build(), TOracle::Sox, 0},
      {"data size 0, then LIST", WavBuilder().FmtPcm(1, 8000, 16).Data({}, 0).List("a longer tag").Build(),
       TOracle::Sox, 0},
      {"data size 0 and nothing after: the rest of the file",
       WavBuilder().FmtPcm(2, 8000, 16).Data(pcm, 0).Build(), TOracle::Ffmpeg, 2000},
      {"data size 0, sound that only looks like a chunk header",
       WavBuilder().FmtPcm(2, 8000, 16).Data(ChunkLikeSound(), 0).Build(), TOracle::Ffmpeg, 2000},
      {"16-bit mono, 7 bytes", WavBuilder().FmtPcm(1, 8000, 16).Data(Pattern(7)).Build(), TOracle::Sox, 3},
      {"16-bit stereo, 4001 bytes then LIST",
       WavBuilder().FmtPcm(2, 8000, 16).Data(Pattern(4001)).List("x").Build(), TOracle::Sox, 2000},
      {"16-bit mono, 1 byte", WavBuilder().FmtPcm(1, 8000, 16).Data(Pattern(1)).Build(), TOracle::Sox, 0},
      {"64 KiB bext chunk before the data",
       WavBuilder().Chunk("bext", bext).FmtPcm(2, 8000, 16).Data(pcm).Build(), TOracle::Sox, 2000},
      {"64 KiB JUNK between fmt and data",
       WavBuilder().FmtPcm(2, 8000, 16).Chunk("JUNK", bext).Data(pcm).Build(), TOracle::Ffmpeg, 2000},
      {"odd iXML chunk of 9001 bytes before the data",
       WavBuilder().FmtPcm(2, 8000, 16).Chunk("iXML", Bytes(9001, 'x')).Data(pcm).Build(), TOracle::Sox, 2000},
  };
  TempDir d;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = d.File("case.wav");
    WriteFile(path, c.file);
    const Bytes want = PeerSamples(c.oracle, path);
    EXPECT_EQ(want.size() / 2, c.samples);
    TWaveIn in;
    in.SetFileName(path.string());
    ASSERT_TRUE(in.Valid());
    const Bytes got = ReadAll(in, 1000);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

// Many tiny chunks before the data are refused quickly, not walked for ever.
TEST(WavIntegrity, HostileChunkRunsStayCheap) {
  Bytes junk;
  for (int i = 0; i < 100000; ++i) junk.insert(junk.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
  TempDir d;
  const auto path = d.File("hostile.wav");
  WriteFile(path, WavBuilder().FmtPcm(1, 8000, 16).Raw(junk).Data(Pattern(100)).Build());
  TWaveIn in;
  in.SetFileName(path.string());
  EXPECT_FALSE(in.Valid());
}

// ---- the writer ------------------------------------------------------------------------

// The WAV file `in` copied to `out` through the reader and the writer, on this thread.
void CopyThroughWriter(const std::filesystem::path& in, const std::filesystem::path& out) {
  TWaveIn source;
  source.SetFileName(in.string());
  TWaveOut writer;
  writer.SetInput(&source);
  writer.SetFileName(out.string());
  RunDirect(writer);
}

// Odd data are followed by a pad byte counted in the RIFF size; the peers read the file, and
// an append treats the pad as such.
TEST(WavIntegrity, OddDataGetTheirPadByte) {
  if (!HavePeers()) GTEST_SKIP() << "sox or ffmpeg missing";
  TWriterRig rig(1, 8000, 8, Pattern(1001));
  RunDirect(rig.Output);
  Bytes f = rig.File();
  ASSERT_EQ(f.size(), 44u + 1001 + 1);
  EXPECT_EQ(le::U32(&f[40]), 1001u);
  EXPECT_EQ(le::U32(&f[4]), f.size() - 8);
  EXPECT_EQ(PeerSamples(TOracle::Sox, rig.Path).size(), 1001u * 2);
  EXPECT_EQ(PeerSamples(TOracle::Ffmpeg, rig.Path).size(), 1001u * 2);

  TWriterRig more(1, 8000, 8, Pattern(10, 9));
  more.Output.SetFileMode(TFileOutputMode::foAppend);
  WriteFile(more.Path, f);
  RunDirect(more.Output);
  const Bytes g = more.File();
  ASSERT_EQ(g.size(), 44u + 1011 + 1);
  EXPECT_EQ(le::U32(&g[40]), 1011u);
  EXPECT_EQ(le::U32(&g[4]), g.size() - 8);
  EXPECT_EQ(Slice(g, 44 + 1001, 10), Pattern(10, 9));   // right after the data, not after the pad
}

// Written to a pipe (no seeks): a known length needs no patch, and the pad byte follows.
TEST(WavIntegrity, OddDataReachAPipeWithTheirPadByte) {
  TempDir d;
  const auto fifo = d.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Bytes received;
  std::thread reader([&] {
    std::ifstream f(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  });
  TScriptedInput input(1, 8000, 8, Pattern(1001));
  TWaveOut out;
  out.SetInput(&input);
  out.SetFileName(fifo.string());
  RunDirect(out);
  reader.join();
  EXPECT_EQ(out.ThreadErrorText(), "");
  ASSERT_EQ(received.size(), 44u + 1001 + 1);
  EXPECT_EQ(le::U32(&received[4]), received.size() - 8);
  EXPECT_EQ(le::U32(&received[40]), 1001u);
  EXPECT_EQ(received.back(), 0);
}

// A result of no whole frame is an empty data chunk that Marvok and the peers read back.
TEST(WavIntegrity, NoWholeFrameGivesAnEmptyDataChunk) {
  if (!HavePeers()) GTEST_SKIP() << "sox or ffmpeg missing";
  TempDir d;
  const auto in = d.File("one-byte.wav"), out = d.File("out.wav");
  WriteFile(in, WavBuilder().FmtPcm(1, 8000, 16).Data(Pattern(1)).Build());
  CopyThroughWriter(in, out);
  const Bytes f = ReadFile(out);
  ASSERT_EQ(f.size(), 44u);
  EXPECT_EQ(le::U32(&f[40]), 0u);
  TWaveIn back;
  back.SetFileName(out.string());
  EXPECT_TRUE(back.Valid());
  EXPECT_TRUE(ReadAll(back).empty());
  EXPECT_TRUE(PeerSamples(TOracle::Sox, out).empty());
}

// An append to a PCM file that carries a fact chunk keeps its count true.
TEST(WavIntegrity, AppendUpdatesTheFactCountOfAPcmFile) {
  if (!HavePeers()) GTEST_SKIP() << "sox or ffmpeg missing";
  TWriterRig rig(2, 8000, 16, Pattern(400, 5));
  rig.Output.SetFileMode(TFileOutputMode::foAppend);
  WriteFile(rig.Path, WavBuilder().FmtPcm(2, 8000, 16).Fact(250).Data(Pattern(1000)).Build());
  RunDirect(rig.Output);
  const Bytes f = rig.File();
  const auto chunks = ChunksOf(f);
  ASSERT_EQ(chunks.at("fact").size(), 4u);
  EXPECT_EQ(le::U32(chunks.at("fact").data()), 350u);
  EXPECT_EQ(chunks.at("data").size(), 1400u);
  EXPECT_EQ(PeerSamples(TOracle::Ffmpeg, rig.Path).size(), 1400u);
}

// An append onto a file with a 64 KiB chunk before its data: the chunk is walked, not refused.
TEST(WavIntegrity, AppendWalksLargeChunksBeforeTheData) {
  TWriterRig rig(1, 8000, 16, Pattern(100, 4));
  rig.Output.SetFileMode(TFileOutputMode::foAppend);
  const Bytes existing = WavBuilder().FmtPcm(1, 8000, 16).Chunk("bext", Bytes(65536, 1)).Data(Pattern(200)).Build();
  WriteFile(rig.Path, existing);
  RunDirect(rig.Output);
  const Bytes f = rig.File();
  ASSERT_EQ(f.size(), existing.size() + 100);
  EXPECT_EQ(le::U32(&f[existing.size() - 200 - 4]), 300u);
  EXPECT_EQ(Slice(f, existing.size()), Pattern(100, 4));
}

// Data that would pass 4 GiB stop with the format's reason; what fits stays, described by
// the header. The existing data are sparse: nothing near 4 GiB is written.
TEST(WavIntegrity, TheFourGibLimitStopsTheRun) {
  TempDir d;
  const auto path = d.File("big.wav");
  const std::uint64_t existing = 0xFFFFFFFFull - 44 - 1000;   // even, whole 16-bit stereo frames
  {
    Bytes header = WavBuilder().FmtPcm(2, 8000, 16).Data({}).Build();
    le::PutU32(&header[40], std::uint32_t(existing));
    le::PutU32(&header[4], std::uint32_t(existing + 36));
    WriteFile(path, header);
    std::filesystem::resize_file(path, 44 + existing);
  }
  TScriptedInput input(2, 8000, 16, Pattern(100000));
  TWaveOut out;
  out.SetInput(&input);
  out.SetFileName(path.string());
  out.SetFileMode(TFileOutputMode::foAppend);
  out.PrepareOutput();
  try {
    while (out.OutputStep(false)) {
    }
    ADD_FAILURE() << "no exception";
  } catch (const EAuException& e) {
    EXPECT_NE(std::string(e.what()).find("the WAV format holds at most 4 GiB of data"), std::string::npos) << e.what();
  }
  out.FinishOutput();
  const std::uint64_t size = std::filesystem::file_size(path);
  const std::uint64_t data = size - 44;
  EXPECT_LE(size - 8, 0xFFFFFFFFull);   // the RIFF size fits
  EXPECT_EQ(data % 4, 0u);              // whole frames
  EXPECT_GT(data, existing);            // what fitted was kept
  EXPECT_LT(data, existing + 100000);
  std::ifstream f(path, std::ios::binary);
  std::uint8_t h[44];
  f.read(reinterpret_cast<char*>(h), 44);
  EXPECT_EQ(le::U32(h + 40), data);
  EXPECT_EQ(le::U32(h + 4), size - 8);
  std::filesystem::remove(path);
}

// An announced length past what a WAV file holds is never wrapped into the header.
TEST(WavIntegrity, HugeAnnouncedLengthsAreNotWrapped) {
  TWriterRig rig(1, 8000, 8, Pattern(100));
  rig.Input.Announced = 0x100000000ll + 50;   // low 32 bits: 50
  rig.Input.Exact = false;
  rig.Output.PrepareOutput();
  const Bytes first = rig.File();
  EXPECT_GT(le::U32(&first[40]), 0xFFFF0000u);
  while (rig.Output.OutputStep(false)) {
  }
  rig.Output.FinishOutput();
  EXPECT_EQ(le::U32(&rig.File()[40]), 100u);   // patched to what arrived, nothing padded
}

// ---- lengths: silence only where the length is exact --------------------------------------

// An ADPCM file whose fact count claims far more than its blocks: the output holds the
// blocks' frames, no silence.
TEST(WavIntegrity, ALyingFactCountPadsNothing) {
  if (!HavePeers()) GTEST_SKIP() << "sox or ffmpeg missing";
  TempDir d;
  auto chunks = SoxAdpcm(kAdpcm[0], d);
  const auto in = d.File("lying.wav"), out = d.File("out.wav");
  WriteFile(in, WavBuilder().Chunk("fmt ", chunks["fmt "]).Fact(1000000000).Data(chunks["data"]).Build());
  CopyThroughWriter(in, out);
  const Bytes want = PeerSamples(TOracle::Ffmpeg, in);
  const Bytes f = ReadFile(out);
  ASSERT_EQ(f.size(), 44 + want.size());
  EXPECT_EQ(le::U32(&f[40]), want.size());
  EXPECT_LE(MaxDifference(Slice(f, 44), PeerSamples(TOracle::Sox, in)), 1);
}

// A PCM file cut by another program while it is read: the output ends where the data ended,
// its header says so, and the input tells that it delivered less than it announced.
TEST(WavIntegrity, APcmFileCutWhileReadEndsWhereTheDataEnd) {
  TempDir d;
  const auto in = d.File("growing.wav"), out = d.File("out.wav");
  const Bytes pcm = Pattern(2000000);
  WriteFile(in, WavBuilder().FmtPcm(2, 44100, 16).Data(pcm).Build());
  TWaveIn source;
  source.SetFileName(in.string());
  TWaveOut writer;
  writer.SetInput(&source);
  writer.SetFileName(out.string());
  writer.PrepareOutput();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer.OutputStep(false));   // a slow reader
  EXPECT_TRUE(source.LengthIsExact());
  std::filesystem::resize_file(in, 44 + 600000);
  while (writer.OutputStep(false)) {
  }
  EXPECT_TRUE(source.EndedShort);
  EXPECT_FALSE(source.LengthIsExact());
  EXPECT_EQ(source.BytesDelivered, 600000);
  EXPECT_EQ(source.TotalBytes, std::int64_t(pcm.size()));
  writer.FinishOutput();
  const Bytes f = ReadFile(out);
  ASSERT_EQ(f.size(), 44u + 600000);
  EXPECT_EQ(le::U32(&f[40]), 600000u);
  EXPECT_EQ(le::U32(&f[4]), f.size() - 8);
  EXPECT_TRUE(Slice(f, 44) == Slice(pcm, 0, 600000));
}

// A PCM file read whole stays exact: resampled lengths keep their padding to the rounded length.
TEST(WavIntegrity, AWholePcmFileIsExact) {
  TempDir d;
  const auto in = d.File("a.wav");
  WriteFile(in, WavBuilder().FmtPcm(1, 8000, 16).Data(Pattern(3000)).Build());
  TWaveIn source;
  source.SetFileName(in.string());
  EXPECT_EQ(ReadAll(source).size(), 3000u);
  EXPECT_FALSE(source.EndedShort);
  source.BeginRead();
  EXPECT_TRUE(source.LengthIsExact());
  source.EndRead();
}

}  // namespace
}  // namespace marvok::test
