/*
 * Finds commands by name, runs their bodies and turns JSON arguments into typed values for them.
 * invoke picks the thread, and answer builds a Params over the call, runs the body and passes its
 * Result to the reply slot. The typed readers get their argument through value(), which settles
 * missing, null and oversized input before any conversion, and they wrap a conversion failure with
 * argument_failure. Params keeps references to the arguments and states, so both must outlive the
 * body. The command map has no lock, so add must not run while another thread looks commands up.
 */
#include "commands/command_registry.h"

#include <exception>

#include "commands/field_limits.h"

#include "util/runtime.h"
#include "util/text.h"
#include "util/window_thread.h"

namespace tamsolix::commands {

// For key "id" of delete_connection the text starts "invalid args `id` for command
// `delete_connection`: " and ends with the detail.
std::string Params::argument_failure(std::string_view key, std::string_view detail) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(detail);
}

// The key serves only this text; state() finds the object by its type.
std::string Params::state_failure(std::string_view key) const {
  return "state not managed for field `" + std::string(key) + "` on command `" + command_ +
         "`. You must call `.manage()` before using this command";
}

// Has three outcomes: a failure, a null pointer for an optional argument not given, or a pointer
// into args_ that lasts as long as the call's arguments. For {"id": null}, an optional read gets
// the null pointer, while a required read gets the JSON null itself and leaves it to the reader to
// judge.
Result<const Json*> Params::value(std::string_view key, bool required) const {
  // A bytes payload has no keys, so even an optional argument fails here instead of counting as
  // absent.
  if (!args_) {
    return fail(argument_failure(key, "command " + command_ + " expected a value for key " +
                                          std::string(key) +
                                          " but the IPC call used a bytes payload"));
  }
  const Json* found = nullptr;
  // Arguments that are not an object, such as an array, count as having no keys.
  if (args_->is_object()) {
    auto it = args_->find(key);
    if (it != args_->end()) found = &*it;
  }
  if (!found || (!required && found->is_null())) {
    if (required && !found) {
      return fail(argument_failure(
          key, "command " + command_ + " missing required key " + std::string(key)));
    }
    // This is a success that carries a null pointer, which callers must tell apart from a failure.
    return static_cast<const Json*>(nullptr);
  }
  // The limit is checked before any reader converts or copies the value.
  if (auto refusal = over_field_limit(command_, key, *found)) return fail(std::move(*refusal));
  return found;
}

// The body is in this source file, so only code here can instantiate it; record() in the header
// goes through value() itself. With required set, a successful value() is never a null pointer, so
// *v needs no check.
template <class T>
Result<T> Params::read_required(std::string_view key, Result<T> (*read)(const Json&)) const {
  TRY(v, value(key, true));
  auto r = read(*v);
  if (!r) return fail(argument_failure(key, r.error()));
  return r;
}

Result<std::string> Params::text(std::string_view key) const {
  return read_required<std::string>(key, util::read_string);
}

// Absent and null both give an empty optional, but a value that is present and unreadable still
// fails the call.
Result<std::optional<std::string>> Params::optional_text(std::string_view key) const {
  TRY(v, value(key, false));
  if (!v) return std::optional<std::string>();
  auto r = util::read_string(*v);
  if (!r) return fail(argument_failure(key, r.error()));
  return std::optional(std::move(*r));
}

Result<std::int64_t> Params::integer(std::string_view key) const {
  return read_required<std::int64_t>(key, util::read_i64);
}

Result<std::uint64_t> Params::unsigned_integer(std::string_view key) const {
  return read_required<std::uint64_t>(key, util::read_u64);
}

Result<bool> Params::boolean(std::string_view key) const {
  return read_required<bool>(key, util::read_bool);
}

Result<std::optional<double>> Params::optional_amount(std::string_view key) const {
  TRY(v, value(key, false));
  if (!v) return std::optional<double>();
  auto r = util::read_f64(*v);
  if (!r) return fail(argument_failure(key, r.error()));
  return std::optional(*r);
}

// With `absent` at 20, a missing or null argument gives 20 and a readable 5 gives 5. An unreadable
// value fails and does not fall back to 20.
Result<std::uint32_t> Params::optional_count(std::string_view key, std::uint32_t absent) const {
  TRY(v, value(key, false));
  if (!v) return absent;
  auto r = util::read_u32(*v);
  if (!r) return fail(argument_failure(key, r.error()));
  return *r;
}

Result<std::vector<std::int64_t>> Params::integer_list(std::string_view key) const {
  return read_required<std::vector<std::int64_t>>(key, util::read_i64_list);
}

Result<std::string> Params::name(std::string_view key,
                                 const std::vector<std::string_view>& names) const {
  TRY(v, value(key, true));
  auto r = util::read_variant(*v, names);
  if (!r) return fail(argument_failure(key, r.error()));
  return r;
}

// The name is copied into the Command before it is moved into the key. Adding a name again
// replaces the earlier command.
void CommandRegistry::add(std::string name, RunMode mode, CommandBody body) {
  Command c{name, mode, std::move(body)};
  commands_.insert_or_assign(std::move(name), std::move(c));
}

// The pointer leads into the map: later additions of other names leave it valid, but adding the
// same name again changes the command it points to.
const Command* CommandRegistry::find(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  return it == commands_.end() ? nullptr : &it->second;
}

// The order is that of an unordered map, so callers must not rely on it.
std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

namespace {

// The reply is given after the try block, so an exception thrown while answering is not caught
// here and cannot cause a second answer.
void answer(const Command& command, const CallArgs& args, ReplySlot& reply,
            const StateRegistry& states, const std::shared_ptr<AppHandle>& app) {
  Result<Json> result = fail(std::string());
  try {
    Params params(command.name, args, states, app);
    result = command.body(params);
  } catch (const std::exception& e) {
    result = fail(std::string(e.what()));
  }
  if (result) {
    reply.resolve(std::move(*result));
  } else {
    reply.reject(std::move(result).error());
  }
}

}  // namespace

bool CommandRegistry::invoke(const std::string& name, CallArgs args,
                             std::shared_ptr<ReplySlot> reply,
                             std::shared_ptr<const StateRegistry> states,
                             std::shared_ptr<AppHandle> app) const {
  const Command* command = find(name);
  if (!command) return false;
  // The body runs inside this call, and `window` lives until the reply has been given.
  if (command->mode == RunMode::kAtOnce) {
    util::WindowThreadScope window(command->name);
    answer(*command, args, *reply, *states, app);
    return true;
  }
  // The task gets its own copy of the command and takes over the arguments and shared pointers, so
  // the references passed to answer stay valid after invoke has returned.
  util::spawn(name, [command = *command, args = std::move(args), reply = std::move(reply),
                     states = std::move(states),
                     app = std::move(app)] { answer(command, args, *reply, *states, app); });
  return true;
}

std::string command_not_found(std::string_view name) {
  return "Command " + util::quote_start(name) + " not found";
}

}  // namespace tamsolix::commands
