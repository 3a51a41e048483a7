#pragma once
// The window port of the fuzz entries: it keeps the last payload of each event (every payload of
// the events asked for) until cleared, so that millions of inputs hold no more than one.
// Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.hpp"

namespace vorla::fuzz {

class FuzzPort final : public core::WindowPort {
 public:
  Result<void> emit_json_to(std::string_view, std::string_view event, std::string payload_json) override {
    return keep(event, std::move(payload_json));
  }
  Result<void> emit_json_all(std::string_view event, std::string payload_json) override {
    return keep(event, std::move(payload_json));
  }
  void listen(std::string event, InterfaceListener handler) override {
    std::lock_guard lk(m_);
    listeners_.emplace(std::move(event), std::move(handler));
  }
  bool exists(std::string_view label) override { return label == "exam"; }
  std::vector<std::string> labels() override { return {"exam"}; }
  Result<void> create(const core::WindowOptions&) override { return {}; }
  Result<void> destroy(std::string_view) override { return {}; }
  Result<void> show(std::string_view) override { return {}; }
  Result<void> set_focus(std::string_view) override { return {}; }
  bool file_granted(std::string_view label, const std::string& path) override {
    std::lock_guard lk(m_);
    return granted_.contains({std::string(label), path});
  }
  Result<void> clear_clipboard() override { return {}; }
  Result<std::size_t> display_count() override { return std::size_t{1}; }
  void request_exit(int) override {}
  void restart() override {}

  // The last payload of `event` since the last clear().
  std::optional<std::string> last(std::string_view event) const {
    std::lock_guard lk(m_);
    auto it = last_.find(event);
    if (it == last_.end()) return std::nullopt;
    return it->second;
  }
  // Every payload of `event` since the last clear(), for the events named by keep_all().
  std::vector<std::string> all(std::string_view event) const {
    std::lock_guard lk(m_);
    auto it = all_.find(event);
    return it == all_.end() ? std::vector<std::string>{} : it->second;
  }
  void keep_all(std::string event) {
    std::lock_guard lk(m_);
    all_.try_emplace(std::move(event));
  }
  // How many events went out since the last clear().
  std::size_t count(std::string_view event) const {
    std::lock_guard lk(m_);
    auto it = counts_.find(event);
    return it == counts_.end() ? 0 : it->second;
  }
  void clear() {
    std::lock_guard lk(m_);
    last_.clear();
    counts_.clear();
    for (auto& [event, payloads] : all_) payloads.clear();
  }
  void grant_file(std::string label, std::string path) {
    std::lock_guard lk(m_);
    granted_.emplace(std::move(label), std::move(path));
  }
  // Hands an interface event of window `label` to its listeners, on the calling thread.
  void deliver(const std::string& event, const std::string& label, const std::string& payload) {
    std::vector<InterfaceListener> handlers;
    {
      std::lock_guard lk(m_);
      auto [from, to] = listeners_.equal_range(event);
      for (auto it = from; it != to; ++it) handlers.push_back(it->second);
    }
    for (auto& handler : handlers) handler(label, payload);
  }

 private:
  Result<void> keep(std::string_view event, std::string payload) {
    std::lock_guard lk(m_);
    if (auto it = all_.find(event); it != all_.end()) it->second.push_back(payload);
    last_.insert_or_assign(std::string(event), std::move(payload));
    ++counts_[std::string(event)];
    return {};
  }

  mutable std::mutex m_;
  std::map<std::string, std::string, std::less<>> last_;
  std::map<std::string, std::size_t, std::less<>> counts_;
  std::map<std::string, std::vector<std::string>, std::less<>> all_;
  std::multimap<std::string, InterfaceListener> listeners_;
  std::set<std::pair<std::string, std::string>> granted_;
};

}  // namespace vorla::fuzz
