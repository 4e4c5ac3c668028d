#pragma once
#include <memory>

#include "audio/core/TAuFileIn.h"
#include "audio/tags/TAPEv2Tags.h"
#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tags.h"

namespace marvok {

// A file input that carries the three tag containers; they stay empty unless a reader
// fills them.
class TAuTaggedFileIn : public TAuFileIn {
public:
  explicit TAuTaggedFileIn(TComponent* owner = nullptr)
      : TAuFileIn(owner),
        FId3v1Tags(std::make_unique<TId3v1Tags>()),
        FId3v2Tags(std::make_unique<TId3v2Tags>()),
        FAPEv2Tags(std::make_unique<TAPEv2Tags>()) {}

  TId3v1Tags& Id3v1Tags() { return *FId3v1Tags; }
  TId3v2Tags& Id3v2Tags() { return *FId3v2Tags; }
  TAPEv2Tags& APEv2Tags() { return *FAPEv2Tags; }

private:
  std::unique_ptr<TId3v1Tags> FId3v1Tags;
  std::unique_ptr<TId3v2Tags> FId3v2Tags;
  std::unique_ptr<TAPEv2Tags> FAPEv2Tags;
};

}  // namespace marvok
