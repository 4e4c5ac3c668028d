#pragma once
#include <libintl.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace marvok {

// The command-line programs' messages, through gettext: written in English in the sources
// (`_("...")`), shown in the user's language where the catalogue has it.
inline constexpr const char* MessageDomain = "marvok";

// Takes the message language and the character set from the environment (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG) and opens the catalogue. Numbers keep the C form: JSON and the report
// lines other programs read must not depend on the locale. The catalogue is looked for
// relative to the program itself, so the build tree, a moved install and the portable folder
// find theirs: CatalogueFolder.
void OpenMessageCatalogue();

// From here on every message is English, whatever the locale: for output a script reads.
void UseEnglishMessages();

// The folder of `programFolder`'s catalogues: "locale" beside the program where there is one
// (the build tree, the portable folder), else the installed share/locale relative to the
// program folder; empty where neither exists.
std::filesystem::path CatalogueFolder(const std::filesystem::path& programFolder);

inline const char* Translated(const char* english) { return dgettext(MessageDomain, english); }

// The form of `one` or `many` for the count `n`, in the user's language.
inline const char* TranslatedCount(const char* one, const char* many, unsigned long n) {
  return dngettext(MessageDomain, one, many, n);
}

// `pattern` with {0}, {1}... replaced by `values`, so that a translation may put them in
// another order. A brace that is not a placeholder stays as it is.
std::string Filled(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace marvok

// The markers the extraction looks for: _ translates, N_ marks a text translated later.
#define _(english) ::marvok::Translated(english)
#define N_(english) english
