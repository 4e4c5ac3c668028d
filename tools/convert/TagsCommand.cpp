/*
 * Prints the ID3 tags of files, or puts a changed ID3v2 tag in front of them. RunTags parses and
 * checks the whole command line before it touches a file, then goes to PrintTags when no --set was
 * given and to WriteTags for each file otherwise. WriteTags starts from the values of the existing
 * tag, lays the settings over them with Apply, checks the resulting size and writes last. Text is
 * UTF-8 on the command line and the output, and UTF-16 or Latin-1 inside the tag classes, so it is
 * converted at that border. A failure is reported for its file and the others are still handled.
 */
#include "tools/convert/TagsCommand.h"

#include <csignal>
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>

#include "audio/formats/InputFiles.h"
#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tags.h"
#include "audio/tags/TagFileProcs.h"
#include "audio/tags/TagText.h"
#include "platform/base/AuFileStream.h"
#include "platform/base/OptionParser.h"
#include "platform/base/TDeferredSignals.h"

namespace marvok::convert {

const char* const TagsHelpText =
    "Usage: marvok-convert tags FILE...\n"
    "       marvok-convert tags --set KEY=VALUE [--set KEY=VALUE...] FILE...\n"
    "Prints the ID3v2 and ID3v1 tags of each FILE as 'key: value' lines, or writes an\n"
    "ID3v2.4 tag in front of each FILE (a WAV file is refused: its readers expect RIFF first).\n"
    "\n"
    "  -s, --set=KEY=VALUE  a value of the new tag; KEY is title, artist, album, year (up to\n"
    "                       4 digits), track (N or N/M) or genre; an empty VALUE leaves the\n"
    "                       key out. The other values come from the tag the file starts with.\n"
    "  -h, --help           print this text\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 usage error.\n";

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr int ExitUsage = 2;
constexpr const char* Program = "marvok-convert";

enum TOptionId { oSet, oHelp };
// The boolean says whether the option takes a value; ParseSetting relies on it for --set when it
// dereferences option.Value.
constexpr TOptionRule TagsRules[] = {{"set", 's', true, oSet}, {"help", 'h', false, oHelp}};

enum class TKey { Title, Artist, Album, Year, Track, Genre };
constexpr std::pair<std::string_view, TKey> KeyNames[] = {
    {"title", TKey::Title}, {"artist", TKey::Artist}, {"album", TKey::Album},
    {"year", TKey::Year},   {"track", TKey::Track},   {"genre", TKey::Genre}};

// One checked --set. Value may be empty, which is how a key is taken out of the tag.
struct TSetting {
  TKey Key;
  std::string Value;   // UTF-8
};

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 sequences lie outside A to Z
// and pass unchanged.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// True for 1 to max ASCII digits. Empty text is false, so callers that allow an empty value test
// for it first.
bool Digits(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Turns one --set into a TSetting or throws EUsageError. Year and track are checked here because
// Apply hands them to the tag without conversion, as plain ASCII.
TSetting ParseSetting(const TParsedOption& option) {
  const std::string& text = *option.Value;
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) throw EUsageError(option.Name + ": '" + text + "' is not KEY=VALUE");
  const std::string name = Lower(text.substr(0, equals));
  // Split at the first '=', so a value may hold more of them: title=a=b sets the title to "a=b".
  // Title is a placeholder until the loop below finds the key.
  TSetting setting{TKey::Title, text.substr(equals + 1)};
  bool known = false;
  for (const auto& [keyName, key] : KeyNames)
    if (name == keyName) {
      setting.Key = key;
      known = true;
    }
  if (!known)
    throw EUsageError(option.Name + ": unknown key '" + text.substr(0, equals) +
                      "' (title, artist, album, year, track or genre)");
  // A view into setting.Value, so setting must not be changed while it is in use.
  const std::string_view value = setting.Value;
  if (setting.Key == TKey::Year && !value.empty() && !Digits(value, 4))
    throw EUsageError(option.Name + ": year must be up to 4 digits, not '" + setting.Value + "'");
  if (setting.Key == TKey::Track && !value.empty()) {
    // With a slash both sides must be numbers: 3/12 passes, 3/ fails on its empty second part, and
    // 1/2/3 fails because the second part is "2/3".
    const std::size_t slash = value.find('/');
    const bool good = slash == std::string_view::npos
                          ? Digits(value, 9)
                          : Digits(value.substr(0, slash), 9) && Digits(value.substr(slash + 1), 9);
    if (!good) throw EUsageError(option.Name + ": track must be N or N/M, not '" + setting.Value + "'");
  }
  return setting;
}

// Latin-1 bytes from 0x80 up are not UTF-8 by themselves: E9 becomes C3 A9.
std::string Latin1ToUtf8(std::string_view text) { return WideToUtf8(Latin1ToWide(text)); }

// An empty value prints nothing, so the callers can pass every field without testing it.
void PrintLine(std::string_view key, const std::string& utf8) {
  if (!utf8.empty()) std::cout << key << ": " << utf8 << "\n";
}

void PrintId3v2(const TId3v2Tags& tags) {
  std::cout << "tag: ID3v2." << int(tags.LastVersion) << "\n";
  PrintLine("title", WideToUtf8(tags.Title()));
  PrintLine("artist", WideToUtf8(tags.Artist()));
  PrintLine("album", WideToUtf8(tags.Album()));
  PrintLine("year", Latin1ToUtf8(tags.Year()));
  PrintLine("track", Latin1ToUtf8(tags.Track()));
  PrintLine("genre", WideToUtf8(tags.Genre()));
  PrintLine("composer", WideToUtf8(tags.Composer()));
  PrintLine("encoder", WideToUtf8(tags.Encoder()));
  PrintLine("copyright", WideToUtf8(tags.Copyright()));
  PrintLine("language", WideToUtf8(tags.Language()));
  PrintLine("link", WideToUtf8(tags.Link()));
}

void PrintId3v1(const TId3v1Tags& tags) {
  std::cout << "tag: ID3v1\n";
  PrintLine("title", Latin1ToUtf8(tags.Title()));
  PrintLine("artist", Latin1ToUtf8(tags.Artist()));
  PrintLine("album", Latin1ToUtf8(tags.Album()));
  // Year and track are numbers here, and 0 is taken as not set.
  if (tags.Year() != 0) PrintLine("year", std::to_string(tags.Year()));
  PrintLine("comment", Latin1ToUtf8(tags.Comment()));
  if (tags.Track() != 0) PrintLine("track", std::to_string(tags.Track()));
  // 255 and the like mean "no genre" to most writers.
  if (tags.GetAsInteger("genre") < std::int64_t(Id3v1Genres.size())) PrintLine("genre", tags.Genre());
}

// Standard output is flushed first, which keeps the message in its place among the tags already
// printed.
void ReportFailure(const std::string& path, const std::string& reason) {
  std::cout.flush();
  std::cerr << Program << ": " << path << ": " << reason << "\n";
}

int PrintTags(const std::vector<std::string>& files) {
  int status = ExitOk;
  bool first = true;
  for (const std::string& path : files) {
    // Optional because the constructor throws: the try block then covers opening alone, while the
    // file stays open for the reading below.
    std::optional<TAuFileStream> file;
    try {
      file.emplace(path, 0);
    } catch (const std::exception& e) {
      ReportFailure(path, e.what());
      status = ExitFailed;
      continue;
    }
    // Comes after the opening, so that a file that failed adds neither a separator nor a heading.
    if (!first) std::cout << "\n";
    first = false;
    std::cout << "file: " << path << "\n";
    TId3v2Tags v2;
    TId3v1Tags v1;
    // Both kinds are looked for, since a file can carry an ID3v2 tag at its front and an ID3v1 tag
    // at its end; each that is found is printed.
    const bool hasV2 = v2.ReadFromFile(file->Handle());
    const bool hasV1 = v1.ReadFromFile(file->Handle());
    if (hasV2) PrintId3v2(v2);
    if (hasV1) PrintId3v1(v1);
    if (!hasV2 && !hasV1) std::cout << "tag: none\n";
  }
  return status;
}

void Apply(TId3v2Tags& tags, const TSetting& setting) {
  const std::u16string wide = Utf8ToWide(setting.Value);
  switch (setting.Key) {
    case TKey::Title: tags.SetTitle(wide); break;
    case TKey::Artist: tags.SetArtist(wide); break;
    case TKey::Album: tags.SetAlbum(wide); break;
    case TKey::Genre: tags.SetGenre(wide); break;
    case TKey::Year: tags.SetYear(setting.Value); break;     // digits only
    case TKey::Track: tags.SetTrack(setting.Value); break;   // digits and '/'
  }
}

bool WriteTags(const std::string& path, const std::vector<TSetting>& settings) {
  // An ID3v2 tag goes in front of the content: before a RIFF header it would make the file
  // unreadable to every WAV reader.
  if (StartsAsRiffWave(path)) {
    // This test comes before the file is opened for writing, so a refused WAV file is not touched.
    ReportFailure(path, "a WAV file: a tag in front of its RIFF header would make it unreadable as WAV; the file is unchanged");
    return false;
  }
  std::optional<TAuFileStream> file;
  try {
    file.emplace(path, 2);
  } catch (const std::exception& e) {
    ReportFailure(path, e.what());
    return false;
  }
  TId3v2Tags tags;
  if (!tags.ReadFromFile(file->Handle())) tags.Clear();   // a file without a tag starts empty
  // In command-line order, so when a key is given twice the later value is applied last.
  for (const TSetting& setting : settings) Apply(tags, setting);
  try {
    file->SetPosition(0);
    // Added in 64 bits and compared before any byte is written, so a file that would grow past the
    // limit is refused whole. BuildTag gets the same flag as WriteToFile below, to measure the tag
    // that will be written.
    const std::int64_t needed = file->Size() + std::int64_t(tags.BuildTag(true).size());
    if (needed > MaxTaggedFileSize) {
      ReportFailure(path, "too large: a tag is written only in files of less than 2 GiB; the file is unchanged");
      return false;
    }
  } catch (const std::exception& e) {
    ReportFailure(path, e.what());
    return false;
  }
  // The tag goes in front by moving the whole file in place; stopped halfway, the file would
  // be neither the old one nor the new. Ctrl-C, SIGTERM and SIGHUP wait until the move is done.
  TDeferredSignals deferred({SIGINT, SIGTERM, SIGHUP, SIGQUIT});
  if (!tags.WriteToFile(file->Handle(), true)) {
    ReportFailure(path, "the tag could not be written (no space left, or a size limit); the file is unchanged");
    return false;
  }
  return true;
}

}  // namespace

int RunTags(const std::vector<std::string>& args) {
  std::vector<TSetting> settings;
  TParsedLine line;
  try {
    line = ParseOptions(args, TagsRules);
    // Help is looked for in a pass of its own, before the settings are parsed, so that --help
    // works even beside a bad --set.
    for (const TParsedOption& option : line.Options) {
      if (option.Id == oHelp) {
        std::cout << TagsHelpText;
        return ExitOk;
      }
    }
    // All settings are parsed before the first file is opened: a mistake in the last one ends with
    // status 2 and no file changed.
    for (const TParsedOption& option : line.Options) settings.push_back(ParseSetting(option));
    if (line.Operands.empty()) throw EUsageError("tags needs at least one FILE");
  } catch (const EUsageError& e) {
    std::cerr << UsageErrorText(Program, e.what());
    return ExitUsage;
  }
  if (settings.empty()) return PrintTags(line.Operands);
  // A size limit must show as a failed write, which is undone, not kill the program midway.
  std::signal(SIGXFSZ, SIG_IGN);
  int status = ExitOk;
  // A failure is remembered and the loop goes on; files already written keep their new tags.
  for (const std::string& path : line.Operands)
    if (!WriteTags(path, settings)) status = ExitFailed;
  return status;
}

}  // namespace marvok::convert
