#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QWidget>

#include "platform/base/Component.h"
#include "platform/qt/ToolProcess.h"

namespace Ui {
class TMainFormMarvok;
}
class QGroupBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

namespace marvok {

class TAuOutput;
class TAudioConverter;
class TDirectoryListBox;
class TFastResampler;
class TFileListBox;
class TMP3In;
class TSoundPlayer;
class TWaveIn;
class TWaveOut;

// The folder of the executable, ending with a separator; set by FormCreate.
extern std::string AppDir;
// The MP3 pass waits while this is true; its done handler clears it.
extern bool Mp3WaitFlag;
// A timed wait is in progress; the timer's handler clears it.
extern bool TimerWaitFlag;

// The executable's full path. Tests place the program in a folder of their own.
std::string ApplicationExeName();
void SetApplicationExeName(std::string path);

// The window's file-open dialog: a filter in the "name|pattern|name|pattern" form and a
// default extension. `Executor` shows the dialog; tests replace it to choose the file.
class TOpenDialog : public QObject {
  Q_OBJECT

public:
  explicit TOpenDialog(QWidget* owner);
  bool Execute();

  QString Filter;
  QString DefaultExt;
  QString FileName;
  std::function<bool(TOpenDialog& dialog)> Executor;
};

class TMainFormMarvok : public QWidget, public TComponent {
  Q_OBJECT

public:
  explicit TMainFormMarvok(QWidget* parent = nullptr);
  ~TMainFormMarvok() override;

  // Controls of the stored description.
  QGroupBox* GroupBox1 = nullptr;
  QPushButton* btSeleciona = nullptr;
  QFrame* Panel1 = nullptr;
  QLabel* lbLog = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  TFileListBox* FileListBox = nullptr;
  TDirectoryListBox* DirectoryListBox1 = nullptr;
  QToolButton* btAtualiza = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QToolButton* btPlay = nullptr;
  QToolButton* btStop = nullptr;
  QPlainTextEdit* Memo1 = nullptr;

  // Components, created after the controls and owned by the window.
  TOpenDialog* OpenDialog2 = nullptr;
  TMP3In* MP3In1 = nullptr;
  TWaveOut* WaveOut2 = nullptr;
  TWaveIn* WaveIn1 = nullptr;
  TFastResampler* FastResampler1 = nullptr;
  TAudioConverter* AudioConverter1 = nullptr;
  TWaveOut* WaveOut1 = nullptr;
  QTimer* tWaitFile = nullptr;

  TWaveOut* CurrentOutput() const { return FCurrentOutput; }
  TSoundPlayer& SoundPlayer() { return *FPlayer; }

  void FormCreate();
  void FormDestroy();

  // The conversion workflow and its handlers.
  void btSelecionaClick();
  void WaveOut2Done(TAuOutput* Sender);
  void WaveOut1Done(TAuOutput* Sender);
  void WaveOut2Progress(TAuOutput* Sender);
  void WaveOut1Progress(TAuOutput* Sender);
  void tWaitFileTimer();

  // The outside tool. GetDosOutput runs a command line through the shell with its output
  // captured into `log`; ExecutarEEsperar starts a program with its arguments (no shell)
  // and processes messages until it ends.
  TToolResult GetDosOutput(const QString& commandLine, const QString& workDir, QPlainTextEdit* log);
  TToolResult ExecutarEEsperar(const std::string& file, const std::vector<std::string>& parameters);

  // Sound list, playback and file information.
  void btAtualizaClick();
  void btPlayClick();
  void btStopClick();
  void FileListBoxDblClick();
  void SpeedButton1Click();

  // Handles what is waiting (window events and the pipeline's queued calls), waiting a
  // few milliseconds at most for something to arrive.
  void ProcessMessages();

  // The message box with an OK button, and the application's error display. Tests
  // replace them to read the texts.
  std::function<void(const QString& text)> ShowMessage;
  std::function<void(const QString& text)> ShowException;

signals:
  void LogChanged(const QString& text);

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  class TPendingFiles;

  void CreateComponents();
  void SetLog(const QString& text);
  bool Fail(const QString& text);
  void StartWaitTimer();
  void TimedWait();
  void RunWaveOut1AndWait();
  void Convert(const std::string& chosen, bool isMp3);
  bool Mp3Pass(const std::string& chosen, const std::string& name, std::string& resultName,
               TPendingFiles& pending);
  bool WavPass(const std::string& chosen, const std::string& name, std::string& resultName,
               TPendingFiles& pending);
  bool SecondPass(const std::string& resultName, bool isMp3, TPendingFiles& pending);

  std::unique_ptr<Ui::TMainFormMarvok> FUi;
  std::unique_ptr<TSoundPlayer> FPlayer;
  QTimer* FPumpTick = nullptr;
  TWaveOut* FCurrentOutput = nullptr;
  bool FWaveOut1Done = false;   // the done handler of the current WaveOut1 run has run
};

// The text the information button shows.
QString InformationText(const QString& fileName, int channels, int sampleRate,
                        int bitsPerSample, const QString& formatName);

}  // namespace marvok
