/*
 * Compares the ID3v1 genre table, entry by entry and ignoring letter case, with the names that a
 * Python child process prints from mutagen.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "audio/tags/TId3v1Tags.h"

using namespace marvok;

namespace {
std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for most negative values, which a plain char may hold.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

// The genre list against mutagen's copy of the published list: same entries, same order.
TEST(Id3v1GenresInterop, MatchesMutagen) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen("/usr/bin/python3 -c 'from mutagen.id3 import TCON\n"
            "for g in TCON.GENRES[:148]: print(g)'", "r"), pclose);
  ASSERT_TRUE(pipe);
  std::array<char, 256> line;
  std::size_t index = 0;
  while (fgets(line.data(), int(line.size()), pipe.get())) {
    std::string name(line.data());
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    // Stops before an extra line would index past the table.
    ASSERT_LT(index, Id3v1Genres.size());
    EXPECT_EQ(Lower(Id3v1Genres[index]), Lower(name)) << "genre " << index;
    ++index;
  }
  // popen starts a shell, so it succeeds even without the package; no lines then arrive and the
  // count fails here.
  EXPECT_EQ(index, Id3v1Genres.size()) << "is python3-mutagen installed?";
}
