#pragma once
// The application's managed states: one shared object per type, the first registration wins.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace vorla::runtime {

class StateRegistry {
 public:
  // False, leaving the first in place, when an object of this type is registered already.
  template<class T>
  bool manage(std::shared_ptr<T> state) {
    std::unique_lock lk(m_);
    return states_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  // The registered object, or nullptr.
  template<class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lk(m_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  template<class T>
  bool has() const {
    std::shared_lock lk(m_);
    return states_.contains(std::type_index(typeid(T)));
  }

 private:
  mutable std::shared_mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vorla::runtime
