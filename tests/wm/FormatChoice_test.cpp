/*
 * Checks ChooseFormat against a table: each row gives the streams on offer and the requested
 * channels, and states whether sound is found, which output is taken and in which format. The rows
 * run from one sound stream through pictures and empty offers to several sound streams competing.
 */
#include <gtest/gtest.h>

#include "platform/media/FormatChoice.h"

using namespace marvok::media;

namespace {

TStreamOffer Sound(TPcmFormat current, std::vector<TPcmFormat> formats) {
  return TStreamOffer{true, current, std::move(formats)};
}

// Offers a format that would suit a stereo request, so only the Audio flag can keep it from being
// chosen.
TStreamOffer Picture() { return TStreamOffer{false, {}, {{2, 44100, 16}}}; }

}  // namespace

TEST(FormatChoice, FollowsTheRequest) {
  // Each format reads channels, rate, bits.
  const TPcmFormat stereo16{2, 44100, 16}, stereo24{2, 44100, 24}, stereo48k24{2, 48000, 24};
  const TPcmFormat six16{6, 44100, 16}, six48k24{6, 48000, 24}, eight16{8, 44100, 16}, mono8{1, 22050, 8};
  struct Case {
    const char* Name;
    std::int8_t Request;
    std::vector<TStreamOffer> Streams;
    bool HasAudio;
    std::uint32_t Output;
    TPcmFormat Chosen;
  };
  // In the first row stereo48k24 is as wide as stereo24 and comes later, but its rate is not the
  // current 44100, so stereo24 is expected. Output counts streams of every kind: with a picture at
  // 0, the sound behind it is 1.
  const Case cases[] = {
      {"0 takes the widest of the current shape", 0, {Sound(stereo16, {stereo16, stereo24, stereo48k24, mono8})},
       true, 0, stereo24},
      {"0 of two equally wide formats takes the later", 0, {Sound(stereo16, {stereo24, stereo16, stereo24})}, true, 0,
       stereo24},
      {"-1 climbs through the list", -1, {Sound(stereo16, {stereo16, six16, stereo48k24})}, true, 0, six16},
      {"6 takes the last six-channel format", 6, {Sound(stereo16, {stereo16, six16, six48k24, stereo24})}, true, 0,
       six48k24},
      {"6 on stereo formats takes nothing", 6, {Sound(stereo16, {stereo16, stereo24})}, false, 0, {}},
      {"8 takes the eight-channel format", 8, {Sound(stereo16, {six16, eight16, stereo16})}, true, 0, eight16},
      {"another request takes nothing", 3, {Sound(stereo16, {stereo16})}, false, 0, {}},
      // Streams that are not sound are passed over, whatever they offer.
      {"a picture before the sound", 0, {Picture(), Sound({1, 22050, 16}, {{1, 22050, 8}, {1, 22050, 16}})}, true, 1,
       {1, 22050, 16}},
      {"a picture only", 0, {Picture()}, false, 0, {}},
      {"no streams", 0, {}, false, 0, {}},
      {"a sound stream no decoder reads", 0, {Sound({}, {})}, false, 0, {}},
      // A later sound stream's acceptance replaces an earlier one's, compared against it; the
      // format reported is the one accepted, not the later stream's shape with its width.
      {"0: a later stream of narrower samples", 0,
       {Sound(stereo16, {stereo16, stereo24}), Sound(mono8, {mono8, {1, 22050, 16}})}, true, 0, stereo24},
      {"0: the later stream as wide", 0,
       {Sound(stereo16, {stereo16}), Sound(mono8, {mono8, {1, 22050, 16}})}, true, 1, {1, 22050, 16}},
      {"-1: a later stream below the floor is refused", -1,
       {Sound(stereo16, {six48k24}), Sound(stereo16, {stereo16, stereo24})}, true, 0, six48k24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFormatChoice choice = ChooseFormat(c.Streams, c.Request);
    EXPECT_EQ(choice.HasAudio, c.HasAudio);
    // Compared even where no sound is found, so those rows also pin output 0 and an empty format.
    EXPECT_EQ(choice.Output, c.Output);
    EXPECT_EQ(choice.Format, c.Chosen);
  }
}
