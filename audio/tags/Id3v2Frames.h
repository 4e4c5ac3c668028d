#pragma once
// The byte forms of ID3v2: the tag header, the frame list with the changes writers make to it
// (unsynchronisation, extended header, frame flags) and the text frames.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/tags/TTagValueInfo.h"

namespace marvok::id3v2 {

using TBytes = std::vector<std::uint8_t>;

constexpr std::size_t HeaderSize = 10;
constexpr std::uint32_t MaxSynchsafe = 0x0FFFFFFF;

// Big-endian fields and the 7-bit "synchsafe" integers of ID3v2.
std::uint32_t BigEndian32(const std::uint8_t* p);
std::uint32_t BigEndian24(const std::uint8_t* p);
std::uint32_t Synchsafe32(const std::uint8_t* p);
bool IsSynchsafe(const std::uint8_t* p);   // no byte with its top bit set
void PutSynchsafe32(std::uint8_t* p, std::uint32_t value);

struct TTagHeader {
  std::uint8_t Major = 0;
  std::uint8_t Revision = 0;
  std::uint8_t Flags = 0;
  std::uint32_t Size = 0;   // the bytes after the header, footer excluded

  bool Unsynchronised() const { return Flags & 0x80; }
  bool HasExtendedHeader() const { return Major >= 3 && (Flags & 0x40); }
  bool Compressed() const { return Major == 2 && (Flags & 0x40); }   // no scheme was ever defined
  bool HasFooter() const { return Major == 4 && (Flags & 0x10); }
  // Header, body and footer.
  std::int64_t TagLength() const { return std::int64_t(HeaderSize) + Size + (HasFooter() ? 10 : 0); }
};

// The 10 header bytes when they start a tag this reader knows: "ID3", version 2, 3 or 4 with
// no undefined flag, a revision other than 0xFF, a synchsafe size.
std::optional<TTagHeader> ParseTagHeader(std::span<const std::uint8_t> bytes);

// Undoes unsynchronisation: every 0xFF 0x00 pair loses its 0x00.
TBytes RemoveUnsynchronisation(std::span<const std::uint8_t> bytes);

// One frame as the tag stores it: its identifier, its two flag bytes (0 in version 2.2) and its
// data with the tag's own unsynchronisation (versions 2.2 and 2.3) undone; frame flags are not
// applied, so the data can be carried into another tag of the same version as it stands.
struct TStoredFrame {
  std::string Id;
  std::uint16_t Flags = 0;
  TBytes Data;
  bool operator==(const TStoredFrame&) const = default;
};

// The frames of `body` (the bytes after the tag header) in order. `Whole` is false when the
// list ends at something that is neither the end of the body nor zero padding: a frame that
// does not fit, bytes that are no frame, an extended header that does not fit, a compressed
// version 2.2 tag; a tag that is not whole cannot be rewritten without losing bytes.
struct TFrameList {
  std::vector<TStoredFrame> Frames;
  bool Whole = true;
};
TFrameList ListFrames(const TTagHeader& header, std::span<const std::uint8_t> body);

// The data of a stored frame with its flags dealt with: unsynchronisation undone, grouping
// bytes and data length indicators taken off; nullopt for a compressed or encrypted frame.
std::optional<TBytes> FrameContent(const TTagHeader& header, const TStoredFrame& frame);

// Calls `apply` with the identifier and the data of each frame of `body` (the bytes after the
// tag header) that can be read: unsynchronisation undone, grouping bytes and data length
// indicators taken off, compressed and encrypted frames passed over. The reading ends at the
// padding, at a frame that does not fit in the tag, or at anything that is not a frame.
using TFrameVisitor = std::function<void(std::string_view id, std::span<const std::uint8_t> data)>;
void ReadFrames(const TTagHeader& header, std::span<const std::uint8_t> body, const TFrameVisitor& apply);

// The first text of a text frame (encoding byte, then the text): 8-bit text for ISO 8859-1,
// wide text for UTF-16 (with its byte-order mark), UTF-16BE and UTF-8; null for an
// encoding that ID3v2 does not define.
TTagValueInfo DecodeTextFrame(std::span<const std::uint8_t> data);
// The address of a user link frame (encoding, description, address in ISO 8859-1). A frame
// whose description never ends is taken as an address alone.
TTagValueInfo DecodeLinkFrame(std::span<const std::uint8_t> data);

// The first text of `data` in `encoding`; `end` receives the place after its terminator. Null
// for an encoding ID3v2 does not define.
TTagValueInfo DecodeText(std::uint8_t encoding, std::span<const std::uint8_t> data, std::size_t* end);

// A version 2.4 frame: identifier, synchsafe size, no flags, `data`.
TBytes BuildFrame(std::string_view id, std::span<const std::uint8_t> data);
// A frame of version 3 (plain size) or 4 (synchsafe size) with its flags and data as they are.
TBytes BuildFrame(std::uint8_t major, const TStoredFrame& frame);

}  // namespace marvok::id3v2
