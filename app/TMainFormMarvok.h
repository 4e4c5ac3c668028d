#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/TConversionQueue.h"
#include "platform/base/Component.h"
#include "platform/base/TFileHandle.h"
#include "platform/qt/ToolProcess.h"
#include "workflow/StandardSteps.h"

namespace Ui {
class TMainFormMarvok;
}
class QCheckBox;
class QCloseEvent;
class QDragEnterEvent;
class QDropEvent;
class QShowEvent;
class QFileDialog;
class QFileIconProvider;
class QMessageBox;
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
class TSoxrResampler;
class TFileListBox;
class TMP3In;
class TSoundPlayer;
class TWaveIn;
class TWaveOut;

// The folder of the executable, ending with a separator; set by FormCreate. normalize and
// the media module come from here.
extern std::string AppDir;
// The working folder, ending with a separator: "Audio Original", "temp", the list and the
// results. It is AppDir when the program's folder can be written, else the per-user folder
// (PerUserWorkFolder). Set by FormCreate.
extern std::string WorkDir;
// The MP3 pass waits while this is true; its done handler clears it.
extern bool Mp3WaitFlag;
// A timed wait is in progress; the timer's handler clears it.
extern bool TimerWaitFlag;

// The executable's full path. Tests place the program in a folder of their own.
std::string ApplicationExeName();
void SetApplicationExeName(std::string path);

// "$XDG_DATA_HOME/marvok" (an absolute XDG_DATA_HOME only), else "$HOME/.local/share/marvok";
// empty when neither variable gives a folder.
std::string PerUserWorkFolder();

// Where the file dialog opens and what it remembers between runs: the folder last used,
// else the home folder.
QString RememberedFolder();
void RememberFolder(const QString& folder);

// The window's file-open dialog: a filter in the "name|pattern|name|pattern" form and a
// default extension. `Executor` shows the dialog; tests replace it to choose the files.
// Execute opens it in the folder last used (InitialDir) and remembers the chosen files'.
// Several files may be chosen: Files holds them all, FileName the first.
class TOpenDialog : public QObject {
  Q_OBJECT

public:
  explicit TOpenDialog(QWidget* owner);
  ~TOpenDialog() override;
  bool Execute();

  // The dialog Execute shows: a first choice with every pattern ("Arquivos de som"), then
  // one per pair of the filter; names matched without regard to case.
  std::unique_ptr<QFileDialog> CreateBox();

  QString Filter;
  QString DefaultExt;
  QString FileName;
  QStringList Files;
  QString InitialDir;
  std::function<bool(TOpenDialog& dialog)> Executor;

private:
  std::unique_ptr<QFileIconProvider> FIconProvider;   // outlives the boxes it serves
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
  QLabel* lbPastaTrabalho = nullptr;   // says which working folder is in use
  QPushButton* btParar = nullptr;      // stops the conversion and the queue
  QLabel* lbFila = nullptr;            // "N de M" while a queue runs
  QPushButton* btAbrirPasta = nullptr; // opens the working folder in the file manager
  QCheckBox* cbAltaQualidade = nullptr;   // the high-quality resampler, remembered

  // Components, created after the controls and owned by the window.
  TOpenDialog* OpenDialog2 = nullptr;
  TMP3In* MP3In1 = nullptr;
  TWaveOut* WaveOut2 = nullptr;
  TWaveIn* WaveIn1 = nullptr;
  TFastResampler* FastResampler1 = nullptr;
  TSoxrResampler* SoxrResampler1 = nullptr;   // in FastResampler1's place with "Alta qualidade"
  TAudioConverter* AudioConverter1 = nullptr;
  TWaveOut* WaveOut1 = nullptr;
  QTimer* tWaitFile = nullptr;

  TWaveOut* CurrentOutput() const { return FCurrentOutput; }
  bool Converting() const { return FConverting; }
  const TConversionQueue& Queue() const { return FQueue; }
  // What went wrong while the working folders were made; empty when nothing did.
  const QString& StartupProblem() const { return FStartupProblem; }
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

  // The outside tool. GetDosOutput runs a command line through /bin/sh with its output
  // captured into `log` as it comes, processing messages until it ends (a stop kills it);
  // ExecutarEEsperar starts a program with its arguments (no shell) the same way.
  TToolResult GetDosOutput(const QString& commandLine, const QString& workDir, QPlainTextEdit* log);
  TToolResult ExecutarEEsperar(const std::string& file, const std::vector<std::string>& parameters);

  // Sound list, playback and file information.
  void btAtualizaClick();
  void btPlayClick();
  void btStopClick();
  void FileListBoxDblClick();
  void SpeedButton1Click();

  // Files to convert one after another (dropped, chosen together, named on the command
  // line); folders stand for the sound files under them. The queue starts once the window
  // is idle; while it runs, what comes is added to it.
  void Enqueue(const std::vector<std::string>& paths);
  void RunQueue();
  void btPararClick();
  void btAbrirPastaClick();

  // The window's client area placed on its screen: its stored size where that fits, its
  // saved or centred position, and its whole frame on the screen.
  void KeepOnScreen();

  // Handles what is waiting (window events and the pipeline's queued calls), waiting a
  // few milliseconds at most for something to arrive.
  void ProcessMessages();

  // The message box with an OK button, and the application's error display. Tests
  // replace them to read the texts.
  std::function<void(const QString& text)> ShowMessage;
  std::function<void(const QString& text)> ShowException;
  // A yes-or-no question; true for yes.
  std::function<bool(const QString& text)> AskQuestion;
  // A failure, in a box with the warning icon.
  std::function<void(const QString& text)> ShowFailure;
  // The file information box (TInformationBox).
  std::function<void(const QString& text)> ShowInformation;
  // Whether to replace a result made from another file. `forAll` offers the answers for the
  // rest of the queue too.
  enum class TReplaceAnswer { Yes, No, YesToAll, NoToAll };
  std::function<TReplaceAnswer(const QString& text, bool forAll)> AskReplace;
  // Opens a folder in the file manager; false when nothing could open it.
  std::function<bool(const QString& folder)> OpenFolder;

  // The message boxes the window shows, made here so that their icon and buttons are one
  // thing to check.
  std::unique_ptr<QMessageBox> FailureBox(const QString& text);
  std::unique_ptr<QMessageBox> ReplaceBox(const QString& text, bool forAll);

signals:
  void LogChanged(const QString& text);

protected:
  void Notification(TComponent* component, TOperation operation) override;
  // During a conversion: asks whether to stop it; yes stops it and lets the window close.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  class TWindowHost;
  friend class TWindowHost;

  void CreateComponents();
  void MakeWorkingFolders();
  void SetLog(const QString& text);
  // Shows `text` in lbLog and, whole with the file and the reason, in a message box.
  void Fail(const QString& text, const std::string& file, const QString& reason = QString());
  void StartWaitTimer();
  void EndTimedWait();
  void TimedWait();
  // How one file's conversion ended.
  struct TFileOutcome {
    enum class TEnd { Converted, Failed, Refused, Stopped, Skipped } End = TEnd::Failed;
    QString Text;       // what lbLog says (a failure, a refusal)
    std::string File;   // the file a failure concerns
    QString Reason;     // the system's or the pipeline's reason, in Portuguese where known
    std::string Result; // the result's path, when converted
    QStringList Warnings;   // what the chosen file's reading found worth a word, in Portuguese
  };
  enum class TReplace { Ask, AllYes, AllNo };
  TFileOutcome ConvertFile(const std::string& chosen, bool queued, TReplace& replace);
  TFileOutcome Convert(const std::string& chosen, bool queued);
  // The window's end of a conversion the steps ended with `outcome`.
  TFileOutcome Ended(const TStandardOutcome& outcome, const std::string& chosen, bool isMp3, const TWindowHost& host,
                     const std::vector<std::string>& copies);
  TFileOutcome Failure(const QString& text, const std::string& file, const QString& reason = QString());
  // Copies the chosen file into the working folder's `folderName`; `copy`, when given, gets a
  // handle for reading the copy made.
  bool CopyChosen(const std::string& chosen, const std::string& folderName, TFileOutcome& failure,
                  std::vector<std::string>& made, TFileHandle* copy = nullptr);
  QString NormalizeCommandLine() const;
  QString NormalizeFailureReason(const TToolResult& tool) const;
  void SetRunning(bool running);
  void WatchSound();
  void SaveGeometry() const;
  // Runs `work` on a thread of its own and handles the window's events until it has ended:
  // the window answers while a file is copied, opened or read.
  void OffUiThread(const std::function<void()>& work);

  std::unique_ptr<Ui::TMainFormMarvok> FUi;
  std::unique_ptr<TSoundPlayer> FPlayer;
  QTimer* FPumpTick = nullptr;
  TWaveOut* FCurrentOutput = nullptr;
  TWaveOut* FRunning = nullptr;   // the output of the run in progress
  bool FWaveOut1Done = false;     // the done handler of the current WaveOut1 run has run
  bool FConverting = false;
  bool FStopRequested = false;    // the operator chose to stop (Parar, or closing the window)
  bool FReadingInformation = false;
  bool FPlaced = false;           // placed on its screen once shown
  QTimer* FSoundWatch = nullptr;  // notices a sound that played to its end
  TConversionQueue FQueue;
  QString FStartupProblem;
};

// The text the information button shows.
QString InformationText(const QString& fileName, int channels, int sampleRate,
                        int bitsPerSample, const QString& formatName);

}  // namespace marvok
