/*
 * Converts one INPUT into one OUTPUT. ParseConvert wraps the parsed options in a closure, and
 * RunConvert links source, resampler, converter and writer into a chain, each reading from the one
 * before, then runs it through RunOutput. Every refusal comes before PrepareDestination, so a
 * refused run has made nothing beside OUTPUT. The new file takes OUTPUT's place only after a run
 * with neither error nor stop.
 */
#include "tools/convert/ConvertCommand.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "audio/convert/Resamplers.h"
#include "audio/convert/TAudioConverter.h"
#include "audio/convert/TFastResampler.h"
#include "audio/core/TAuFileIn.h"
#include "audio/formats/OutputFormats.h"
#include "audio/wave/TWaveIn.h"
#include "audio/wave/WaveInfo.h"
#include "platform/base/MediaModule.h"
#include "platform/base/Component.h"
#include "platform/base/Messages.h"
#include "platform/base/OptionParser.h"
#include "platform/base/TStopSignals.h"
#include "platform/base/TTemporaryFile.h"
#include "tools/convert/CommandOutput.h"
#include "tools/convert/StandardInput.h"

namespace marvok::convert {

// Translators: the convert command's line in the overview's usage, after "marvok-convert ".
std::string ConvertSynopsis() { return _("convert [OPTION...] INPUT OUTPUT"); }

std::string ConvertSummary() {
  // The columns are laid out inside the message, so a translation has to keep the indentation
  // itself.
  return _("  convert INPUT OUTPUT\n"
           "                       reads INPUT (WAV, or a compressed file the decoder reads) and\n"
           "                       writes the WAV file OUTPUT; '-' is standard input or output\n");
}

std::string ConvertHelp() {
  // Each paragraph is a message of its own, with the blank lines between them kept out of the
  // translated text.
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

TCommandRun ParseConvert(const std::vector<std::string>& args) {
  const std::optional<TConvertOptions> options = ParseConvertOptions(args);
  if (!options) return {};
  // The options are copied into the closure, because the local ones are gone by the time the
  // caller runs it.
  return [o = *options] { return RunConvert(o); };
}

int RunConvert(const TConvertOptions& o) {
  // CheckConvert has let through exactly two names, so both indexes are valid; a caller that
  // builds the options itself must keep to that.
  const std::string& input = o.Files[0];
  const std::string& output = o.Files[1];
  if (input != "-" && output != "-" && SameFile(input, output)) return Fail(output, _("is the input file itself; nothing written"));
  TStopSignals::Catch();
  // Both results live outside the block, because they are read after the source, the chain and the
  // temporary files in it have been destroyed.
  TRunEnd end;
  bool inputFailed = false;
  {
    // The order of declarations matters: `abandon` refers to `spool` and `destination`, so it
    // comes after them and is destroyed before them. In the same way `owner` is destroyed before
    // `source`, which the chain reads from.
    std::unique_ptr<TTemporaryFile> spool;
    TDestination destination;
    // A forced end leaves no named temporary file behind.
    const TStopSignals::TForcedEndWork abandon([&] {
      if (destination.Temporary) destination.Temporary->Abandon();
      if (spool) spool->Abandon();
      std::fprintf(stderr, "marvok-convert: %s\n", _("interrupted while a call was blocked; nothing more written"));
    });
    std::string failure;
    const std::unique_ptr<TAuFileIn> source = OpenCommandInput(input, spool, failure);
    if (!source) return Fail(input, failure);
    TComponent owner;
    // The window's chain: resampler, then width and channel converter, then the writer.
    // The resampler serves up to 8 channels; wider files are copied past it when their rate
    // stays (it would only pass them through).
    TAuInput* chain = source.get();
    // Without --rate the input's own rate is passed on, so the resampler has no rate to change.
    // With --rate a file of any width goes to it, since copying past it would leave the rate as it
    // was.
    if (o.Rate || source->GetChannels() <= TFastResampler::kMaxChannels)
      chain = CreateResampler(owner, o.Resampler, source.get(),
                              std::uint32_t(o.Rate.value_or(source->GetSampleRate())));
    auto* converter = owner.Create<TAudioConverter>();
    converter->SetInput(chain);
    converter->SetOutChannels(o.Channels);
    std::int32_t bits = o.Bits;
    // A format that codes one width (IMA ADPCM: 16 bits) has other widths converted rather
    // than refused.
    if (const std::int32_t coded = o.Format->CodedBits; coded != 0 && bits == 0 && source->GetBitsPerSample() != coded)
      bits = coded;
    // For example, a 24-bit input with --format ima-adpcm and no --bits has coded 16 and bits 0,
    // so bits becomes 16. A --bits that disagrees with the format never gets here: CheckConvert
    // refuses it.
    converter->SetOutBitsPerSample(bits);
    // An input without a usable rate counts as a failed file (status 1), not as a usage error
    // (status 2).
    if (source->GetSampleRate() <= 0)
      return Fail(input, Filled(_("sample rate {0} Hz"), {std::to_string(source->GetSampleRate())}));
    // The format is asked about what the converter delivers, not about the input: 6 channels with
    // --channels 2 are judged as 2. The input's own count goes along for the limit on mixing.
    std::string refusal = OutputRefusal(o, source->GetChannels(), converter->GetChannels(), converter->GetBitsPerSample(), output);
    // A header completed at the end of the run (IMA ADPCM's) is more than a pipe can take.
    if (refusal.empty() && !o.Format->WritesToPipes && IsPipeLike(output))
      refusal = Filled(_("--format {0} cannot write to a pipe (its header is completed at the end)"), {o.Format->Name});
    if (!refusal.empty()) {
      std::cerr << UsageErrorText("marvok-convert", refusal);
      return ExitUsage;
    }
    std::error_code ec;
    // Tested after the refusals, so an impossible request ends with status 2 even when OUTPUT
    // exists, while a kept OUTPUT counts as success. With `ec` a failed lookup does not throw; it
    // reads as "does not exist" and the run goes on.
    if (o.NoClobber && output != "-" && std::filesystem::exists(output, ec)) {
      std::cerr << "marvok-convert: " << output << ": " << _("exists; left as it is (--no-clobber)") << "\n";
      return ExitOk;
    }
    // The first step that can create a file beside OUTPUT. It comes after all the checks, and a
    // failure to create it is reported under OUTPUT's name.
    try {
      destination = PrepareDestination(o, output);
    } catch (const std::exception& e) {
      return Fail(output, e.what());
    }
    // Null for decoded input, which skips both warnings about missing sound. The first one
    // compares the header with the file before the run, the second tells where the reading really
    // ended.
    auto* wave = dynamic_cast<TWaveIn*>(source.get());
    if (wave)
      if (const std::string cut = ShorterThanHeaderText(*wave); !cut.empty()) Warn(input, cut);
    // WriterPath is the temporary file, or OUTPUT itself for an append, a FIFO or a device; for
    // '-' ConfigureWriter also hands over the handle of standard output.
    TAuFileOut* out = o.Format->Create(owner, ConfigureWriter(o, destination.WriterPath));
    out->SetInput(converter);
    // Returns only when the writer is done, whether it finished, failed or was stopped, so the
    // results below are final.
    end = RunOutput(*out, o.Quiet);
    // A failure of the input chain (a read error, a format it refuses) is the input's to name.
    inputFailed = converter->ReadFailed;
    // A WAV header states its length; a decoder's length is an estimate from the container,
    // so only a WAV input that ends short has broken a promise worth a word.
    if (end.Error.empty() && !end.Stopped && wave)
      if (const std::string ended = EndedShortText(*source); !ended.empty())
        Warn(input, Filled(_("{0}; OUTPUT holds what was there"), {ended}));
    // After an error or a stop the temporary file is left uncommitted and OUTPUT keeps its old
    // content. A Commit that throws becomes the run's error and is reported below like a failed
    // write. Without a temporary file there is nothing to put in place.
    if (end.Error.empty() && !end.Stopped && destination.Temporary) {
      try {
        destination.Temporary->Commit();
      } catch (const std::exception& e) {
        end.Error = e.what();
      }
    }
  }
  // Comes after the block, so that the source and the chain are gone before the media module is
  // unloaded.
  UnloadMediaModule();
  // RunOutput sets Stopped only when there is no error text, and a stopped run is not committed,
  // so a stop never hides an error here.
  if (end.Stopped)
    return Fail(inputFailed ? input : output, o.Append || output == "-" ? _("interrupted; the file holds what was written until then")
                                                  : _("interrupted; left as it was"));
  if (!end.Error.empty()) return Fail(inputFailed ? input : output, end.Error);
  return ExitOk;
}

}  // namespace marvok::convert
