#pragma once

// The command dispatcher's registry. Each area registers its commands with a
// body that reads its parameters in order through Params:
//
//   registry.add("delete_connection", RunMode::kAtOnce, [](Params& p) -> Result<Json> {
//     TRY(data, p.state<store::DataState>("data"));
//     TRY(id, p.integer("id"));
//     return store::delete_connection(*data, id);
//   });
//
// The first parameter that fails ends the call with its text; the body does
// not run on. A body's failure text is the whole answer, unchanged.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/app_handle.h"
#include "commands/state_registry.h"
#include "util/json.h"
#include "util/json_read.h"
#include "util/result.h"

namespace tamsolix::commands {

// A call's arguments: a JSON value, or none when the call carried raw bytes.
using CallArgs = std::optional<Json>;

// Takes exactly one answer for a call. May be answered from any thread.
class ReplySlot {
 public:
  virtual ~ReplySlot() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string text) = 0;
};

class Params {
 public:
  Params(std::string_view command, const CallArgs& args, const StateRegistry& states,
         std::shared_ptr<AppHandle> app)
      : command_(command), args_(args), states_(states), app_(std::move(app)) {}

  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view key) const {
    if (auto s = states_.get<T>()) return s;
    return fail(state_failure(key));
  }
  // Looks a state up without failing.
  template <class T>
  std::shared_ptr<T> find_state() const {
    return states_.get<T>();
  }
  const std::shared_ptr<AppHandle>& app() const { return app_; }
  const std::string& command() const { return command_; }

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<double>> optional_amount(std::string_view key) const;
  // Absent or null gives `absent` (20 for job_runs' limit).
  Result<std::uint32_t> optional_count(std::string_view key, std::uint32_t absent) const;
  Result<std::vector<std::int64_t>> integer_list(std::string_view key) const;
  Result<std::string> name(std::string_view key, const std::vector<std::string_view>& names) const;
  // A record read by its own reader, whose failure text is the detail.
  template <class Reader>
  auto record(std::string_view key, Reader read) const -> decltype(read(std::declval<Json>())) {
    auto v = value(key, true);
    if (!v) return fail(std::move(v).error());
    auto r = read(**v);
    if (!r) return fail(argument_failure(key, r.error()));
    return r;
  }
  // The same for an optional argument: none when absent or null.
  template <class Reader>
  auto optional_record(std::string_view key, Reader read) const
      -> Result<std::optional<typename decltype(read(std::declval<Json>()))::value_type>> {
    auto v = value(key, false);
    if (!v) return fail(std::move(v).error());
    if (!*v) return std::nullopt;
    auto r = read(**v);
    if (!r) return fail(argument_failure(key, r.error()));
    return std::optional(std::move(*r));
  }

  std::string argument_failure(std::string_view key, std::string_view detail) const;
  std::string state_failure(std::string_view key) const;

 private:
  // The argument's value: none when absent (or null) and optional.
  Result<const Json*> value(std::string_view key, bool required) const;
  template <class T>
  Result<T> read_required(std::string_view key, Result<T> (*read)(const Json&)) const;

  std::string command_;
  const CallArgs& args_;
  const StateRegistry& states_;
  std::shared_ptr<AppHandle> app_;
};

enum class RunMode { kAtOnce, kTask };
using CommandBody = std::function<Result<Json>(Params&)>;

struct Command {
  std::string name;
  RunMode mode;
  CommandBody body;
};

class CommandRegistry {
 public:
  void add(std::string name, RunMode mode, CommandBody body);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // Finds the command and answers the call: at once on this thread, or as a
  // task that owns the call. False when the name is not a command; then
  // nothing has been answered.
  bool invoke(const std::string& name, CallArgs args, std::shared_ptr<ReplySlot> reply,
              std::shared_ptr<const StateRegistry> states, std::shared_ptr<AppHandle> app) const;

 private:
  std::unordered_map<std::string, Command> commands_;
};

// "Command {} not found": the shell's answer to an unknown name.
std::string command_not_found(std::string_view name);

}  // namespace tamsolix::commands
