#pragma once

// The reminder stages of the invoice-chasing job: one to three day counts
// after the due date, stored as the job option `stages` ("3,10,21").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/data_state.h"
#include "util/result.h"

namespace tamsolix::invoices {

inline constexpr std::string_view kStagesSettingKey = "job.invoice-chasing.stages";

using StageList = std::vector<std::uint32_t>;

// The stored stages, or 3, 10, 21 when absent, unreadable or refused. Never fails.
StageList reminder_stages(store::DataState& data);

// One to three day counts from 1 to 365, strictly increasing, separated by
// ",", " " or ";"; or the first reason for the owner.
Result<StageList> parse_reminder_stages(std::string_view text);

// "3,10,21".
std::string join_stages(const StageList& stages);

}  // namespace tamsolix::invoices
