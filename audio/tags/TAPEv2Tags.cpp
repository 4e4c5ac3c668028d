/*
 * Lists the 25 APEv2 key names and adds each as a null value on construction, because SetValue
 * ignores keys that were never added.
 */
#include "audio/tags/TAPEv2Tags.h"

namespace marvok {

const std::array<std::string_view, 25> TAPEv2Tags::Keys = {
    "Artist", "Composer", "Album", "Debut album", "Publisher",
    "Conductor", "Copyright", "ISBN", "ISRC", "EAN/UPC",
    "LC", "Catalog", "Language", "Genre", "Year",
    "Record Date", "Record Location", "File", "Related", "Abstract",
    "Bibliography", "Track", "Title", "Subtitle", "Comment"};

TAPEv2Tags::TAPEv2Tags() {
  for (std::string_view key : Keys) AddKey(key, {});
}

}  // namespace marvok
