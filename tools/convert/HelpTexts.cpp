/*
 * Builds the texts that --help prints, with one local function for the whole program and one for
 * each command that works on files, and picks among them by command. Each text is a chain of
 * translated paragraphs joined by untranslated empty lines, looked up again on every call, so the
 * language has to be chosen before the call. No state is kept between calls. Option names,
 * defaults and limits are written out as literals; nothing ties them to the parsers or to the
 * constants in ConvertOptions.h, so a change there needs a matching edit here.
 */
#include "tools/convert/HelpTexts.h"

#include "platform/base/Messages.h"

namespace marvok::convert {
namespace {

// Each paragraph is a text of its own in the catalogue, so that a change to one leaves the
// translations of the others standing.

std::string OverviewHelp() {
  // The first paragraph is made a std::string so that each + after it joins strings; two plain
  // character pointers cannot be added. A paragraph ends with its own newline, so the separate
  // "\n" yields an empty line that no translation can lose. The usage lines repeat in shorter form
  // those of the functions below, so a new command or a changed synopsis has to be entered here
  // too. 130 and 143 in the last paragraph are the shell's 128 plus the signal number: 2 for
  // SIGINT, 15 for SIGTERM.
  return std::string(_("Usage: marvok-convert info [--json] FILE...\n"
                       "  or:  marvok-convert convert [OPTION...] INPUT OUTPUT\n"
                       "  or:  marvok-convert standard [OPTION...] FILE|DIR...\n"
                       "  or:  marvok-convert tags [-s KEY=VALUE]... | -d FILE...\n"
                       "  or:  marvok-convert --help | --version\n"
                       "Describes and converts sound files with the Marvok pipeline.\n")) +
         "\n" +
         _("Commands:\n"
           "  info FILE...         channels, sample rate, bits, data format and duration of each\n"
           "                       file convert reads; '-' reads standard input\n"
           "  convert INPUT OUTPUT\n"
           "                       reads INPUT (WAV, or a compressed file the decoder reads) and\n"
           "                       writes the WAV file OUTPUT; '-' is standard input or output\n"
           "  standard FILE|DIR...\n"
           "                       the window's job on each file or folder, without the window:\n"
           "                       decoded, levelled, made 8-bit mono 44100 Hz\n"
           "  tags FILE...         the ID3 tags of each file; -s KEY=VALUE sets them in MPEG audio\n"
           "                       files, -d removes them\n"
           "'marvok-convert COMMAND --help' prints a command's own usage and options.\n") +
         "\n" +
         _("  -h, --help           print this text\n"
           "  -V, --version        print the version and the licence\n") +
         "\n" +
         _("Inputs must be regular files (a FIFO or a device is refused; info, convert and tags\n"
           "read a pipe as '-'). Ctrl-C, SIGTERM or SIGHUP stops a run, leaving what it would have\n"
           "replaced as it was; a second one, or a stop that takes more than two seconds (a write\n"
           "blocked on a pipe nobody reads), ends it at once. Messages are in the language of the\n"
           "locale where there is a translation; --json output is in English whatever it is.\n") +
         "\n" +
         _("Exit status: 0 done, 1 a file could not be read or written, 2 usage error; a run stopped\n"
           "by a signal ends as by that signal (a shell shows 130 for Ctrl-C, 143 for SIGTERM).\n");
}

std::string InfoHelp() {
  // The field names are the literal keys that PrintJson in InfoCommand.cpp writes, in its order
  // except for file_bytes, which it puts right after file; translations have to leave them as they
  // are. As examples of the values, 16-bit little-endian PCM gives the codec pcm_s16le, and a
  // coded width of 0 gives null for coded_bits. The exit status follows RunInfo, which carries on
  // after an input it cannot open and returns 1 at the end.
  return std::string(_("Usage: marvok-convert info [--json] FILE...\n"
                       "Prints the channels, sample rate, bits, data format and duration of each FILE that\n"
                       "convert reads: the window's text, with the name as given and its control characters\n"
                       "escaped. '-' reads standard input.\n")) +
         "\n" +
         _("      --json           one JSON object per file and line instead: file, channels, rate,\n"
           "                       bits (as delivered), coded_bits (as coded; null for lossy codecs),\n"
           "                       codec (pcm_s16le, ima_adpcm, mp3, flac, ...), format (the window's\n"
           "                       words), frames, frames_exact (false where the container estimates\n"
           "                       them), duration in seconds, tags where the file has any; file_bytes\n"
           "                       (the name's bytes escaped) where the name is not UTF-8; a file that\n"
           "                       cannot be read gets {\"file\", \"error\"}; in English whatever the\n"
           "                       locale, messages included\n"
           "  -h, --help           print this text\n") +
         "\n" + _("Exit status: 0 done, 1 a file could not be read, 2 usage error.\n");
}

// The defaults mirror TConvertOptions: an unset Rate, or 0 for Bits or Channels, means the input's
// own value. The limits 5, 8 and 4096 repeat MinRate, MinBlockSize and MaxBlockSize, and the upper
// rate belongs to MaxRate, which is taken from MaxSampleRate; changing a constant leaves this text
// behind until it is edited as well.
std::string ConvertHelp() {
  // The 4096 limit follows from the 16384-byte buffer named in ConvertOptions.h. A mono IMA ADPCM
  // block starts with 4 bytes that hold one sample, and each later byte holds two: 4096 bytes give
  // 1 + 4092 * 2 = 8185 samples, or 16370 bytes at 16 bits, while 4100 would give 16386. Stereo
  // data alternate in 4-byte groups per channel, hence the multiple of 8. The plain header's 44
  // bytes are 12 for RIFF, 24 for the format chunk and 8 for the head of the data chunk.
  return std::string(_("Usage: marvok-convert convert [OPTION...] INPUT OUTPUT\n"
                       "Reads INPUT (WAV, or a compressed file the decoder reads) and writes the WAV file\n"
                       "OUTPUT; '-' is standard input or output.\n")) +
         "\n" +
         _("  -a, --append         append to OUTPUT when it exists (same audio format)\n"
           "  -p, --plain-header   44-byte PCM header even for more than 2 channels or 16 bits\n"
           "  -r, --rate=HZ        sample rate of OUTPUT, 5 to 768000 (default: the input's)\n"
           "  -b, --bits=N         bits per sample of OUTPUT: 8, 16, 24 or 32 (default: the input's)\n"
           "  -c, --channels=N     channels of OUTPUT: 1 or 2, from an input of 1 to 8 (3 to 8 are\n"
           "                       mixed down by speaker position; default: the input's)\n"
           "  -f, --format=F       pcm (default) or ima-adpcm (16-bit samples, 1 or 2 channels)\n"
           "  -s, --block-size=N   IMA ADPCM block size in bytes, a multiple of 4 from 8 to 4096\n"
           "                       (a multiple of 8 for stereo; default 512)\n"
           "  -n, --no-clobber     leave an existing OUTPUT alone and say so (default: replace it)\n"
           "  -q, --quiet          no progress bar\n"
           "      --resampler=R    builtin (default: the window's bytes) or soxr (libsoxr at its\n"
           "                       very high quality: far cleaner, slower)\n"
           "  -h, --help           print this text\n") +
         "\n" +
         _("OUTPUT is written to a temporary file beside it and put in its place (keeping its mode)\n"
           "only when the run succeeded: a failure, a refusal or an interruption leaves an existing\n"
           "OUTPUT as it was. Where the file system cannot make unnamed files, a kill may leave a\n"
           "hidden .OUTPUT.marvok-convert-XXXXXX, which the next run in that folder removes.\n"
           "--append writes in place: on failure the old data stay whole and the header describes\n"
           "what reached the file. A FIFO or a device as OUTPUT is written as it is.\n") +
         "\n" +
         _("'-' as INPUT reads standard input: a redirected file in place, a pipe copied whole into\n"
           "a temporary file in $TMPDIR (or /tmp) first, so any input kind works but the run starts\n"
           "at the end of the stream. '-' as OUTPUT writes a WAV file to standard output. A pipe's\n"
           "header cannot be completed at the end: it states the length of a WAV input, and for\n"
           "decoded input (whose length is an estimate) says the length is unknown (0xFFFFFFFF, as\n"
           "ffmpeg does), so readers take the sound to the end of the stream; --format ima-adpcm\n"
           "is refused there. A reader that leaves the pipe ends the run with an error.\n") +
         "\n" +
         _("INPUT must be a regular file or '-' (a FIFO or a device is refused). Ctrl-C, SIGTERM or\n"
           "SIGHUP stops the run, leaving OUTPUT as it was; a second one, or a stop that takes more\n"
           "than two seconds (a write blocked on a pipe nobody reads), ends it at once.\n") +
         "\n" +
         _("Exit status: 0 done, 1 a file could not be read or written, 2 usage error; a run stopped\n"
           "by a signal ends as by that signal (a shell shows 130 for Ctrl-C, 143 for SIGTERM).\n");
}

// Strings are only joined here, with no printf-style formatting, so the percent sign in "100%" is
// written once; doubling it would show two. For the same reason a caller has to print the result
// as data, not as a format string.
std::string StandardHelp() {
  // Descriptions start after 23 characters, and continuation lines repeat that indent with spaces.
  // --keep-original=DIR is too long for the column, so its text starts after 27 while its second
  // line returns to 23. Option names and JSON keys are what users type and scripts read, so a
  // translation should change only the prose around them. The exit status paragraph is worded
  // differently from convert's, which makes it a catalogue entry of its own.
  return std::string(_("Usage: marvok-convert standard [OPTION...] FILE|DIR...\n"
                       "The window's job on each file convert reads (chosen by content), without the window:\n"
                       "decoded, levelled by normalize -m 100%, made 8-bit mono 44100 Hz; the result takes the\n"
                       "file's name with .wav, and the same bytes as the window's; a file is never replaced by\n"
                       "its own result unless --in-place asks for it. A folder is taken whole (its WAV and MP3\n"
                       "files and every file that starts as sound, hidden ones left out), its tree kept under\n"
                       "-o and -k.\n")) +
         "\n" +
         _("  -j, --jobs=N         files converted at once (default: the cores this process may use)\n"
           "  -o, --out-dir=DIR    where the results go (default: beside each file)\n"
           "      --in-place       a WAV file whose result takes its own name is replaced by it\n"
           "                       (without it such a file is refused: give -o DIR); -k DIR keeps\n"
           "                       a copy\n"
           "  -k, --keep-original=DIR  copy each file into DIR first, as the window keeps its\n"
           "                       \"Audio Original\"\n"
           "  -w, --work-dir=DIR   where the intermediate files go (default: a memory folder,\n"
           "                       $XDG_RUNTIME_DIR or /dev/shm, where they fit; else beside each\n"
           "                       result)\n"
           "  -n, --no-clobber     leave an existing result alone and say so (default: replace it)\n"
           "  -q, --quiet          no progress line (it shows only on a terminal), and no word of the\n"
           "                       results -n leaves alone\n"
           "      --dry-run        print each input and its result (IN -> OUT), and the refusals;\n"
           "                       convert and write nothing\n"
           "      --json           one JSON object per input and line on standard output: input,\n"
           "                       output, status (converted, skipped, failed; planned in a dry run),\n"
           "                       frames, peak (dBFS before levelling), gain (dB), error; in English\n"
           "                       whatever the locale, messages included\n"
           "      --resampler=R    builtin (default) or soxr (libsoxr at its very high quality)\n"
           "  -h, --help           print this text\n") +
         "\n" +
         _("-o and -k are made when missing, -w must exist; each is checked once, before any work.\n"
           "A file that fails is reported and the others go on; the last line on standard error\n"
           "counts the files converted, skipped and failed, and the exit status is 1 if any failed.\n"
           "Inputs must be regular files (a FIFO or a device is refused). Ctrl-C, SIGTERM or SIGHUP\n"
           "stops the batch, leaving the files not done as they were; a second one ends it at once.\n") +
         "\n" +
         _("Exit status: 0 done, 1 a file failed or was refused, 2 usage error; a run stopped by a\n"
           "signal ends as by that signal (a shell shows 130 for Ctrl-C, 143 for SIGTERM).\n");
}

// The keys from title to comment are words typed on the command line, so they stay in English in a
// translation. The list is written out by hand: a key added to the tags command has to be added
// here too. The four digits allowed for a year match the four bytes that an ID3v1 block has for
// it.
std::string TagsHelp() {
  // The three usage lines are the three forms of the command: print, set and delete. The program's
  // own usage folds them into one line, where giving neither -s nor -d means printing, so both
  // places have to change together.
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

}  // namespace

// Only the chosen text is built, so one call looks up the paragraphs of one text. The result is a
// string of its own, which keeps its language if the program switches to another one later.
std::string HelpText(TCommand command) {
  // Leaving out a default label lets a compiler that checks switches over enums warn when a
  // command is added without a case here.
  switch (command) {
    case TCommand::Info: return InfoHelp();
    case TCommand::Convert: return ConvertHelp();
    case TCommand::Standard: return StandardHelp();
    case TCommand::Tags: return TagsHelp();
    case TCommand::Help:
    case TCommand::Version: break;
  }
  // Reached for Help and Version, and also for a value that no case names, so the function returns
  // a text whatever it is given.
  return OverviewHelp();
}

}  // namespace marvok::convert
