/*
 * Checks the tag containers through the keyed values under them: typed accessors such as SetYear
 * and Year work on the same entries that SetValue and GetValue reach by name. The cases follow the
 * Blank and Modified flags through changes, Clear and Assign, and the conversions between integer,
 * narrow and wide values. Later ones copy between containers whose key sets differ, and the last
 * tries the file operations with a bad and a good handle.
 */
#include <gtest/gtest.h>

#include "audio/tags/TAPEv2Tags.h"
#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tags.h"

using namespace marvok;

TEST(TId3v1Tags, NewContainerHasDefaultsAndSortedKeys) {
  TId3v1Tags tags;
  EXPECT_EQ(tags.GenreId(), 12);
  EXPECT_EQ(tags.Genre(), "Other");
  EXPECT_EQ(tags.Year(), 0);
  EXPECT_EQ(tags.Track(), 0);
  EXPECT_EQ(tags.Title(), "");
  EXPECT_EQ(tags.Artist(), "");
  EXPECT_TRUE(tags.Blank);
  EXPECT_FALSE(tags.Modified);
  std::vector<std::string> names;
  for (int i = 0; i < tags.Count(); ++i) names.push_back(tags.NameAt(i));
  EXPECT_EQ(names, (std::vector<std::string>{"album", "artist", "comment", "genre", "title", "track", "year"}));
  // Seven keys take the indexes 0 to 6, so 7 is the first past the end; it and -1 give an empty
  // name instead of an error.
  EXPECT_EQ(tags.NameAt(7), "");
  EXPECT_EQ(tags.NameAt(-1), "");
}

TEST(TId3v1Tags, GenreTextAndIdMapping) {
  struct Case { const char* text; int id; };
  // Spaces around the name and its case do not count, but the whole name must match: "rockabilly"
  // is not taken for "rock" and leaves the default 12.
  for (Case c : {Case{" rock ", 17}, Case{"ROCK", 17}, Case{"Synthpop", 147}, Case{"blues", 0},
                 Case{"rockabilly", 12}, Case{"", 12}}) {
    TId3v1Tags tags;
    tags.SetGenre(c.text);
    EXPECT_EQ(tags.GenreId(), c.id) << '"' << c.text << '"';
    // In this table only the two unknown names expect the default id 12, so the id alone tells
    // whether Modified must be set.
    EXPECT_EQ(tags.Modified, c.id != 12) << "an unknown genre name must change nothing";
  }
  TId3v1Tags tags;
  tags.SetGenreId(200);
  EXPECT_EQ(tags.GenreId(), 12);
  EXPECT_EQ(tags.Genre(), "Other");
  tags.SetGenreId(79);
  EXPECT_EQ(tags.Genre(), "Hard Rock");
  EXPECT_EQ(Id3v1Genres[80], "Folk");
}

TEST(TId3v1Tags, TypedPropertiesRoundTrip) {
  TId3v1Tags tags;
  tags.SetYear(1999);
  tags.SetTrack(7);
  tags.SetTitle("Caf\xE9");
  EXPECT_EQ(tags.Year(), 1999);
  EXPECT_EQ(tags.Track(), 7);
  EXPECT_EQ(tags.Title(), "Caf\xE9");
  EXPECT_EQ(tags.GetValue("YEAR"), TTagValueInfo::UInt16(1999));   // keys ignore case
  EXPECT_EQ(tags.GetAsString("track"), "7");
  // Artist gives only a stored text; an integer there reads empty, unlike the other texts.
  tags.SetValue("artist", TTagValueInfo::Integer(5));
  tags.SetValue("album", TTagValueInfo::Integer(5));
  EXPECT_EQ(tags.Artist(), "");
  EXPECT_EQ(tags.Album(), "5");
}

TEST(TAuTags, SetValueChangesOnlyKnownKeysAndRealChanges) {
  TId3v1Tags tags;
  tags.SetValue("nonexistent", TTagValueInfo::Text("x"));
  EXPECT_TRUE(tags.GetValue("nonexistent").IsNull());
  tags.SetValue("genre", TTagValueInfo::UInt8(12));   // equal to the stored value
  EXPECT_TRUE(tags.Blank);
  EXPECT_FALSE(tags.Modified);
  tags.SetValue("genre", TTagValueInfo::Integer(12));  // same number, other kind: a change
  EXPECT_FALSE(tags.Blank);
  EXPECT_TRUE(tags.Modified);
  // Clear nulls the values but keeps the seven keys. Genre is then null, unlike in a new
  // container, where it is 12, and Modified stays set although the container is blank again.
  tags.Clear();
  EXPECT_TRUE(tags.Blank);
  EXPECT_TRUE(tags.Modified);
  EXPECT_TRUE(tags.GetValue("genre").IsNull());
  EXPECT_EQ(tags.Count(), 7);
}

TEST(TAuTags, ConversionsBetweenForms) {
  TAPEv2Tags tags;
  struct Case { TTagValueInfo value; std::int64_t asInt; std::string asText; std::u16string asWide; };
  // Narrow text holds one byte per character, so \xE9 and U+00E9 turn into each other. A wide
  // character with no such byte becomes a single '?', even one that takes two UTF-16 units. Text
  // gives an integer only when it is a number as a whole: "3/12" gives 0, not 3.
  const Case cases[] = {
      {TTagValueInfo(), 0, "", u""},
      {TTagValueInfo::Integer(-42), -42, "-42", u"-42"},
      {TTagValueInfo::Text("2023"), 2023, "2023", u"2023"},
      {TTagValueInfo::Text("3/12"), 0, "3/12", u"3/12"},
      {TTagValueInfo::WideText(u"1984"), 1984, "1984", u"1984"},
      {TTagValueInfo::WideText(u"a\u00E7\u00E3o"), 0, "a\xE7\xE3o", u"a\u00E7\u00E3o"},
      {TTagValueInfo::WideText(u"\u65E5x"), 0, "?x", u"\u65E5x"},
      {TTagValueInfo::WideText(u"\U0001F3B5!"), 0, "?!", u"\U0001F3B5!"},
      {TTagValueInfo::Text("\xE9"), 0, "\xE9", u"\u00E9"},
  };
  for (const Case& c : cases) {
    tags.SetValue("Title", c.value);
    EXPECT_EQ(tags.GetAsInteger("title"), c.asInt) << c.asText;
    EXPECT_EQ(tags.GetAsString("Title"), c.asText);
    EXPECT_EQ(tags.GetAsWideString("Title"), c.asWide) << c.asText;
  }
  EXPECT_EQ(tags.GetAsInteger("missing"), 0);
  EXPECT_EQ(tags.GetAsString("missing"), "");
  tags.SetValue("Year", TTagValueInfo::WideText(u"2001"));
  EXPECT_EQ(tags.Year(), "2001");
  // Neither the lookups of "missing" nor the values stored above added a key.
  EXPECT_EQ(tags.Count(), 25);
}

TEST(TId3v2Tags, PropertiesUseTheChosenKeyRow) {
  TId3v2Tags tags;
  EXPECT_EQ(tags.Count(), 24);
  EXPECT_TRUE(tags.FourCharIds);
  tags.SetArtist(u"Four");
  tags.SetTrack("3");
  // The flag picks the key a property uses and moves no value: "Four" stays under TPE1, Artist now
  // works on TP1, and Track reads empty because just TRCK was set.
  tags.FourCharIds = false;
  tags.SetArtist(u"Three");
  EXPECT_EQ(tags.GetAsWideString("TPE1"), u"Four");
  EXPECT_EQ(tags.GetAsWideString("TP1"), u"Three");
  EXPECT_EQ(tags.Artist(), u"Three");
  EXPECT_EQ(tags.Track(), "");
  tags.FourCharIds = true;
  EXPECT_EQ(tags.Track(), "3");
  EXPECT_EQ(tags.GetValue("TRCK"), TTagValueInfo::Text("3"));
  EXPECT_EQ(tags.GetValue("TPE1"), TTagValueInfo::WideText(u"Four"));
}

TEST(TAuTags, AssignCopiesSharedKeysOnly) {
  TId3v2Tags source, copy;
  copy.SetTitle(u"old");
  copy.Assign(source);   // all null: the copy is cleared and stays blank
  EXPECT_TRUE(copy.Blank);
  EXPECT_TRUE(copy.GetValue("TIT2").IsNull());

  source.SetTitle(u"T");
  // The title is stored under both key rows, so the loop below shows that Assign copies by key,
  // whichever row the flag selects.
  source.FourCharIds = false;
  source.SetTitle(u"T2");
  copy.Assign(source);
  EXPECT_FALSE(copy.Blank);
  for (int i = 0; i < source.Count(); ++i)
    EXPECT_EQ(copy.GetValue(source.NameAt(i)), source.GetValue(source.NameAt(i))) << source.NameAt(i);

  TAPEv2Tags ape;
  ape.SetArtist(u"A");
  ape.SetComment(u"C");
  ape.SetYear("1999");
  ape.SetPublisher(u"not in ID3v1");
  TId3v1Tags v1;
  // Ape has no title, so this one must be gone after Assign; a mere merge of the non-null values
  // would keep it.
  v1.SetTitle("replaced");
  v1.Assign(ape);
  // The value keeps its wide kind when copied; the typed getters below convert it on reading, as
  // Year does with the text "1999".
  EXPECT_EQ(v1.GetValue("artist"), TTagValueInfo::WideText(u"A"));
  EXPECT_EQ(v1.Artist(), "A");
  EXPECT_EQ(v1.Comment(), "C");
  EXPECT_EQ(v1.Year(), 1999);
  EXPECT_EQ(v1.Title(), "");
  EXPECT_TRUE(v1.GetValue("genre").IsNull());   // null in the source too

  // An Assign that cleared its target before reading the source would lose everything here.
  v1.Assign(v1);   // assigning a container to itself keeps its values
  EXPECT_EQ(v1.Artist(), "A");
}

TEST(TAuTags, AssignFromOtherObjectsFails) {
  // Overrides just the class name, which the error message must quote, and so takes its Assign
  // from TPersistent.
  struct TOther : TPersistent {
    std::string ClassName() const override { return "TOther"; }
  } other;
  TId3v1Tags tags;
  try {
    tags.Assign(other);
    FAIL() << "no error";
  } catch (const EAuException& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TOther to a TId3v1Tags");
  }
  EXPECT_THROW(other.Assign(tags), EAuException);
}

TEST(TAuTags, BaseFileOperationsDependOnTheHandleOnly) {
  TAPEv2Tags tags;
  tags.SetTitle(u"x");
  EXPECT_FALSE(tags.ProbeFile(-1));
  EXPECT_FALSE(tags.ReadFromFile(-1));
  // A failed read must leave the values alone, while the successful one on handle 0 below empties
  // them.
  EXPECT_EQ(tags.Title(), u"x");
  EXPECT_FALSE(tags.WriteToFile(-1, true));
  EXPECT_TRUE(tags.ProbeFile(0));
  EXPECT_TRUE(tags.WriteToFile(0, false));
  EXPECT_TRUE(tags.ReadFromFile(0));
  EXPECT_EQ(tags.Title(), u"");
}
