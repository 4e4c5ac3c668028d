#pragma once
#include <cstdint>

namespace marvok {

// The channel layout an input negotiates with the decoder.
enum class TChannelsNumber : std::uint8_t { cnMaxAvailable, cnMonoOrStereo, cn5dot1, cn7dot1 };

// The channel request the reader bridge takes for each layout.
constexpr std::int8_t ChannelRequest(TChannelsNumber value) {
  switch (value) {
    case TChannelsNumber::cnMaxAvailable: return -1;
    case TChannelsNumber::cnMonoOrStereo: return 0;
    case TChannelsNumber::cn5dot1: return 6;
    case TChannelsNumber::cn7dot1: return 8;
  }
  return 0;
}

}  // namespace marvok
