// Typesetting: a document of about 20 pages and a report of 60 sessions rendered to PDF, each
// beside the time Pango alone takes to lay out the same texts at the same widths (no pages, no
// PDF). Prints the times, their ratios and the page counts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <pango/pangocairo.h>

#include "bench/bench.h"
#include "core/export/document_layout.h"
#include "core/reports/report_pdf.h"
#include "platform/typeset/typeset_fonts.h"

using namespace quorvel;

namespace {

// Builds the two inputs in memory, times their rendering with bench::best_ms, and has pango_alone
// lay out the same strings to give the baseline. The document's paragraphs and its baseline both
// come from paragraph_text, so a change there reaches both sides. The report's baseline is read
// back from the JSON that is handed to the renderer. main stops with bench::fail if the first
// document render fails; the timed renders take value() directly.
constexpr int kRounds = 5;
constexpr int kParagraphs = 106;
constexpr int kSessions = 60;

const char* kSentence =
    "La parte demandada no ha cumplido con las obligaciones alimentarias que le impone la sentencia, por lo que se "
    "solicita que se disponga el pago de las pensiones adeudadas con sus intereses. ";

// The number in front makes the paragraphs different strings: i = 0 starts with "1. ", i = 105
// with "106. ".
std::string paragraph_text(int i) {
  std::string t = fmt::format("{}. ", i + 1);
  for (int s = 0; s < 3; ++s) t += kSentence;
  return t;
}

DocumentExport long_document() {
  DocumentExport doc;
  doc.meta =
      DocumentMeta{"Demanda", "es", "Ruiz & Asociados", "Ana Ruiz · Colegiado núm. 12345 · ana@example.com", "Página"};
  for (int i = 0; i < kParagraphs; ++i) {
    // True for i = 0, 25, 50, 75 and 100, so 106 paragraphs get five headings, "Sección 1" to
    // "Sección 5".
    if (i % 25 == 0) {
      Block::Heading h;
      h.level = 2;
      h.inlines.push_back(Inline{Inline::Text{fmt::format("Sección {}", i / 25 + 1)}});
      doc.blocks.push_back(Block{h});
    }
    Block::Paragraph p;
    p.inlines.push_back(Inline{Inline::Text{paragraph_text(i)}});
    // The field carries no value; the baseline in main appends "[Ciudad]" to the paragraph in its
    // place, so a change of label belongs in both.
    p.inlines.push_back(Inline{Inline::Field{"c.city", "Ciudad", std::nullopt}});
    doc.blocks.push_back(Block{p});
  }
  return doc;
}

ReportData sixty_sessions() {
  ReportData d;
  for (int i = 0; i < kSessions; ++i) {
    ReportRow r;
    r.session_id = fmt::format("s{:02}", i);
    r.archive_name = fmt::format("Cliente número {}", i % 7);
    // Three sessions a day from 08:00 to 10:00: i = 0 gives day 01 at 08:00 and i = 59 gives day
    // 20 at 10:00. More than 84 sessions would run past 28 February.
    r.opened_at = fmt::format("2025-02-{:02}T{:02}:00:00Z", 1 + i / 3, 8 + i % 3);
    r.duration_s = 3600;
    r.billed_minutes = 60;
    r.pricing = "hourly";
    r.rate_cents = 6000;
    r.amount_cents = r.rate_amount_cents = 6000;
    r.currency = "USD";
    r.summary = fmt::format("Revisión del expediente y reunión con la clienta, sesión {}", i + 1);
    r.lines.push_back(SessionLine{std::string("r"), "Investigación", "Research", Pricing::hourly, 6000, 60, 6000});
    d.rows.push_back(std::move(r));
    // The totals are added up by hand in step with the rows, ending at 60 sessions, 3,600 minutes
    // and 360,000 cents.
    d.total.sessions++;
    d.total.duration_s += 3600;
    d.total.billed_minutes += 60;
    d.total.amounts["USD"] += 6000;
  }
  return d;
}

// Pango alone: one layout per text at `width` points, wrapped and measured.
double pango_alone(const std::vector<std::pair<std::string, double>>& texts, double size, const char* family) {
  auto map = typeset::typeset_font_map();
  if (!map.ok()) return -1;
  return bench::best_ms(kRounds, [&] {
    // Held until the round ends, so the Pango calls on the shared map's context run under it;
    // taking the lock counts in the time.
    std::lock_guard hold(typeset::typeset_lock());
    PangoContext* ctx = pango_font_map_create_context(*map);
    PangoFontDescription* font = pango_font_description_from_string(fmt::format("{} {}", family, size).c_str());
    for (const auto& [text, width] : texts) {
      PangoLayout* layout = pango_layout_new(ctx);
      pango_layout_set_font_description(layout, font);
      pango_layout_set_width(layout, int(width * PANGO_SCALE));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      pango_layout_set_text(layout, text.data(), int(text.size()));
      PangoRectangle logical;
      // Pango lays text out lazily. Asking for the extents forces the shaping and line breaking;
      // without it the round would time little more than the setters.
      pango_layout_get_extents(layout, nullptr, &logical);
      g_object_unref(layout);
    }
    pango_font_description_free(font);
    g_object_unref(ctx);
  });
}

}  // namespace

int main() {
  const DocumentExport doc = long_document();
  std::string pdf;
  // The first render loads the fonts; it is not timed.
  if (auto first = render_document_pdf(doc); !first.ok()) return bench::fail("document", first.error());
  const double doc_ms = bench::best_ms(kRounds, [&] { pdf = render_document_pdf(doc).value(); });
  std::vector<std::pair<std::string, double>> doc_texts;
  // The baseline has to wrap at the document's own text width, otherwise the ratio compares
  // different line breaking.
  const double doc_width = 612 - 2 * 2.5 * typeset::kCm;
  for (int i = 0; i < kParagraphs; ++i) doc_texts.emplace_back(paragraph_text(i) + "[Ciudad]", doc_width);
  const double doc_pango = pango_alone(doc_texts, 12, "Linux Libertine O");
  // The page count of the PDF's page tree.
  const size_t count_at = pdf.find("/Count ");
  // Skips the 7 characters of "/Count "; atoi then stops at the first character that is not a
  // digit. A PDF without that text gives 0 pages.
  const int doc_pages = count_at == std::string::npos ? 0 : std::atoi(pdf.c_str() + count_at + 7);

  const ReportData report = sixty_sessions();
  const Profile profile{"p", "Ana Ruiz", "ana@example.com", "Ruiz & Asociados", "12345", "", ""};
  const Json data = report_pdf_data(report, ReportLang::es, "Informe", "Febrero", profile, "2025-03-01T10:00:00Z");
  std::string report_pdf;
  const double report_ms = bench::best_ms(kRounds, [&] { report_pdf = render_report_pdf(data).value(); });
  std::vector<std::pair<std::string, double>> cells;
  // Eight texts a row, so 60 rows give 480 layouts, which share one width of 120 whatever their
  // column.
  for (const Json& row : data["rows"])
    for (const char* m : {"date", "client", "case", "kind", "duration", "rate", "summary", "amount"})
      cells.emplace_back(row[m].get<std::string>(), 120);
  const double report_pango = pango_alone(cells, 10, "Linux Libertine O");

  std::printf("document, %d paragraphs (%d pages): %.1f ms; Pango layout of the same text alone: %.1f ms (x%.1f)\n",
              kParagraphs, doc_pages, doc_ms, doc_pango, doc_ms / doc_pango);
  std::printf("report, %d sessions (%zu bytes of PDF): %.1f ms; Pango layout of its %zu cells alone: %.1f ms (x%.1f)\n",
              kSessions, report_pdf.size(), report_ms, cells.size(), report_pango, report_ms / report_pango);
  return 0;
}
