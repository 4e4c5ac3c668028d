#include "platform/base/Component.h"

#include <algorithm>

namespace marvok {

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
  if (FOwner) FOwner->FMembers.push_back(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  for (TComponent* member : FMembers) member->FOwner = nullptr;  // registered but not owned
  if (FOwner) FOwner->RemoveMember(this);
}

void TComponent::DestroyComponents() {
  while (!FOwned.empty()) {
    std::unique_ptr<TComponent> last = std::move(FOwned.back());
    FOwned.pop_back();
    Dispose(std::move(last));
  }
}

void TComponent::Free(TComponent* component) {
  auto it = std::find_if(FOwned.begin(), FOwned.end(),
                         [component](const auto& owned) { return owned.get() == component; });
  if (it == FOwned.end()) return;
  std::unique_ptr<TComponent> doomed = std::move(*it);
  FOwned.erase(it);
  Dispose(std::move(doomed));
}

void TComponent::Dispose(std::unique_ptr<TComponent> component) {
  // The others hear of the removal while the removed component is still whole, so that an
  // output reading it can finish its block and end its read cycle on a complete object.
  component->BeforeDestruction();
  component->FOwner = nullptr;
  RemoveMember(component.get());
  component.reset();
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  for (TComponent* member : FMembers)
    if (member->Name() == name) return member;
  return nullptr;
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::RemoveMember(TComponent* component) {
  std::erase(FMembers, component);
  Notification(component, TOperation::opRemove);
  // A copy: a notified component may not add or remove members, but be safe against it.
  std::vector<TComponent*> others = FMembers;
  for (TComponent* member : others) member->Notification(component, TOperation::opRemove);
}

}  // namespace marvok
