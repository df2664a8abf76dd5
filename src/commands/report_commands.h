// The billing report commands and the argument records they read.
#pragma once

#include <string>
#include <utility>

#include "commands/frame.h"
#include "core/reports/report_file.h"

namespace quorvel {

// {from, to, archive_id?, case_id?, revision_type_ids?}; other members are ignored, and
// `revision_type_ids` given as null is refused.
ArgRead<ReportFilter> read_report_filter(const Json& object);
// {filter, csv, lang, title, subtitle, file_name}, all required.
ArgRead<ReportExport> read_report_export(const Json& object);

// report, report_totals, export_report.
void register_report_commands(CommandRegistry& registry);

}  // namespace quorvel
