#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audio/tags/TPersistent.h"
#include "audio/tags/TTagValueInfo.h"

namespace marvok {

// A name-to-value store with a fixed key set made by the constructor. Keys are kept sorted
// and matched without regard to case.
class TAuTags : public TPersistent {
public:
  TAuTags() = default;
  std::string ClassName() const override { return "TAuTags"; }

  int Count() const { return int(Values.size()); }
  std::string NameAt(int index) const;
  TTagValueInfo GetValue(std::string_view key) const;
  void SetValue(std::string_view key, const TTagValueInfo& value);
  void Clear();
  void AddKey(std::string_view key, const TTagValueInfo& initial);

  std::int64_t GetAsInteger(std::string_view key) const;
  std::string GetAsString(std::string_view key) const;
  std::u16string GetAsWideString(std::string_view key) const;

  void Assign(const TPersistent& source) override;

  // File operations; the base forms stand for containers that do no file work.
  // `handle` is an open file descriptor, -1 for none.
  virtual bool ProbeFile(int handle);
  virtual bool ReadFromFile(int handle);
  virtual bool WriteToFile(int handle, bool unicode);

  bool Blank = true;       // no value has changed since construction or Clear
  bool Modified = false;   // a value changed, or Clear ran; nothing sets it back

protected:
  void AssignTo(TPersistent& destination) const override;

  struct TEntry {
    std::string Key;
    TTagValueInfo Value;
  };
  std::vector<TEntry> Values;   // sorted by key without regard to case

private:
  void CopyFrom(const TAuTags& source);
  const TEntry* Find(std::string_view key) const;
  TEntry* Find(std::string_view key);
};

}  // namespace marvok
