/*
 * Builds the PDF of a report in two steps joined by one JSON object. report_pdf_data chooses the
 * language and formats dates, durations and amounts into display texts; render_report_pdf lays
 * those texts out and computes no figures. The two agree only through key names: a text the
 * template cannot find prints as empty, and a missing list counts as empty. A key renamed in one
 * step must therefore be renamed in the other.
 */
#include "core/reports/report_pdf.h"

#include <fmt/format.h>

#include "platform/typeset/typeset.h"

namespace quorvel {

namespace {

namespace ts = typeset;

bool en(ReportLang lang) { return lang == ReportLang::en; }

// The member as a text, "—" when it is missing or not a text.
std::string snapshot_text(const Json& snapshot, const char* key) {
  // The bytes are the UTF-8 form of the dash, which stands in the printed text for an absent
  // value.
  if (!snapshot.is_object()) return "\xE2\x80\x94";
  auto it = snapshot.find(key);
  return it != snapshot.end() && it->is_string() ? it->get<std::string>() : "\xE2\x80\x94";
}

// The member as a signed integer, none when missing or not an integer.
std::optional<int64_t> snapshot_int(const Json& snapshot, const char* key) {
  if (!snapshot.is_object()) return std::nullopt;
  auto it = snapshot.find(key);
  if (it == snapshot.end() || !it->is_number_integer()) return std::nullopt;
  // Values above INT64_MAX are stored as unsigned and would change value in the conversion to
  // int64_t, so they count as missing.
  if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
  return it->get<int64_t>();
}

// Gives a pointer into the snapshot, valid only while the snapshot lives and is unchanged. Unlike
// the two readers above it keeps a missing member apart from one that is null.
const Json* snapshot_member(const Json& snapshot, const char* key) {
  if (!snapshot.is_object()) return nullptr;
  auto it = snapshot.find(key);
  return it == snapshot.end() ? nullptr : &*it;
}

// The second list is not called en because that name would hide the function en used in the loop.
Json texts(std::initializer_list<std::string_view> es, std::initializer_list<std::string_view> en_texts,
           ReportLang lang) {
  Json a = Json::array();
  for (std::string_view t : en(lang) ? en_texts : es) a.push_back(t);
  return a;
}

Json card(std::string_view label, std::string value) {
  Json c = Json::object();
  c["label"] = label;
  c["value"] = std::move(value);
  return c;
}

}  // namespace

// Compares the snapshots before and after a correction and joins one part per difference with ";
// ", in the fixed order type, time, amount, description. Fields that are equal add nothing, so
// snapshots that agree on all four give an empty text.
std::string correction_summary(const ReportChange& change, ReportLang lang) {
  const Json& before = change.revision.before;
  const Json& after = change.revision.after;
  std::vector<std::string> parts;
  // The snapshots are read for the type name in the report's language, so the comparison and the
  // printed text use the same member. A name missing on both sides gives two equal dashes and no
  // part.
  const char* type_key = en(lang) ? "revision_type_name_en" : "revision_type_name_es";
  const std::string type_before = snapshot_text(before, type_key), type_after = snapshot_text(after, type_key);
  if (type_before != type_after)
    parts.push_back(fmt::format("{}: {} \xE2\x86\x92 {}", en(lang) ? "Type" : "Tipo", type_before, type_after));
  const auto minutes_before = snapshot_int(before, "billed_minutes"),
             minutes_after = snapshot_int(after, "billed_minutes");
  // The optionals are compared, not the printed values, so a missing number differs from a present
  // one; a missing side is printed as zero. Billed minutes are multiplied by 60 because
  // format_duration takes seconds: 90 minutes are passed as 5400.
  if (minutes_before != minutes_after)
    parts.push_back(fmt::format("{}: {} \xE2\x86\x92 {}", en(lang) ? "Time" : "Tiempo",
                                format_duration(minutes_before.value_or(0) * 60),
                                format_duration(minutes_after.value_or(0) * 60)));
  const auto amount_before = snapshot_int(before, "amount_cents"), amount_after = snapshot_int(after, "amount_cents");
  if (amount_before != amount_after)
    parts.push_back(fmt::format("{}: {} \xE2\x86\x92 {}", en(lang) ? "Amount" : "Importe",
                                format_money(amount_before.value_or(0), change.currency),
                                format_money(amount_after.value_or(0), change.currency)));
  const Json* summary_before = snapshot_member(before, "summary");
  const Json* summary_after = snapshot_member(after, "summary");
  // Only the fact of a change is told, since a description may be too long for the line. A member
  // present on one side alone counts as a change, even when its value is null.
  if ((summary_before || summary_after) && (!summary_before || !summary_after || *summary_before != *summary_after))
    parts.push_back(en(lang) ? "Description changed" : "Descripción cambiada");
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "; " : "") + parts[i];
  return out;
}

// Every figure is stored as a finished text, counts included, because the template's text_at reads
// strings only and would print a number as empty. The exception is any_adjusted, a boolean that
// decides whether the note is shown.
Json report_pdf_data(const ReportData& data, ReportLang lang, std::string_view title, std::string_view subtitle,
                     const Profile& profile, std::string_view generated_at) {
  const bool english = en(lang);
  Json meta = Json::object();
  meta["title"] = title;
  meta["subtitle"] = subtitle;
  meta["lang"] = report_lang_code(lang);
  meta["firm"] = profile.firm_name;
  meta["lawyer"] = fmt::format("{} \xC2\xB7 {} {} \xC2\xB7 {}", profile.full_name,
                               english ? "Bar No." : "Colegiado núm.", profile.bar_number, profile.email);
  meta["generated"] = fmt::format("{} {}", english ? "Generated" : "Generado", format_report_time(generated_at, lang));

  Json labels = Json::object();
  labels["page"] = english ? "Page" : "Página";
  labels["by_type"] = english ? "By type of work" : "Por tipo de revisión";
  labels["total"] = "Total";
  labels["empty"] = english ? "No sessions in this period." : "No hay sesiones en este período.";
  // The asterisk matches the one added to the amounts of adjusted rows below; change both
  // together.
  labels["adjusted"] = english ? "* Amount changed by hand (the rates give a different amount); see the change log."
                               : "* Importe modificado a mano (la tarifa da otro importe); vea el registro de cambios.";
  labels["changes"] = english ? "Change log" : "Registro de cambios";

  const TotalsRow& g = data.total;
  Json cards = Json::array({card(english ? "Total billed" : "Total facturado", format_amounts(g.amounts)),
                            card(english ? "Time worked" : "Tiempo trabajado", format_duration(g.duration_s)),
                            card(english ? "Time billed" : "Tiempo facturado", format_duration(g.billed_minutes * 60)),
                            card(english ? "Sessions" : "Sesiones", std::to_string(g.sessions))});

  Json rows = Json::array();
  bool any_adjusted = false;
  for (const ReportRow& r : data.rows) {
    // A row is adjusted when its amount differs from what the rates give: 12000 cents against
    // 10000 marks it, equal amounts do not. One such row is enough to bring the note under the
    // table.
    const bool adjusted = r.amount_cents != r.rate_amount_cents;
    any_adjusted = any_adjusted || adjusted;
    Json row = Json::object();
    row["date"] = format_report_time(r.opened_at, lang);
    row["client"] = r.archive_name;
    row["case"] = report_case_text(r);
    row["kind"] = report_kind_text(r, lang);
    row["duration"] = format_duration(r.duration_s);
    row["rate"] = report_rate_text(r, lang);
    row["summary"] = r.summary.value_or("");
    const std::string amount = format_money(r.amount_cents, r.currency);
    row["amount"] = adjusted ? amount + " *" : amount;
    rows.push_back(std::move(row));
  }

  Json changes = Json::array();
  for (const ReportChange& c : data.changes) {
    Json row = Json::object();
    row["edited"] = format_report_time(c.revision.edited_at, lang);
    row["client"] = c.archive_name;
    row["session"] = format_report_time(c.opened_at, lang);
    row["what"] = correction_summary(c, lang);
    row["reason"] = c.revision.reason.value_or("");
    changes.push_back(std::move(row));
  }

  Json by_type = Json::array();
  for (const TotalsRow& t : data.by_type) {
    Json row = Json::object();
    // Both labels come with the totals, so the language is settled here and the template reads a
    // single key.
    row["label"] = english ? t.label_en : t.label_es;
    row["sessions"] = std::to_string(t.sessions);
    row["duration"] = format_duration(t.duration_s);
    row["amount"] = format_amounts(t.amounts);
    by_type.push_back(std::move(row));
  }

  Json out = Json::object();
  out["meta"] = std::move(meta);
  out["labels"] = std::move(labels);
  out["cards"] = std::move(cards);
  // The header texts are matched to columns by position, so their order must follow the member
  // lists given to table in render_report_pdf.
  out["columns"] = texts({"Fecha", "Cliente", "Caso", "Tipo", "Duración", "Tarifa", "Descripción", "Importe"},
                         {"Date", "Client", "Case", "Type", "Duration", "Rate", "Description", "Amount"}, lang);
  out["rows"] = std::move(rows);
  out["any_adjusted"] = any_adjusted;
  out["change_columns"] = texts({"Modificado", "Cliente", "Sesión", "Qué cambió", "Motivo"},
                                {"Changed", "Client", "Session", "What changed", "Reason"}, lang);
  out["changes"] = std::move(changes);
  out["type_columns"] = texts({"Tipo", "Sesiones", "Tiempo", "Importe"}, {"Type", "Sessions", "Time", "Amount"}, lang);
  out["by_type"] = std::move(by_type);
  out["total"] = format_amounts(g.amounts);
  return out;
}

// --- the report template -------------------------------------------------------------------------

namespace {

constexpr double kBody = 10;
// Vertical spaces and most leadings are multiples of this, so a change to the body size scales
// them too: 0.8 of it is 8 at a body size of 10.
constexpr double kEm = kBody;
constexpr ts::Rgb kBandGrey = ts::grey(90);
constexpr ts::Rgb kSubtitleGrey = ts::grey(60);
constexpr ts::Rgb kLabelGrey = ts::grey(110);
constexpr ts::Rgb kNoteGrey = ts::grey(70);

std::string text_at(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns a reference, so the empty fallback is static: a local array would be gone by the time
// the caller loops over it.
const Json& list_at(const Json& o, const char* key) {
  static const Json kEmpty = Json::array();
  auto it = o.find(key);
  return it != o.end() && it->is_array() ? *it : kEmpty;
}

ts::Paragraph line(ts::Text text, ts::Align align = ts::Align::left) {
  ts::Paragraph p;
  p.text = std::move(text);
  p.align = align;
  p.leading = 0.65 * kEm;
  return p;
}

// A table of the data's header texts and rows of members, with the report's rules.
ts::Table table(std::vector<ts::Column> columns, const Json& header, const Json& rows, std::vector<const char*> members,
                double inset_y) {
  ts::Table t;
  t.columns = std::move(columns);
  t.inset_x = 4;
  t.inset_y = inset_y;
  t.leading = 0.65 * kEm;
  t.header_rule = 0.7;
  t.row_rule = 0.3;
  t.row_rule_colour = ts::grey(220);
  for (const Json& h : header)
    t.header.push_back(ts::Text(h.is_string() ? h.get<std::string>() : "", ts::style(9, true)));
  for (const Json& r : rows) {
    std::vector<ts::Text> cells;
    for (const char* m : members) cells.push_back(ts::Text(text_at(r, m), ts::style(kBody)));
    t.rows.push_back(std::move(cells));
  }
  return t;
}

ts::Column col(double fr, ts::Align align = ts::Align::left) { return ts::Column{fr, align}; }

}  // namespace

Result<std::string> render_report_pdf(const Json& data) {
  // The key is checked first because indexing a const object with a missing key is undefined. The
  // const reference extends the life of the temporary object to the end of the function.
  const Json& meta = data.contains("meta") ? data["meta"] : Json::object();
  const Json& labels = data.contains("labels") ? data["labels"] : Json::object();
  ts::Document d;
  d.page = ts::Page{792, 612, 1.6 * ts::kCm, 1.6 * ts::kCm, 2.2 * ts::kCm, 2 * ts::kCm};
  d.title = text_at(meta, "title");
  d.lang = text_at(meta, "lang");
  const ts::Style band = ts::style(9, false, kBandGrey);
  const std::string firm = text_at(meta, "firm"), generated = text_at(meta, "generated");
  const std::string lawyer = text_at(meta, "lawyer"), page_label = text_at(labels, "page");
  // The bands are functions because the page number and page count are known only once the pages
  // are laid out. They capture their texts by value, and the header ignores both numbers. The
  // footer's right side reads, for example, "Page 2 / 5".
  d.header = [=](int, int) { return ts::Band{ts::Text(firm, band), ts::Text(generated, band), 0.65 * 9}; };
  d.footer = [=](int n, int m) {
    return ts::Band{ts::Text(lawyer, band), ts::Text(fmt::format("{} {} / {}", page_label, n, m), band), 0.65 * 9};
  };

  auto& body = d.body;
  body.push_back(line(ts::Text(text_at(meta, "title"), ts::style(17, true))));
  body.push_back(ts::Space{0.4 * kEm});
  body.push_back(line(ts::Text(text_at(meta, "subtitle"), ts::style(11, false, kSubtitleGrey))));

  body.push_back(ts::Space{0.6 * kEm});
  ts::Grid cards;
  cards.columns = 4;
  cards.gutter = 8;
  // The grid has four columns and report_pdf_data gives four cards, so they fill one row. Label
  // and value share one box, with a line break between them in the label's style.
  for (const Json& c : list_at(data, "cards")) {
    ts::Box b;
    b.text.add(text_at(c, "label"), ts::style(8, false, kLabelGrey));
    b.text.line_break(ts::style(8, false, kLabelGrey));
    b.text.add(text_at(c, "value"), ts::style(13, true));
    b.leading = 0.65 * kEm;
    cards.boxes.push_back(std::move(b));
  }
  body.push_back(std::move(cards));

  const Json& rows = list_at(data, "rows");
  // A report with no rows shows a sentence in place of the table; the cards above and the total
  // below are printed either way.
  if (rows.empty()) {
    body.push_back(ts::Space{1 * kEm});
    body.push_back(line(ts::Text(text_at(labels, "empty"), ts::style(kBody, false, kLabelGrey))));
  } else {
    body.push_back(ts::Space{0.8 * kEm});
    const auto right = ts::Align::right;
    ts::Table sessions =
        table({col(0), col(1.4), col(1), col(1.2), col(0, right), col(0, right), col(1.6), col(0, right)},
              list_at(data, "columns"), rows,
              {"date", "client", "case", "kind", "duration", "rate", "summary", "amount"}, 5);
    // Short texts keep to one line; the description takes what is left.
    sessions.widths_from_content = true;
    body.push_back(std::move(sessions));
  }

  const Json& by_type = list_at(data, "by_type");
  // Without this test an empty list would still print the heading and a table with nothing but its
  // header.
  if (!by_type.empty()) {
    body.push_back(ts::Space{0.8 * kEm});
    body.push_back(line(ts::Text(text_at(labels, "by_type"), ts::style(kBody, true))));
    body.push_back(ts::Space{0.4 * kEm});
    const auto right = ts::Align::right;
    body.push_back(table({col(1.5), col(0, right), col(0, right), col(0, right)}, list_at(data, "type_columns"),
                         by_type, {"label", "sessions", "duration", "amount"}, 4));
  }

  // Placed outside the conditions around it, so the total also closes a report with no rows. Its
  // text is made from the same amounts as the first card.
  body.push_back(ts::Space{0.6 * kEm});
  body.push_back(
      line(ts::Text(text_at(labels, "total") + ": " + text_at(data, "total"), ts::style(12, true)), ts::Align::right));

  // The note explains the asterisks, so it appears only when some row has one; a missing flag
  // counts as false.
  if (data.value("any_adjusted", false)) {
    body.push_back(ts::Space{0.4 * kEm});
    body.push_back(line(ts::Text(text_at(labels, "adjusted"), ts::style(8.5, false, kNoteGrey))));
  }

  // The change log comes last and is left out whole when there are no changes. Its "what" column
  // holds the text made by correction_summary and takes the largest share.
  const Json& changes = list_at(data, "changes");
  if (!changes.empty()) {
    body.push_back(ts::Space{0.8 * kEm});
    body.push_back(line(ts::Text(text_at(labels, "changes"), ts::style(kBody, true))));
    body.push_back(ts::Space{0.4 * kEm});
    body.push_back(table({col(0), col(1.2), col(0), col(2.4), col(1.4)}, list_at(data, "change_columns"), changes,
                         {"edited", "client", "session", "what", "reason"}, 4));
  }

  // Layout and output happen in this call; the lines above only describe the document. A
  // typesetting error is returned to the caller as it is, and on success the bytes are moved out
  // without a copy.
  QV_ASSIGN(ts::Rendered pdf, ts::render_pdf(d));
  return std::move(pdf.pdf);
}

}  // namespace quorvel
