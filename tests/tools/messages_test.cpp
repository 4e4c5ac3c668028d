// The programs' messages in the user's language: Brazilian Portuguese from the catalogue the
// build compiled (bin/locale) under a pt_BR message language, English otherwise; the output
// other programs read is the same in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tools/ToolRun.h"

namespace marvok::test {
namespace {

namespace fs = std::filesystem;

// The locale settings of a run, every one the caller has removed first. No pt_BR locale need be
// generated: LANGUAGE picks the messages under any locale but C (here C.UTF-8).
const std::string Portuguese = "LANG=C.UTF-8 LANGUAGE=pt_BR";
const std::string English = "LANG=C.UTF-8";

std::string Word(const std::string& s) { return ShellWord(s); }

class Messages : public ::testing::Test {
protected:
  void SetUp() override {
    Bytes tone;
    for (int i = 0; i < 4000; ++i) tone.push_back(std::uint8_t(128 + (i % 50) - 25));
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteFile(FDir.File(name), WavBuilder().FmtPcm(1, 8000, 8).Data(tone).Build());
    fs::create_directory(FDir.File("out"));
    WriteFile(FDir.File("out/c.wav"), WavBuilder().FmtPcm(1, 8000, 8).Data(tone).Build());
  }
  // Runs `program` (a path, or a program of bin/) with `arguments` (shell words) under `settings`.
  TToolResult Run(const std::string& settings, const std::string& program, const std::string& arguments) const {
    const std::string path = program.find('/') == std::string::npos ? ToolPath(program) : program;
    return RunShell("cd " + Word(FDir.Path().string()) + " && exec env -u LC_ALL -u LC_MESSAGES -u LANG -u LANGUAGE " +
                        settings + " " + Word(path) + " " + arguments,
                    FDir.Path());
  }
  TempDir FDir;
};

TEST_F(Messages, PortugueseUnderAPortugueseLanguageEnglishOtherwise) {
  struct TCase {
    std::string Settings, Program, Arguments;
    int Status;
    std::string Err;   // all of standard error
  };
  const std::string convertPt = "marvok-convert: convert precisa de ENTRADA e SAÍDA, recebeu 1 nome de arquivo\n"
                                "Tente \"marvok-convert --help\" para mais informações.\n";
  const std::string convertEn = "marvok-convert: convert needs INPUT and OUTPUT, got 1 file name\n"
                                "Try 'marvok-convert --help' for more information.\n";
  const TCase cases[] = {
      {Portuguese, "marvok-convert", "convert a.wav", 2, convertPt},
      {Portuguese, "marvok-convert", "convert a.wav b.wav c.wav", 2,
       "marvok-convert: convert precisa de ENTRADA e SAÍDA, recebeu 3 nomes de arquivo\n"
       "Tente \"marvok-convert --help\" para mais informações.\n"},
      // No locale at all, or C: gettext takes no LANGUAGE there.
      {"LANGUAGE=pt_BR", "marvok-convert", "convert a.wav", 2, convertEn},
      {"LANG=C LANGUAGE=pt_BR", "marvok-convert", "convert a.wav", 2, convertEn},
      {"LC_ALL=C LANGUAGE=pt_BR", "marvok-convert", "convert a.wav", 2, convertEn},
      {English, "marvok-convert", "convert a.wav", 2, convertEn},
      {Portuguese, "marvok-convert", "info --bogus a.wav", 2,
       "marvok-convert: opção não reconhecida “--bogus”\nTente \"marvok-convert --help\" para mais informações.\n"},
      {Portuguese, "marvok-convert", "tags --set title=x -", 2,
       "marvok-convert: --set não pode alterar a entrada padrão ('-'); dê o nome do arquivo\n"
       "Tente \"marvok-convert --help\" para mais informações.\n"},
      {Portuguese, "normalize", "", 2, "normalize: nenhum arquivo informado\nTente \"normalize --help\" para mais informações.\n"},
      {Portuguese, "normalize", "-m 0 a.wav", 2,
       "normalize: -m recebe um percentual de 1 a 100, não '0'\nTente \"normalize --help\" para mais informações.\n"},
      {"LANGUAGE=pt_BR", "normalize", "", 2, "normalize: no file given\nTry 'normalize --help' for more information.\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Settings + " " + c.Program + " " + c.Arguments);
    const TToolResult r = Run(c.Settings, c.Program, c.Arguments);
    EXPECT_EQ(r.Status, c.Status);
    EXPECT_EQ(r.Err, c.Err);
  }
}

// The counts of the summary take the number's form; --json runs speak English throughout.
TEST_F(Messages, SummaryCountsAndJsonRuns) {
  const std::string batch = "standard -n --dry-run -o out a.wav b.wav c.wav missing.wav";
  const TToolResult pt = Run(Portuguese, "marvok-convert", batch);
  EXPECT_EQ(pt.Status, 1);
  EXPECT_NE(pt.Err.find("marvok-convert: missing.wav: Arquivo ou diret"), std::string::npos) << pt.Err;
  EXPECT_TRUE(pt.Err.ends_with("\nstandard: 2 a converter, 1 pulado, 1 recusado (simulação: nada gravado)\n")) << pt.Err;
  EXPECT_NE(pt.Out.find("c.wav -> out/c.wav (existe; deixado como está)\n"), std::string::npos) << pt.Out;

  const TToolResult json = Run(Portuguese, "marvok-convert", "standard --json " + batch.substr(9));
  EXPECT_NE(json.Out.find("\"status\": \"failed\", \"frames\": null, \"peak\": null, \"gain\": null, "
                          "\"error\": \"No such file or directory\"}"),
            std::string::npos)
      << json.Out;
  EXPECT_TRUE(json.Err.ends_with("\nstandard: 2 to convert, 1 skipped, 1 refused (dry run: nothing written)\n")) << json.Err;

  const TToolResult info = Run(Portuguese, "marvok-convert", "info --json missing.wav");
  EXPECT_EQ(info.Out, "{\"file\": \"missing.wav\", \"error\": \"No such file or directory\"}\n");
  EXPECT_EQ(info.Err, "marvok-convert: missing.wav: No such file or directory\n");
}

// What people and programs read as data: the window's info lines (Portuguese already), the
// tags' key lines and normalize's report, which `standard` parses.
TEST_F(Messages, OutputThatIsDataIsTheSameInEveryLanguage) {
  for (const auto& [program, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"marvok-convert", "info a.wav"}, {"marvok-convert", "tags a.wav"}, {"normalize", "-n -l -23 a.wav"}}) {
    SCOPED_TRACE(program + " " + arguments);
    const TToolResult en = Run(English, program, arguments), pt = Run(Portuguese, program, arguments);
    EXPECT_EQ(en.Status, 0);
    EXPECT_EQ(pt.Status, 0);
    EXPECT_FALSE(en.Out.empty());
    EXPECT_EQ(pt.Out, en.Out);
  }
  EXPECT_NE(Run(Portuguese, "normalize", "-n a.wav").Out.find("a.wav: peak "), std::string::npos);
}

// The long options a help text names.
std::set<std::string> LongOptions(const std::string& help) {
  std::set<std::string> options;
  for (std::size_t at = 0; (at = help.find("--", at)) != std::string::npos;) {
    std::size_t end = at + 2;
    while (end < help.size() && ((help[end] >= 'a' && help[end] <= 'z') || (help[end] == '-' && end > at + 2))) ++end;
    if (end > at + 2) options.insert(help.substr(at, end - at));
    at = end;
  }
  return options;
}

// Each help is translated and names the same options as the English one: the bash completion
// offers what the help in the user's language names.
TEST_F(Messages, HelpIsTranslatedWithItsOptionsKept) {
  for (const auto& [program, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"marvok-convert", "--help"},
           {"marvok-convert", "info --help"},
           {"marvok-convert", "convert --help"},
           {"marvok-convert", "standard --help"},
           {"marvok-convert", "tags --help"},
           {"normalize", "--help"}}) {
    SCOPED_TRACE(program + " " + arguments);
    const TToolResult en = Run(English, program, arguments), pt = Run(Portuguese, program, arguments);
    ASSERT_EQ(en.Status, 0);
    ASSERT_EQ(pt.Status, 0);
    EXPECT_EQ(en.Out.rfind("Usage: ", 0), 0u);
    EXPECT_EQ(pt.Out.rfind("Uso: ", 0), 0u) << pt.Out;
    EXPECT_NE(pt.Out.find("Status de saída: 0"), std::string::npos) << pt.Out;
    EXPECT_GE(LongOptions(en.Out).size(), 2u);
    EXPECT_EQ(LongOptions(pt.Out), LongOptions(en.Out));
  }
}

// A program folder moved elsewhere finds the catalogue beside it, and speaks English where
// there is none.
TEST_F(Messages, TheCatalogueIsFoundBesideTheProgram) {
  const fs::path with = FDir.File("with catalogue"), without = FDir.File("without");
  fs::create_directories(with);
  fs::create_directories(without);
  for (const fs::path& folder : {with, without})
    fs::copy_file(ToolPath("normalize"), folder / "normalize");
  fs::copy(fs::path(MARVOK_BIN_DIR) / "locale", with / "locale", fs::copy_options::recursive);
  EXPECT_EQ(Run(Portuguese, (with / "normalize").string(), "").Err.rfind("normalize: nenhum arquivo informado\n", 0), 0u);
  EXPECT_EQ(Run(Portuguese, (without / "normalize").string(), "").Err.rfind("normalize: no file given\n", 0), 0u);
}

}  // namespace
}  // namespace marvok::test
