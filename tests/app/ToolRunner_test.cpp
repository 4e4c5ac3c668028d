// The outside-tool runner: captured output through the shell, and a direct start, each
// keeping the window responsive.
#include <algorithm>

#include <QDir>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/app/AppTestSupport.h"

namespace marvok::test {
namespace {

// The row of 34 asterisks that closes a run's block in the log. The tests compare whole texts, so
// the count has to match exactly.
const QString Stars(34, QLatin1Char('*'));

// Builds the tail a finished run leaves in the log: the result line, the star row and one empty
// line, hence the two newlines at the end.
QString Closing(const QString& first) { return first + "\n" + Stars + "\n\n"; }

// Each test gets a fresh folder and a fresh form. The order of the members matters: the folder is
// built before the form and destroyed after it, so the form never outlives the folder the tools
// lie in.
class ToolRunnerTest : public testing::Test {
protected:
  QString Dir() const { return QString::fromStdString(program.Path().string()); }
  ProgramFolder program{ProgramFolder::Tool::Missing};
  FormDriver form;
};

TEST_F(ToolRunnerTest, CapturedOutputArrivesWholeInPiecesOfAtMost255Bytes) {
  // Ten lines of 60 bytes: 600 bytes in all.
  WriteScript(program.File("talk"),
              "#!/bin/sh\ni=0\nwhile [ $i -lt 10 ]; do printf '%059d\\n' $i; i=$((i+1)); done\n");
  QString expectedOutput;
  for (int i = 0; i < 10; ++i)
    expectedOutput += QString::number(i).rightJustified(59, QLatin1Char('0')) + "\n";
  ASSERT_EQ(expectedOutput.size(), 600);

  // The signal gives position, removed and added; only the added count is kept, so every insertion
  // into the log leaves one entry. The output is ASCII, so characters and bytes count the same.
  // 600 bytes in pieces of at most 255 need at least three reads, such as 255, 255 and 90.
  std::vector<int> pieces;
  QObject::connect(form->Memo1->document(), &QTextDocument::contentsChange,
                   [&](int, int, int added) { pieces.push_back(added); });
  const TToolResult result = form->GetDosOutput("./talk", Dir(), form->Memo1);

  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(form->Memo1->toPlainText(),
            "Commencing processing...\n" + expectedOutput +
                Closing("Processing completed successfully."));
  ASSERT_FALSE(pieces.empty());
  EXPECT_LE(*std::max_element(pieces.begin(), pieces.end()), 255);
  EXPECT_GE(pieces.size(), 3u + 4u);   // at least three reads besides the four fixed lines
}

TEST_F(ToolRunnerTest, SilentToolLeavesOnlyTheFixedLines) {
  form->Memo1->clear();
  EXPECT_TRUE(form->GetDosOutput("true", Dir(), form->Memo1).Succeeded());
  EXPECT_EQ(form->Memo1->toPlainText(),
            "Commencing processing...\n" + Closing("Processing completed successfully."));
}

TEST_F(ToolRunnerTest, FailuresAreToldInTheClosingLine) {
  WriteScript(program.File("fails"), "#!/bin/sh\necho 'cannot read temp.wav'\nexit 3\n");
  // A shell ends with 127 when it cannot find a command, so the first case fails in the shell and
  // the second in the tool itself. The shell's own message may have more before the part given
  // here, which is why the output is only searched for.
  const struct {
    const char* command;
    int exitCode;
    QString output;   // what the tool or the shell said
    QString closing;
  } cases[] = {
      {"./missing-tool", 127, "missing-tool: not found", "Processing failed: exit status 127."},
      {"./fails", 3, "cannot read temp.wav\n", "Processing failed: exit status 3."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    form->Memo1->clear();
    const TToolResult result = form->GetDosOutput(c.command, Dir(), form->Memo1);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_EQ(result.ExitCode, c.exitCode);
    const QString text = form->Memo1->toPlainText();
    const QString head = "Commencing processing...\n";
    ASSERT_TRUE(text.startsWith(head)) << text.toStdString();
    ASSERT_TRUE(text.endsWith(Closing(c.closing))) << text.toStdString();
    // Cuts out what lies between the first line and the closing block. For "./fails" the head has
    // 25 characters and the block 33 + 1 + 34 + 2 = 70, so of 116 characters the 21 from position
    // 25 remain: the echoed line with its newline.
    const QString between = text.mid(head.size(), text.size() - head.size() - Closing(c.closing).size());
    EXPECT_TRUE(between.contains(c.output)) << between.toStdString();
  }
}

// The tool goes on only once the window has shown its first line, which the window can do
// only while it runs: a captured run that held the thread would end with "timed out".
TEST_F(ToolRunnerTest, BothWaysTheWindowAnswersWhileTheToolRuns) {
  // Polls for a file named "go" in its working folder, about every 10 ms, and gives up after 1000
  // rounds with status 9. A blocked window therefore makes the test fail instead of hanging it.
  WriteScript(program.File("waits"),
              "#!/bin/sh\necho first\ni=0\nwhile [ ! -e go ]; do\n"
              "  i=$((i+1)); if [ $i -gt 1000 ]; then echo 'timed out'; exit 9; fi; sleep 0.01\ndone\n"
              "echo second\n");
  // Through an event, which only a thread that handles its events delivers.
  QObject::connect(form->Memo1, &QPlainTextEdit::textChanged, [&] {
    // The text still contains "first" after later changes, so the file may be written more than
    // once; the script only asks whether it exists.
    if (form->Memo1->toPlainText().contains("first\n"))
      QTimer::singleShot(0, [&] { WriteBytes(program.File("go"), {}); });
  });
  const TToolResult captured = form->GetDosOutput("./waits", Dir(), form->Memo1);
  EXPECT_TRUE(captured.Succeeded());
  EXPECT_EQ(form->Memo1->toPlainText().toStdString(),
            ("Commencing processing...\nfirst\nsecond\n" + Closing("Processing completed successfully.")).toStdString());

  // The timer is due after 5 ms and the tool sleeps 200 ms. The flag is read straight after the
  // call returns, so it can only be set if events were handled during the wait.
  bool fired = false;
  QTimer::singleShot(5, [&] { fired = true; });
  WriteScript(program.File("slow"), "#!/bin/sh\nsleep 0.2\nexit 4\n");
  const TToolResult result = form->ExecutarEEsperar(program.File("slow").string(), {});
  EXPECT_TRUE(fired) << "the window was not responsive while the tool ran";
  // Started tells whether the program could be launched, not how it ended: it holds here although
  // the exit status is 4.
  EXPECT_TRUE(result.Started);
  EXPECT_EQ(result.ExitCode, 4);
}

TEST_F(ToolRunnerTest, DirectStartPassesEveryArgumentLiterally) {
  WriteScript(program.File("echoargs"),
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n");
  // Characters a shell would act on: a variable, backticks, quotes, an ampersand and a
  // redirection. Had a shell read the last argument, the output would differ and x.wav could
  // appear.
  const std::vector<std::string> arguments = {"-m", "100%", "a b $HOME;`id` 'q\" & é > x.wav"};
  // The direct start is given no folder, and the script writes args.txt to its current one, so the
  // test's own working folder is set first.
  QDir::setCurrent(Dir());
  const TToolResult result = form->ExecutarEEsperar(program.File("echoargs").string(), arguments);
  ASSERT_TRUE(result.Succeeded());
  const std::vector<std::uint8_t> written = ReadBytes(program.File("args.txt"));
  EXPECT_EQ(std::string(written.begin(), written.end()),
            "-m\n100%\na b $HOME;`id` 'q\" & é > x.wav\n");
  EXPECT_FALSE(std::filesystem::exists(program.File("x.wav")));

  // With no shell in between, a missing program shows as not started, where the captured way
  // reports exit status 127 from the shell.
  const TToolResult missing = form->ExecutarEEsperar(program.File("absent").string(), {});
  EXPECT_FALSE(missing.Started);
}

}  // namespace
}  // namespace marvok::test
