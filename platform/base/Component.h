#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marvok {

enum class TOperation { opInsert, opRemove };

// The toolkit's component: a name, an owner that frees what it owns, and a notice to the
// owner's other components when one of them is removed (so they drop references to it).
class TComponent {
public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return FName; }
  void SetName(std::string name) { FName = std::move(name); }
  TComponent* Owner() const { return FOwner; }

  // Builds a component owned by this one; it is freed with its owner, last created first.
  template <class T, class... Args>
  T* Create(Args&&... args) {
    auto component = std::make_unique<T>(this, std::forward<Args>(args)...);
    T* raw = component.get();
    FOwned.push_back(std::move(component));
    return raw;
  }
  // Frees an owned component now; the owner's other components hear of its removal first.
  void Free(TComponent* component);

  // Called by the owner just before it frees this component, while every derived part
  // still exists (a component with a thread of its own stops it here). A component freed
  // without its owner calls it first thing in its most derived destructor.
  virtual void BeforeDestruction() {}

  int ComponentCount() const { return int(FMembers.size()); }
  TComponent* Components(int index) const { return FMembers.at(std::size_t(index)); }
  TComponent* FindComponent(std::string_view name) const;

protected:
  // Told, for every component of the same owner (and the owner itself), that `component`
  // is being removed. Overrides drop their references, then call the base.
  virtual void Notification(TComponent* component, TOperation operation);

  // Frees everything this component owns; derived destructors that must outlive their
  // owned components (a window) call it first.
  void DestroyComponents();

private:
  void RemoveMember(TComponent* component);
  void Dispose(std::unique_ptr<TComponent> component);

  std::string FName;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FMembers;                 // registered with this owner, in order
  std::vector<std::unique_ptr<TComponent>> FOwned;   // the subset this owner frees
};

}  // namespace marvok
