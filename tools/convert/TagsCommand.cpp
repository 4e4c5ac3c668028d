/*
 * Prints the ID3 tags of files, or sets or removes them, as the command line asks. ParseTags
 * checks the whole line first and raises EUsageError for a bad one, then returns a run that holds
 * its own copies of the files and settings. That run goes either to PrintTags, which only reads,
 * or to ChangeTags, which hands each file to SetTags or DeleteTags. A file that fails is reported
 * on standard error and turns the exit status to 1, and the files after it are still handled.
 */
#include "tools/convert/TagsCommand.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tag.h"
#include "audio/tags/TId3v2Tags.h"
#include "audio/tags/TTaggedFile.h"
#include "audio/tags/TagFileProcs.h"
#include "audio/tags/TagText.h"
#include "ground/EAuException.h"
#include "platform/base/AuFileStream.h"
#include "platform/base/Messages.h"
#include "platform/base/RegularFiles.h"
#include "platform/base/OptionParser.h"
#include "tools/convert/StandardInput.h"

namespace marvok::convert {

namespace {

// Only the statuses a run can return; a usage error leaves ParseTags as an EUsageError and gets
// its status from the caller.
constexpr int ExitOk = 0;
constexpr int ExitFailed = 1;
constexpr const char* Program = "marvok-convert";

enum TOptionId { oSet, oDelete };
// ParseSetting dereferences the option's value unchecked, so "set" must stay marked as taking one.
constexpr TOptionRule TagsRules[] = {{"set", 's', true, oSet}, {"delete", 'd', false, oDelete}};

// UserText and Frame have no entry in KeyNames, because they need a name besides the value;
// ParseSetting recognises them by the form of the key.
enum class TKey { Title, Artist, Album, AlbumArtist, Year, Track, Disc, Genre, Comment, UserText, Frame };
// The names must be in lower case, since the key typed is lowered before it is compared. Two
// spellings lead to AlbumArtist.
constexpr std::pair<std::string_view, TKey> KeyNames[] = {
    {"title", TKey::Title},       {"artist", TKey::Artist},     {"album", TKey::Album},
    {"albumartist", TKey::AlbumArtist}, {"album_artist", TKey::AlbumArtist},
    {"year", TKey::Year},         {"track", TKey::Track},       {"disc", TKey::Disc},
    {"genre", TKey::Genre},       {"comment", TKey::Comment}};

// One checked KEY=VALUE. Name stays empty for the keys listed in KeyNames, and an empty Value asks
// for the key's removal.
struct TSetting {
  TKey Key;
  std::string Name;    // a frame's identifier, or a user text's description (UTF-8)
  std::string Value;   // UTF-8
};

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters pass through untouched
// and the locale plays no part.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

// True for 1 to max ASCII digits. Empty text is refused, so callers that allow an empty value test
// for that first.
bool Digits(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A text frame's identifier: T and three capitals or digits; the user text needs a description.
bool IsTextFrameId(const std::string& id) {
  if (id.size() != 4 || id[0] != 'T' || id == "TXXX") return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// N or N/M, as the track and disc frames hold them.
bool NumberOfTotal(std::string_view value) {
  // Splits at the first slash, and both sides must be digits: "3/12" passes, "3/" fails on its
  // empty second half, and "1/2/3" fails because "2/3" is not all digits.
  const std::size_t slash = value.find('/');
  return slash == std::string_view::npos ? Digits(value, 9)
                                         : Digits(value.substr(0, slash), 9) && Digits(value.substr(slash + 1), 9);
}

// Turns one --set into a TSetting or raises EUsageError. The listed names are tried first, then
// TXXX:DESC, then a text frame's identifier, so a listed name wins over the other forms.
TSetting ParseSetting(const TParsedOption& option) {
  const std::string& text = *option.Value;
  // Only the first equals sign separates, so "comment=a=b" sets the comment to "a=b".
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) throw EUsageError(Filled(_("{0}: '{1}' is not KEY=VALUE"), {option.Name, text}));
  const std::string key = text.substr(0, equals);
  const std::string name = Lower(key);
  // Title is a placeholder here; unless one of the matches below replaces it and sets known, the
  // setting is never returned.
  TSetting setting{TKey::Title, {}, text.substr(equals + 1)};
  bool known = false;
  for (const auto& [keyName, id] : KeyNames)
    if (name == keyName) {
      setting.Key = id;
      known = true;
    }
  // The prefix matches in either case, but the description is cut from the key as typed, so
  // "txxx:Mood" keeps its capital M. The size test refuses "TXXX:" with nothing after it.
  if (!known && name.rfind("txxx:", 0) == 0 && key.size() > 5) {
    setting = {TKey::UserText, key.substr(5), setting.Value};
    known = true;
  } else if (!known && IsTextFrameId(Upper(key))) {
    // The identifier is stored in capitals, so "tcom" and "TCOM" name the same frame.
    setting = {TKey::Frame, Upper(key), setting.Value};
    known = true;
  }
  if (!known)
    throw EUsageError(Filled(_("{0}: unknown key '{1}' (title, artist, album, albumartist, year, track, disc, genre, "
                               "comment, TXXX:DESC or a text frame such as TCOM)"),
                             {option.Name, key}));
  const std::string_view value = setting.Value;
  // An empty value skips this check and the next, because it removes the key rather than giving it
  // a number.
  if (setting.Key == TKey::Year && !value.empty() && !Digits(value, 4))
    throw EUsageError(Filled(_("{0}: year must be up to 4 digits, not '{1}'"), {option.Name, setting.Value}));
  if ((setting.Key == TKey::Track || setting.Key == TKey::Disc) && !value.empty() && !NumberOfTotal(value))
    throw EUsageError(Filled(_("{0}: {1} must be N or N/M, not '{2}'"), {option.Name, name, setting.Value}));
  return setting;
}

// Goes by way of wide text, so that a byte such as E9 comes out as the two UTF-8 bytes C3 A9.
std::string Latin1ToUtf8(std::string_view text) { return WideToUtf8(Latin1ToWide(text)); }

// An empty value prints no line at all, which lets the callers below pass every field without
// testing it.
void PrintLine(std::string_view key, const std::string& utf8) {
  if (!utf8.empty()) std::cout << key << ": " << utf8 << "\n";
}

// A missing text and an empty one both end in no line.
void PrintLine(std::string_view key, const std::optional<std::u16string>& text) {
  if (text) PrintLine(key, WideToUtf8(*text));
}

// `frames` adds what the container does not hold: the album artist, the disc, the comment and
// the user texts (absent when the tag's frames cannot all be read).
void PrintId3v2(const TId3v2Tags& tags, const std::optional<TId3v2Tag>& frames) {
  std::cout << "tag: ID3v2." << int(tags.LastVersion) << "\n";
  PrintLine("title", WideToUtf8(tags.Title()));
  PrintLine("artist", WideToUtf8(tags.Artist()));
  PrintLine("album", WideToUtf8(tags.Album()));
  if (frames) PrintLine("albumartist", frames->Text("TPE2"));
  PrintLine("year", Latin1ToUtf8(tags.Year()));
  PrintLine("track", Latin1ToUtf8(tags.Track()));
  if (frames) PrintLine("disc", frames->Text("TPOS"));
  PrintLine("genre", WideToUtf8(tags.Genre()));
  if (frames) PrintLine("comment", frames->Comment());
  // This name and the four after it are for display only: --set does not know them and takes the
  // frame's identifier instead, such as TCOM for the composer.
  PrintLine("composer", WideToUtf8(tags.Composer()));
  PrintLine("encoder", WideToUtf8(tags.Encoder()));
  PrintLine("copyright", WideToUtf8(tags.Copyright()));
  PrintLine("language", WideToUtf8(tags.Language()));
  PrintLine("link", WideToUtf8(tags.Link()));
  // Printed in the same TXXX:DESC form that --set accepts as a key.
  if (frames)
    for (const auto& [description, value] : frames->UserTexts()) PrintLine("TXXX:" + WideToUtf8(description), WideToUtf8(value));
}

void PrintId3v1(const TId3v1Tags& tags) {
  std::cout << "tag: ID3v1\n";
  PrintLine("title", Latin1ToUtf8(tags.Title()));
  PrintLine("artist", Latin1ToUtf8(tags.Artist()));
  PrintLine("album", Latin1ToUtf8(tags.Album()));
  // The year and the track are numbers here, with 0 standing for not set, so the empty-text test
  // in PrintLine would not hold them back.
  if (tags.Year() != 0) PrintLine("year", std::to_string(tags.Year()));
  PrintLine("comment", Latin1ToUtf8(tags.Comment()));
  if (tags.Track() != 0) PrintLine("track", std::to_string(tags.Track()));
  // 255 and the like mean "no genre" to most writers.
  if (tags.GetAsInteger("genre") < std::int64_t(Id3v1Genres.size())) PrintLine("genre", tags.Genre());
}

// A failed change's reason, and that nothing was changed.
std::string Unchanged(const std::string& reason) { return Filled(_("{0}; the file is unchanged"), {reason}); }

void ReportFailure(const std::string& path, const std::string& reason) {
  // The lines already printed go out before the message, so the two streams keep their order when
  // they share a terminal.
  std::cout.flush();
  std::cerr << Program << ": " << path << ": " << reason << "\n";
}

// The first tag's frames; nothing where they cannot all be read.
std::optional<TId3v2Tag> ReadFrames(TAuFileStream& file) {
  // This read stays outside the try: its failure reaches PrintTags and counts as a failed file.
  // Only an EAuException from taking the frames apart is swallowed, and then PrintId3v2 just
  // leaves out the lines that need them.
  const std::vector<std::uint8_t> bytes = ReadFirstId3v2Tag(file);
  try {
    if (!bytes.empty()) return TId3v2Tag(bytes);
  } catch (const EAuException&) {
  }
  return {};
}

int PrintTags(const std::vector<std::string>& files) {
  int status = ExitOk;
  bool first = true;
  for (const std::string& path : files) {
    // Declared before the stream so that it is destroyed after it; a temporary file held here then
    // lasts as long as the reading does.
    std::unique_ptr<TTemporaryFile> spool;
    std::optional<TAuFileStream> file;
    try {
      const std::string readable = ReadableInput(path, spool);
      // A refusal is raised as an exception so that it is reported by the same handler as a failed
      // open.
      if (const std::string refusal = NotRegularFileReason(readable); !refusal.empty()) throw EAuException(refusal);
      file.emplace(readable, 0);
    } catch (const std::exception& e) {
      ReportFailure(path, e.what());
      status = ExitFailed;
      continue;
    }
    // The blank line comes only between files that were opened, so one that fails to open leaves
    // no gap in the output.
    if (!first) std::cout << "\n";
    first = false;
    std::cout << "file: " << path << "\n";
    TId3v2Tags v2;
    TId3v1Tags v1;
    bool hasV2 = false, hasV1 = false;
    std::optional<TId3v2Tag> frames;
    try {
      // Both kinds are looked for before either is printed, so a read that fails leaves the
      // "file:" line without a partial list of tags under it.
      hasV2 = v2.ReadFromFile(file->Handle());
      hasV1 = v1.ReadFromFile(file->Handle());
      if (hasV2) frames = ReadFrames(*file);
    } catch (const std::exception& e) {
      // A failed read is no missing tag.
      ReportFailure(path, e.what());
      status = ExitFailed;
      continue;
    }
    // A file can carry both tags; both are then printed, ID3v2 first.
    if (hasV2) PrintId3v2(v2, frames);
    if (hasV1) PrintId3v1(v1);
    if (!hasV2 && !hasV1) std::cout << "tag: none\n";
  }
  return status;
}

// The ID3v1 field of a key, where it has one.
std::optional<TId3v1Tags::TBlockField> Id3v1Field(TKey key) {
  // Album artist, disc, user texts and frames given by identifier fall to the default, and so are
  // written to the ID3v2 tag alone.
  switch (key) {
    case TKey::Title: return TId3v1Tags::bfTitle;
    case TKey::Artist: return TId3v1Tags::bfArtist;
    case TKey::Album: return TId3v1Tags::bfAlbum;
    case TKey::Year: return TId3v1Tags::bfYear;
    case TKey::Track: return TId3v1Tags::bfTrack;
    case TKey::Genre: return TId3v1Tags::bfGenre;
    case TKey::Comment: return TId3v1Tags::bfComment;
    default: return {};
  }
}

// Puts one setting into the opened file's tags without saving; SetTags saves once after the last.
// A new TKey needs a case here, and one in Id3v1Field too if the old block has a place for it.
void Apply(TTaggedFile& file, const TSetting& setting) {
  TId3v2Tag& tag = file.Id3v2();
  const std::u16string wide = Utf8ToWide(setting.Value);
  switch (setting.Key) {
    case TKey::Title: tag.SetText("TIT2", wide); break;
    case TKey::Artist: tag.SetText("TPE1", wide); break;
    case TKey::Album: tag.SetText("TALB", wide); break;
    case TKey::AlbumArtist: tag.SetText("TPE2", wide); break;
    case TKey::Year: tag.SetYear(setting.Value); break;   // digits only
    case TKey::Track: tag.SetText("TRCK", wide); break;
    case TKey::Disc: tag.SetText("TPOS", wide); break;
    case TKey::Genre: tag.SetText("TCON", wide); break;
    case TKey::Comment: tag.SetComment(wide); break;
    case TKey::UserText: tag.SetUserText(Utf8ToWide(setting.Name), wide); break;
    case TKey::Frame: tag.SetText(setting.Name, wide); break;
  }
  const std::optional<TId3v1Tags::TBlockField> field = Id3v1Field(setting.Key);
  // The block is patched only where the file already has one; none is added. It takes Latin-1,
  // unlike the wide text given to the frames.
  if (field && file.Id3v1()) TId3v1Tags::PatchBlock(*file.Id3v1(), *field, WideToLatin1(wide));
}

// The file opened for a change; nothing, with the reason told, when it cannot be.
std::unique_ptr<TTaggedFile> OpenForChange(const std::string& path) {
  try {
    return std::make_unique<TTaggedFile>(path);
  } catch (const std::exception& e) {
    // The reason is told here, so callers that get null just return false and add no second
    // message.
    ReportFailure(path, e.what());
    return nullptr;
  }
}

bool SetTags(const std::string& path, const std::vector<TSetting>& settings) {
  const std::unique_ptr<TTaggedFile> file = OpenForChange(path);
  if (!file) return false;
  // In front of any other kind a tag makes the file unreadable to that kind's readers.
  if (!file->ForeignKind().empty()) {
    ReportFailure(path, Filled(_("{0}: ID3v2 tags are written only in MPEG audio files (MP3, MP2, MP1); the file is "
                                 "unchanged"),
                               {file->ForeignKind()}));
    return false;
  }
  try {
    // The settings are applied in command-line order and saved together. If one of them throws,
    // Save is never reached, which is why the message can say that the file is unchanged.
    for (const TSetting& setting : settings) Apply(*file, setting);
    file->Save();
    return true;
  } catch (const std::exception& e) {
    ReportFailure(path, Unchanged(e.what()));
    return false;
  }
}

// The ID3v1 block goes only from an MPEG audio stream: at the end of another kind 128 bytes
// that start with "TAG" may be its own data.
bool DeleteTags(const std::string& path) {
  const std::unique_ptr<TTaggedFile> file = OpenForChange(path);
  if (!file) return false;
  try {
    // The argument is true only when no foreign kind was found, and it decides whether the ID3v1
    // block goes too.
    file->RemoveAll(file->ForeignKind().empty());
    file->Save();
    return true;
  } catch (const std::exception& e) {
    ReportFailure(path, Unchanged(e.what()));
    return false;
  }
}

int ChangeTags(const std::vector<std::string>& files, const std::vector<TSetting>& settings, bool deleting) {
  // A size limit must show as a failed write, which is undone, not kill the program midway.
  std::signal(SIGXFSZ, SIG_IGN);
  // Every file is tried even after a failure, and one failure is enough for status 1. When
  // deleting, the settings are not used.
  int status = ExitOk;
  for (const std::string& path : files)
    if (!(deleting ? DeleteTags(path) : SetTags(path, settings))) status = ExitFailed;
  return status;
}

}  // namespace

// Translators: the tags command's line in the overview's usage, after "marvok-convert ".
std::string TagsSynopsis() { return _("tags [-s KEY=VALUE]... | -d FILE..."); }

std::string TagsSummary() {
  // The second line is indented by 23 columns to stand under the description in the first.
  return _("  tags FILE...         the ID3 tags of each file; -s KEY=VALUE sets them in MPEG audio\n"
           "                       files, -d removes them\n");
}

std::string TagsHelp() {
  // The blank lines between the blocks stay outside the translated texts. The keys and limits
  // named here repeat what ParseSetting accepts, so a change there needs one here.
  return std::string(_("Usage: marvok-convert tags FILE...\n"
                       "       marvok-convert tags --set KEY=VALUE [--set KEY=VALUE...] FILE...\n"
                       "       marvok-convert tags --delete FILE...\n"
                       "Prints the ID3v2 and ID3v1 tags of each FILE as 'key: value' lines ('-' reads\n"
                       "standard input), or changes them in MPEG audio files (MP3, MP2, MP1; any other kind\n"
                       "is refused and left as it is).\n")) +
         "\n" +
         _("  -s, --set=KEY=VALUE  set a value in the file's first ID3v2 tag (a new ID3v2.4 tag where\n"
           "                       there is none) and in its ID3v1 block where there is one; every\n"
           "                       other frame stays as it is. KEY is title, artist, album,\n"
           "                       albumartist, year (up to 4 digits), track or disc (N or N/M),\n"
           "                       genre, comment, TXXX:DESC (a user text) or a text frame's\n"
           "                       identifier (TCOM, TBPM...); an empty VALUE removes the key\n"
           "  -d, --delete         remove the ID3v2 tags in front of each FILE and its ID3v1 block\n"
           "  -h, --help           print this text\n") +
         "\n" +
         _("A change that fits the tag's room is written in place; otherwise the file is written\n"
           "anew and renamed over the old one, so an interruption leaves the old file or the new.\n") +
         "\n" + _("Exit status: 0 done, 1 a file could not be read or written, 2 usage error.\n");
}

TCommandRun ParseTags(const std::vector<std::string>& args) {
  const TParsedLine line = ParseCommandOptions(args, TagsRules, false);
  // An empty run is the sign for help: the caller then prints TagsHelp instead of running
  // anything.
  if (AskedForHelp(line)) return {};
  std::vector<TSetting> settings;
  bool deleting = false;
  for (const TParsedOption& option : line.Options) {
    if (option.Id == oDelete) deleting = true;
    // Each value is checked as it is met, so a bad KEY=VALUE is reported ahead of the conflicts
    // and missing files tested below.
    if (option.Id == oSet) settings.push_back(ParseSetting(option));
  }
  if (deleting && !settings.empty()) throw EUsageError(_("--delete and --set cannot be combined"));
  if (line.Operands.empty()) throw EUsageError(_("tags needs at least one FILE"));
  // A change is written into the file by its name, which standard input does not have.
  const bool changing = deleting || !settings.empty();
  if (changing && std::find(line.Operands.begin(), line.Operands.end(), "-") != line.Operands.end())
    throw EUsageError(deleting ? _("--delete cannot change standard input ('-'); name the file")
                               : _("--set cannot change standard input ('-'); name the file"));
  // With neither option the command only prints, and "-" is allowed. The lambdas capture copies,
  // because they run after this function's locals are gone.
  if (!changing) return [files = line.Operands] { return PrintTags(files); };
  return [files = line.Operands, settings, deleting] { return ChangeTags(files, settings, deleting); };
}

}  // namespace marvok::convert
