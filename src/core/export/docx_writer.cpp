#include "core/export/docx_writer.h"

namespace quorvel {

Result<std::string> render_docx(const std::vector<Block>&, const DocumentMeta&) {
  return AppError::export_failed("DOCX documents are not available in this version");
}

}  // namespace quorvel
