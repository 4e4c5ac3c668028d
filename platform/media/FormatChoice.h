#pragma once
// How a channel request picks the stream and the PCM format the decoder delivers, from what
// each stream of a file offers. Kept apart from FFmpeg so that the rules can be tried on any
// list of offers.
#include <cstdint>
#include <vector>

#include "platform/media/MediaDecoder.h"

namespace marvok::media {

// One stream of a file: whether it is sound, its current format (Channels 0: none, as a
// stream no decoder reads) and the formats it can deliver, in order.
struct TStreamOffer {
  bool Audio = false;
  TPcmFormat Current;
  std::vector<TPcmFormat> Formats;
};

struct TFormatChoice {
  bool HasAudio = false;
  std::uint32_t Output = 0;
  TPcmFormat Format;
};

// The streams are visited in order and, for each sound stream, its formats in order; an
// accepted format is taken at once, so the last accepted one wins. The comparisons use a floor
// that acceptances (also on earlier streams) raise, starting from zeros:
//  0: the stream's current channels and rate, and a sample at least as wide;
//  6 or 8: exactly that many channels;
//  -1: channels, rate and sample width each at least as large (a climb through the list).
// Request 0 sets the floor's channels and rate from each sound stream's current format; what
// is reported is the format accepted last, the one delivered, never a mix of the two.
inline TFormatChoice ChooseFormat(const std::vector<TStreamOffer>& streams, std::int8_t request) {
  TFormatChoice choice;
  TPcmFormat floor;
  for (std::uint32_t i = 0; i < streams.size(); ++i) {
    const TStreamOffer& stream = streams[i];
    if (!stream.Audio) continue;
    if (request == 0 && stream.Current.Channels != 0) {
      floor.SampleRate = stream.Current.SampleRate;
      floor.Channels = stream.Current.Channels;
    }
    for (const TPcmFormat& offer : stream.Formats) {
      bool accept = false;
      if (request == 0)
        accept = offer.BitsPerSample >= floor.BitsPerSample && offer.SampleRate == floor.SampleRate &&
                 offer.Channels == floor.Channels;
      else if (request == 6 || request == 8)
        accept = offer.Channels == request;
      else if (request == -1)
        accept = offer.Channels >= floor.Channels && offer.SampleRate >= floor.SampleRate &&
                 offer.BitsPerSample >= floor.BitsPerSample;
      if (!accept) continue;
      choice = TFormatChoice{true, i, offer};
      floor = offer;
    }
  }
  return choice;
}

}  // namespace marvok::media
