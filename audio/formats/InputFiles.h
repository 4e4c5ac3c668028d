#pragma once
#include <memory>
#include <string>
#include <utility>

#include "ground/EAuException.h"

namespace marvok {

class TAuFileIn;
class TMP3In;
class TWaveIn;

// Opens `path` in `in`: empty when it is a valid WAV file, else why not (the system's text
// when opening failed, the reader's reason when it names the file's format, "not a usable
// WAV file" otherwise).
std::string OpenWaveFile(TWaveIn& in, const std::string& path);

// Which reader a sound file needs: the WAV reader, or the media decoder's input for anything
// else (MP3, FLAC, Ogg, ... and WAV data of a format the WAV reader has no decoder for).
enum class TInputKind { Wave, Compressed };

// Why no reader takes a file. A front end chooses its words by this, never by the text.
enum class TInputRefusal {
  NotRegular,   // a folder, a FIFO, a device, a missing file: refused before any open
  Unreadable,   // opening or reading it failed (the system's text)
  Wave,         // a WAV file the WAV reader refuses (the text names its format where it can)
  Compressed,   // a compressed file the media decoder does not read, or the decoder is missing
  NotSound,     // neither reader knows it
};

// The refusal of a file: its kind, the whole text (what `convert` says), and the reader's own
// reason where it gave one (empty otherwise), for a front end that words the rest itself.
class EInputRefused : public EAuException {
public:
  EInputRefused(TInputRefusal refusal, const std::string& text, std::string readerReason = {})
      : EAuException(text), FRefusal(refusal), FReaderReason(std::move(readerReason)) {}
  TInputRefusal Refusal() const { return FRefusal; }
  const std::string& ReaderReason() const { return FReaderReason; }

private:
  TInputRefusal FRefusal;
  std::string FReaderReason;
};

// Whether `path` begins with a RIFF/WAVE (or RIFX/WAVE) header at byte 0 (false when it
// cannot be read).
bool StartsAsWave(const std::string& path);
// Whether `path` begins as a sound file some input reads: a WAV header or a signature the
// media decoder knows (false when it cannot be read).
bool StartsAsSound(const std::string& path);

// The one choice of a reader, by the content alone: opens `path` in `wave` when the WAV reader
// takes it, else in `compressed` when the media decoder reads it, and says which; the other
// is left naming no file. A WAV file the WAV reader refuses stays refused with its reason,
// except one whose data format alone it does not decode (GSM 6.10), which the media decoder
// gets a try at. The readers' settings are the caller's, made before. A file that is not a
// regular one is refused before it is opened. Raises EInputRefused.
TInputKind ChooseInput(TWaveIn& wave, TMP3In& compressed, const std::string& path);

// The input that reads `path`, chosen by ChooseInput with default settings. Checked valid;
// otherwise nullptr and in `failure` why.
std::unique_ptr<TAuFileIn> OpenInputFile(const std::string& path, std::string& failure);

}  // namespace marvok
