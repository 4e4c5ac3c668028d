#pragma once
#include <memory>
#include <string>

namespace marvok {

class TAuFileIn;
class TWaveIn;

// Opens `path` in `in`: empty when it is a valid WAV file, else why not (the system's text
// when opening failed, the reader's reason when it names the file's format, "not a usable
// WAV file" otherwise).
std::string OpenWaveFile(TWaveIn& in, const std::string& path);

// What kind of reader a sound file needs. The extension is the hint and the content decides
// where it contradicts it: a ".wav" that the WAV reader cannot read but that starts as a
// compressed file (MP3, FLAC, Ogg, ...) goes to the media decoder; an ".mp3" always does (it
// reads WAV data too); any other name is a WAV file when the WAV reader reads it.
enum class TInputKind { Wave, Compressed };

// Whether `path` begins with a RIFF/WAVE header at byte 0, or its big-endian form RIFX/WAVE
// (false when it cannot be read).
bool StartsAsWave(const std::string& path);
// Whether `path` begins as a sound file some input reads: RIFF/WAVE or a signature the media
// decoder knows (false when it cannot be read).
bool StartsAsSound(const std::string& path);
TInputKind InputKindOf(const std::string& path);

// The input that reads `path`, by its content: the WAV reader for a WAV file (a RIFF/WAVE
// file it refuses is never handed on), the media decoder's input for anything else it
// reads. Checked valid; otherwise nullptr and in `failure` why (the system's text when
// opening failed; a file that is not a regular one is refused before it is opened).
std::unique_ptr<TAuFileIn> OpenInputFile(const std::string& path, std::string& failure);

}  // namespace marvok
