#include "audio/tags/TTaggedFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "audio/tags/Id3v2Frames.h"
#include "audio/tags/TaggedContent.h"
#include "ground/EAuException.h"
#include "platform/base/TDeferredSignals.h"
#include "platform/base/TTemporaryFile.h"

namespace marvok {
namespace {

// The kernel copies a write into the page cache page by page and a kill stops it only between
// pages: a change within one page is never left half done.
constexpr std::int64_t PageSize = 4096;
constexpr std::int64_t CopyChunk = 1 << 20;

// Refuses what a change must not go through: a rename would replace a link by a file and
// leave the file behind it as it was; a device or a FIFO is no file to rewrite.
const std::string& RegularFileOrRaise(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw EAuException(std::system_category().message(errno));
  if (S_ISLNK(status.st_mode))
    throw EAuException("a symbolic link: tags are written only in a file named as itself");
  if (!S_ISREG(status.st_mode)) throw EAuException("not a regular file");
  return path;
}

std::vector<std::uint8_t> ReadAt(TStream& file, std::int64_t at, std::int64_t count) {
  std::vector<std::uint8_t> bytes(std::size_t(std::max<std::int64_t>(0, count)));
  file.SetPosition(at);
  bytes.resize(std::size_t(file.Read(bytes.data(), std::int64_t(bytes.size()))));
  return bytes;
}

bool IsId3v1Block(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() == TId3v1Tags::BlockSize && bytes[0] == 'T' && bytes[1] == 'A' && bytes[2] == 'G';
}

// The first and one past the last place where two byte runs of the same length differ.
std::optional<std::pair<std::int64_t, std::int64_t>> Changed(std::span<const std::uint8_t> a,
                                                             std::span<const std::uint8_t> b) {
  const auto first = std::mismatch(a.begin(), a.end(), b.begin());
  if (first.first == a.end()) return {};
  std::size_t last = a.size();
  while (a[last - 1] == b[last - 1]) --last;
  return std::pair(std::int64_t(first.first - a.begin()), std::int64_t(last));
}

}  // namespace

TTaggedFile::TTaggedFile(const std::string& path) : FPath(path), FFile(RegularFileOrRaise(path), 2) {
  struct stat named {};
  if (::fstat(FFile.Handle(), &FStatus) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      named.st_ino != FStatus.st_ino || named.st_dev != FStatus.st_dev)
    throw EAuException("the file changed while it was opened");
  ReadLayout();
}

void TTaggedFile::ReadLayout() {
  const std::int64_t size = FFile.Size();
  const std::vector<std::uint8_t> head = ReadAt(FFile, 0, id3v2::HeaderSize);
  const std::optional<id3v2::TTagHeader> header = id3v2::ParseTagHeader(head);
  if (header) {
    if (header->TagLength() > size) throw EAuException("its ID3v2 tag is longer than the file");
    FFirstTag = ReadAt(FFile, 0, header->TagLength());
    if (std::int64_t(FFirstTag.size()) != header->TagLength()) throw EAuException("the file ended while it was read");
  }
  // Tags that earlier writers stacked behind the first one are part of what follows it.
  FFrontLength = std::int64_t(FFirstTag.size());
  for (;;) {
    const std::optional<id3v2::TTagHeader> next = id3v2::ParseTagHeader(ReadAt(FFile, FFrontLength, id3v2::HeaderSize));
    if (!next || FFrontLength + next->TagLength() > size) break;
    FFrontLength += next->TagLength();
  }
  const std::vector<std::uint8_t> start =
      ReadAt(FFile, FFrontLength, std::min<std::int64_t>(std::int64_t(ContentProbeLength), size - FFrontLength));
  const bool unknownTag = !header && head.size() >= 3 && head[0] == 'I' && head[1] == 'D' && head[2] == '3';
  FForeignKind = unknownTag ? "a file whose ID3v2 tag is of a form this program does not know" : ForeignContentKind(start);

  FContentEnd = size;
  if (size - std::int64_t(TId3v1Tags::BlockSize) >= FFrontLength) {
    const std::vector<std::uint8_t> tail = ReadAt(FFile, size - std::int64_t(TId3v1Tags::BlockSize), TId3v1Tags::BlockSize);
    if (IsId3v1Block(tail)) {
      FOldId3v1.emplace();
      std::copy(tail.begin(), tail.end(), FOldId3v1->begin());
      FId3v1 = FOldId3v1;
      FContentEnd = size - std::int64_t(TId3v1Tags::BlockSize);
    }
  }
}

TId3v2Tag& TTaggedFile::Id3v2() {
  if (!FTag) FTag = FFirstTag.empty() ? TId3v2Tag() : TId3v2Tag(FFirstTag);
  return *FTag;
}

void TTaggedFile::RemoveAll(bool id3v1) {
  FRemoving = true;
  FTag.reset();
  if (!id3v1) {
    FContentEnd = FFile.Size();
    return;
  }
  // Blocks that earlier writers appended one after the other go too.
  const auto block = std::int64_t(TId3v1Tags::BlockSize);
  while (FContentEnd - block >= FFrontLength && IsId3v1Block(ReadAt(FFile, FContentEnd - block, block)))
    FContentEnd -= block;
}

TTaggedFile::TSaved TTaggedFile::Save() {
  if (FRemoving) {
    if (FFrontLength == 0 && FContentEnd == FFile.Size()) return TSaved::Unchanged;
    Rewrite({}, FFrontLength, FContentEnd, std::nullopt);
    return TSaved::Rewritten;
  }
  std::vector<std::uint8_t> tag = FFirstTag;
  // A file without a tag gets none for a change that leaves no frame.
  if (FTag && !(FFirstTag.empty() && FTag->Frames().empty())) tag = FTag->Build(FFirstTag.size());
  if (tag.size() == FFirstTag.size()) {
    if (tag == FFirstTag && FId3v1 == FOldId3v1) return TSaved::Unchanged;
    if (WriteInPlace(tag)) return TSaved::InPlace;
  }
  Rewrite(tag, std::int64_t(FFirstTag.size()), FContentEnd, FId3v1);
  return TSaved::Rewritten;
}

bool TTaggedFile::WriteInPlace(const std::vector<std::uint8_t>& tag) {
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  if (const auto range = Changed(FFirstTag, tag)) ranges.push_back(*range);
  if (FOldId3v1 && FId3v1)
    if (const auto range = Changed(*FOldId3v1, *FId3v1))
      ranges.emplace_back(FContentEnd + range->first, FContentEnd + range->second);
  // Two writes, or one across a page, could be stopped halfway.
  if (ranges.size() != 1 || ranges[0].first / PageSize != (ranges[0].second - 1) / PageSize) return false;
  const auto [from, to] = ranges[0];
  const bool inTag = from < std::int64_t(tag.size());
  const std::uint8_t* now = inTag ? tag.data() + from : FId3v1->data() + (from - FContentEnd);
  const std::uint8_t* before = inTag ? FFirstTag.data() + from : FOldId3v1->data() + (from - FContentEnd);
  try {
    FFile.SetPosition(from);
    FFile.WriteBuffer(now, to - from);
    FFile.Flush();
  } catch (const std::exception&) {
    try {
      FFile.SetPosition(from);
      FFile.WriteBuffer(before, to - from);
    } catch (const std::exception&) {
    }
    throw;
  }
  return true;
}

void TTaggedFile::Rewrite(const std::vector<std::uint8_t>& front, std::int64_t from, std::int64_t to,
                          const std::optional<TBlock>& tail) {
  if (FStatus.st_nlink > 1)
    throw EAuException("the file has other names (hard links), which writing it anew would part from it");
  TTemporaryFile temporary(FPath, "marvok-tags", FStatus);
  THandleStream out(temporary.Handle());
  out.WriteBuffer(front.data(), std::int64_t(front.size()));
  std::vector<std::uint8_t> buffer(std::size_t(std::min(CopyChunk, std::max<std::int64_t>(1, to - from))));
  FFile.SetPosition(from);
  for (std::int64_t at = from; at < to;) {
    const std::int64_t count = std::min(std::int64_t(buffer.size()), to - at);
    if (FFile.Read(buffer.data(), count) != count) throw EAuException("the file got shorter while it was copied");
    out.WriteBuffer(buffer.data(), count);
    at += count;
  }
  if (tail) out.WriteBuffer(tail->data(), std::int64_t(tail->size()));
  // Ctrl-C between naming the new file and the rename would leave the name behind.
  TDeferredSignals deferred({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
  temporary.Commit();
}

}  // namespace marvok
