// "Alta qualidade": the window's choice of the high-quality resampler, kept for the next window.
#include <cmath>

#include <QCheckBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/app/AppTestSupport.h"
#include "tests/support/SineFit.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {
namespace fs = std::filesystem;

// The converted 1 kHz tone against everything else beside it, in dB.
double Sinad(const fs::path& result) {
  const std::optional<PcmWav> wav = ReadPcmWav(result);
  if (!wav) {
    ADD_FAILURE() << result << " is not a PCM WAV file";
    return 0;
  }
  const std::vector<std::int32_t> samples(wav->Data.begin(), wav->Data.end());
  return FitSine(samples, 1, 0, 44100, 1000, 4410, samples.size() - 4410).SinadDb;
}

TEST(HighQuality, TheCheckBoxChoosesTheResamplerAndIsRemembered) {
  TempDir elsewhere;
  const fs::path chosen = elsewhere.File("tone.wav");
  std::vector<std::int16_t> tone;
  for (int i = 0; i < 48000; ++i) tone.push_back(std::int16_t(std::lround(9000 * std::sin(2 * M_PI * 1000 * i / 48000.0))));
  WavBuilder().FmtPcm(1, 48000, 16).Data(Pcm16(tone)).WriteTo(chosen);
  ProgramFolder program;
  double sinad[2] = {};
  for (bool high : {false, true}) {
    FormDriver form;
    QCheckBox* box = form->findChild<QCheckBox*>(QStringLiteral("cbAltaQualidade"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Alta qualidade"));
    box->setChecked(high);
    form->tWaitFile->setInterval(50);
    form.Choose(chosen);
    form->btSelecionaClick();
    EXPECT_TRUE(form.Exceptions.empty());
    sinad[high] = Sinad(program.File("tone.wav"));
  }
  EXPECT_LT(sinad[0], 40);
  EXPECT_GT(sinad[1], 45);   // 8-bit samples of a full-scale sine: about 50 dB at best
  FormDriver next;
  QCheckBox* box = next->findChild<QCheckBox*>(QStringLiteral("cbAltaQualidade"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked()) << "the choice was not kept";
  box->setChecked(false);
}

}  // namespace
}  // namespace marvok::test
