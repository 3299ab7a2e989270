#pragma once

// One approval item: a row of `approvals`, read in full, and its JSON form
// toward the window (also the answer of approvals_decide and approvals_edit).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace tamsolix::store {
class Statement;
}

namespace tamsolix::approvals {

struct ApprovalItem {
  std::int64_t id = 0;
  std::string job_id;
  std::optional<std::int64_t> run_id;
  std::string kind;  // "email": selects the Sender
  std::optional<std::string> to_addr;
  std::optional<std::string> subject;
  std::optional<std::string> body;  // the only field the owner can change
  std::string meta_json = "{}";     // for "email" the EmailMeta, read by the email sender
  std::string status;               // pending, sending, sent, rejected, expired
  std::string created_at;
  std::optional<std::string> decided_at;
  std::optional<std::string> decided_via;  // app, phone, mcp, trust-rule, tamsolix
  bool dry_run = false;
  std::optional<std::string> error;      // why the last send failed, or a note
  std::optional<std::string> stage_key;  // a job sends each stage key at most once
  std::string notified_json = "{}";      // what each channel kept, under its name
  // Its message began to go out and no answer told whether the server took it
  // (still sending, or pending again after the program ended or the
  // connection broke): the mail may already have reached the recipient.
  bool handed_over = false;
};

// The seventeen columns every item query selects, in the order of the fields.
inline constexpr std::string_view kApprovalColumns =
    "id, job_id, run_id, kind, to_addr, subject, body, meta_json, status, created_at, "
    "decided_at, decided_via, dry_run, error, stage_key, notified_json, "
    "handover_at IS NOT NULL";

// Reads the current row of a statement that selected kApprovalColumns. A value
// of the wrong type (text where an integer belongs, ...) is a read failure.
Result<ApprovalItem> read_approval_row(const store::Statement& row);

// {"id", "jobId", "runId", ..., "notifiedJson"}: every key always written, an
// absent value as null, "metaJson" and "notifiedJson" as the stored texts.
Json approval_to_json(const ApprovalItem& item);

}  // namespace tamsolix::approvals
