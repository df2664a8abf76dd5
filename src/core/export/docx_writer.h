// The DOCX writer: a document's blocks mapped onto WordprocessingML paragraphs and runs, with the
// page, the defaults and the header and footer lines, packed as a ZIP archive in memory.
#pragma once

#include <string>
#include <vector>

#include "core/documents/block_model.h"
#include "core/export/document_export.h"
#include "platform/error.h"

namespace quorvel {

// The package's bytes; `export` when it cannot be packed.
Result<std::string> render_docx(const std::vector<Block>& blocks, const DocumentMeta& meta);

}  // namespace quorvel
