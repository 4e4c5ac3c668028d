#include "tools/convert/ConvertCommand.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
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

int RunConvert(const TConvertOptions& o) {
  const std::string& input = o.Files[0];
  const std::string& output = o.Files[1];
  if (input != "-" && output != "-" && SameFile(input, output)) return Fail(output, _("is the input file itself; nothing written"));
  TStopSignals::Catch();
  TRunEnd end;
  bool inputFailed = false;
  {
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
    converter->SetOutBitsPerSample(bits);
    if (source->GetSampleRate() <= 0)
      return Fail(input, Filled(_("sample rate {0} Hz"), {std::to_string(source->GetSampleRate())}));
    std::string refusal = OutputRefusal(o, source->GetChannels(), converter->GetChannels(), converter->GetBitsPerSample(), output);
    // A header completed at the end of the run (IMA ADPCM's) is more than a pipe can take.
    if (refusal.empty() && !o.Format->WritesToPipes && IsPipeLike(output))
      refusal = Filled(_("--format {0} cannot write to a pipe (its header is completed at the end)"), {o.Format->Name});
    if (!refusal.empty()) {
      std::cerr << UsageErrorText("marvok-convert", refusal);
      return ExitUsage;
    }
    std::error_code ec;
    if (o.NoClobber && output != "-" && std::filesystem::exists(output, ec)) {
      std::cerr << "marvok-convert: " << output << ": " << _("exists; left as it is (--no-clobber)") << "\n";
      return ExitOk;
    }
    try {
      destination = PrepareDestination(o, output);
    } catch (const std::exception& e) {
      return Fail(output, e.what());
    }
    auto* wave = dynamic_cast<TWaveIn*>(source.get());
    if (wave)
      if (const std::string cut = ShorterThanHeaderText(*wave); !cut.empty()) Warn(input, cut);
    TAuFileOut* out = o.Format->Create(owner, ConfigureWriter(o, destination.WriterPath));
    out->SetInput(converter);
    end = RunOutput(*out, o.Quiet);
    // A failure of the input chain (a read error, a format it refuses) is the input's to name.
    inputFailed = converter->ReadFailed;
    // A WAV header states its length; a decoder's length is an estimate from the container,
    // so only a WAV input that ends short has broken a promise worth a word.
    if (end.Error.empty() && !end.Stopped && wave)
      if (const std::string ended = EndedShortText(*source); !ended.empty())
        Warn(input, Filled(_("{0}; OUTPUT holds what was there"), {ended}));
    if (end.Error.empty() && !end.Stopped && destination.Temporary) {
      try {
        destination.Temporary->Commit();
      } catch (const std::exception& e) {
        end.Error = e.what();
      }
    }
  }
  UnloadMediaModule();
  if (end.Stopped)
    return Fail(inputFailed ? input : output, o.Append || output == "-" ? _("interrupted; the file holds what was written until then")
                                                  : _("interrupted; left as it was"));
  if (!end.Error.empty()) return Fail(inputFailed ? input : output, end.Error);
  return ExitOk;
}

}  // namespace marvok::convert
