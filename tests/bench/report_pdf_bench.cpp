// The report PDF of many sessions (default 10,000; the first argument sets it) with the texts of
// a practice: clients, case titles, one to three work types, descriptions of varied length; and of
// a typical report, the same but one work type a session and short descriptions.
// Prints the pages, the sessions per page and the time per session beside LibreOffice typesetting
// the same rows' texts as a table to PDF (an HTML table through Writer, as this machine's
// LibreOffice has no Calc for the CSV; skipped when soffice is missing), with their ratio. The
// peer's time less that of converting an empty table, LibreOffice's start-up.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench/bench.h"
#include "core/reports/report_file.h"
#include "core/reports/report_pdf.h"
#include "support/temp_dir.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

const char* kClients[] = {"María Fernanda López", "Constructora Andina S.A.",
                          "José Ramírez",         "Inversiones del Sur Ltda.",
                          "Ana Beltrán",          "Transportes Unidos",
                          "Luis Ortega Paz",      "Clínica San Rafael"};
const char* kCases[] = {"Divorcio contencioso", "Cobro de pesos", "Despido injustificado",
                        "Sucesión intestada",   "Arrendamiento",  "Recurso de protección"};
const char* kTypes[][2] = {{"Consulta", "Consultation"},
                           {"Audiencia", "Hearing"},
                           {"Redacción", "Drafting"},
                           {"Investigación", "Research"}};
const char* kSummaries[] = {"Llamada con la clienta",
                            "Revisión del expediente",
                            "Redacción de la demanda",
                            "Reunión y revisión del contrato",
                            "Audiencia preparatoria; se fijan los hechos a probar y se ofrece la prueba documental",
                            ""};

// `typical`: one work type a session and the short descriptions only.
ReportData sessions(int n, bool typical) {
  ReportData d;
  for (int i = 0; i < n; ++i) {
    ReportRow r;
    r.session_id = fmt::format("s{:06}", i);
    r.archive_name = kClients[i % 8];
    if (i % 3 != 0) {
      r.case_number = 1 + i % 40;
      r.case_title = kCases[i % 6];
    }
    r.opened_at = fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00Z", 1 + i % 12, 1 + i % 28, 8 + i % 10, i % 60);
    r.duration_s = 600 + (i * 37) % 7200;
    r.currency = i % 10 == 0 ? "EUR" : "USD";
    r.summary = std::string(kSummaries[i % (typical ? 4 : 6)]);
    const int lines = typical ? 1 : 1 + (i % 7 == 0) + (i % 19 == 0);
    for (int l = 0; l < lines; ++l) {
      const auto& type = kTypes[(i + l) % 4];
      const bool flat = (i + l) % 9 == 0;
      SessionLine line{std::string("t") + std::to_string((i + l) % 4),
                       type[0],
                       type[1],
                       flat ? Pricing::flat : Pricing::hourly,
                       flat ? 15000 : 6000 + 1500 * ((i + l) % 3),
                       30,
                       flat ? 15000 : 3000};
      r.billed_minutes += line.billed_minutes;
      r.amount_cents += line.amount_cents;
      r.lines.push_back(std::move(line));
    }
    r.rate_amount_cents = i % 23 == 0 ? r.amount_cents + 100 : r.amount_cents;
    d.total.sessions++;
    d.total.duration_s += r.duration_s;
    d.total.billed_minutes += r.billed_minutes;
    d.total.amounts[r.currency] += r.amount_cents;
    d.rows.push_back(std::move(r));
  }
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const Profile profile{"p", "Ana Ruiz", "ana@example.com", "Ruiz & Asociados", "12345", "", ""};
  auto data_of = [&](bool typical) {
    return report_pdf_data(sessions(n, typical), ReportLang::es, "Informe de horas", "Todo el año, todos los clientes",
                           profile, "2026-01-01T10:00:00Z");
  };
  // Typesets the data; prints its pages and time, and answers the time.
  auto typeset = [&](const Json& data, const char* name, const char* keep) {
    std::string pdf;
    const double ms = bench::best_ms(1, [&] { pdf = render_report_pdf(data).value(); });
    const size_t count_at = pdf.find("/Count ");
    const int pages = count_at == std::string::npos ? 0 : std::atoi(pdf.c_str() + count_at + 7);
    std::printf("%s: %d sessions, %d pages, sessions a page: %.1f (goal at least 25); %.0f ms, %.3f ms a session\n",
                name, n, pages, double(n) / pages, ms, ms / n);
    if (keep) std::ofstream(keep, std::ios::binary) << pdf;
    return ms;
  };
  (void)typeset(data_of(true), "typical data", std::getenv("QV_BENCH_KEEP_TYPICAL_PDF"));
  const Json data = data_of(false);
  const double ours_ms = typeset(data, "mixed data", std::getenv("QV_BENCH_KEEP_PDF"));

  if (std::system("command -v soffice > /dev/null 2>&1") != 0) {
    std::printf("soffice not found: no comparison\n");
    return 0;
  }
  test::TempDir dir;
  auto html_escape = [](const std::string& t) {
    std::string out;
    for (char c : t) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
  };
  auto write_table = [&](const fs::path& path, bool with_rows) {
    std::ofstream out(path, std::ios::binary);
    out << "<html><head><meta charset=\"utf-8\"></head><body><table border=\"1\"><tr>";
    for (const Json& h : data["columns"]) out << "<th>" << html_escape(h.get<std::string>()) << "</th>";
    out << "</tr>\n";
    if (with_rows)
      for (const Json& row : data["rows"]) {
        out << "<tr>";
        for (const char* m : {"date", "client", "case", "kind", "duration", "rate", "summary", "amount"})
          out << "<td>" << html_escape(row[m].get<std::string>()) << "</td>";
        out << "</tr>\n";
      }
    out << "</table></body></html>\n";
  };
  write_table(dir.path() / "report.html", true);
  write_table(dir.path() / "empty.html", false);
  auto convert = [&](const char* name) {
    const std::string cmd = fmt::format(
        "cd '{}' && soffice -env:UserInstallation=file://{}/profile --headless --convert-to pdf:writer_pdf_Export {} "
        "> /dev/null 2>&1",
        dir.path().string(), dir.path().string(), name);
    return bench::best_ms(1, [&] {
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "soffice failed\n");
    });
  };
  (void)convert("empty.html");  // makes the profile
  const double start_ms = convert("empty.html");
  const double office_ms = convert("report.html") - start_ms;
  if (!fs::exists(dir.path() / "report.pdf")) return 1;
  std::printf("LibreOffice, the same table to PDF: %.0f ms past its start-up of %.0f ms, %.3f ms a session\n",
              office_ms, start_ms, office_ms / n);
  std::printf("ratio ours/LibreOffice per session: %.2f (goal at most 1)\n", ours_ms / office_ms);
  return 0;
}
