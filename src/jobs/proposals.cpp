#include "jobs/proposals.h"

namespace tamsolix::jobs {

Result<bool> sent_before(store::Database& db, std::string_view job_id, std::string_view address) {
  TRY(st,
      db.prepare(
          "SELECT EXISTS(SELECT 1 FROM sent WHERE job_id = ?1 AND lower(to_addr) = lower(?2))"));
  st.bind_all(job_id, address);
  TRY(row, st.step());
  return row && st.int64(0) != 0;
}

}  // namespace tamsolix::jobs
