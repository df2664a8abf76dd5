// report, report_totals and export_report: the billing report, its totals over several ranges,
// and the report file written to a place the user picks.
#include "commands/report_commands.h"

#include "commands/inner_context.h"
#include "commands/member_reader.h"
#include "commands/save_dialog.h"
#include "store/data_dir.h"
#include "core/common/store_steps.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "command_args/reports.h"

namespace quorvel {

namespace {

// [from, to]
using Range = TextPairArg::value_type;

// A report's records are many small blocks, freed into the arenas of the task threads: they
// are handed back to the system once the answer is on its way.
void release_report_memory(Runtime& rt) {
  (void)run_blocking(rt, []() -> Status {
    release_free_heap();
    return ok_status();
  });
}

void report(CommandCall& call) {
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto filter = call.arg(cmd::report);
  if (!filter) return;
  // The report's answer text is written under the lock, straight from the rows.
  auto text = with_state_lock(call.runtime(), state, [&](AppInner& s) -> Result<std::string> {
    return query_report_text(store_context(s), *filter);
  });
  if (!text.ok()) return call.reject(text.error());
  call.resolve_json(std::move(text).value());
  release_report_memory(call.runtime());
}

void report_totals_command(CommandCall& call, TaskHandler run) {
  run(call);
  release_report_memory(call.runtime());
}

Result<OrderedJson> report_totals(AppInner& s, ReportFilter filter, std::vector<Range> ranges) {
  QV_ASSIGN(auto totals, compute_report_totals(store_context(s), filter, ranges));
  return records_json(totals, kTotalsRowFields);
}

// After the dialog: the bytes under the lock, the file without it, then (under the lock) the file
// moved into place with its event (see `place_file_with_entry`).
Result<std::string> write_report(Runtime& rt, const AppStateHandle& state, const ReportExport& req,
                                 const std::filesystem::path& target) {
  auto file = with_state_lock(rt, state, [&](AppInner& s) -> Result<ReportFile> {
    QV_TRY(refuse_data_dir_destination(s.data_dir, target));
    return make_report_file(store_context(s), req.filter, req.csv, report_lang(req.lang), req.title, req.subtitle);
  });
  if (!file.ok()) return std::move(file).error();
  auto written = write_new_sibling(target, file->bytes);
  if (!written.ok()) return std::move(written).error();
  Status placed = with_state_lock(rt, state, [&](AppInner& s) -> Status {
    StoreContext ctx = store_context(s);
    return place_file_with_entry(ctx, *written, target, true,
                                 [&] { return log_report_exported(ctx, req.filter, req.csv, file->sessions); });
  });
  if (!placed.ok()) return std::move(placed).error();
  return target.string();
}

void export_report(CommandCall& call) {
  Application& app = call.app();
  auto state = call.state<AppState>("state");
  if (!state) return;
  auto req = call.arg(cmd::export_report);
  if (!req) return;
  const bool csv = req->csv;
  auto chosen = save_with_dialog(app, req->file_name, csv ? "CSV" : "PDF", csv ? "csv" : "pdf");
  if (!chosen.ok()) return call.reject(chosen.error());
  if (!*chosen) return call.resolve_json("null");
  call.answer(write_report(call.runtime(), state, *req, **chosen));
  release_report_memory(call.runtime());
}

}  // namespace

ArgRead<ReportFilter> read_report_filter(const Json& o) {
  MemberReader r(o);
  ReportFilter f;
  r.required("from", TextArg{"from"}, f.from);
  r.required("to", TextArg{"to"}, f.to);
  r.optional_text("archive_id", f.archive_id);
  r.optional_text("case_id", f.case_id);
  if (r.ok() && o.contains("revision_type_ids"))
    r.required("revision_type_ids", text_list("revision_type_ids"), f.revision_type_ids);
  return finish(r, std::move(f));
}

ArgRead<ReportExport> read_report_export(const Json& o) {
  MemberReader r(o);
  ReportExport e;
  r.required("filter", record<ReportFilter>("filter", read_report_filter), e.filter);
  r.required("csv", boolean("csv"), e.csv);
  r.required("lang", text("lang"), e.lang);
  r.required("title", text("title"), e.title);
  r.required("subtitle", text("subtitle"), e.subtitle);
  r.required("file_name", text("file_name"), e.file_name);
  return finish(r, std::move(e));
}

void register_report_commands(CommandRegistry& registry) {
  registry.add(cmd::report, report);
  TaskHandler totals = standard_command(cmd::report_totals, report_totals);
  registry.add(cmd::report_totals, [totals](CommandCall& call) { return report_totals_command(call, totals); });
  registry.add(cmd::export_report, export_report);
}

}  // namespace quorvel
