#include "store/migrations.h"

namespace tamsolix::store {
namespace {

constexpr std::string_view kStep1 = R"sql(
CREATE TABLE settings (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE connections (
  id          INTEGER PRIMARY KEY,
  kind        TEXT NOT NULL,                 -- 'imap', 'smtp', 'ai', 'telegram', 'ntfy', 'stripe', ...
  name        TEXT NOT NULL,
  config_json TEXT NOT NULL DEFAULT '{}',    -- host, port, user: never a password
  secret_ref  TEXT,                          -- keychain entry name, or NULL
  created_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);

CREATE TABLE jobs (
  id            TEXT PRIMARY KEY,            -- 'inbox-triage', 'invoice-chasing', ...
  enabled       INTEGER NOT NULL DEFAULT 0,
  schedule_json TEXT NOT NULL DEFAULT '{}',
  trust         TEXT NOT NULL DEFAULT 'ask', -- 'ask' (approve every send) is the default
  model_fast    TEXT,
  model_strong  TEXT,
  last_run_at   TEXT,
  state_json    TEXT NOT NULL DEFAULT '{}'
);

CREATE TABLE runs (
  id          INTEGER PRIMARY KEY,
  job_id      TEXT NOT NULL REFERENCES jobs(id),
  started_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  finished_at TEXT,
  status      TEXT NOT NULL DEFAULT 'running', -- running | ok | failed | skipped
  summary     TEXT,
  error       TEXT,
  dry_run     INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX runs_job ON runs(job_id, started_at);

CREATE TABLE items (
  id        INTEGER PRIMARY KEY,
  run_id    INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  kind      TEXT NOT NULL,
  ref       TEXT,
  data_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX items_run ON items(run_id);

CREATE TABLE approvals (
  id          INTEGER PRIMARY KEY,
  job_id      TEXT NOT NULL REFERENCES jobs(id),
  run_id      INTEGER REFERENCES runs(id),
  kind        TEXT NOT NULL,                 -- 'email', ...
  to_addr     TEXT,
  subject     TEXT,
  body        TEXT,
  meta_json   TEXT NOT NULL DEFAULT '{}',
  status      TEXT NOT NULL DEFAULT 'pending', -- pending | approved | rejected | sent | failed | expired
  created_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  decided_at  TEXT,
  decided_via TEXT                           -- 'app' | 'phone' | 'trust-rule'
);
CREATE INDEX approvals_status ON approvals(status, created_at);

CREATE TABLE sent (
  id          INTEGER PRIMARY KEY,
  approval_id INTEGER REFERENCES approvals(id),
  job_id      TEXT NOT NULL REFERENCES jobs(id),
  to_addr     TEXT NOT NULL,
  message_id  TEXT,
  stage_key   TEXT,                          -- e.g. invoice number + reminder stage: never send twice
  sent_at     TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE UNIQUE INDEX sent_once ON sent(job_id, stage_key) WHERE stage_key IS NOT NULL;

CREATE TABLE ai_usage (
  id         INTEGER PRIMARY KEY,
  job_id     TEXT,
  provider   TEXT NOT NULL,
  model      TEXT NOT NULL,
  in_tokens  INTEGER NOT NULL DEFAULT 0,
  out_tokens INTEGER NOT NULL DEFAULT 0,
  cost_usd   REAL,                           -- NULL = unknown price, never 0
  at         TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE INDEX ai_usage_at ON ai_usage(at);

CREATE TABLE log (
  at      TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  level   TEXT NOT NULL,
  source  TEXT NOT NULL,
  message TEXT NOT NULL
);
CREATE INDEX log_at ON log(at);
)sql";

constexpr std::string_view kStep2 = "ALTER TABLE jobs ADD COLUMN enabled_at TEXT;";

constexpr std::string_view kStep3 = R"sql(
ALTER TABLE approvals ADD COLUMN dry_run INTEGER NOT NULL DEFAULT 0;
ALTER TABLE approvals ADD COLUMN error TEXT;
ALTER TABLE approvals ADD COLUMN stage_key TEXT;
ALTER TABLE approvals ADD COLUMN notified_json TEXT NOT NULL DEFAULT '{}';
CREATE INDEX approvals_job ON approvals(job_id, status);
CREATE INDEX sent_to ON sent(job_id, to_addr);
)sql";

constexpr std::string_view kStep4 = R"sql(
CREATE TABLE invoices (
  id            INTEGER PRIMARY KEY,
  source        TEXT NOT NULL,               -- 'csv'
  number        TEXT NOT NULL,
  customer_name TEXT,
  email         TEXT,
  amount_minor  INTEGER NOT NULL,            -- what is still owed, in cents
  currency      TEXT NOT NULL,
  due_date      TEXT,                        -- YYYY-MM-DD
  paid          INTEGER NOT NULL DEFAULT 0,
  updated_at    TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now'))
);
CREATE UNIQUE INDEX invoices_number ON invoices(source, number);
)sql";

// A mail the server accepted keeps what filing its Sent copy needs until the
// copy is filed or given up: a process that ends first files it at its next
// start.
constexpr std::string_view kStep5 = R"sql(
CREATE TABLE sent_copies (
  id            INTEGER PRIMARY KEY,
  approval_id   INTEGER NOT NULL,            -- the item whose mail the server accepted
  connection_id INTEGER NOT NULL,            -- the mailbox it went out from
  message_id    TEXT NOT NULL,
  message       TEXT NOT NULL                -- the exact bytes sent
);
)sql";

// When the message of an item being sent began to go out (its DATA): from then
// on the server may have it. A process that ends while the item is "sending"
// tells the owner "may already have reached them" only with this mark, and
// that nothing was sent without it. An item an earlier version left "sending"
// has no mark to tell, so it keeps the benefit of the doubt.
constexpr std::string_view kStep6 = R"sql(
ALTER TABLE approvals ADD COLUMN handover_at TEXT;
UPDATE approvals SET handover_at = 'before this was noted' WHERE status = 'sending';
)sql";

}  // namespace

const std::array<std::string_view, 6>& migration_steps() {
  static const std::array<std::string_view, 6> steps = {kStep1, kStep2, kStep3,
                                                        kStep4, kStep5, kStep6};
  return steps;
}

}  // namespace tamsolix::store
