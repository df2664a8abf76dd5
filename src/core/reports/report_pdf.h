// The billing report as a typeset PDF: the data object that holds every text of the page, already
// formatted in the report's language, and the report template as layout code that only arranges
// those texts on US Letter landscape pages.
#pragma once

#include <string>
#include <string_view>

#include "core/reports/report_query.h"
#include "core/reports/report_text.h"
#include "platform/error.h"
#include "platform/json.h"
#include "store/profile.h"

namespace quorvel {

// What one correction changed: type, billed time, amount and description, joined with "; ".
std::string correction_summary(const ReportChange& change, ReportLang lang);

// The data object {any_adjusted, by_type, cards, change_columns, changes, columns, labels, meta,
// rows, total, type_columns}; `generated_at` is the current time in the stored form.
Json report_pdf_data(const ReportData& data, ReportLang lang, std::string_view title, std::string_view subtitle,
                     const Profile& profile, std::string_view generated_at);

// The PDF of a data object; `export` when it cannot be typeset.
Result<std::string> render_report_pdf(const Json& data);

}  // namespace quorvel
