#pragma once
#include <string>

#include "ground/EAuException.h"

namespace marvok {

// The assignment protocol of persistent objects: Assign asks the source to copy itself into
// this object; an object that knows neither side raises the assignment error.
class TPersistent {
public:
  virtual ~TPersistent() = default;
  virtual std::string ClassName() const { return "TPersistent"; }

  virtual void Assign(const TPersistent& source) { source.AssignTo(*this); }

protected:
  virtual void AssignTo(TPersistent& destination) const { destination.AssignError(*this); }
  [[noreturn]] void AssignError(const TPersistent& source) const {
    throw EAuException("Cannot assign a " + source.ClassName() + " to a " + ClassName());
  }
};

}  // namespace marvok
