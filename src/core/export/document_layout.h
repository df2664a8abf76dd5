// The document template: the page layout of an exported document as typeset PDF.
#pragma once

#include <string>

#include "core/export/document_export.h"
#include "platform/error.h"

namespace quorvel {

// US Letter portrait with the firm's name above and the lawyer's line with "page N / M" below
// every page. `export` when it cannot be typeset.
Result<std::string> render_document_pdf(const DocumentExport& doc);

}  // namespace quorvel
