#include "audio/tags/TId3v2Tags.h"

namespace marvok {

const std::array<std::string_view, TId3v2Tags::FieldCount> TId3v2Tags::ThreeCharKeys = {
    "TAL", "TP1", "TCO", "TT2", "TRK", "TYE", "COM", "TCM", "TEN", "TCR", "TLA", "WXX"};
const std::array<std::string_view, TId3v2Tags::FieldCount> TId3v2Tags::FourCharKeys = {
    "TALB", "TPE1", "TCON", "TIT2", "TRCK", "TYER", "COMM", "TCOM", "TENC", "TCOP", "TLAN", "WXXX"};

TId3v2Tags::TId3v2Tags() {
  for (std::string_view key : ThreeCharKeys) AddKey(key, {});
  for (std::string_view key : FourCharKeys) AddKey(key, {});
}

}  // namespace marvok
