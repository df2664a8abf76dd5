/*
 * Runs a report and turns its rows into the bytes of a CSV or PDF file, then records the export in
 * the event log. make_report_file queries and builds without logging, and log_report_exported only
 * logs, so a caller can do its own work between the two; build_report_file chains them. The
 * session count travels from the query through ReportFile into the event.
 */
#include "core/reports/report_file.h"

#include <fmt/format.h>

#include "core/reports/report_pdf.h"
#include "store/event_log.h"
#include "store/profile.h"

namespace quorvel {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kCrLf = "\r\n";

// The order is that of the cells in report_csv, so a column is added in both languages and there.
// The two arrays need equal lengths: report_csv picks one with a conditional, and arrays of
// different sizes could not be looped over after it.
constexpr std::string_view kHeadersEs[] = {
    "Fecha",  "Cliente", "Caso",   "Tipo",        "Duración (min)",      "Facturado (min)",
    "Tarifa", "Importe", "Moneda", "Descripción", "Importe según tarifa"};
constexpr std::string_view kHeadersEn[] = {"Date",           "Client",       "Case",           "Type",
                                           "Duration (min)", "Billed (min)", "Rate",           "Amount",
                                           "Currency",       "Description",  "Amount at rates"};

template <typename Fields>
void append_line(std::string& out, const Fields& fields) {
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += ',';
    first = false;
    out += csv_cell(f);
  }
  out += kCrLf;
}

// An opening time that cannot be parsed gives an empty cell, so the row keeps its place and its
// other columns.
std::string date_cell(std::string_view opened_at) {
  auto t = parse_local_time(opened_at);
  if (!t) return "";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", t->year, t->month, t->day, t->hour, t->minute);
}

// The PDF: the profile is read for it alone, then the data object is typeset.
Result<std::string> report_pdf(const StoreContext& ctx, const ReportData& data, ReportLang lang, std::string_view title,
                               std::string_view subtitle) {
  QV_ASSIGN(const Database* db, require_store(ctx));
  QV_ASSIGN(Profile profile, load_profile(db));
  return render_report_pdf(report_pdf_data(data, lang, title, subtitle, profile, now_text(ctx)));
}

}  // namespace

// Spreadsheets may run a cell that starts with one of these characters as a formula; the
// apostrophe makes it text. For example, =1+1 becomes "'=1+1" with its quotes, and an empty field
// becomes "".
std::string csv_cell(std::string_view field) {
  std::string out = "\"";
  if (!field.empty()) {
    char c = field.front();
    if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r') out += '\'';
  }
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string report_csv(const ReportData& data, ReportLang lang) {
  std::string out(kBom);
  append_line(out, lang == ReportLang::en ? kHeadersEn : kHeadersEs);
  for (const ReportRow& r : data.rows) {
    const std::string cells[] = {
        date_cell(r.opened_at),
        r.archive_name,
        report_case_text(r),
        report_kind_text(r, lang),
        std::to_string(started_minutes(r.duration_s)),
        std::to_string(r.billed_minutes),
        report_rate_text(r, lang),
        format_plain_amount(r.amount_cents),
        r.currency,
        r.summary.value_or(""),
        format_plain_amount(r.rate_amount_cents),
    };
    append_line(out, cells);
  }
  return out;
}

Result<ReportFile> make_report_file(const StoreContext& ctx, const ReportFilter& filter, bool csv, ReportLang lang,
                                    std::string_view title, std::string_view subtitle) {
  // The query comes first for both formats, so its errors are returned before the profile is read
  // or anything is typeset.
  QV_ASSIGN(ReportData data, query_report(ctx, filter));
  ReportFile file;
  file.sessions = data.total.sessions;
  if (csv) {
    file.bytes = report_csv(data, lang);
  } else {
    QV_ASSIGN(file.bytes, report_pdf(ctx, data, lang, title, subtitle));
  }
  return file;
}

Status log_report_exported(const StoreContext& ctx, const ReportFilter& filter, bool csv, int64_t sessions) {
  Json payload = Json::object();
  payload["format"] = csv ? "csv" : "pdf";
  payload["from"] = filter.from;
  payload["sessions"] = sessions;
  payload["to"] = filter.to;
  return log_event(ctx.db, *ctx.clock, filter.archive_id, ctx.open_session, event_kind::kReportExported, std::nullopt,
                   std::move(payload));
}

Result<std::string> build_report_file(const StoreContext& ctx, const ReportFilter& filter, bool csv,
                                      std::string_view lang, std::string_view title, std::string_view subtitle) {
  QV_ASSIGN(ReportFile file, make_report_file(ctx, filter, csv, report_lang(lang), title, subtitle));
  // When the event cannot be appended its error is returned and the bytes are dropped, so the
  // caller gets no file without its log entry.
  QV_TRY(log_report_exported(ctx, filter, csv, file.sessions));
  return std::move(file.bytes);
}

}  // namespace quorvel
