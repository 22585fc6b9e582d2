#pragma once
// One shared object per type, registered at start-up and looked up by type by commands, tasks and threads.
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace kelvane {

std::string type_name_of(const std::type_info& t);

class StateRegistry {
 public:
  // Registering a type twice is a programming error: fatal.
  template <class T>
  void manage(std::shared_ptr<T> object) {
    std::lock_guard lk(mutex_);
    auto [it, inserted] = objects_.emplace(std::type_index(typeid(T)), std::move(object));
    if (!inserted) already_managed(typeid(T));
    order_.push_back(type_name_of(typeid(T)));
  }

  // Looking up a type that was never registered is a programming error: fatal.
  template <class T>
  std::shared_ptr<T> shared() const {
    std::lock_guard lk(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) not_managed(typeid(T));
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }
  template <class T>
  T& get() const {
    return *shared<T>();
  }

  // The type names of the registered objects, in registration order.
  std::vector<std::string> registration_order() const {
    std::lock_guard lk(mutex_);
    return order_;
  }

  template <class T>
  bool has() const {
    std::lock_guard lk(mutex_);
    return objects_.contains(std::type_index(typeid(T)));
  }

 private:
  [[noreturn]] static void already_managed(const std::type_info& t);
  [[noreturn]] static void not_managed(const std::type_info& t);
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::any> objects_;
  std::vector<std::string> order_;
};

}  // namespace kelvane
