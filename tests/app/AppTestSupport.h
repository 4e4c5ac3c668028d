#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/TMainFormMarvok.h"
#include "tests/support/TempDir.h"

namespace marvok::test {

// A temporary folder that stands for the program's folder: the window created while it
// exists takes it as AppDir. The tool beside the program is the real one, none, or one that
// fails.
class ProgramFolder {
public:
  enum class Tool { Real, Missing, Failing };
  explicit ProgramFolder(Tool tool = Tool::Real);
  ~ProgramFolder();

  const std::filesystem::path& Path() const { return FDir.Path(); }
  std::filesystem::path File(const std::string& name) const { return FDir.File(name); }

private:
  TempDir FDir;
  std::filesystem::path FPreviousDirectory;
};

// One window with its seams taken over: the test chooses the file, and reads the messages,
// the step texts and the highest progress shown.
class FormDriver {
public:
  FormDriver();
  ~FormDriver();
  TMainFormMarvok& Form() { return *FForm; }
  TMainFormMarvok* operator->() { return FForm.get(); }

  void Choose(std::optional<std::filesystem::path> file);   // nullopt: the operator cancels
  void ChooseSeveral(std::vector<std::filesystem::path> files);
  // Processes events until a queue has run to its summary and the window is idle.
  bool WaitForQueue(std::chrono::milliseconds limit = std::chrono::seconds(120));
  void SelectInList(const QString& name);                   // fails the test when not listed

  std::vector<QString> Messages;       // every box's text: messages, failures, information
  std::vector<QString> Failures;       // the boxes with the warning icon
  std::vector<std::pair<QString, bool>> ReplaceQuestions;   // the text, and whether "para todos" was offered
  TMainFormMarvok::TReplaceAnswer ReplaceAnswer = TMainFormMarvok::TReplaceAnswer::No;
  std::vector<QString> OpenedFolders;
  std::vector<QString> Exceptions;
  std::vector<QString> Steps;          // lbLog's texts in the order shown
  std::vector<QString> Questions;      // yes-or-no questions asked, answered with Answer
  std::vector<QString> DialogFolders;  // the folder the file dialog opened in, each time
  bool Answer = false;
  int HighestProgress = 0;

private:
  bool QueueEnded() const;

  std::unique_ptr<TMainFormMarvok> FForm;
  std::optional<std::filesystem::path> FChoice;
  std::vector<std::filesystem::path> FChoices;
};

// Processes the window's events until `done` holds or `limit` passes; returns `done()`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A PCM WAV file read by a parser of the test's own, independent of the reader under test.
struct PcmWav {
  std::uint16_t FormatTag = 0;
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;
  std::uint16_t BitsPerSample = 0;
  std::vector<std::uint8_t> Data;
};
std::optional<PcmWav> ReadPcmWav(const std::filesystem::path& path);

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
void WriteScript(const std::filesystem::path& path, const std::string& text);   // executable
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

// Runs this test program again as a child, with `test` (a disabled test) only and the
// variables `env` added, and returns its exit status; its standard output goes to `output`.
// `asUser`: the child runs under this user id (through setpriv), when this process is root.
int RunChildTest(const std::string& test, const std::vector<std::pair<std::string, std::string>>& env,
                 std::string& output, int asUser = -1);

// Zero crossings of an 8-bit unsigned mono file's data, a measure of its tone.
int ZeroCrossings(const std::vector<std::uint8_t>& data);

}  // namespace marvok::test
