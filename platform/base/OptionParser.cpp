#include "platform/base/OptionParser.h"

#include <getopt.h>

#include <cstring>
#include <mutex>

#include "platform/base/Messages.h"

namespace marvok {
namespace {

// getopt_long keeps its state in globals.
std::mutex GGetoptLock;

const TOptionRule* ByShort(std::span<const TOptionRule> rules, int letter) {
  for (const TOptionRule& s : rules)
    if (s.Short != 0 && s.Short == letter) return &s;
  return nullptr;
}

std::string OptionText(const char* argument) {
  const std::string text = argument;
  return text.substr(0, text.find('='));
}

// Long options are reported through a code above every byte value.
constexpr int kLongBase = 0x1000;

}  // namespace

TParsedLine ParseOptions(const std::vector<std::string>& args, std::span<const TOptionRule> rules) {
  std::string shortForm = ":";   // ':' first: a missing value is told apart from an unknown option
  std::vector<option> longs;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const TOptionRule& s = rules[i];
    if (s.Short != 0) {
      shortForm += s.Short;
      if (s.TakesValue) shortForm += ':';
    }
    if (s.Long != nullptr)
      longs.push_back({s.Long, s.TakesValue ? required_argument : no_argument, nullptr, kLongBase + int(i)});
  }
  longs.push_back({nullptr, 0, nullptr, 0});

  std::vector<std::string> storage = {"program"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::lock_guard lock(GGetoptLock);
  optind = 0;   // glibc: a full restart of the scan
  opterr = 0;   // messages are ours, so that they can be returned
  TParsedLine line;
  const int argc = int(argv.size() - 1);
  for (;;) {
    int longIndex = -1;
    const int code = getopt_long(argc, argv.data(), shortForm.c_str(), longs.data(), &longIndex);
    if (code == -1) break;
    // optopt tells which kind failed: 0 for an unknown long option, a long option's code for
    // a long one, the letter for a short one. The argument itself cannot: inside a bundle
    // ("-zq") optind still points past the argument before it. A failing long option always
    // ends its argument, so that one is argv[optind - 1].
    if (code == '?' || code == ':') {
      const char* current = argv[std::size_t(optind - 1)];
      if (code == '?' && optopt == 0) throw EUsageError(Filled(_("unrecognized option '{0}'"), {OptionText(current)}));
      if (optopt >= kLongBase) {
        throw EUsageError(Filled(code == '?' ? _("option '{0}' doesn't allow an argument") : _("option '{0}' requires an argument"),
                                 {OptionText(current)}));
      }
      const std::string letter(1, char(optopt));
      if (code == '?') throw EUsageError(Filled(_("invalid option -- '{0}'"), {letter}));
      throw EUsageError(Filled(_("option requires an argument -- '{0}'"), {letter}));
    }
    TParsedOption parsed;
    const TOptionRule* rule = nullptr;
    if (code >= kLongBase) {
      rule = &rules[std::size_t(code - kLongBase)];
      parsed.Name = std::string("--") + rule->Long;
    } else {
      rule = ByShort(rules, code);
      parsed.Name = std::string("-") + char(code);
    }
    parsed.Id = rule->Id;
    if (rule->TakesValue) {
      std::string value = optarg;
      // "-l=-23": the value was attached to a short option, after an '=' as with long ones.
      const bool attached = code < kLongBase && optarg != argv[std::size_t(optind - 1)];
      if (attached && !value.empty() && value[0] == '=') value.erase(0, 1);
      parsed.Value = value;
    }
    line.Options.push_back(std::move(parsed));
  }
  for (int i = optind; i < argc; ++i) line.Operands.push_back(argv[std::size_t(i)]);
  return line;
}

std::string UsageErrorText(const std::string& program, const std::string& reason) {
  return program + ": " + reason + "\n" + Filled(_("Try '{0} --help' for more information."), {program}) + "\n";
}

}  // namespace marvok
