// The report as a file the user keeps: the CSV table (or the PDF) of one report run, and the
// `report_exported` entry of the event log that records each export.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/common/store_context.h"
#include "core/reports/report_query.h"
#include "core/reports/report_text.h"
#include "platform/error.h"

namespace quorvel {

// The `req` of an export: the selection, the format and the texts of the file.
struct ReportExport {
  ReportFilter filter;
  bool csv = true;
  std::string lang;       // "en": English, else Spanish
  std::string title;      // PDF only
  std::string subtitle;   // PDF only
  std::string file_name;  // suggested in the save dialog
};

// The bytes of one file and the number of sessions it reports.
struct ReportFile {
  std::string bytes;
  int64_t sessions = 0;
};

// One field: an apostrophe before a leading = + - @ TAB or CR, quotes doubled, enclosed in quotes.
std::string csv_cell(std::string_view field);
// UTF-8 with a byte-order mark, the 11 headers and one line per row, every line ending CR LF.
std::string report_csv(const ReportData& data, ReportLang lang);

// Runs the report and builds its bytes, CSV or PDF; appends nothing. The report's errors;
// `export` when the PDF cannot be made.
Result<ReportFile> make_report_file(const StoreContext& ctx, const ReportFilter& filter, bool csv, ReportLang lang,
                                    std::string_view title, std::string_view subtitle);

// Appends `report_exported` {format, from, sessions, to} at the clock's time, with the filter's
// archive and this run's open session; inside the caller's transaction when one is open.
// `locked`, `database`.
Status log_report_exported(const StoreContext& ctx, const ReportFilter& filter, bool csv, int64_t sessions);

// The file's bytes with its event appended (for callers that write the bytes under the same
// hold of the lock). Nothing is appended when the bytes cannot be made.
Result<std::string> build_report_file(const StoreContext& ctx, const ReportFilter& filter, bool csv,
                                      std::string_view lang, std::string_view title, std::string_view subtitle);

}  // namespace quorvel
