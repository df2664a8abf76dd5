#include "core/export/document_layout.h"

namespace quorvel {

Result<std::string> render_document_pdf(const DocumentExport&) {
  return AppError::export_failed("PDF documents are not available in this version");
}

}  // namespace quorvel
