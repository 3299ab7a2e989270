#pragma once

// The contract between the job engine and the built-in jobs: the Job
// interface, the RunError a run or a run-context operation fails with, and
// the RunContext that one run works on.
//
// A run is two tasks (see run_job.h): the run task keeps the run row and the
// time limit; the job's work runs in a task of its own that owns the context.
// When the time limit passes, the context's stop token is triggered and the
// run is closed at once; every run-context operation then refuses to work and
// every network call the job makes with `stop` gives up within a second, so
// the work ends soon after.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::approvals {
class ApprovalsState;
}

namespace tamsolix::jobs {

struct RunError {
  enum class Kind { kPaused, kFailed };
  Kind kind = Kind::kFailed;
  std::string text;  // stored unchanged as the run's error
  // Set when the AI provider refused what was sent or gave an answer that
  // could not be read: the failure may lie in the run's input, not in the
  // connection or the set-up. A hint for the job; not part of the error.
  bool input_refused = false;

  static RunError paused(std::string text) { return {Kind::kPaused, std::move(text)}; }
  static RunError failed(std::string text) { return {Kind::kFailed, std::move(text)}; }
  friend bool operator==(const RunError& a, const RunError& b) {
    return a.kind == b.kind && a.text == b.text;
  }
};

// A run's outcome: the summary of a run that went well, or why it did not.
using RunOutcome = Result<std::string, RunError>;

// What one run works on. Built by run_job for exactly one run; the job has it
// exclusively while it works.
struct RunContext {
  std::string job_id;
  std::string name;
  std::string description;
  std::string instructions;
  std::vector<std::string> connectors;
  // The job's own model per role: "<AI connection id>:<model>".
  std::optional<std::string> model_fast;
  std::optional<std::string> model_strong;
  // The job's saved state; what it holds when the work ends is saved after a
  // good real run.
  Json state = Json::object();
  std::shared_ptr<store::DataState> data;
  std::shared_ptr<approvals::ApprovalsState> approvals;
  std::int64_t run_id = 0;
  bool dry_run = false;
  // Triggered when the run's time limit passes; pass it to every network call.
  std::stop_token stop;
};

// The operations a job calls on its context live beside the engine:
//   log_run_line, record_item (run_items.h), ask_ai (ask_ai.h),
//   propose_approval with mail::write_email_meta (proposals.h, mail/email_meta.h),
//   send_run_digest (run_digest.h), open_job_mailbox (job_mailbox.h: the
//   job's "mail" connection, opened by the mail area's open_mail_account).

// A built-in job. Holds no state; one shared instance serves every run.
class Job {
 public:
  virtual ~Job() = default;
  // Does the job's work on the run's own task. May block on the network (with
  // ctx.stop); may throw, which the engine turns into a failed run.
  virtual RunOutcome run(RunContext& ctx) = 0;
};

}  // namespace tamsolix::jobs
