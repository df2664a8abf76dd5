// The stand-alone page of one saved research item that the archive export writes: title,
// particulars with the link to the public site, quotes with notes, and the saved opinions or
// filings. Every text of the item is escaped; the opinions' HTML is cleaned again with the
// opinion configuration, since stored content may have come from a copy or another computer.
#pragma once

#include <string>
#include <string_view>

#include "core/research/research_items.h"
#include "platform/html_sanitizer.h"

namespace quorvel {

// The whole HTML document, fixed texts in English when `english` is set, else in Spanish.
std::string render_research_page(const ResearchItem& item, bool english);

}  // namespace quorvel
