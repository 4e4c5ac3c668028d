#include "platform/qt/ToolProcess.h"

#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>

namespace marvok {
namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// After a failed start only the error text is filled in. The exit code means something only when
// Crashed is false.
TToolResult EndOf(QProcess& process, bool started) {
  TToolResult result;
  result.Started = started;
  if (!started) {
    result.ErrorText = process.errorString().toStdString();
    return result;
  }
  result.Crashed = process.exitStatus() == QProcess::CrashExit;
  result.ExitCode = process.exitCode();
  return result;
}

}  // namespace

TToolResult RunShellCaptured(const std::string& commandLine, const std::string& workDir,
                             const std::function<void(const char*, std::size_t)>& onOutput,
                             const std::function<void()>& pump, const std::function<bool()>& cancel) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setInputChannelMode(QProcess::ForwardedInputChannel);
  process.setWorkingDirectory(FromUtf8(workDir));
  // A group of its own, so that a stop reaches the tool the shell started, not the shell alone.
  if (cancel)
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
  process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), FromUtf8(commandLine)});
  if (!process.waitForStarted(-1))
    return EndOf(process, false);

  char buffer[ToolReadLimit + 1];
  const auto deliver = [&] {
    while (process.bytesAvailable() > 0) {
      const qint64 got = process.read(buffer, qint64(ToolReadLimit));
      if (got <= 0)
        break;
      onOutput(buffer, std::size_t(got));
    }
  };
  if (!pump) {
    for (;;) {
      deliver();
      // False once the child has closed its end and ended; what it wrote last is still buffered.
      if (!process.waitForReadyRead(-1) && process.bytesAvailable() == 0)
        break;
    }
    process.waitForFinished(-1);
    return EndOf(process, true);
  }
  // The pump's event processing reads the pipe and notices the end; once ended, what the
  // child wrote last has been read into the buffer.
  while (process.state() != QProcess::NotRunning) {
    deliver();
    if (cancel && cancel()) {
      ::kill(-pid_t(process.processId()), SIGKILL);
      process.waitForFinished(-1);
      break;
    }
    pump();
  }
  deliver();
  return EndOf(process, true);
}

TToolResult StartAndWait(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workDir, const std::function<void()>& pump,
                         const std::function<bool()>& cancel) {
  QStringList list;
  for (const std::string& argument : arguments)
    list << FromUtf8(argument);
  QProcess process;
  // With the null device the child cannot stall on a full pipe that nobody reads.
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.setWorkingDirectory(FromUtf8(workDir));
  process.start(FromUtf8(program), list);
  if (!process.waitForStarted(-1))
    return EndOf(process, false);
  // The end is noticed either by the pump's event processing or by the zero-time poll.
  while (process.state() != QProcess::NotRunning && !process.waitForFinished(0)) {
    // An empty cancel means the run cannot be cancelled; pump, however, must be set.
    if (cancel && cancel()) {
      process.kill();
      // Waiting after the kill lets EndOf read a final state, normally Crashed.
      process.waitForFinished(-1);
      break;
    }
    pump();
  }
  return EndOf(process, true);
}

}  // namespace marvok
