// Start-up, the sound list, file information and the play and stop buttons.
#include <chrono>

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/TFileListBox.h"
#include "services/sound/TSoundPlayer.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {
namespace fs = std::filesystem;

// A tenth of a second at 128, the middle of the unsigned 8-bit range: 4410 samples at 44100 Hz.
void WriteSilentPcm8(const fs::path& path, std::uint32_t rate = 44100) {
  const std::vector<std::uint8_t> samples(rate / 10, 128);
  WavBuilder().FmtPcm(1, rate, 8).Data(Pcm8(samples)).WriteTo(path);
}

// The names come in row order, so comparing them checks the sorting as well as the content.
QStringList Listed(TMainFormMarvok& form) {
  QStringList names;
  for (int i = 0; i < form.FileListBox->count(); ++i)
    names << form.FileListBox->item(i)->text();
  return names;
}

// Two windows in turn on one folder: the first finds it empty and makes the subfolders, the second
// finds them with files inside and must leave those alone. The inner scope ends the first window
// before the second starts.
TEST(StartUp, MakesTheWorkingFoldersOnceAndListsTheProgramFoldersWavFiles) {
  ProgramFolder program(ProgramFolder::Tool::Missing);
  {
    FormDriver form;
    EXPECT_EQ(AppDir, program.Path().string() + "/");
    EXPECT_TRUE(fs::is_directory(program.File("Audio Original")));
    EXPECT_TRUE(fs::is_directory(program.File("temp")));
    EXPECT_TRUE(Listed(form.Form()).isEmpty());
    // Closing without a conversion releases nothing.
    EXPECT_EQ(form->CurrentOutput(), nullptr);
    form->FormDestroy();
    EXPECT_NE(form->FindComponent("WaveOut1"), nullptr);
  }
  WriteSilentPcm8(program.File("Audio Original") / "kept.wav");
  WriteSilentPcm8(program.File("temp") / "kept.wav");
  WriteSilentPcm8(program.File("b.wav"));
  WriteSilentPcm8(program.File("A SONG.WAV"));
  WriteBytes(program.File("notes.txt"), {'x'});
  // Moves out of the program folder, so that the later check of the current directory can pass
  // only through what the window does.
  fs::current_path("/");

  FormDriver form;
  EXPECT_TRUE(fs::exists(program.File("Audio Original") / "kept.wav"));
  EXPECT_TRUE(fs::exists(program.File("temp") / "kept.wav"));
  // The extension counts in either case, the names sort without regard to it, notes.txt is left
  // out, and the kept.wav in each subfolder is not listed.
  EXPECT_EQ(Listed(form.Form()), (QStringList{"A SONG.WAV", "b.wav"}));
  EXPECT_EQ(fs::current_path(), program.Path());   // the folder list sets it
  EXPECT_EQ(form->FileListBox->ItemIndex(), -1);

  // "Atualiza" lists what came since, and so does the current directory again.
  WriteSilentPcm8(program.File("c.wav"));
  fs::current_path("/");
  form->btAtualizaClick();
  EXPECT_EQ(Listed(form.Form()), (QStringList{"A SONG.WAV", "b.wav", "c.wav"}));
  EXPECT_EQ(fs::current_path(), program.Path());
}

// Four clicks give three messages: a prompt while nothing is selected, one text for each readable
// file, and none for junk.wav.
TEST(FileInformation, ShowsTheFormatOfTheSelectedFile) {
  ProgramFolder program(ProgramFolder::Tool::Missing);
  WriteSilentPcm8(program.File("a.wav"));
  // One IMA ADPCM block of 256 bytes: 505 frames, delivered as 16-bit samples.
  std::vector<std::uint8_t> block(256, 0);
  // A mono block has one sample in its 4-byte header and two in each further byte: 1 + 252 * 2 =
  // 505.
  WavBuilder().FmtImaAdpcm(1, 22050, 256, 505).Fact(505).Data(block).WriteTo(program.File("ima.wav"));
  WriteBytes(program.File("junk.wav"), {'n', 'o', 't', ' ', 'w', 'a', 'v'});
  FormDriver form;

  form->SpeedButton1Click();
  form.SelectInList("a.wav");
  form->SpeedButton1Click();
  form.SelectInList("ima.wav");
  form->SpeedButton1Click();
  form.SelectInList("junk.wav");
  form->SpeedButton1Click();   // not a usable WAV file: nothing visible

  ASSERT_EQ(form.Messages.size(), 3u);
  EXPECT_EQ(form.Messages[0], "Selecione um arquivo para informações!");
  EXPECT_EQ(form.Messages[1].toStdString(),
            "Arquivo: \ta.wav\r\nCanais: \t\t1 ch\r\nAmostragem: \t44100 hz\r\n"
            "Bits: \t\t8 bits\r\nFormato: \tWindows PCM");
  // The 16 bits are the width after decoding, not the 4 bits a sample takes in the file, while the
  // format name is that of the stored data.
  EXPECT_EQ(form.Messages[2].toStdString(),
            "Arquivo: \tima.wav\r\nCanais: \t\t1 ch\r\nAmostragem: \t22050 hz\r\n"
            "Bits: \t\t16 bits\r\nFormato: \tDVI IMA ADPCM");
}

TEST(Playback, ButtonsToggleAndADoubleClickRestartsAfter200Ms) {
  ProgramFolder program(ProgramFolder::Tool::Missing);
  WriteSilentPcm8(program.File("a.wav"));
  WriteSilentPcm8(program.File("b.wav"));
  FormDriver form;
  // Play comes first and Stop second: (true, false) is idle and (false, true) is playing. The
  // lambda reads the buttons anew at each call.
  auto states = [&] { return std::pair(form->btPlay->isEnabled(), form->btStop->isEnabled()); };
  EXPECT_EQ(states(), std::pair(true, false));

  form->btPlayClick();   // nothing selected
  ASSERT_EQ(form.Messages, std::vector<QString>{"Selecione um arquivo para reproduzir"});
  EXPECT_EQ(states(), std::pair(true, false));

  form.SelectInList("a.wav");
  form->btPlayClick();
  EXPECT_EQ(states(), std::pair(false, true));
  form->btStopClick();
  EXPECT_EQ(states(), std::pair(true, false));

  form->FileListBoxDblClick();   // with Play enabled it just plays
  EXPECT_EQ(states(), std::pair(false, true));
  form.SelectInList("b.wav");
  const auto start = std::chrono::steady_clock::now();
  form->FileListBoxDblClick();   // stops, waits 200 ms, plays the clicked file
  // There is a lower bound only: it proves the wait took place, and a slow machine cannot fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(states(), std::pair(false, true));
  // Still the one prompt from the start: no later click or double click brought a message.
  EXPECT_EQ(form.Messages.size(), 1u);
}

// The operator's clicks reach the handlers: each control is wired to its own.
TEST(Controls, ClicksAndADoubleClickRunTheirHandlers) {
  ProgramFolder program(ProgramFolder::Tool::Missing);
  WriteSilentPcm8(program.File("a.wav"));
  FormDriver form;
  bool dialogShown = false;
  // Replaces the driver's executor, as only the opening of the dialog matters here. The comma
  // expression notes the call and then returns false, as a cancelled dialog does.
  form->OpenDialog2->Executor = [&](TOpenDialog&) { return dialogShown = true, false; };

  form->btSeleciona->click();
  EXPECT_TRUE(dialogShown);
  // With nothing selected each handler answers with a prompt of its own, so the two texts and
  // their order show which button ran which handler.
  form->btPlay->click();
  form->SpeedButton1->click();
  EXPECT_EQ(form.Messages, (std::vector<QString>{"Selecione um arquivo para reproduzir",
                                                 "Selecione um arquivo para informações!"}));

  // Written after the window made its list, so the file can appear only if the click refreshes it.
  WriteSilentPcm8(program.File("b.wav"));
  form->btAtualiza->click();
  EXPECT_EQ(Listed(form.Form()), (QStringList{"a.wav", "b.wav"}));

  form.SelectInList("a.wav");
  // The list's viewport receives its mouse events, and the row's rectangle is in the viewport's
  // coordinates, so the centre needs no conversion for the local position.
  const QPoint inRow = form->FileListBox->visualItemRect(form->FileListBox->item(0)).center();
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, inRow, form->FileListBox->viewport()->mapToGlobal(inRow),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers before it returns, so the buttons can be checked at once without running an
  // event loop.
  QCoreApplication::sendEvent(form->FileListBox->viewport(), &doubleClick);
  EXPECT_FALSE(form->btPlay->isEnabled());
  EXPECT_TRUE(form->btStop->isEnabled());
  form->btStop->click();
  EXPECT_TRUE(form->btPlay->isEnabled());
  EXPECT_FALSE(form->btStop->isEnabled());
}

}  // namespace
}  // namespace marvok::test
