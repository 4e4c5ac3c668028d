#pragma once
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tag.h"
#include "platform/base/AuFileStream.h"

namespace marvok {

// A file's ID3 tags where they lie, read for a change: the first ID3v2 tag in front (tags
// stacked behind it by other writers stay as they are), the ID3v1 block at the end. Save
// writes the change so that a kill at any moment leaves the old file or the new one: where
// the new tag takes the old one's room and only bytes within one page change, they are
// rewritten in one write and nothing else is touched; otherwise the whole file is written
// anew beside it (TTemporaryFile: the mode and owner kept) and renamed over it, the tag with
// room for the next edits. Failures raise EAuException with the reason; the file is then
// as it was.
class TTaggedFile {
public:
  using TBlock = std::array<std::uint8_t, TId3v1Tags::BlockSize>;

  // Opens `path` for reading and writing and reads what a change needs. A symbolic link, a
  // file that is not a regular one and a failed read are refused.
  explicit TTaggedFile(const std::string& path);
  TTaggedFile(const TTaggedFile&) = delete;
  TTaggedFile& operator=(const TTaggedFile&) = delete;

  // What the file is when it is no MPEG audio stream ("a FLAC file"...), else empty.
  const std::string& ForeignKind() const { return FForeignKind; }
  bool HasId3v2() const { return !FFirstTag.empty(); }
  // The first ID3v2 tag's frames, a new version 2.4 tag where there is none; raises when the
  // tag cannot be carried over whole.
  TId3v2Tag& Id3v2();
  // The ID3v1 block at the end, where there is one.
  std::optional<TBlock>& Id3v1() { return FId3v1; }

  // Every ID3v2 tag in front goes, and, with `id3v1`, the ID3v1 blocks at the end.
  void RemoveAll(bool id3v1);

  enum class TSaved { Unchanged, InPlace, Rewritten };
  TSaved Save();

private:
  void ReadLayout();
  bool WriteInPlace(const std::vector<std::uint8_t>& tag);
  void Rewrite(const std::vector<std::uint8_t>& front, std::int64_t from, std::int64_t to,
               const std::optional<TBlock>& tail);

  std::string FPath;
  TAuFileStream FFile;
  struct stat FStatus {};
  std::vector<std::uint8_t> FFirstTag;   // as the file holds it
  std::int64_t FFrontLength = 0;         // every ID3v2 tag in front, stacked ones too
  std::int64_t FContentEnd = 0;          // where the ID3v1 block (or the file) ends the content
  std::optional<TBlock> FOldId3v1, FId3v1;
  std::optional<TId3v2Tag> FTag;
  std::string FForeignKind;
  bool FRemoving = false;
};

}  // namespace marvok
