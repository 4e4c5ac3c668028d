// A folder that others may write without the sticky bit (a group folder of mode 2775, or
// 0777): another user can give the name of each file we create to a link to one of the
// user's private files. What we create is written through the handle that created it, so
// the private file is never touched; a swapped file never takes a result's place.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ground/EAuException.h"
#include "platform/base/AuFileStream.h"
#include "platform/base/TTemporaryFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tools/ToolRun.h"

namespace marvok::test {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The other user's move: the name now names a link to `target`.
void SwapForLink(const fs::path& name, const fs::path& target) {
  const fs::path link = name.string() + ".swap";
  fs::create_symlink(target, link);
  fs::rename(link, name);
}

Bytes Tone(int frames) {
  std::vector<std::int16_t> s;
  for (int i = 0; i < frames; ++i) s.push_back(std::int16_t((i % 200 - 100) * 40));
  return Pcm16(s);
}

std::uint32_t ModeOf(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Where O_TMPFILE is missing the temporary file that takes OUTPUT's place has a name.
TEST(SharedFolder, ANamedTemporaryFileIsWrittenThroughItsHandleAndASwappedOneNeverReplacesTheTarget) {
  TempDir dir;
  const fs::path target = dir.File("song.wav"), secret = dir.File("secret");
  WriteFile(target, Pattern(5));
  WriteFile(secret, Pattern(7));
  ::chmod(secret.c_str(), 0600);
  TTemporaryFile temporary(target.string(), "marvok-convert", std::nullopt, TTemporaryFile::TKind::Named);
  SwapForLink(temporary.Name(), secret);
  {
    TAuFileStream writer(temporary.Path(), TAuFileStream::fmCreate);   // as convert's writer opens it
    writer.WriteBuffer("xyz", 3);
  }
  EXPECT_THROW(temporary.Commit(), EAuException);
  EXPECT_EQ(ReadFile(secret), Pattern(7));
  EXPECT_EQ(ModeOf(secret), 0600u);
  EXPECT_EQ(ReadFile(target), Pattern(5));
  EXPECT_FALSE(fs::is_symlink(target));
}

// standard's own files: the copy kept with -k, the first pass's file in the working folder,
// the result's file beside the output. Each one is swapped as soon as it is made.
TEST(SharedFolder, StandardNeverWritesThroughALinkPutInPlaceOfAFileItMade) {
  struct Case {
    const char* Suffix;
    bool Keep;   // with -k
  };
  for (const Case c : {Case{".part", true}, Case{".wav", false}, Case{".part", false}}) {
    SCOPED_TRACE(std::string(c.Suffix) + (c.Keep ? " -k" : ""));
    TempDir dir;
    const fs::path shared = dir.File("shared"), input = dir.File("song.wav"), secret = dir.File("secret.wav");
    fs::create_directories(shared / "kept");
    WavBuilder().FmtPcm(1, 22050, 16).Data(Tone(22050)).WriteTo(input);
    // The private file is a WAV file too, so that a pass that read it would make a result.
    const Bytes secretBytes = WavBuilder().FmtPcm(1, 44100, 16).Data(Tone(4410)).Build();
    WriteFile(secret, secretBytes);
    ::chmod(secret.c_str(), 0600);
    // The loader splits LD_PRELOAD at spaces: the fixture is preloaded from the temporary folder.
    const fs::path fixture = dir.File("swap.so");
    fs::copy_file(MARVOK_SWAP_CREATED, fixture);
    const std::string line = "LD_PRELOAD=" + Quoted(fixture.string()) +
                             " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" +
                             " MARVOK_SWAP_SUFFIX=" + c.Suffix +
                             " MARVOK_SWAP_TARGET=" + Quoted(secret.string()) + " " +
                             Quoted(ToolPath("marvok-convert")) + " standard -q -o " + Quoted(shared.string()) +
                             " -w " + Quoted(shared.string()) +
                             (c.Keep ? " -k " + Quoted((shared / "kept").string()) : std::string()) + " " +
                             Quoted(input.string());
    const TToolResult r = RunShell(line, dir.Path());
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(ReadFile(secret), secretBytes);
    EXPECT_EQ(ModeOf(secret), 0600u);
    EXPECT_FALSE(fs::exists(shared / "song.wav")) << "a result was made of the swapped file";
    EXPECT_FALSE(fs::exists(shared / "kept" / "song.wav"));
  }
}

}  // namespace
}  // namespace marvok::test
