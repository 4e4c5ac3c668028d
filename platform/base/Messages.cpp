/*
 * Binds gettext to a catalogue folder found from the running executable, and fills numbered
 * placeholders in message texts. OpenMessageCatalogue sets the locale, then binds the folder
 * CatalogueFolder finds; without one, gettext keeps its default folder. UseEnglishMessages works
 * by resetting the message category, so a later OpenMessageCatalogue would undo it.
 */
#include "platform/base/Messages.h"

#include <clocale>
#include <system_error>

// Where the installed catalogues lie, seen from the installed program folder (set by the
// packaging, which knows both folders).
#ifndef MARVOK_LOCALE_FROM_PROGRAM
#define MARVOK_LOCALE_FROM_PROGRAM "../../share/locale"
#endif

namespace marvok {

namespace fs = std::filesystem;

fs::path CatalogueFolder(const fs::path& programFolder) {
  std::error_code ec;
  for (const fs::path& folder : {programFolder / "locale", programFolder / MARVOK_LOCALE_FROM_PROGRAM})
    if (fs::is_directory(folder, ec)) return fs::weakly_canonical(folder, ec);
  return {};
}

void OpenMessageCatalogue() {
  // The character set too: gettext converts the translations into it.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec)
    if (const fs::path folder = CatalogueFolder(self.parent_path()); !folder.empty())
      bindtextdomain(MessageDomain, folder.c_str());
  textdomain(MessageDomain);
}

void UseEnglishMessages() { std::setlocale(LC_MESSAGES, "C"); }

std::string Filled(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::size_t close = pattern[i] == '{' ? pattern.find('}', i) : std::string_view::npos;
    // One or two characters between the braces: "{12}" gives close - i == 3 and passes, while "{}"
    // and "{123}" are copied as they stand.
    if (close != std::string_view::npos && close > i + 1 && close - i <= 3) {
      std::size_t index = 0;
      bool digits = true;
      for (std::size_t k = i + 1; k < close; ++k) {
        digits = digits && pattern[k] >= '0' && pattern[k] <= '9';
        index = index * 10 + std::size_t(pattern[k] - '0');
      }
      if (digits && index < values.size()) {
        out += values.begin()[index];
        // The loop's ++i steps past the brace. Inserted text is not scanned again, so a value that
        // contains "{0}" stays literal.
        i = close;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace marvok
