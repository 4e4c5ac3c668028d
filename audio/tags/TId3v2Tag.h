#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/tags/Id3v2Frames.h"

namespace marvok {

// One ID3v2 tag as the list of its frames, for an update: the frames a change names are
// replaced, every other one is carried over as it is stored, in the tag's own version. A
// version 2.2 tag becomes version 2.4 (its frames under their later identifiers); a new tag
// is version 2.4.
class TId3v2Tag {
public:
  // Room left after the frames of a tag that is written anew, for the next edits to fit.
  static constexpr std::size_t Padding = 2048;

  TId3v2Tag() = default;
  // The tag in `bytes` (header, body, any footer). Raises EAuException when the tag cannot be
  // carried over whole: bytes in it that are no frames, a compressed version 2.2 tag, a
  // version 2.2 frame with no later form.
  explicit TId3v2Tag(std::span<const std::uint8_t> bytes);

  std::uint8_t Major() const { return FMajor; }
  const std::vector<id3v2::TStoredFrame>& Frames() const { return FFrames; }

  // The first text of the first frame `id` (a text frame or a link), the value of the user
  // text frame of `description`, the comment without a description; nullopt where there is none.
  std::optional<std::u16string> Text(std::string_view id) const;
  std::optional<std::u16string> UserText(std::u16string_view description) const;
  std::optional<std::u16string> Comment() const;
  // The user text frames as description and value, in order.
  std::vector<std::pair<std::u16string, std::u16string>> UserTexts() const;

  // Each puts its frame in the place of the first one it replaces and removes the others of
  // the kind; a new kind goes last. An empty text removes the kind. `unicode` false writes
  // ISO 8859-1 whatever the text holds (other characters become '?').
  void SetText(std::string_view id, std::u16string_view text, bool unicode = true);
  // The year: the recording time in version 2.4, the year frame in version 2.3 (the other form
  // goes, so that no reader is left a stale year).
  void SetYear(std::string_view year);
  void SetUserText(std::u16string_view description, std::u16string_view value, bool unicode = true);
  void SetComment(std::u16string_view text, bool unicode = true);
  // The user link frame without a description.
  void SetLink(std::string_view address);

  // The whole tag: header, frames and zero padding up to `room` bytes when they fit in it;
  // otherwise the frames and Padding more. Raises EAuException when the tag outgrows ID3v2 sizes.
  id3v2::TBytes Build(std::size_t room) const;

private:
  using TMatch = std::function<bool(const id3v2::TStoredFrame&)>;
  void Replace(const TMatch& matches, std::optional<id3v2::TStoredFrame> frame);
  std::optional<id3v2::TBytes> Content(const id3v2::TStoredFrame& frame) const;
  // The description of a user text, comment or link frame, and where the rest of it starts.
  std::optional<std::u16string> Description(const id3v2::TStoredFrame& frame, std::size_t* rest) const;

  std::uint8_t FMajor = 4;
  std::vector<id3v2::TStoredFrame> FFrames;
};

}  // namespace marvok
