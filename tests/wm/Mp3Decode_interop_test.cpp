// MP3 files made by lame and tagged by id3v2 and mutagen, read through the real decoder
// module and checked against ffmpeg's own decode of the same files.
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>

#include "audio/wave/TWaveIn.h"
#include "audio/wm/TMP3In.h"
#include "platform/base/MediaModule.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"

using namespace marvok;
using test::RunProgram;

namespace {

struct Mp3Case {
  const char* name;
  int channels;
  int rate;
  int kbps;
  const char* tagger;   // "id3v2" (ID3v2.3), "mutagen" (ID3v2.4 with a cover picture) or ""
};

const Mp3Case Cases[] = {
    {"stereo44k128", 2, 44100, 128, "id3v2"},
    {"mono22k32", 1, 22050, 32, ""},
    {"stereo48k320", 2, 48000, 320, "mutagen"},
};

class Mp3Files {
public:
  static Mp3Files& Get() {
    static Mp3Files files;
    return files;
  }
  std::string Path(const Mp3Case& c) const { return Dir.File(std::string(c.name) + ".mp3").string(); }
  std::string Wav() const { return Dir.File("plain.wav").string(); }
  std::string Text() const { return Dir.File("notes.mp3").string(); }
  bool Ok = true;
  test::TempDir Dir;

private:
  Mp3Files() {
    for (const Mp3Case& c : Cases) {
      const std::string wav = Dir.File(std::string(c.name) + ".wav").string();
      // Sweeps, different per channel: no period for an alignment search to slip by.
      std::vector<std::string> sox = {"sox", "-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels),
                                      "-b", "16", wav, "synth", "1.0", "sine", "200-2000"};
      if (c.channels == 2) sox.insert(sox.end(), {"sine", "3000-300"});
      sox.insert(sox.end(), {"vol", "0.5"});
      Ok = Ok && RunProgram(sox) == 0;
      Ok = Ok && RunProgram({"lame", "--quiet", "-b", std::to_string(c.kbps), wav, Path(c)}) == 0;
      if (std::string(c.tagger) == "id3v2") {
        Ok = Ok && RunProgram({"id3v2", "-2", "-a", "Autor Um", "-t", "Titulo", "-A", "Disco", "-g", "17", "-y", "1999",
                               "-T", "3", "--TCOP", "Direitos Dois", Path(c)}) == 0;
      } else if (std::string(c.tagger) == "mutagen") {
        const std::string cover = Dir.File("cover.png").string();
        Ok = Ok && RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1",
                               cover}) == 0;
        Ok = Ok && RunProgram({"/usr/bin/python3", "-c",
                               "import sys\n"
                               "from mutagen.id3 import ID3, TPE1, TIT2, TALB, TCON, TRCK, TDRC, TCOP, APIC\n"
                               "t = ID3()\n"
                               "t.add(TPE1(encoding=3, text='Can\\u00e7\\u00e3o Tr\\u00eas'))\n"
                               "t.add(TIT2(encoding=3, text='T\\u00edtulo \\u266a'))\n"
                               "t.add(TALB(encoding=3, text='\\u00c1lbum'))\n"
                               "t.add(TCON(encoding=3, text='Jazz'))\n"
                               "t.add(TRCK(encoding=3, text='4/9'))\n"
                               "t.add(TDRC(encoding=3, text='2021'))\n"
                               "t.add(TCOP(encoding=3, text='\\u00a9 Marvok'))\n"
                               "t.add(APIC(encoding=3, mime='image/png', type=3, desc='capa', data=open(sys.argv[2], 'rb').read()))\n"
                               "t.save(sys.argv[1], v2_version=4)\n",
                               Path(c), cover}) == 0;
      }
    }
    Ok = Ok && RunProgram({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", Wav(), "synth", "0.1", "sine", "300"}) == 0;
    std::ofstream(Text()) << "This is a text file, not an MP3 file.\n" << std::string(4000, 'x');
  }
};

std::vector<std::int16_t> FfmpegDecode(const std::string& file) {
  std::string pcm;
  if (RunProgram({"ffmpeg", "-v", "error", "-i", file, "-f", "s16le", "-acodec", "pcm_s16le", "-"}, &pcm) != 0) return {};
  std::vector<std::int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
  return samples;
}

double FfprobeDuration(const std::string& file) {
  std::string out;
  RunProgram({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=duration", "-of", "csv=p=0",
              file}, &out);
  return std::atof(out.c_str());
}

// Reads a whole read cycle of 16-bit samples.
std::vector<std::int16_t> ReadAll(TAuInput& in, std::size_t limitBytes = SIZE_MAX) {
  std::vector<std::uint8_t> bytes;
  for (;;) {
    std::uint8_t* data = nullptr;
    std::int32_t count = 16384;
    in.ReadData(data, count);
    if (count <= 0) break;
    bytes.insert(bytes.end(), data, data + count);
    if (bytes.size() >= limitBytes) break;
  }
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

double Correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, std::ptrdiff_t lag,
                   std::size_t from, std::size_t count) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const std::ptrdiff_t j = std::ptrdiff_t(i) + lag;
    if (i >= a.size() || j < 0 || std::size_t(j) >= b.size()) continue;
    ab += double(a[i]) * b[std::size_t(j)];
    aa += double(a[i]) * a[i];
    bb += double(b[std::size_t(j)]) * b[std::size_t(j)];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The lag (in samples, a multiple of the channel count) at which `b` best matches `a`.
std::ptrdiff_t BestLag(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int channels,
                       std::size_t from) {
  std::ptrdiff_t best = 0;
  double bestValue = -2;
  for (std::ptrdiff_t lag = -1200 * channels; lag <= 1200 * channels; lag += channels) {
    const double value = Correlation(a, b, lag, from, 2048 * std::size_t(channels));
    if (value > bestValue) { bestValue = value; best = lag; }
  }
  return best;
}

class Mp3Interop : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Mp3Files::Get().Ok) << "sox, lame, id3v2, ffmpeg or python3-mutagen missing";
    LoadMediaModule();
    ASSERT_TRUE(MediaModuleLoaded()) << "decoder module not found at " << MediaModulePath();
  }
};

}  // namespace

TEST_F(Mp3Interop, FormatAndLengthFromTheFile) {
  for (const Mp3Case& c : Cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Mp3Files::Get().Path(c);
    TWMIn wm;
    wm.SetFileName(file);
    ASSERT_TRUE(wm.Valid());
    EXPECT_EQ(wm.GetChannels(), c.channels);
    EXPECT_EQ(wm.GetSampleRate(), c.rate);
    EXPECT_EQ(wm.GetBitsPerSample(), 16);
    EXPECT_EQ(wm.DurationCs, std::uint32_t(std::lround(FfprobeDuration(file) * 100)));
    const std::int64_t fileSamples = std::int64_t(static_cast<long double>(wm.DurationCs) / 100 * c.rate);
    EXPECT_EQ(wm.TotalSamples, fileSamples);
    EXPECT_EQ(wm.TotalBytes, fileSamples * c.channels * 2);
    TMP3In mp3;   // no margin added: its data end where the decoder's do
    mp3.SetFileName(file);
    ASSERT_TRUE(mp3.Valid());
    EXPECT_EQ(mp3.TotalSamples, fileSamples);
    EXPECT_EQ(mp3.TotalBytes, fileSamples * c.channels * 2);
  }
}

TEST_F(Mp3Interop, DecodedSamplesMatchFfmpeg) {
  for (const Mp3Case& c : Cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Mp3Files::Get().Path(c);
    const std::vector<std::int16_t> reference = FfmpegDecode(file);
    ASSERT_GT(reference.size(), std::size_t(c.rate / 2 * c.channels));
    TMP3In in;
    in.SetFileName(file);
    in.BeginRead();
    const std::int64_t announced = in.TotalSamples;
    const std::vector<std::int16_t> ours = ReadAll(in);
    in.EndRead();
    const std::int64_t refFrames = std::int64_t(reference.size()) / c.channels;
    // Same frames and samples as ffmpeg: the encoder delay and padding are cut by the decoder
    // in both, and nothing is added after the last decoded frame.
    EXPECT_EQ(std::int64_t(ours.size()) / c.channels, refFrames);
    EXPECT_TRUE(ours == reference);
    // The announced length is an estimate: the play time counts the delay and padding that the
    // decoder cuts (at most a few frames), less what rounding to hundredths can cut.
    const std::int64_t over = announced - refFrames;
    EXPECT_GE(over, -(c.rate / 200 + 1));
    EXPECT_LE(over, 3 * 1152);
  }
}

TEST_F(Mp3Interop, TagsCopiedFromTheFile) {
  struct Expect { std::u16string artist, title, album, genre, comment; std::string track, year; };
  const std::map<std::string, Expect> expected = {
      {"stereo44k128", {u"Autor Um", u"Titulo", u"Disco", u"Rock", u"Direitos Dois", "3", "1999"}},
      {"stereo48k320", {u"Can\u00e7\u00e3o Tr\u00eas", u"T\u00edtulo \u266a", u"\u00c1lbum", u"Jazz", u"\u00a9 Marvok",
                        "4/9", "2021"}},
      {"mono22k32", {u"", u"", u"", u"", u"", "", ""}},
  };
  for (const Mp3Case& c : Cases) {
    SCOPED_TRACE(c.name);
    TMP3In in;
    in.SetFileName(Mp3Files::Get().Path(c));
    ASSERT_TRUE(in.Valid());
    const Expect& e = expected.at(c.name);
    TId3v2Tags& tags = in.Id3v2Tags();
    EXPECT_EQ(tags.Artist(), e.artist);
    EXPECT_EQ(tags.Title(), e.title);
    EXPECT_EQ(tags.Album(), e.album);
    EXPECT_EQ(tags.Genre(), e.genre);
    EXPECT_EQ(tags.Comment(), e.comment);   // from "Copyright"
    EXPECT_EQ(tags.Copyright(), u"");
    EXPECT_EQ(tags.Track(), e.track);
    EXPECT_EQ(tags.Year(), e.year);
  }
}

TEST_F(Mp3Interop, SeekLandsAtTheAskedTime) {
  for (const Mp3Case& c : Cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Mp3Files::Get().Path(c);
    const std::vector<std::int16_t> reference = FfmpegDecode(file);
    TMP3In in;
    in.SetFileName(file);
    in.BeginRead();
    ReadAll(in, 8192);   // something read and held before the seek
    const std::int64_t target = c.rate / 2;
    ASSERT_TRUE(in.Seek(target));
    EXPECT_EQ(in.BytesDelivered, target * c.channels * 2);
    std::vector<std::int16_t> after = ReadAll(in, std::size_t(2048 * c.channels * 2));
    in.EndRead();
    after.resize(std::min<std::size_t>(after.size(), 2048 * std::size_t(c.channels)));
    ASSERT_EQ(after.size(), 2048u * c.channels);
    const std::vector<std::int16_t> expected(reference.begin() + target * c.channels,
                                             reference.begin() + target * c.channels + std::ptrdiff_t(after.size()));
    EXPECT_EQ(BestLag(after, expected, c.channels, 0), 0);
    EXPECT_GT(Correlation(after, expected, 0, 0, after.size()), 0.999);
  }
}

TEST_F(Mp3Interop, HighPrecisionDeliversWiderSamples) {
  const Mp3Case& c = Cases[0];
  const std::vector<std::int16_t> reference = FfmpegDecode(Mp3Files::Get().Path(c));
  TMP3In in;
  in.SetFileName(Mp3Files::Get().Path(c));
  in.SetHighPrecision(true);
  in.BeginRead();
  EXPECT_EQ(in.BitsPerSample, 32);
  std::vector<std::int16_t> raw = ReadAll(in);
  in.EndRead();
  std::vector<std::int16_t> top(raw.size() / 2);   // the high half of each 32-bit sample
  for (std::size_t i = 0; i < top.size(); ++i) top[i] = raw[2 * i + 1];
  ASSERT_EQ(top.size(), reference.size());
  EXPECT_GT(Correlation(top, reference, 0, 0, top.size()), 0.999);
}

TEST_F(Mp3Interop, TextFileNamedMp3IsNotValid) {
  TMP3In in;
  in.SetFileName(Mp3Files::Get().Text());
  EXPECT_FALSE(in.Valid());
  EXPECT_EQ(in.OpenCount, 0);
  EXPECT_FALSE(in.Stream);
  EXPECT_THROW(in.BeginRead(), EAuException);
}

// A text naming a network session: the decoder must neither listen for it (the open would
// wait for packets, and decode whatever arrived) nor call it a sound.
TEST_F(Mp3Interop, SessionDescriptionNamedMp3OpensNothing) {
  const std::string path = Mp3Files::Get().Dir.File("session.mp3").string();
  std::ofstream(path) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n"
                         "m=audio 5004 RTP/AVP 14\na=rtpmap:14 MPA/90000\n";
  TMP3In in;
  in.SetFileName(path);
  EXPECT_FALSE(in.Valid());
  EXPECT_EQ(in.OpenCount, 0);
}

// Without the module compressed files are simply not valid; WAV files are not affected.
TEST_F(Mp3Interop, MissingModule) {
  const std::string path = MediaModulePath();
  UnloadMediaModule();
  SetMediaModulePath(Mp3Files::Get().Dir.File("absent/marvok_media.so").string());
  TMP3In mp3;
  mp3.SetFileName(Mp3Files::Get().Path(Cases[0]));
  EXPECT_FALSE(mp3.Valid());
  EXPECT_FALSE(MediaModuleLoaded());
  TWaveIn wav;
  wav.SetFileName(Mp3Files::Get().Wav());
  EXPECT_TRUE(wav.Valid());
  EXPECT_EQ(wav.GetSampleRate(), 8000);
  EXPECT_NE(mp3.FailureReason().find("is missing"), std::string::npos) << mp3.FailureReason();
  // Present but not loadable: the loader's own reason is given, not "missing".
  const std::string broken = Mp3Files::Get().Dir.File("broken_media.so").string();
  std::ofstream(broken) << "not a shared object";
  SetMediaModulePath(broken);
  EXPECT_FALSE(mp3.Valid());
  EXPECT_FALSE(MediaModuleLoaded());
  EXPECT_NE(mp3.FailureReason().find("cannot be loaded: "), std::string::npos) << mp3.FailureReason();
  EXPECT_NE(MediaModuleLoadError().find("broken_media.so"), std::string::npos) << MediaModuleLoadError();
  EXPECT_EQ(MediaModuleLoadError().find("missing"), std::string::npos) << MediaModuleLoadError();
  SetMediaModulePath(path);
  EXPECT_TRUE(mp3.Valid());   // loaded on first need
  EXPECT_TRUE(MediaModuleLoaded());
  EXPECT_EQ(mp3.FailureReason(), "");
}

namespace {

std::vector<std::uint8_t> SoxRaw(const std::string& file) {
  std::string raw;
  RunProgram({"sox", file, "-t", "raw", "-"}, &raw);
  return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

std::vector<std::uint8_t> ReadBytes(TAuInput& in) {
  std::vector<std::uint8_t> bytes;
  for (;;) {
    std::uint8_t* data = nullptr;
    std::int32_t count = 16384;
    in.ReadData(data, count);
    if (count <= 0) return bytes;
    bytes.insert(bytes.end(), data, data + count);
  }
}

}  // namespace

// Another compressed format goes through the same layer (decoded in line, not in segments):
// FLAC is lossless, so the samples must equal the source's exactly, in every width.
TEST_F(Mp3Interop, LosslessFilesDecodeExactly) {
  const test::TempDir& dir = Mp3Files::Get().Dir;
  const std::string wav16 = dir.File("flac16.wav").string(), flac16 = dir.File("s16.flac").string();
  const std::string wav24 = dir.File("flac24.wav").string(), flac24 = dir.File("s24.flac").string();
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav16, "synth", "1.0", "sine", "200-2000",
                        "sine", "3000-300", "vol", "0.5"}), 0);
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "48000", "-c", "1", "-b", "24", wav24, "synth", "0.5", "sine", "300-900",
                        "vol", "0.7"}), 0);
  ASSERT_EQ(RunProgram({"sox", wav16, flac16}), 0);
  ASSERT_EQ(RunProgram({"sox", wav24, flac24}), 0);

  const std::vector<std::uint8_t> source16 = SoxRaw(wav16);
  TWMIn in;
  in.SetFileName(flac16);
  ASSERT_TRUE(in.Valid());
  EXPECT_EQ(in.GetChannels(), 2);
  in.BeginRead();
  EXPECT_EQ(ReadBytes(in), source16);
  in.EndRead();
  in.BeginRead();
  ASSERT_TRUE(in.Seek(22050));
  const std::vector<std::uint8_t> tail = ReadBytes(in);
  in.EndRead();
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), source16.begin() + 22050 * 4, source16.end()));
  EXPECT_EQ(tail.size(), source16.size() - 22050 * 4);

  // High precision: 32-bit samples whose top three bytes are the source's 24 bits.
  const std::vector<std::uint8_t> source24 = SoxRaw(wav24);
  TWMIn wide;
  wide.SetFileName(flac24);
  wide.SetHighPrecision(true);
  wide.BeginRead();
  EXPECT_EQ(wide.BitsPerSample, 32);
  const std::vector<std::uint8_t> bytes32 = ReadBytes(wide);
  wide.EndRead();
  ASSERT_EQ(bytes32.size() / 4 * 3, source24.size());
  bool same = true;
  for (std::size_t i = 0; i < source24.size() / 3 && same; ++i)
    same = std::equal(bytes32.begin() + std::ptrdiff_t(4 * i + 1), bytes32.begin() + std::ptrdiff_t(4 * i + 4),
                      source24.begin() + std::ptrdiff_t(3 * i));
  EXPECT_TRUE(same);
}

// An MP4 track that ffmpeg encrypted (CENC) is protected content; the same sound unencrypted
// decodes from its first packet on, like ffmpeg's own decode.
TEST_F(Mp3Interop, EncryptedMp4IsProtected) {
  const test::TempDir& dir = Mp3Files::Get().Dir;
  const std::string wav = dir.File("stereo44k128.wav").string();
  const std::string plain = dir.File("plain.m4a").string(), locked = dir.File("locked.mp4").string();
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "128k", plain}), 0);
  ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "128k", "-encryption_scheme",
                        "cenc-aes-ctr", "-encryption_key", "76a6c65c5ea762046bd749a2e632ccbb", "-encryption_kid",
                        "a7e61c373e219033c21091fa607bf3b8", locked}), 0);
  TMP3In in;
  in.SetFileName(locked);
  try {
    in.OpenFile();
    ADD_FAILURE() << "no error";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "File is protected");
  }
  EXPECT_EQ(in.OpenCount, 0);
  EXPECT_FALSE(in.Stream);
  EXPECT_FALSE(in.Valid());
  // Valid says no, and the reason stays for whoever tells the user.
  EXPECT_NE(in.FailureReason().find("protected"), std::string::npos) << in.FailureReason();

  const std::vector<std::int16_t> reference = FfmpegDecode(plain);
  TWMIn open;
  open.SetFileName(plain);
  ASSERT_TRUE(open.Valid());
  open.BeginRead();
  const std::int64_t announced = open.TotalSamples;
  const std::vector<std::int16_t> ours = ReadAll(open);
  open.EndRead();
  // The play time (one second here) is an estimate; the data run through the last frame, as
  // ffmpeg's do.
  EXPECT_EQ(announced, 44100);
  EXPECT_EQ(ours, reference);
}

// MP3 is decoded in segments on worker threads when more than one core is usable, and in line
// otherwise; both must give the same bytes, across several segment seams.
TEST_F(Mp3Interop, SegmentedDecodeEqualsInLineDecode) {
  const test::TempDir& dir = Mp3Files::Get().Dir;
  const std::string wav = dir.File("long.wav").string(), mp3 = dir.File("long.mp3").string();
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "25", "pinknoise", "synth", "25",
                        "sine", "mix", "300-3000", "gain", "-6"}), 0);
  ASSERT_EQ(RunProgram({"lame", "--quiet", "-f", "-b", "128", wav, mp3}), 0);   // two seams: segments hold ~11 s
  auto decode = [&] {
    TMP3In in;
    in.SetFileName(mp3);
    in.BeginRead();
    std::vector<std::uint8_t> bytes = ReadBytes(in);
    in.EndRead();
    return bytes;
  };
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core: only the in-line decoder runs";
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) { CPU_SET(cpu, &one); break; }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::vector<std::uint8_t> inLine = decode();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  const std::vector<std::uint8_t> segmented = decode();
  EXPECT_GT(inLine.size(), std::size_t(24 * 48000 * 4));
  EXPECT_TRUE(inLine == segmented) << "sizes " << inLine.size() << " and " << segmented.size();
}
