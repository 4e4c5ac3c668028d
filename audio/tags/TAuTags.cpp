/*
 * Keeps tag values in one vector sorted by key, so that lookup and insertion share a binary
 * search. AddKey decides which keys exist; SetValue and Clear change only values and update the
 * flags. The typed getters convert copies taken by GetValue, and copying between objects passes
 * through Clear and SetValue. The file methods only check the handle and, for reading, clear the
 * values, so a derived class can call them first.
 */
#include "audio/tags/TAuTags.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <utility>

#include "audio/tags/TagText.h"

namespace marvok {

namespace {

// Orders keys for both AddKey and Find, which must agree or the binary search misses entries. A
// key that is a prefix of another sorts first. The casts are needed because std::tolower is
// undefined for negative values other than EOF.
int CompareNoCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int ca = std::tolower(static_cast<unsigned char>(a[i]));
    const int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A whole text, spaces around it allowed, read as a decimal integer.
bool ParseDecimal(std::string_view text, std::int64_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // std::from_chars accepts a minus sign but no plus, so the plus is taken off here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters and overflow both fail: "12a" is refused although 12 was read.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

const TAuTags::TEntry* TAuTags::Find(std::string_view key) const {
  auto it = std::lower_bound(Values.begin(), Values.end(), key, [](const TEntry& e, std::string_view k) {
    return CompareNoCase(e.Key, k) < 0;
  });
  return it != Values.end() && CompareNoCase(it->Key, key) == 0 ? &*it : nullptr;
}

TAuTags::TEntry* TAuTags::Find(std::string_view key) {
  // std::as_const picks the const overload; without it this method would call itself forever.
  return const_cast<TEntry*>(std::as_const(*this).Find(key));
}

std::string TAuTags::NameAt(int index) const {
  if (index < 0 || index >= Count()) return {};
  return Values[std::size_t(index)].Key;
}

TTagValueInfo TAuTags::GetValue(std::string_view key) const {
  const TEntry* entry = Find(key);
  return entry ? entry->Value : TTagValueInfo();
}

void TAuTags::SetValue(std::string_view key, const TTagValueInfo& value) {
  TEntry* entry = Find(key);
  // Unknown keys are ignored, and an equal value leaves both flags as they were.
  if (!entry || entry->Value == value) return;
  entry->Value = value;
  Blank = false;
  Modified = true;
}

void TAuTags::Clear() {
  for (TEntry& entry : Values) entry.Value = TTagValueInfo();
  Blank = true;
  Modified = true;
}

void TAuTags::AddKey(std::string_view key, const TTagValueInfo& initial) {
  // The first key wins: one that differs only in case is not added, and the old value stays.
  if (key.empty() || Find(key)) return;
  auto it = std::lower_bound(Values.begin(), Values.end(), key, [](const TEntry& e, std::string_view k) {
    return CompareNoCase(e.Key, k) < 0;
  });
  Values.insert(it, TEntry{std::string(key), initial});
}

std::int64_t TAuTags::GetAsInteger(std::string_view key) const {
  const TTagValueInfo value = GetValue(key);
  if (const TTagInteger* i = value.AsInteger()) return i->Value;
  std::int64_t number = 0;
  if (const std::string* s = value.AsText()) return ParseDecimal(*s, number) ? number : 0;
  if (const std::u16string* w = value.AsWideText())
    return ParseDecimal(WideToLatin1(*w), number) ? number : 0;
  return 0;
}

std::string TAuTags::GetAsString(std::string_view key) const {
  const TTagValueInfo value = GetValue(key);
  if (const TTagInteger* i = value.AsInteger()) return std::to_string(i->Value);
  if (const std::string* s = value.AsText()) return *s;
  if (const std::u16string* w = value.AsWideText()) return WideToLatin1(*w);
  return {};
}

std::u16string TAuTags::GetAsWideString(std::string_view key) const {
  const TTagValueInfo value = GetValue(key);
  if (const std::u16string* w = value.AsWideText()) return *w;
  return Latin1ToWide(GetAsString(key));
}

void TAuTags::CopyFrom(const TAuTags& source) {
  // SetValue drops keys this object does not have; keys missing from the source stay null.
  Clear();
  for (const TEntry& entry : source.Values) SetValue(entry.Key, entry.Value);
}

void TAuTags::Assign(const TPersistent& source) {
  if (auto* tags = dynamic_cast<const TAuTags*>(&source)) {
    // Copying from itself would lose every value, since CopyFrom clears first.
    if (tags != this) CopyFrom(*tags);
    return;
  }
  TPersistent::Assign(source);
}

void TAuTags::AssignTo(TPersistent& destination) const {
  if (auto* tags = dynamic_cast<TAuTags*>(&destination)) {
    if (tags != this) tags->CopyFrom(*this);
    return;
  }
  TPersistent::AssignTo(destination);
}

bool TAuTags::ProbeFile(int handle) { return handle != -1; }

bool TAuTags::ReadFromFile(int handle) {
  if (handle == -1) return false;
  // Runs before a derived reader looks at the file, so a failed read does not leave the values of
  // an earlier one.
  Clear();
  return true;
}

bool TAuTags::WriteToFile(int handle, bool) { return handle != -1; }

}  // namespace marvok
