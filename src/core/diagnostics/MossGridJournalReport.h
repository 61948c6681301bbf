#pragma once

#include "diagnostics/MossGridJournalLine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mossgrid {

// What the report says about the journal before its events.
struct MossGridJournalReportHeading {
    std::string time;
    std::string appVersion;
    std::string osVersion;
    std::string session;
    int64_t retentionDays = 0;
    int64_t maxFiles = 0;
    int64_t maxFileBytes = 0;
    // Whether the report covers only the newest events.
    bool limited = false;
};

// The plain-text report: heading lines, the title with the number of events, then one block
// per event from the oldest to the newest. The events are given newest first, as read.
std::string mossGridJournalReportText(const MossGridJournalReportHeading& heading,
                                      const std::vector<MossGridJournalLine>& newestFirst);

// A journal value as the report shows it: texts as they are, integral numbers without a
// fraction, true and false as 1 and 0, null as "null", arrays and objects as written.
std::string mossGridJournalReportValue(const MossGridJournalValue& value);

} // namespace mossgrid
