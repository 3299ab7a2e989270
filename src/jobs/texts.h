/*
 * Fixed messages are constants; those that carry a value are built by small inline functions, each
 * returning a new string. Job ids, trust levels and option names pass through util::quote_start
 * before they go between single quotes, while connector names, job names and error messages are
 * put in whole.
 */
#pragma once

// The job engine's texts for the owner, in one place.

#include <string>
#include <string_view>

#include "util/text.h"

namespace tamsolix::jobs {

inline constexpr std::string_view kAlreadyRunning = "This job is already running.";
// seed_jobs puts this between single quotes in an SQL statement, so it must not contain a single
// quote itself.
inline constexpr std::string_view kClosedDuringRun =
    "Tamsolix was closed or stopped during this run.";
inline constexpr std::string_view kInternalError =
    "An internal error stopped this run. It has been logged; the next run starts normally.";
inline constexpr std::string_view kRunVanished = "run vanished";
// Never stored: the run was closed when its time limit passed.
inline constexpr std::string_view kRunStopped = "This run was stopped.";
inline constexpr std::string_view kNoAiChosen = "no AI is chosen yet: pick one under AI";
inline constexpr std::string_view kProposalNeedsBody = "a proposal needs a body";
inline constexpr std::string_view kNotConfirmed = "not confirmed";
inline constexpr std::string_view kJobRunningDelete =
    "A job is running right now. Wait until it finishes, then delete.";

// For the id "nope" the result is "unknown job 'nope'".
inline std::string unknown_job(std::string_view id) {
  return "unknown job '" + util::quote_start(id) + "'";
}

inline std::string took_too_long(unsigned minutes) {
  return "This run took longer than " + std::to_string(minutes) + " minutes and was stopped.";
}

inline std::string handler_panicked(std::string_view message) {
  return "handler panicked: " + std::string(message);
}

inline std::string connector_not_declared(std::string_view connector) {
  return "this job did not declare the '" + std::string(connector) +
         "' connector and may not use it";
}

inline std::string unknown_trust(std::string_view trust) {
  return "unknown trust level '" + util::quote_start(trust) + "'";
}

// The name is given in full, since the owner has to type it exactly.
inline std::string confirm_auto_trust(std::string_view name) {
  return "To let this job send without asking, type its name exactly: " + std::string(name);
}

// Both parameters have the same type, so swapped arguments still compile: ("j", "x") gives "'j'
// has no option 'x'".
inline std::string no_such_option(std::string_view job, std::string_view option) {
  return "'" + util::quote_start(job) + "' has no option '" + util::quote_start(option) + "'";
}

inline std::string digest_failed(std::string_view error) {
  return "could not send the digest: " + std::string(error);
}

}  // namespace tamsolix::jobs
